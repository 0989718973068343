// Speech quality of the codec layer against bare libopus for the same packets, per quality mode:
// STOI (intelligibility, higher is better) and log-spectral distance in dB (lower is better) of
// the decoded speech against the 16-bit input at the mode's rate.
//
// The bare run uses each mode's plain setup (packet size, bandwidth, hard CBR, voice signal,
// complexity 10); the layer runs as compression and decompression call it, with its own
// choices (LP codes at complexity 0). Goal: the layer within 0.01 STOI of the bare library in
// every mode; better in LP.
//
// Then, per mode, steady tones (ringback, DTMF, two-tone and 1 kHz test tones, silence), 3 s
// each: the decoded level against the input's in dB and the clipped samples, bare libopus with
// the layer's setup against the layer. Goal: every tone within 3 dB of its level and at most
// 0.5 % of its samples clipped (LP's -1 dBFS tone excepted: CELT at 4.4 kbit/s does not keep a
// loud tone's waveform, its peaks pass full scale at the right level).
//
// Usage: bench_codec_quality [WAV file or folder...]   (default: the installed recordings)

#include <cmath>
#include <cstdio>
#include <vector>

#include "support/codec_runs.h"
#include "support/speech_corpus.h"
#include "support/speech_metrics.h"
#include "support/tonal_signals.h"

using namespace qbox;
using namespace qbox::bench;

namespace {

struct Scores {
    double stoi = 0, lsd = 0;
};

Scores score(const std::vector<int16_t>& clean, const std::vector<int16_t>& decoded, size_t delay, double rate) {
    std::vector<double> x(clean.begin(), clean.end()), y(decoded.begin() + static_cast<long>(delay), decoded.end());
    for (auto& v : x) v /= 32768.0;
    for (auto& v : y) v /= 32768.0;
    x.resize(y.size());
    return {stoi(x, y, rate), lsd(x, y)};
}

}  // namespace

int main(int argc, char** argv) {
    const auto corpus = loadCorpus(argc, argv);
    if (corpus.empty()) return 1;
    VoiceCodec layer;
    bool goalMet = true;
    std::printf("Codec layer vs bare libopus, %zu recordings\n", corpus.size());
    for (const auto& mode : kModeInfos) {
        codec::ModeSetup plain = codec::setupFor(mode.quality);
        plain.complexity = 10;
        BareOpus bare(plain);
        const size_t delay = static_cast<size_t>(bare.lookahead());
        std::printf("\n%s: %.0f Hz, %zu-byte records, layer complexity %d, bare complexity %d\n", mode.name, mode.rate,
                    plain.recordBytes, codec::setupFor(mode.quality).complexity, plain.complexity);
        std::printf("%-18s %6s  %9s %9s %8s  %8s %8s %7s\n", "recording", "sec", "STOI bare", "layer", "diff",
                    "LSD bare", "layer", "diff");
        Scores sumBare, sumLayer;
        double seconds = 0;
        for (const auto& file : corpus) {
            auto pcm = toPcm16(file, mode.rate);
            pcm.resize(pcm.size() / kFrame * kFrame);
            bare.reset();
            const auto b = score(pcm, bare.decode(bare.encode(pcm)), delay, mode.rate);
            const auto l = score(pcm, layerDecode(layer, mode.quality, layerEncode(layer, mode.quality, pcm)), delay,
                                 mode.rate);
            const double sec = static_cast<double>(pcm.size()) / mode.rate;
            std::printf("%-18s %6.1f  %9.4f %9.4f %+8.4f  %8.3f %8.3f %+7.3f\n", file.name.c_str(), sec, b.stoi,
                        l.stoi, l.stoi - b.stoi, b.lsd, l.lsd, l.lsd - b.lsd);
            sumBare.stoi += b.stoi;
            sumBare.lsd += b.lsd;
            sumLayer.stoi += l.stoi;
            sumLayer.lsd += l.lsd;
            seconds += sec;
        }
        const double n = static_cast<double>(corpus.size());
        const double diff = (sumLayer.stoi - sumBare.stoi) / n;
        std::printf("%-18s %6.1f  %9.4f %9.4f %+8.4f  %8.3f %8.3f %+7.3f\n", "mean", seconds, sumBare.stoi / n,
                    sumLayer.stoi / n, diff, sumBare.lsd / n, sumLayer.lsd / n, (sumLayer.lsd - sumBare.lsd) / n);
        std::printf("layer/bare STOI ratio %.4f; goal (within 0.01 STOI) %s\n", sumLayer.stoi / sumBare.stoi,
                    diff >= -0.01 ? "met" : "NOT met");
        goalMet &= diff >= -0.01;
    }

    std::printf("\nTonal signals, 3 s each: decoded level against the input (dB; silence: dBFS) and clipped samples\n");
    for (const auto& mode : kModeInfos) {
        const codec::ModeSetup& setup = codec::setupFor(mode.quality);
        BareOpus bare(setup);
        const auto delay = static_cast<size_t>(bare.lookahead());
        const size_t samples = static_cast<size_t>(3 * mode.rate) / kFrame * kFrame;
        std::printf("\n%s: %.0f Hz, %zu samples per tone\n", mode.name, mode.rate, samples);
        std::printf("%-18s %9s %8s  %9s %8s  %s\n", "signal", "bare dB", "clipped", "layer dB", "clipped", "");
        int held = 0, total = 0;
        for (const auto& t : kTonalSignals) {
            const auto pcm = tonal(t, mode.rate, samples);
            bare.reset();
            const auto b = compareTone(pcm, bare.decode(bare.encode(pcm)), delay, 10 * kFrame);
            const auto l = compareTone(
                pcm, layerDecode(layer, mode.quality, layerEncode(layer, mode.quality, pcm)), delay, 10 * kFrame);
            const bool loudLp = mode.quality == Quality::LP && t.amplitude > 0.5;
            const bool ok = (t.amplitude == 0 ? l.levelDb < -80 : std::fabs(l.levelDb) <= 3) &&
                            (loudLp || l.clipped * 200 <= samples - 10 * kFrame);
            std::printf("%-18s %+9.1f %8zu  %+9.1f %8zu  %s\n", t.name, b.levelDb, b.clipped, l.levelDb, l.clipped,
                        ok ? "" : "NOT met");
            held += ok;
            ++total;
        }
        std::printf("%s: %d of %d tones at their level without clipping\n", mode.name, held, total);
        goalMet &= held == total;
    }
    return goalMet ? 0 : 2;
}
