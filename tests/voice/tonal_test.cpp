// Steady tones through every quality mode: telephone recordings hold ringback, DTMF and test
// tones, and the SILK modes can swell such signals to full-scale clipped noise unless the
// encoder checks what its packets decode to.

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "voice/codec_setup.h"
#include "voice/voice_codec.h"

namespace qbox {
namespace {

constexpr size_t N = VoiceCodec::FrameSamples;

struct Mode {
    const char* name;
    Quality quality;
    int mode;
    double rate;
    size_t delay;  // samples the decoded signal lags the input
};

const Mode kModes[] = {
    {"LP", Quality::LP, 0, 8000, 52},
    {"SP", Quality::SP, 2, 8000, 52},
    {"HQ", Quality::HQ, 2, 11025, 104},
    {"XQ", Quality::XQ, 2, 16000, 104},
};

struct Tone {
    const char* name;
    double f1, f2;    // Hz; f2 = 0 for one tone
    double amplitude; // peak of each tone, full scale = 1
};

// Each two-tone signal peaks at twice its amplitude; 0.3 + 0.3 is the ringback of a telephone
// line recorded at 0.3 RMS.
const Tone kTones[] = {
    {"ringback 440+480 Hz", 440, 480, 0.3},
    {"DTMF 1", 697, 1209, 0.3},
    {"DTMF 5", 770, 1336, 0.3},
    {"DTMF #", 941, 1477, 0.3},
    {"DTMF D", 941, 1633, 0.3},
    {"200+2500 Hz", 200, 2500, 0.3},
    {"1000+3000 Hz", 1000, 3000, 0.3},
    {"1 kHz at -40 dBFS", 1000, 0, 0.01},
    {"1 kHz at -20 dBFS", 1000, 0, 0.1},
    {"1 kHz at -6 dBFS", 1000, 0, 0.5},
    {"1 kHz at -1 dBFS", 1000, 0, 0.89},
    {"3.5 kHz at -4 dBFS", 3500, 0, 0.61},
    {"silence", 0, 0, 0},
};

std::vector<int16_t> tone(const Tone& t, double rate, size_t frames) {
    std::vector<int16_t> out(frames * N);
    for (size_t i = 0; i < out.size(); ++i) {
        const double s = static_cast<double>(i) / rate;
        double v = t.amplitude * std::sin(2 * std::numbers::pi * t.f1 * s);
        if (t.f2 > 0) v += t.amplitude * std::sin(2 * std::numbers::pi * t.f2 * s);
        out[i] = static_cast<int16_t>(std::nearbyint(v * 32767));
    }
    return out;
}

// A compression followed by a decompression, as the file jobs call the codec.
std::vector<int16_t> roundTrip(const Mode& m, const std::vector<int16_t>& pcm) {
    VoiceCodec codec;
    codec.vInitEncoder(m.quality);
    codec.vSet_volume(256, 32);
    std::vector<std::vector<uint8_t>> records;
    for (size_t f = 0; f * N < pcm.size(); ++f) {
        std::array<uint8_t, VoiceCodec::MaxFrameBytes> out{};
        const int n = codec.vEncode(std::span<const int16_t, N>(pcm.data() + f * N, N), out, m.mode, 0);
        records.emplace_back(out.begin(), out.begin() + n);
    }
    codec.vInitDecoder(m.quality);
    codec.vSet_volume(2048, 256);
    std::vector<int16_t> decoded;
    for (const auto& r : records) {
        std::array<int16_t, N> f{};
        codec.vDecode(f, r);
        decoded.insert(decoded.end(), f.begin(), f.end());
    }
    return decoded;
}

double rms(const int16_t* p, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += double(p[i]) * p[i];
    return std::sqrt(s / static_cast<double>(n));
}

class TonalInput : public testing::TestWithParam<Mode> {};

INSTANTIATE_TEST_SUITE_P(AllModes, TonalInput, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

TEST_P(TonalInput, ComesBackAtItsLevelWithoutClipping) {
    const Mode& m = GetParam();
    const auto frames = static_cast<size_t>(3 * m.rate / N);  // 3 s
    for (const Tone& t : kTones) {
        SCOPED_TRACE(t.name);
        const auto input = tone(t, m.rate, frames);
        const auto output = roundTrip(m, input);
        ASSERT_EQ(output.size(), input.size());
        const size_t from = 10 * N, len = output.size() - from;  // past the codec's start-up
        size_t clipped = 0;
        for (size_t i = from; i < output.size(); ++i) clipped += output[i] == 32767 || output[i] == -32768;
        EXPECT_LE(clipped, len / 200) << "clipped samples of " << len;
        if (t.amplitude == 0) {
            EXPECT_LT(rms(output.data() + from, len), 2.0) << "silence stays silent";
            continue;
        }
        const double levelDb =
            20 * std::log10(rms(output.data() + from, len) / rms(input.data() + from - m.delay, len));
        EXPECT_NEAR(levelDb, 0.0, 3.0);
    }
}

// Coding a frame again needs the encoder put back where it was: a byte copy of the state
// block, copied back into the same block, must leave no trace of the attempt in between.
TEST(EncoderStateCopy, CopiedBackForgetsATrialFrame) {
    const codec::ModeSetup& s = codec::kWideSetup;
    const size_t size = static_cast<size_t>(opus_encoder_get_size(1));
    std::vector<uint8_t> trialBlock(size), plainBlock(size), saved(size);
    auto* trial = reinterpret_cast<OpusEncoder*>(trialBlock.data());
    auto* plain = reinterpret_cast<OpusEncoder*>(plainBlock.data());
    for (auto* enc : {trial, plain}) {
        ASSERT_EQ(opus_encoder_init(enc, s.sampleRate, 1, s.application), OPUS_OK);
        codec::configureEncoder(enc, s);
    }
    const auto pcm = tone(kTones[3], 16000, 60);
    std::vector<float> in(pcm.begin(), pcm.end());
    for (float& v : in) v /= 32768;
    std::array<uint8_t, 64> a{}, b{};
    for (size_t f = 0; f < 60; ++f) {
        const float* frame = in.data() + f * N;
        if (f % 7 == 3) {  // a trial at other settings on other input, then undone
            std::memcpy(saved.data(), trialBlock.data(), size);
            std::array<float, N> other{};
            for (size_t i = 0; i < N; ++i) other[i] = frame[i] * 0.5f + 0.01f * static_cast<float>(i % 3);
            opus_encoder_ctl(trial, OPUS_SET_COMPLEXITY(0));
            ASSERT_GT(opus_encode_float(trial, other.data(), int(N), a.data(), int(s.recordBytes)), 0);
            std::memcpy(trialBlock.data(), saved.data(), size);
        }
        const int na = opus_encode_float(trial, frame, int(N), a.data(), int(s.recordBytes));
        const int nb = opus_encode_float(plain, frame, int(N), b.data(), int(s.recordBytes));
        ASSERT_EQ(na, nb);
        ASSERT_EQ(0, std::memcmp(a.data(), b.data(), size_t(na))) << "frame " << f;
    }
}

}  // namespace
}  // namespace qbox
