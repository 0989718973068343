#include "voice/voice_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "voice/codec_setup.h"

namespace qbox {
namespace {

constexpr size_t N = VoiceCodec::FrameSamples;
using Frame = std::array<int16_t, N>;
using Record = std::vector<uint8_t>;

struct ModeCase {
    Quality quality;
    int mode;              // the mode number vEncode is called with
    size_t recordBytes;
    uint8_t typeTopBits;   // type byte & 0xE0 of every record
    double rate;           // the rate the samples are taken at
    size_t delay;          // samples the decoded signal lags behind the input
};

const ModeCase kModes[] = {
    {Quality::LP, 0, 11, 0x00, 8000, 52},
    {Quality::SP, 2, 24, 0x80, 8000, 52},
    {Quality::HQ, 2, 24, 0x80, 11025, 104},
    {Quality::XQ, 2, 24, 0x80, 16000, 104},
};

std::string modeName(const testing::TestParamInfo<ModeCase>& info) {
    switch (info.param.quality) {
    case Quality::LP: return "LP";
    case Quality::SP: return "SP";
    case Quality::HQ: return "HQ";
    case Quality::XQ: return "XQ";
    }
    return "unknown";
}

// A voiced, speech-like test signal: a harmonic series on a gliding pitch, shaped by two
// formant-like resonances and a syllable-rate envelope, peaking near -6 dBFS.
std::vector<int16_t> speechLike(size_t frames, double rate, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 1);
    std::vector<int16_t> out(frames * N);
    double phase = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f0 = 120 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
        phase += 2 * std::numbers::pi * f0 / rate;
        double v = 0;
        for (int h = 1; h * f0 < std::min(3800.0, rate / 2 - 200); ++h) {
            const double f = h * f0;
            const double formants = 1 / (1 + std::pow((f - 600) / 250, 2)) + 0.5 / (1 + std::pow((f - 1800) / 400, 2));
            v += formants * std::sin(h * phase) / std::sqrt(h);
        }
        const double envelope = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 4 * t);
        out[i] = static_cast<int16_t>(std::clamp((v * 0.25 + 0.003 * noise(rng)) * envelope * 16384, -32768.0, 32767.0));
    }
    return out;
}

std::vector<Record> encodeAll(VoiceCodec& codec, const ModeCase& m, const std::vector<int16_t>& pcm) {
    codec.vInitEncoder(m.quality);
    codec.vSet_volume(256, 32);
    std::vector<Record> records;
    for (size_t f = 0; f * N < pcm.size(); ++f) {
        std::array<uint8_t, VoiceCodec::MaxFrameBytes> out{};
        const int n = codec.vEncode(std::span<const int16_t, N>(pcm.data() + f * N, N), out, m.mode, 0);
        records.emplace_back(out.begin(), out.begin() + n);
    }
    codec.vSet_volume(256, 256);
    return records;
}

// Decodes the records in order with a fresh decoder at the decoding job's gains.
std::vector<int16_t> decodeAll(VoiceCodec& codec, const ModeCase& m, const std::vector<Record>& records) {
    codec.vInitDecoder(m.quality);
    codec.vSet_volume(2048, 256);
    std::vector<int16_t> out;
    for (const auto& r : records) {
        Frame f{};
        codec.vDecode(f, r);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

double rms(const int16_t* p, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += double(p[i]) * p[i];
    return std::sqrt(s / static_cast<double>(std::max<size_t>(n, 1)));
}

// Energy of (a - b) relative to the energy of b, in dB, over n samples.
double errorDb(const int16_t* a, const int16_t* b, size_t n) {
    double e = 0, s = 0;
    for (size_t i = 0; i < n; ++i) {
        e += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
        s += double(b[i]) * b[i];
    }
    return 10 * std::log10((e + 1e-9) / (s + 1e-9));
}

void PrintTo(const ModeCase& m, std::ostream* os) { *os << "quality " << int(m.quality); }

class VoiceCodecModes : public testing::TestWithParam<ModeCase> {};

INSTANTIATE_TEST_SUITE_P(AllModes, VoiceCodecModes, testing::ValuesIn(kModes), modeName);

TEST_P(VoiceCodecModes, FramesHaveTheModeSizeAndTypeBitsAndRoundTripAtUnchangedLevel) {
    const ModeCase& m = GetParam();
    VoiceCodec codec;
    const auto input = speechLike(150, m.rate);
    const auto records = encodeAll(codec, m, input);
    bool sawPadded = false;
    for (const auto& r : records) {
        ASSERT_EQ(r.size(), m.recordBytes);
        EXPECT_EQ(r[0] & 0xE0, m.typeTopBits);
        EXPECT_EQ(r[0] & 0x1E, 0) << "only the padded-packet bit may vary";
        sawPadded |= (r[0] & 0x01) != 0;
    }
    if (m.quality != Quality::LP) {
        EXPECT_TRUE(sawPadded) << "SILK frames below the CBR size are code-3 packets";
    }

    const auto output = decodeAll(codec, m, records);
    ASSERT_EQ(output.size(), input.size());
    // skip the first 20 frames (start-up) and compare level and waveform against the delayed input
    const size_t from = 20 * N, len = input.size() - from - m.delay;
    const double levelDb = 20 * std::log10(rms(output.data() + from + m.delay, len) / rms(input.data() + from, len));
    EXPECT_NEAR(levelDb, 0.0, 1.5);
    if (m.quality != Quality::LP) {  // SILK keeps the waveform; CELT at 4.4 kbit/s only the spectral envelope
        EXPECT_LT(errorDb(output.data() + from + m.delay, input.data() + from, len), -6.0);
    }
}

TEST_P(VoiceCodecModes, PacketConfigurationStaysPinnedOnHostileInput) {
    const ModeCase& m = GetParam();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> full(-32768, 32767);
    std::normal_distribution<double> small(0, 3);
    using Gen = std::function<int16_t(size_t)>;
    const std::pair<const char*, Gen> signals[] = {
        {"digital silence", [](size_t) { return int16_t{0}; }},
        {"full-scale white noise", [&](size_t) { return static_cast<int16_t>(full(rng)); }},
        {"noise at the last bits", [&](size_t) { return static_cast<int16_t>(std::lround(small(rng))); }},
        {"sweep to Nyquist", [&](size_t i) {
             const double t = double(i) / m.rate;
             return static_cast<int16_t>(20000 * std::sin(std::numbers::pi * m.rate / 2 / 3.0 * t * t));
         }},
        {"clipped square", [&](size_t i) { return int16_t((i / 20) % 2 ? 32767 : -32768); }},
        {"clicks", [](size_t i) { return int16_t(i % 997 == 0 ? 32767 : 0); }},
        {"DC", [](size_t) { return int16_t{-32768}; }},
    };
    VoiceCodec codec;
    for (const auto& [name, gen] : signals) {
        SCOPED_TRACE(name);
        std::vector<int16_t> pcm(100 * N);
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = gen(i);
        std::vector<Record> records;
        ASSERT_NO_THROW(records = encodeAll(codec, m, pcm));
        for (const auto& r : records) {
            ASSERT_EQ(r.size(), m.recordBytes);
            ASSERT_EQ(r[0] & 0xFE, m.typeTopBits);
        }
    }
}

TEST_P(VoiceCodecModes, SilenceRecordGivesDigitalSilenceAndKeepsTheDecoderInStep) {
    const ModeCase& m = GetParam();
    VoiceCodec codec;
    // speech, 12 frames of digital silence, speech
    auto input = speechLike(90, m.rate);
    std::fill(input.begin() + 40 * N, input.begin() + 52 * N, int16_t{0});
    const auto records = encodeAll(codec, m, input);
    const auto reference = decodeAll(codec, m, records);

    // the recorder stores such a gap as silence records; the reader hands each frame over as E0 00
    auto withRuns = records;
    const Record silence[] = {{0xE0, 0x00}, {0xFF, 0xFF}, {0xF0, 0x10}};
    for (size_t f = 40; f < 52; ++f) withRuns[f] = silence[f % 3];
    const auto output = decodeAll(codec, m, withRuns);

    for (size_t i = 40 * N; i < 52 * N; ++i) ASSERT_EQ(output[i], 0) << "sample " << i;
    // after the gap the decoder is where coded silence would have left it: the first frames
    // after the run decode as they do after the coded silent frames
    for (size_t f = 52; f < 60; ++f)
        EXPECT_LT(errorDb(output.data() + f * N, reference.data() + f * N, N), -60.0) << "frame " << f;
}

// How many frames after `from` the decoded output needs until every later frame is within
// -10 dB of the reference decode; the output is compared up to the end of the stream.
size_t framesToSettle(const std::vector<int16_t>& out, const std::vector<int16_t>& ref, size_t from) {
    size_t lastBad = from;
    for (size_t f = from; (f + 1) * N <= out.size(); ++f)
        if (rms(ref.data() + f * N, N) > 100 && errorDb(out.data() + f * N, ref.data() + f * N, N) > -10)
            lastBad = f + 1;
    return lastBad - from;
}

TEST_P(VoiceCodecModes, DecoderSurvivesGarbageAndJumpsAndSettlesQuickly) {
    const ModeCase& m = GetParam();
    VoiceCodec codec;
    const auto input = speechLike(120, m.rate, 3);
    const auto records = encodeAll(codec, m, input);
    const auto reference = decodeAll(codec, m, records);
    const double frameMs = 1000.0 * N / m.rate;
    const auto maxSettleFrames = static_cast<size_t>(std::ceil(250 / frameMs));

    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(0, 255);
    auto randomRecord = [&](size_t len) {
        Record r(len);
        for (auto& b : r) b = static_cast<uint8_t>(byte(rng));
        return r;
    };
    // garbage of every kind: the mode's record size with random type bits, other sizes, empty
    std::vector<Record> garbage;
    for (int i = 0; i < 300; ++i) {
        Record r = randomRecord(i % 5 == 0 ? size_t(byte(rng) % 30) : m.recordBytes);
        if (i % 2 && !r.empty()) r[0] = static_cast<uint8_t>(m.typeTopBits | (r[0] & 0x1F));
        garbage.push_back(std::move(r));
    }

    struct Jump {
        const char* name;
        std::vector<Record> before;  // what the decoder was fed before it reaches frame `to`
        size_t to;
    };
    const Jump jumps[] = {
        {"garbage, then the stream from frame 60", garbage, 60},
        {"from frame 100 back to frame 30", {records.begin(), records.begin() + 100}, 30},
        {"from frame 10 forward to frame 80", {records.begin(), records.begin() + 10}, 80},
        {"fresh decoder at frame 50", {}, 50},
    };
    for (const auto& j : jumps) {
        SCOPED_TRACE(j.name);
        std::vector<Record> fed = j.before;
        fed.insert(fed.end(), records.begin() + static_cast<long>(j.to), records.end());
        const auto decoded = decodeAll(codec, m, fed);
        std::vector<int16_t> tail(decoded.end() - static_cast<long>((records.size() - j.to) * N), decoded.end());
        std::vector<int16_t> pad(j.to * N, 0);
        tail.insert(tail.begin(), pad.begin(), pad.end());
        EXPECT_LE(framesToSettle(tail, reference, j.to), maxSettleFrames);
    }
}

TEST(VoiceCodec, EachObjectKeepsItsOwnStateAndRestartsCleanly) {
    const ModeCase& sp = kModes[1];
    const ModeCase& xq = kModes[3];
    const auto a = speechLike(40, sp.rate, 5), b = speechLike(40, xq.rate, 6);
    VoiceCodec alone;
    const auto aAlone = encodeAll(alone, sp, a);
    const auto bAlone = encodeAll(alone, xq, b);
    EXPECT_EQ(encodeAll(alone, sp, a), aAlone) << "a new start forgets the previous file";

    // a recording and a conversion running side by side
    VoiceCodec first, second;
    first.vInitEncoder(sp.quality);
    second.vInitEncoder(xq.quality);
    first.vSet_volume(256, 32);
    second.vSet_volume(256, 32);
    for (size_t f = 0; f < 40; ++f) {
        std::array<uint8_t, VoiceCodec::MaxFrameBytes> out{};
        int n = first.vEncode(std::span<const int16_t, N>(a.data() + f * N, N), out, 2, 0);
        ASSERT_EQ(Record(out.begin(), out.begin() + n), aAlone[f]);
        n = second.vEncode(std::span<const int16_t, N>(b.data() + f * N, N), out, 2, 0);
        ASSERT_EQ(Record(out.begin(), out.begin() + n), bAlone[f]);
    }
}

TEST(VoiceCodec, MisuseFailsLoudly) {
    VoiceCodec codec;
    const Frame pcm{};
    Frame out{};
    std::array<uint8_t, VoiceCodec::MaxFrameBytes> frame{};
    EXPECT_THROW(codec.vEncode(pcm, frame, 2, 0), std::logic_error);
    EXPECT_THROW(codec.vDecode(out, std::span<const uint8_t>(frame.data(), 24)), std::logic_error);
    codec.vInitEncoder(Quality::LP);
    EXPECT_THROW(codec.vEncode(pcm, frame, 2, 0), std::invalid_argument);
    codec.vInitEncoder(Quality::SP);
    EXPECT_THROW(codec.vEncode(pcm, frame, 0, 0), std::invalid_argument);

    // a packet whose configuration differs from the pinned one cannot become a record
    std::array<uint8_t, 24> packet{}, record{};
    const std::pair<uint8_t, size_t> foreign[] = {{0x48, 24}, {0x0C, 24}, {0x09, 24}, {0x08, 20}};
    for (const auto& [toc, len] : foreign) {
        packet[0] = toc;
        EXPECT_THROW(codec::packetToRecord(codec::kSpSetup, packet.data(), len, record.data()), std::logic_error)
            << int(toc) << " " << len;
    }
}

}  // namespace
}  // namespace qbox
