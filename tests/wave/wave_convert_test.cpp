/*
 * Exercises the audio path from file to file. WaveReader must open files that libsndfile writes in
 * several encodings and containers and return them as int16 frames. WaveWriter must produce a
 * correct header, pad included. VoiceConverter::ConvertWaveToWave must resample and mix to 16-bit
 * PCM while reporting through a FakeJobUi that records each title, label and gauge call. Each test
 * writes its inputs into a TempDir, and the output is checked with readPcmWav and tone
 * measurements.
 */
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>

#include "support/wav_fixture.h"
#include "voice/progress_view.h"
#include "voice/voice_converter.h"
#include "wave/riff_reader.h"
#include "wave/wave_reader.h"
#include "wave/wave_writer.h"

using namespace qbox;
using namespace qbox::test;

// Each variant holds the same 4410-frame stereo 1000 Hz sine at amplitude 0.5. The reader must
// report the encoded bit depth and a data size of frames times channels times bytes per sample,
// for example 4410 * 2 * 3 = 26460 for 24-bit.
TEST(WaveReader, ReadsEveryVariantAsSamples) {
    TempDir dir;
    const auto tone = sine(4410, 2, 44100, 1000, 0.5);
    struct Case {
        const char* file;
        int format;
        uint16_t bits;
        bool pcm16;
    } cases[] = {
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, true},
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8, false},
        {"p24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, false},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32, false},
        {"alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 8, false},
        {"ext.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 16, true},
        {"tone.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16, true},
        {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        writeSoundFile(dir / c.file, c.format, 44100, 2, tone);
        auto r = WaveReader::open(dir / c.file);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->channels(), 2);
        EXPECT_EQ(r->sampleRate(), 44100u);
        EXPECT_EQ(r->frames(), 4410u);
        EXPECT_EQ(r->bitsPerSample(), c.bits);
        EXPECT_EQ(r->isPcm16(), c.pcm16);
        EXPECT_EQ(r->dataSize(), 4410u * 2 * (c.bits / 8));
        // The buffer has room for 4420 frames, but reading stops at the 4410 in the file. It is
        // shrunk before measuring so that the unfilled zero tail does not lower the RMS.
        std::vector<int16_t> s(4420 * 2);
        EXPECT_EQ(r->readShort(s.data(), 4420), 4410u);
        s.resize(4410 * 2);
        // The RMS of a sine at amplitude 0.5 is 0.5 * 32768 / sqrt(2), about 11585; 5% tolerance
        // absorbs 8-bit and A-law quantization.
        EXPECT_NEAR(rms(s), 0.5 * 32768 / std::sqrt(2.0), 0.5 * 32768 * 0.05);
        EXPECT_FALSE(r->readFailed());
    }
    // A text file must be refused, with a reason written to why.
    writeFile(dir / "notes.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
    std::string why;
    EXPECT_FALSE(WaveReader::open(dir / "notes.txt", &why));
    EXPECT_FALSE(why.empty());
}

TEST(WaveReader, UnfinishedWavIsReadToItsEnd) {
    TempDir dir;
    std::vector<int16_t> samples(1000, 1234);
    // Data size 0 (and RIFF size 0): a recorder that stopped before completing its header.
    Bytes b = RiffBuilder().format(1, 1, 8000, 16).chunkWithSize("data", 0, pcm16(samples)).bytes();
    // Bytes 4 to 7 hold the RIFF size; they are zeroed to match the zero data size.
    b[4] = b[5] = b[6] = b[7] = 0;
    writeFile(dir / "cut.wav", b);
    auto r = WaveReader::open(dir / "cut.wav");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->unfinishedHeader());
    // The frame count comes from the bytes present: 2000 bytes of mono 16-bit make 1000 frames.
    EXPECT_EQ(r->frames(), 1000u);
    std::vector<int16_t> got(1000);
    EXPECT_EQ(r->readShort(got.data(), 1000), 1000u);
    EXPECT_EQ(got, samples);
}

TEST(WaveWriter, HeaderSizesAndOddData) {
    TempDir dir;
    auto w = WaveWriter::create(dir / "o.wav", 8000, 8, 1);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->append(Bytes{1, 2, 3}));
    ASSERT_TRUE(w->close());
    const Bytes b = readFile(dir / "o.wav");
    // The header's RIFF size excludes its first 8 bytes, so 48 - 8 = 40, while the data chunk
    // still declares 3.
    ASSERT_EQ(b.size(), 48u);  // 44 + 3 + pad byte
    MemoryRiffSource src(b);
    const RiffResult r = readRiffInfo(src);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.info.dataSize, 3u);
    EXPECT_EQ(r.info.bitsPerSample, 8);
    EXPECT_EQ(b[4] | b[5] << 8, 40);  // RIFF size counts the pad byte
    // Creation must fail for a directory that does not exist, and for 12 bits per sample.
    EXPECT_FALSE(WaveWriter::create(dir / "missing" / "o.wav", 8000, 16, 1));
    EXPECT_FALSE(WaveWriter::create(dir / "x.wav", 8000, 12, 1));
}

TEST(ConvertWaveToWave, AnyReadableFormatToPcm) {
    struct Case {
        const char* file;
        int format;
        uint32_t rate;
        uint16_t channels;
        uint32_t outRate;
        uint16_t outChannels;
        uint8_t outBits;
    } cases[] = {
        {"cd.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 8000, 1, 16},
        {"hi.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 2, 11025, 1, 16},
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 11025, 1, 16000, 1, 16},
        {"alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, 1, 8000, 1, 16},
        {"six.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 48000, 6, 48000, 1, 16},
        {"up.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 22050, 2, 16},
        {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, 1, 8000, 1, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        const double seconds = 1.5;
        const size_t frames = size_t(seconds * c.rate);
        writeSoundFile(dir / c.file, c.format, c.rate, c.channels, sine(frames, c.channels, c.rate, 500, 0.5));
        FakeJobUi ui;
        VoiceConverter conv(ui);
        ASSERT_TRUE(conv.ConvertWaveToWave(dir / c.file, dir / "out.wav", int32_t(c.outRate), c.outBits, c.outChannels));
        EXPECT_EQ(titles(ui).front(), "FE_wav_msg6");
        // The file label shows the source and target names only, not their directories.
        EXPECT_EQ(labels(ui, UiCall::Kind::ProgressFileName).front(), std::string(c.file) + " -> out.wav");
        EXPECT_EQ(gauges(ui, UiCall::Kind::ProgressCurrent).back(), 100);

        const PcmWav w = readPcmWav(dir / "out.wav");
        EXPECT_EQ(w.formatTag, 1);
        EXPECT_EQ(w.rate, c.outRate);
        EXPECT_EQ(w.channels, c.outChannels);
        EXPECT_EQ(w.bits, 16);
        const size_t outFrames = w.samples.size() / c.outChannels;
        EXPECT_NEAR(double(outFrames), seconds * c.outRate, 2.0);
        // The same tone at the same level (channels mixed by their mean, never summed).
        std::vector<int16_t> first;
        // Only the first channel is kept, and the first and last tenth of the frames are skipped
        // before the pitch and level are measured.
        for (size_t i = outFrames / 10; i < outFrames * 9 / 10; ++i) first.push_back(w.samples[i * c.outChannels]);
        EXPECT_NEAR(toneFrequency(first, c.outRate), 500, 5);
        // An unchanged level shows that channels were averaged: summing six channels would have
        // raised it about sixfold.
        EXPECT_NEAR(rms(first), 0.5 * 32768 / std::sqrt(2.0), 0.5 * 32768 * 0.05);
    }
}

TEST(ConvertWaveToWave, CancelAndFailures) {
    TempDir dir;
    // A 10-second stereo source gives room to cancel well before the end.
    writeSoundFile(dir / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, sine(44100 * 10, 2, 44100, 300, 0.3));
    {
        // Cancel: true, a shorter but complete file, and the caller's progress texts restored.
        FakeJobUi ui;
        // The fake UI reports a cancel after its fourth pump, so conversion stops early but still
        // returns true.
        ui.cancelAfterPumps(4);
        VoiceConverter conv(ui);
        ASSERT_TRUE(conv.ConvertWaveToWave(dir / "long.wav", dir / "short.wav", 8000, 16, 1));
        const PcmWav w = readPcmWav(dir / "short.wav");
        EXPECT_GT(w.samples.size(), 0u);
        // A full run at 8000 Hz mono would give 80000 samples; fewer than 40000 shows it stopped
        // early.
        EXPECT_LT(w.samples.size(), 8000u * 5);
        // The header was finalized: the file is exactly 44 bytes plus the data size its header
        // declares.
        EXPECT_EQ(std::filesystem::file_size(dir / "short.wav"), 44 + w.declaredDataSize);
        EXPECT_EQ(titles(ui).back(), "");
        EXPECT_EQ(labels(ui, UiCall::Kind::ProgressFileName).back(), "");
    }
    FakeJobUi ui;
    VoiceConverter conv(ui);
    // An output directory that does not exist and an input that does not exist must both fail and
    // leave a message in lastError, without any message box.
    EXPECT_FALSE(conv.ConvertWaveToWave(dir / "long.wav", dir / "no" / "such" / "out.wav", 8000, 16, 1));
    EXPECT_FALSE(conv.lastError().empty());
    EXPECT_FALSE(conv.ConvertWaveToWave(dir / "absent.wav", dir / "out.wav", 8000, 16, 1));
    EXPECT_TRUE(ui.boxes().empty());  // the caller reports
}

TEST(ConvertWaveToWave, HeaderWithATinyRate) {
    // A header that claims 1 Hz: each second of it becomes 16000 samples, made a step at a time
    // (a block of 4096 frames at once would be 65 million samples).
    TempDir dir;
    const std::vector<int16_t> samples = {1000, -1000, 1000, -1000, 1000, -1000, 1000, -1000};
    writeFile(dir / "slow.wav", pcmWav(samples, 1, 1));
    FakeJobUi ui;
    VoiceConverter conv(ui);
    ASSERT_TRUE(conv.ConvertWaveToWave(dir / "slow.wav", dir / "out.wav", 16000, 16, 1)) << conv.lastError();
    const PcmWav w = readPcmWav(dir / "out.wav");
    // 8 samples at 1 Hz last 8 s, so about 128000 samples at 16000 Hz are expected, within one
    // second's worth.
    EXPECT_NEAR(double(w.samples.size()), 8.0 * 16000, 16000);
}
