// Cost of the audio engines at real time, against the bare codec doing the same coding in the
// same run: decoding during playback of a PC file and of a card file (a virtual card image) as
// a share of one core at real time, the time from Play to the first buffer handed to the
// device (a one-hour file; bench_audio_first_buffer measures it on the sound server), and
// recording cost per mode. Costs are the thread CPU time of the
// work (the engines run on the calling thread here), so other programs on the machine do not
// inflate them; Play to first buffer is wall-clock time. Goals: playback and recording under 2%
// of one core at real time, Play to first buffer under 50 ms.
//
// Usage: bench_audio_engines [minutes of audio per run, default 5]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "audio/card_blocks.h"
#include "audio/playback_engine.h"
#include "audio/recording_engine.h"
#include "support/card_bench.h"
#include "support/timing.h"
#include "voice/voice_header.h"

using namespace qbox;
using namespace qbox::bench;

namespace {

constexpr Quality kModes[] = {Quality::LP, Quality::SP, Quality::HQ, Quality::XQ};

// An output that pulls only when told, as a device thread would.
class PullOutput : public AudioOutput {
public:
    bool start(const PcmFormat&, PcmSource& s) override {
        source = &s;
        return true;
    }
    void pause() override {}
    void resume() override {}
    void stop() override { source = nullptr; }
    PcmSource* source = nullptr;
};

class NullInput : public AudioInput {
public:
    bool start(const PcmFormat&, PcmSink& s) override {
        sink = &s;
        return true;
    }
    void pause() override {}
    void resume() override {}
    void stop() override { sink = nullptr; }
    PcmSink* sink = nullptr;
};

// Speech-like test audio: a voiced tone with moving pitch and level, and a little noise.
std::vector<int16_t> speechLike(size_t samples, uint32_t rate) {
    std::vector<int16_t> s(samples);
    uint32_t noise = 12345;
    double phase = 0;
    for (size_t i = 0; i < samples; ++i) {
        const double t = double(i) / rate;
        phase += 2 * M_PI * (140 + 40 * std::sin(2 * M_PI * 0.7 * t)) / rate;
        noise = noise * 1103515245 + 12345;
        const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 2.5 * t);
        s[i] = int16_t(env * (7000 * std::sin(phase) + 2500 * std::sin(3 * phase)) + int(noise >> 20) - 2048);
    }
    return s;
}

std::vector<uint8_t> encodeAll(Quality q, const std::vector<int16_t>& pcm) {
    VoiceCodec codec;
    codec.vInitEncoder(q);
    codec.vSet_volume(256, 32);
    std::vector<uint8_t> out;
    std::array<uint8_t, VoiceCodec::MaxFrameBytes> frame{};
    for (size_t at = 0; at + 160 <= pcm.size(); at += 160) {
        const int n = codec.vEncode(std::span<const int16_t, 160>(pcm.data() + at, 160), frame, modeFor(q).codecMode, 0);
        out.insert(out.end(), frame.begin(), frame.begin() + n);
    }
    return out;
}

void writeVoiceFile(const std::filesystem::path& path, Quality q, const std::vector<uint8_t>& records) {
    VoiceHeader h = blankVoiceHeader();
    h[header_offset::QualityCode] = uint8_t(q);
    MakeKestrelFileHeader(h, 16, int32_t(modeFor(q).sampleRate), 1, path.string(), VoiceHeaderKind);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(h.data(), 1, h.size(), f);
    std::fwrite(records.data(), 1, records.size(), f);
    std::fclose(f);
}

// Pulls everything in 20 ms slices, as the device does.
void playOut(PullOutput& out, uint32_t rate) {
    std::vector<int16_t> slice(rate / 50);
    while (out.source && out.source->pull(slice) > 0) {
    }
}

double bareDecode(Quality q, const std::vector<uint8_t>& records) {
    VoiceCodec codec;
    return bestCpuOf(3, [&] {
        codec.vInitDecoder(q);
        codec.vSet_volume(2048, 256);
        std::array<int16_t, 160> pcm{};
        for (size_t o = 0; o < records.size();) {
            const size_t len = recordLength(records[o]);
            codec.vDecode(pcm, std::span<const uint8_t>(records.data() + o, len));
            o += len;
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 5;
    if (!(minutes > 0)) return 1;
    const auto dir = std::filesystem::temp_directory_path() / ("bench_audio_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    bool goalMet = true;

    std::printf("Playback: engine vs bare decoding of the same frames, %.1f min of audio, thread CPU time, best of 3\n", minutes);
    std::printf("%-4s %-5s %10s %10s %7s %12s\n", "mode", "from", "bare s", "engine s", "ratio", "% of a core");
    for (Quality q : kModes) {
        const QualityMode& mode = modeFor(q);
        const double audio = minutes * 60;
        const auto records = encodeAll(q, speechLike(size_t(audio * mode.sampleRate), mode.sampleRate));
        const auto file = dir / "play.zka";
        writeVoiceFile(file, q, records);
        const double bare = bareDecode(q, records);

        PullOutput out;
        PlaybackEngine engine(out);
        const double pc = bestCpuOf(3, [&] {
            engine.playVoiceFile(file);
            playOut(out, mode.sampleRate);
        });
        // The same file on a virtual card, read block by block through the card's block reader.
        const auto image = dir / "card.img";
        makeFormattedCard(image, 0x79);
        VirtualReader reader(image);
        QuietYesUi ui;
        FlashCard card(reader, ui);
        card.connect();
        const std::vector<std::string> paths{file.string()};
        card.WriteFlashFileList(1, paths);
        FlashCardBlocks blocks(card);
        const auto layout = cardFileLayout(card, 1, 0);
        double fromCard = 0;
        if (layout) {
            fromCard = bestCpuOf(3, [&] {
                engine.playCardFile(blocks, *layout, q);
                playOut(out, mode.sampleRate);
            });
        }
        for (auto [from, t] : {std::pair("PC", pc), std::pair("card", fromCard)}) {
            const double share = 100 * t / audio;
            std::printf("%-4s %-5s %10.3f %10.3f %7.2f %11.3f%%\n", std::string(mode.name).c_str(), from, bare, t,
                        t / bare, share);
            goalMet &= t > 0 && share < 2;
        }
    }

    // Play to the first buffer: a one-hour SP file against a one-second one through the same
    // path (the file's length is learnt in the background, so both should be alike), and reading
    // the file's first 4 KiB. Wall clock and the playing thread's CPU time.
    {
        const QualityMode& mode = modeFor(Quality::SP);
        const auto oneMinute = encodeAll(Quality::SP, speechLike(60 * mode.sampleRate, mode.sampleRate));
        std::vector<uint8_t> hour;
        for (int i = 0; i < 60; ++i) hour.insert(hour.end(), oneMinute.begin(), oneMinute.end());
        const auto hourFile = dir / "hour.zka", secondFile = dir / "second.zka";
        writeVoiceFile(hourFile, Quality::SP, hour);
        writeVoiceFile(secondFile, Quality::SP, std::vector<uint8_t>(oneMinute.begin(), oneMinute.begin() + 50 * 24));
        PullOutput out;
        PlaybackEngine engine(out);
        std::vector<int16_t> slice(mode.sampleRate / 50);
        auto firstBuffer = [&](const std::filesystem::path& file) {
            engine.playVoiceFile(file);
            out.source->pull(slice);
        };
        const double first = bestOf(5, [&] { firstBuffer(hourFile); }, [&] { engine.stop(); });
        const double small = bestOf(5, [&] { firstBuffer(secondFile); }, [&] { engine.stop(); });
        const double firstCpu = bestCpuOf(5, [&] {
            firstBuffer(hourFile);
            engine.stop();
        });
        const double smallCpu = bestCpuOf(5, [&] {
            firstBuffer(secondFile);
            engine.stop();
        });
        // Baseline: reading the file's header and first 4 KiB.
        const double open = bestOf(5, [&] {
            std::vector<uint8_t> b(4096 + 256);
            std::FILE* f = std::fopen(hourFile.c_str(), "rb");
            (void)!std::fread(b.data(), 1, b.size(), f);
            std::fclose(f);
        });
        std::printf("Play to first buffer (engine, no device), best of 5: one-hour SP file %.3f ms wall / %.3f ms CPU; "
                    "one-second file %.3f / %.3f ms (ratio %.2f / %.2f); reading 4 KiB %.3f ms\n",
                    first * 1000, firstCpu * 1000, small * 1000, smallCpu * 1000, first / small, firstCpu / smallCpu,
                    open * 1000);
        goalMet &= first < 0.050;
    }

    std::printf("Recording: engine (captured 20 ms buffers, file appends) vs bare encoding, %.1f min, thread CPU time\n", minutes);
    std::printf("%-4s %10s %10s %7s %12s\n", "mode", "bare s", "engine s", "ratio", "% of a core");
    for (Quality q : kModes) {
        const QualityMode& mode = modeFor(q);
        const double audio = minutes * 60;
        const auto pcm = speechLike(size_t(audio * mode.sampleRate), mode.sampleRate);
        const double bare = bestCpuOf(3, [&] { encodeAll(q, pcm); });
        NullInput input;
        RecordingEngine rec(input);
        const double engine = bestCpuOf(3, [&] {
            rec.start(dir / "rec.tmp", q, "CP1252", nullptr);
            const size_t slice = mode.sampleRate / 50;
            for (size_t at = 0; at < pcm.size(); at += slice)
                input.sink->deliver(std::span<const int16_t>(pcm.data() + at, std::min(slice, pcm.size() - at)));
            rec.finish();
        });
        const double share = 100 * engine / audio;
        std::printf("%-4s %10.3f %10.3f %7.2f %11.3f%%\n", std::string(mode.name).c_str(), bare, engine, engine / bare,
                    share);
        goalMet &= share < 2;
    }
    std::filesystem::remove_all(dir);
    std::printf("goals (playback and recording < 2%% of a core, first buffer < 50 ms): %s\n", goalMet ? "met" : "NOT met");
    return goalMet ? 0 : 2;
}
