// Speed of the codec layer against bare libopus with the same setup, per quality mode: frames
// per second for encoding and for decoding, and the layer/bare ratio. Both sides use the
// layer's exact encoder setup, so the ratio shows what the layer itself costs (sample scaling,
// the packet and record mapping, the checks). Goal: ratio >= 0.9.
//
// Usage: bench_codec_speed [WAV file or folder...]   (default: the installed recordings)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "support/codec_runs.h"
#include "support/speech_corpus.h"
#include "support/timing.h"

using namespace qbox;
using namespace qbox::bench;

int main(int argc, char** argv) {
    const auto corpus = loadCorpus(argc, argv);
    if (corpus.empty()) return 1;
    constexpr int kRuns = 5;
    constexpr double kSeconds = 30;  // speech per run and mode
    VoiceCodec layer;
    bool goalMet = true;
    std::printf("Codec layer vs bare libopus, same setup, %.0f s of speech per run, best of %d runs\n", kSeconds, kRuns);
    std::printf("%-4s %-7s %12s %12s %7s\n", "mode", "", "bare fr/s", "layer fr/s", "ratio");
    for (const auto& mode : kModeInfos) {
        std::vector<int16_t> pcm;
        for (size_t i = 0; pcm.size() < kSeconds * mode.rate; i = (i + 1) % corpus.size()) {
            const auto part = toPcm16(corpus[i], mode.rate);
            pcm.insert(pcm.end(), part.begin(), part.end());
        }
        pcm.resize(static_cast<size_t>(kSeconds * mode.rate) / kFrame * kFrame);
        const double frames = static_cast<double>(pcm.size() / kFrame);
        BareOpus bare(codec::setupFor(mode.quality));
        Packets bp, lp;
        std::vector<int16_t> sink;
        double bareEnc = 1e300, layerEnc = 1e300, bareDec = 1e300, layerDec = 1e300;
        for (int r = 0; r < kRuns; ++r) {
            bareEnc = std::min(bareEnc, bestOf(1, [&] { bare.reset(); bp = bare.encode(pcm); }));
            layerEnc = std::min(layerEnc, bestOf(1, [&] { lp = layerEncode(layer, mode.quality, pcm); }));
            bareDec = std::min(bareDec, bestOf(1, [&] { bare.reset(); sink = bare.decode(bp); }));
            layerDec = std::min(layerDec, bestOf(1, [&] { sink = layerDecode(layer, mode.quality, lp); }));
        }
        const double encRatio = bareEnc / layerEnc, decRatio = bareDec / layerDec;
        std::printf("%-4s %-7s %12.0f %12.0f %7.3f\n", mode.name, "encode", frames / bareEnc, frames / layerEnc, encRatio);
        std::printf("%-4s %-7s %12.0f %12.0f %7.3f\n", mode.name, "decode", frames / bareDec, frames / layerDec, decRatio);
        goalMet &= encRatio >= 0.9 && decRatio >= 0.9;
    }
    std::printf("goal (layer >= 0.9x bare): %s\n", goalMet ? "met" : "NOT met");
    return goalMet ? 0 : 2;
}
