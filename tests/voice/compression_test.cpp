/*
 * Tests VoiceConverter's single-file paths directly: file_compress encodes an open WaveReader into
 * a voice file, and file_decompress turns a voice file back into one or more PCM WAVs. Inputs are
 * generated tones or hand-built record streams that voiceFile wraps in a 256-byte header. Outputs
 * are checked byte by byte through readPcmWav, the header check CheckKestrelfile and the
 * frame-stream summary. Each frame covers 160 samples, so a decoded WAV holds 320 bytes per frame.
 * Failures show up as FakeJobUi message boxes, together with the state of the output files.
 */
#include <gtest/gtest.h>

#include "support/wav_fixture.h"
#include "voice/frame_stream.h"
#include "voice/quality_mode.h"
#include "voice/progress_view.h"
#include "voice/voice_converter.h"
#include "voice/voice_header.h"
#include "wave/riff_reader.h"
#include "wave/wave_reader.h"

using namespace qbox;
using namespace qbox::test;

namespace {

// A voice file made by the real encoder from a tone at the mode's rate.
Bytes encodedTone(Quality q, size_t samples) {
    TempDir dir;
    const auto& mode = modeFor(q);
    writeFile(dir / "in.wav", pcmWav(toPcm16(sine(samples, 1, mode.sampleRate, 440, 0.3)), 1, mode.sampleRate));
    FakeJobUi ui;
    VoiceConverter conv(ui);
    auto in = WaveReader::open(dir / "in.wav");
    // Calls file_compress on the reader directly, without the batch layer, so the result is the
    // encoder's own output for that quality code.
    EXPECT_TRUE(conv.file_compress(*in, dir / "out.zka", uint8_t(q)));
    return readFile(dir / "out.zka");
}

// Strips the 256-byte voice header and keeps only the frame records.
Bytes recordsOf(const Bytes& voiceFile) { return Bytes(voiceFile.begin() + 256, voiceFile.end()); }

}  // namespace

TEST(Compression, RoundTripPerMode) {
    for (Quality q : {Quality::LP, Quality::SP, Quality::HQ, Quality::XQ}) {
        const QualityMode& mode = modeFor(q);
        SCOPED_TRACE(std::string(mode.name));
        TempDir dir;
        // 2 s of a 440 Hz tone and a partial last frame (the 1000-byte case: 3 whole frames and 40 bytes).
        for (size_t samples : {size_t(2 * mode.sampleRate + 37), size_t(500)}) {
            const auto tone = toPcm16(sine(samples, 1, mode.sampleRate, 440, 0.3));
            writeFile(dir / "memo.wav", pcmWav(tone, 1, mode.sampleRate));
            FakeJobUi ui;
            VoiceConverter conv(ui);
            auto in = WaveReader::open(dir / "memo.wav");
            ASSERT_TRUE(in);
            ASSERT_TRUE(conv.file_compress(*in, dir / "memo.zka", uint8_t(mode.quality)));
            EXPECT_EQ(gauges(ui, UiCall::Kind::ProgressCurrent).back(), 100);
            EXPECT_TRUE(ui.boxes().empty());

            // Frames are the sample count over 160, rounded up: 2 s at 8000 Hz plus 37 is 16037
            // samples and 101 frames, and 500 samples give 4 frames, the last of them partial.
            const size_t frames = (samples + 159) / 160;
            const Bytes zka = readFile(dir / "memo.zka");
            // Every frame, including a partial last one, takes exactly frameBytes; the loop below
            // checks this again record by record, using the length each first byte implies.
            ASSERT_EQ(zka.size(), 256 + frames * mode.frameBytes);
            VoiceHeader h;
            std::copy_n(zka.begin(), 256, h.begin());
            uint8_t bits = 0, ch = 0, code = 0;
            int32_t rate = 0;
            // CheckKestrelfile returns 2 for this valid voice header. It reports the stored code
            // and rate through its out-parameters, and both must match the mode that wrote the
            // file.
            ASSERT_EQ(CheckKestrelfile(h, bits, rate, ch, code), 2);
            EXPECT_EQ(code, uint8_t(mode.quality));
            EXPECT_EQ(uint32_t(rate), mode.sampleRate);
            // The header's name field holds the source's stem.
            EXPECT_EQ(headerText(h, header_offset::Name, HeaderNameWidth), "memo");
            for (size_t at = 256; at < zka.size(); at += mode.frameBytes)
                ASSERT_EQ(recordLength(zka[at]), mode.frameBytes) << "record at " << at;

            ASSERT_TRUE(conv.file_decompress(dir / "memo.zka", dir / "back.wav"));
            const PcmWav back = readPcmWav(dir / "back.wav");
            EXPECT_EQ(back.formatTag, 1);
            EXPECT_EQ(back.channels, 1);
            EXPECT_EQ(back.bits, 16);
            EXPECT_EQ(back.rate, mode.sampleRate);
            // Decoding restores whole frames, so the padding of the partial last frame comes back
            // as extra samples: frames * 160 samples and frames * 320 declared bytes.
            EXPECT_EQ(back.declaredDataSize, frames * 320);
            EXPECT_EQ(back.samples.size(), frames * 160);
            // Only the long tone is measured, because 500 samples are too few to drop 1600 from
            // each end.
            if (samples > 1000) {
                // The level survives the trip (the two jobs' gain settings cancel) and so does the pitch.
                const std::span<const int16_t> middle(back.samples.data() + 1600, back.samples.size() - 3200);
                const double ratio = rms(middle) / rms(tone);
                EXPECT_GT(ratio, 0.7);
                EXPECT_LT(ratio, 1.4);
                EXPECT_NEAR(toneFrequency(middle, mode.sampleRate), 440, 10);
            }
        }
    }
}

// A cancelled compression returns false without a message box and keeps a voice file that ends on
// a whole record.
TEST(Compression, CancelLeavesAShorterWellFormedFile) {
    TempDir dir;
    writeFile(dir / "long.wav", pcmWav(toPcm16(sine(8000 * 20, 1, 8000, 300, 0.2)), 1, 8000));
    FakeJobUi ui;
    // Cancel is pressed after five pumps, long before the 20 s tone is done; that tone is 1000
    // frames of 160 samples at 8000 Hz.
    ui.cancelAfterPumps(5);
    VoiceConverter conv(ui);
    auto in = WaveReader::open(dir / "long.wav");
    EXPECT_FALSE(conv.file_compress(*in, dir / "long.zka", 0xAA));
    EXPECT_TRUE(ui.boxes().empty());
    const Bytes zka = readFile(dir / "long.zka");
    EXPECT_GT(zka.size(), 256u);
    EXPECT_LT(zka.size(), 256u + 1000 * 24);
    // Records under quality 0xAA are 24 bytes, so the data must be a whole number of them, and the
    // frame-stream summary must find no cut record.
    EXPECT_EQ((zka.size() - 256) % 24, 0u);
    const Bytes records = recordsOf(zka);
    MemoryByteSource src(records);
    EXPECT_EQ(summarizeFrameStream(src, records.size()).cutBytes, 0u);
}

TEST(Compression, SourceThatEndsEarlyIsAFailure) {
    // The WAV file loses half its audio after it was opened: the shorter voice file must not
    // count as a complete conversion.
    TempDir dir;
    writeFile(dir / "memo.wav", pcmWav(toPcm16(sine(8000, 1, 8000, 300, 0.2)), 1, 8000));
    auto in = WaveReader::open(dir / "memo.wav");
    ASSERT_TRUE(in);
    // Truncating after the open leaves 44 header bytes plus 8000 data bytes, which is 4000 of the
    // 8000 samples the open header promised, so the reader runs dry halfway.
    std::filesystem::resize_file(dir / "memo.wav", 44 + 8000);
    FakeJobUi ui;
    VoiceConverter conv(ui);
    EXPECT_FALSE(conv.file_compress(*in, dir / "memo.zka", 0xAA));
    ASSERT_EQ(ui.boxes().size(), 1u);
    // The short read is reported as an error on the source, with read error as the reason.
    EXPECT_EQ(describe(ui.boxes()[0].message), "memo.wav : FM_text_system_errmsg6 (read error)");
    EXPECT_EQ(ui.boxes()[0].icon, Icon::Error);
}

TEST(Decompression, SilenceRunsOddRecordsAndLyingHeaders) {
    // Real LP frames from the encoder, then records of every other type.
    const Bytes lp = recordsOf(encodedTone(Quality::LP, 160 * 3));
    // Three 160-sample LP frames take 33 bytes, so an LP record is 11 bytes.
    ASSERT_EQ(lp.size(), 33u);
    Bytes records = lp;
    records.insert(records.end(), {0xE0, 0x00});                 // 1 silent frame
    records.insert(records.end(), {0xC3, 1, 2, 3});              // a 4-byte frame
    records.insert(records.end(), {0x41, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});  // an 18-byte frame
    records.insert(records.end(), {0xFF, 0xFF});                 // 8192 silent frames at the end
    Bytes file = voiceFile(0x55, records);
    // A header whose format bytes lie: the WAV is still what the decoder makes.
    file[33] = 8;
    file[34] = 0xAC;
    file[35] = 0x44;
    file[36] = 2;
    file.insert(file.end(), {0x85, 1, 2, 3});  // a 24-byte record cut by the end of the file

    TempDir dir;
    writeFile(dir / "memo.zka", file);
    FakeJobUi ui;
    VoiceConverter conv(ui);
    ASSERT_TRUE(conv.file_decompress(dir / "memo.zka", dir / "memo.WAV"));
    EXPECT_TRUE(ui.boxes().empty());
    const PcmWav w = readPcmWav(dir / "memo.WAV");
    // Rate, depth and channels follow the LP mode of 0x55, not the altered bytes 33 to 36.
    EXPECT_EQ(w.rate, 8000u);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.channels, 1);
    // The cut trailing record adds nothing. The count is 3 tone frames, one silent frame, one
    // frame each for the 4-byte and 18-byte records, and the 8192-frame silence run.
    const size_t frames = 3 + 1 + 1 + 1 + 8192;
    ASSERT_EQ(w.declaredDataSize, frames * 320);
    ASSERT_EQ(w.samples.size(), frames * 160);
    EXPECT_GT(rms({w.samples.data(), 480}), 100.0);  // the tone frames are not silence
    // The last 8192 * 160 samples come from the closing silence run and must be exact zeros.
    for (size_t i = w.samples.size() - 8192 * 160; i < w.samples.size(); ++i)
        ASSERT_EQ(w.samples[i], 0) << "sample " << i;  // 2,621,440 bytes of digital silence
}

TEST(Decompression, FilesThatAreNoVoiceFiles) {
    TempDir dir;
    const Bytes good = voiceFile(0xCC, {0xE0, 0x00});
    // Each input that is not a usable voice file fails with one error box, prefixed with the
    // input's name, and leaves no output.
    struct Case {
        const char* what;
        Bytes file;  // empty: the file does not exist
        const char* key;
        Icon icon;
    } cases[] = {
        {"missing", {}, "FM_text_system_errmsg3", Icon::Error},
        {"header only", Bytes(good.begin(), good.begin() + 256), "FM_text_system_errmsg11", Icon::Error},
        {"short file", Bytes(good.begin(), good.begin() + 100), "FM_text_system_errmsg11", Icon::Error},
        {"voice flag 0", [&] { Bytes b = good; b[4] = 0; return b; }(), "FM_text_system_errmsg11", Icon::Error},
        {"unknown quality", [&] { Bytes b = good; b[32] = 0x12; return b; }(), "FM_text_system_errmsg11", Icon::Error},
        {"a WAV file renamed", pcmWav(std::vector<int16_t>(400, 1), 1, 8000), "FM_text_system_errmsg11", Icon::Error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty byte vector means nothing is written, so x.zka is missing; the file is removed
        // at the end of each case so the next case starts without it.
        if (!c.file.empty()) writeFile(dir / "x.zka", c.file);
        FakeJobUi ui;
        VoiceConverter conv(ui);
        EXPECT_FALSE(conv.file_decompress(dir / "x.zka", dir / "x.WAV"));
        ASSERT_EQ(ui.boxes().size(), 1u);
        EXPECT_EQ(ui.boxes()[0].message.textKey, c.key);
        EXPECT_EQ(ui.boxes()[0].message.prefix, "x.zka : ");
        EXPECT_EQ(ui.boxes()[0].icon, c.icon);
        EXPECT_FALSE(std::filesystem::exists(dir / "x.WAV"));
        std::filesystem::remove(dir / "x.zka");
    }
}

TEST(Decompression, LongOutputIsSplitIntoParts) {
    // 25 frames with parts of 10 frames: memo.WAV, memo_0.wav (10 each) and memo_1.wav (5); a
    // silence run is split frame by frame. 20 frames make no empty third part.
    struct Case {
        Bytes records;
        std::vector<std::pair<const char*, size_t>> parts;  // file, frames
    } cases[] = {
        {{0xE0, 0x04, 0xE0, 0x13}, {{"memo.WAV", 10}, {"memo_0.wav", 10}, {"memo_1.wav", 5}}},
        {{0xE0, 0x13}, {{"memo.WAV", 10}, {"memo_0.wav", 10}}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeFile(dir / "memo.zka", voiceFile(0xAA, c.records));
        FakeJobUi ui;
        VoiceConverter conv(ui);
        // splitBytes caps each part at a 44-byte header plus 10 frames of 320 bytes. The records
        // 0xE0 0x04 and 0xE0 0x13 are silence runs of 5 and 20 frames, 25 in all.
        conv.splitBytes = 44 + 10 * 320;
        ASSERT_TRUE(conv.file_decompress(dir / "memo.zka", dir / "memo.WAV"));
        size_t files = 0;
        for (const auto& [name, frames] : c.parts) {
            // Each part is a complete WAV: the RIFF size is 36 plus the data size, and the file
            // size is 44 plus the data size.
            const PcmWav w = readPcmWav(dir / name);
            EXPECT_EQ(w.declaredDataSize, frames * 320) << name;
            EXPECT_EQ(w.riffSize, 36 + frames * 320) << name;
            EXPECT_EQ(std::filesystem::file_size(dir / name), 44 + frames * 320) << name;
        }
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
        // Besides the listed parts, only memo.zka is in the folder, so no empty or staged part is
        // left.
        EXPECT_EQ(files, c.parts.size() + 1);
    }
}

// With replaceExistingParts off, an existing later part stops the decompression, and the parts
// written before it stay complete.
TEST(Decompression, ExistingPartIsNotReplacedWithoutOverwrite) {
    TempDir dir;
    writeFile(dir / "memo.zka", voiceFile(0xAA, {0xE0, 0x13}));
    writeFile(dir / "memo_0.wav", Bytes{'k', 'e', 'e', 'p'});
    FakeJobUi ui;
    VoiceConverter conv(ui);
    conv.splitBytes = 44 + 10 * 320;
    conv.replaceExistingParts = false;
    EXPECT_FALSE(conv.file_decompress(dir / "memo.zka", dir / "memo.WAV"));
    ASSERT_EQ(ui.boxes().size(), 1u);
    EXPECT_EQ(describe(ui.boxes()[0].message), "[memo_0.wav] FM_text_system_errmsg10");
    EXPECT_EQ(readFile(dir / "memo_0.wav"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(readPcmWav(dir / "memo.WAV").declaredDataSize, 3200u);  // the first part is complete
}

// 2000 one-frame silence records give 2000 frames. Cancelling after three pumps must leave a WAV
// whose declared data size matches the bytes actually written.
TEST(Decompression, CancelLeavesAWellFormedPartialWav) {
    Bytes records;
    for (int i = 0; i < 2000; ++i) records.insert(records.end(), {0xE0, 0x00});
    TempDir dir;
    writeFile(dir / "memo.zka", voiceFile(0xCC, records));
    FakeJobUi ui;
    ui.cancelAfterPumps(3);
    VoiceConverter conv(ui);
    EXPECT_FALSE(conv.file_decompress(dir / "memo.zka", dir / "memo.WAV"));
    const PcmWav w = readPcmWav(dir / "memo.WAV");
    EXPECT_GT(w.declaredDataSize, 0u);
    EXPECT_LT(w.declaredDataSize, 2000u * 320);
    EXPECT_EQ(std::filesystem::file_size(dir / "memo.WAV"), 44 + w.declaredDataSize);
}

TEST(Decompression, FramesOfAnotherModeAreAFailure) {
    // Records of a length the header's mode does not make decode to silence: a file made mostly
    // of them gives no all-silent WAV reported as success, and replaces nothing (parts included).
    const Bytes sp = recordsOf(encodedTone(Quality::SP, 160 * 30));
    const Bytes lp = recordsOf(encodedTone(Quality::LP, 160 * 30));
    struct Case {
        const char* what;
        uint8_t header;
        Bytes records;
        const char* suffix;
    } cases[] = {
        {"SP frames under an LP header", 0x55, sp, " (30 of 30 frames are not LP frames)"},
        {"LP frames under an XQ header", 0xCC, lp, " (30 of 30 frames are not XQ frames)"},
        {"a few LP frames among SP ones", 0xAA, [&] { Bytes b = sp; b.insert(b.end(), lp.begin(), lp.begin() + 11 * 20); return b; }(),
         " (20 of 50 frames are not SP frames)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "memo.zka", voiceFile(c.header, c.records));
        writeFile(dir / "memo.WAV", Bytes{'o', 'l', 'd'});
        writeFile(dir / "memo_0.wav", Bytes{'o', 'l', 'd', '0'});
        FakeJobUi ui;
        VoiceConverter conv(ui);
        conv.splitBytes = 44 + 10 * 320;
        // Only the SP case (0xAA) has its foreign frames in the minority, 20 of 50 after appending
        // 11 * 20 bytes of LP records, and it still decodes; in the other cases every frame is
        // foreign.
        const bool majorityForeign = c.header != 0xAA;
        EXPECT_EQ(conv.file_decompress(dir / "memo.zka", dir / "memo.WAV"), !majorityForeign);
        if (!majorityForeign) {
            EXPECT_TRUE(ui.boxes().empty());
            // The success case replaces memo_0.wav with a full 10-frame part.
            EXPECT_EQ(readPcmWav(dir / "memo_0.wav").declaredDataSize, 3200u);
            continue;
        }
        ASSERT_EQ(ui.boxes().size(), 1u);
        EXPECT_EQ(describe(ui.boxes()[0].message), std::string("memo.zka : FM_text_system_errmsg11") + c.suffix);
        // A rejected file leaves both old outputs as they were, byte for byte.
        EXPECT_EQ(readFile(dir / "memo.WAV"), (Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(readFile(dir / "memo_0.wav"), (Bytes{'o', 'l', 'd', '0'}));
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
        EXPECT_EQ(files, 3u);  // no temporary file and no further part left behind
    }
}

TEST(Decompression, OutputFailuresSayWhy) {
    // An output that cannot be written is no unsupported format: the message says what happened.
    TempDir dir;
    writeFile(dir / "memo.zka", voiceFile(0xAA, {0xE0, 0x13}));
    // A directory with the output's name blocks writing in the second case.
    std::filesystem::create_directory(dir / "memo.WAV");
    struct Case {
        const char* what;
        std::filesystem::path destination;
        std::string text;
    } cases[] = {
        {"no such folder", dir / "missing" / "memo.WAV", "memo.WAV : The output file could not be written. (No such file or directory)"},
        {"a folder in the way", dir / "memo.WAV", "memo.WAV : The output file could not be written. (Is a directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeJobUi ui;
        VoiceConverter conv(ui);
        EXPECT_FALSE(conv.file_decompress(dir / "memo.zka", c.destination));
        ASSERT_EQ(ui.boxes().size(), 1u);
        EXPECT_EQ(describe(ui.boxes()[0].message), c.text);
        // Write failures use caption errmsg0 and carry the system's reason text in parentheses.
        EXPECT_EQ(ui.boxes()[0].message.captionKey, "FM_kind_errormsg0");
    }
    // The directory that was in the way is left as it was.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "memo.WAV"));
}
