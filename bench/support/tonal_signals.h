#pragma once
// Steady tones of telephone recordings (ringback, DTMF) and test tones, for the tonal table of
// the quality benchmark: how loud each comes back from a round trip, and how many samples clip.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace qbox::bench {

struct TonalSignal {
    const char* name;
    double f1, f2;     // Hz; f2 = 0 for one tone
    double amplitude;  // peak of each tone, full scale = 1
};

inline constexpr TonalSignal kTonalSignals[] = {
    {"ringback 440+480", 440, 480, 0.3},
    {"DTMF 1", 697, 1209, 0.3},
    {"DTMF 5", 770, 1336, 0.3},
    {"DTMF 9", 852, 1477, 0.3},
    {"DTMF #", 941, 1477, 0.3},
    {"DTMF D", 941, 1633, 0.3},
    {"200+2500", 200, 2500, 0.3},
    {"1000+3000", 1000, 3000, 0.3},
    {"1 kHz -40 dBFS", 1000, 0, 0.01},
    {"1 kHz -20 dBFS", 1000, 0, 0.1},
    {"1 kHz -6 dBFS", 1000, 0, 0.5},
    {"1 kHz -1 dBFS", 1000, 0, 0.89},
    {"silence", 0, 0, 0},
};

inline std::vector<int16_t> tonal(const TonalSignal& t, double rate, size_t samples) {
    std::vector<int16_t> out(samples);
    for (size_t i = 0; i < samples; ++i) {
        const double s = static_cast<double>(i) / rate;
        double v = t.amplitude * std::sin(2 * std::numbers::pi * t.f1 * s);
        if (t.f2 > 0) v += t.amplitude * std::sin(2 * std::numbers::pi * t.f2 * s);
        out[i] = static_cast<int16_t>(std::nearbyint(v * 32767));
    }
    return out;
}

struct ToneResult {
    double levelDb = 0;  // decoded RMS against the input's, dB (decoded RMS in dBFS for silence)
    size_t clipped = 0;  // full-scale samples in the decoded signal
};

// Compares the decoded signal, past its first `skip` samples, with the input it lags by `delay`.
inline ToneResult compareTone(const std::vector<int16_t>& in, const std::vector<int16_t>& out, size_t delay,
                              size_t skip) {
    double ein = 0, eout = 0;
    ToneResult r;
    for (size_t i = skip; i < out.size(); ++i) {
        ein += double(in[i - delay]) * in[i - delay];
        eout += double(out[i]) * out[i];
        r.clipped += out[i] == 32767 || out[i] == -32768;
    }
    const double n = static_cast<double>(out.size() - skip);
    r.levelDb = ein > 0 ? 10 * std::log10((eout + 1e-9) / ein) : 10 * std::log10(eout / n / (32768.0 * 32768.0) + 1e-12);
    return r;
}

}  // namespace qbox::bench
