#include "voice/voice_codec.h"

#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "voice/codec_setup.h"

namespace qbox {

namespace {

using codec::ModeSetup;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using EncoderPtr = std::unique_ptr<OpusEncoder, FreeDeleter>;
using DecoderPtr = std::unique_ptr<OpusDecoder, FreeDeleter>;

// The gains: the encoder feeds libopus the input times second/32 and the decoder outputs the
// decoded signal times first/2048. The encoding job's (256, 32) and the decoding job's
// (2048, 256) thus both leave the level alone, so libopus always codes the audio at its own
// level (coding it 18 dB down costs quality), and (256, 256) on both sides is also a round
// trip at unchanged level (256 x 256 = 32 x 2048).
constexpr double kEncoderUnity = 32;
constexpr double kDecoderUnity = 2048;

void checkInit(int rc) {
    if (rc != OPUS_OK) throw std::runtime_error(std::string("voice codec: libopus could not start: ") +
                                                opus_strerror(rc));
}

template <typename T>
T* allocate(int size) {
    void* p = std::malloc(static_cast<size_t>(size));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
}

// The packet a steady encoder makes from digital silence. The silence record feeds it to the
// decoder, so the decoder's state moves on as if silence had been coded and the frame after a
// silence run decodes as it would after coded silence.
struct SilentPackets {
    std::array<uint8_t, codec::kMaxPacketBytes> lp{}, sp{}, wide{};
    size_t lpBytes = 0, spBytes = 0, wideBytes = 0;
};

size_t encodeSilence(const ModeSetup& s, uint8_t* packet) {
    EncoderPtr enc(allocate<OpusEncoder>(opus_encoder_get_size(1)));
    checkInit(opus_encoder_init(enc.get(), s.sampleRate, 1, s.application));
    codec::configureEncoder(enc.get(), s);
    const std::array<float, VoiceCodec::FrameSamples> zeros{};
    int n = 0;
    for (int i = 0; i < 8; ++i) {  // past the encoder's start-up frames
        n = opus_encode_float(enc.get(), zeros.data(), static_cast<int>(zeros.size()), packet,
                              static_cast<int32_t>(s.recordBytes));
        if (n < 0) throw std::runtime_error(std::string("voice codec: encoding failed: ") + opus_strerror(n));
    }
    return static_cast<size_t>(n);
}

const SilentPackets& silentPackets() {
    static const SilentPackets packets = [] {
        SilentPackets p;
        p.lpBytes = encodeSilence(codec::kLpSetup, p.lp.data());
        p.spBytes = encodeSilence(codec::kSpSetup, p.sp.data());
        p.wideBytes = encodeSilence(codec::kWideSetup, p.wide.data());
        return p;
    }();
    return packets;
}

// Copies of an encoder's or decoder's state. libopus keeps each state in the one block of
// opus_*_get_size bytes (1.3.1: offsets, no pointers into the block, nothing allocated
// elsewhere), so a byte copy taken before a frame and copied back into the same block puts the
// coder back where it was; the state is never run from the copy's address.
struct StateCopy {
    std::vector<uint8_t> bytes;
    void take(const void* from) { std::memcpy(bytes.data(), from, bytes.size()); }
    void putBack(void* into) const { std::memcpy(into, bytes.data(), bytes.size()); }
};

// What the decoder made of one attempt at a frame, against the input it lines up with.
struct Verdict {
    double rise = 0;     // decoded energy / input energy
    int faultyClips = 0; // full-scale samples where the input stays well below full scale
    bool sound() const { return rise <= codec::kMaxRise && faultyClips == 0; }
    double badness() const { return std::max(rise, 1.0) * (1 + faultyClips); }
};

Verdict judge(const float* input, const float* decoded, size_t n) {
    double in = 0, out = 0;
    float peak = 0;
    int clips = 0;
    for (size_t i = 0; i < n; ++i) {
        in += double(input[i]) * input[i];
        out += double(decoded[i]) * decoded[i];
        peak = std::max(peak, std::fabs(input[i]));
        if (std::fabs(decoded[i]) >= 32767.0f / 32768.0f) ++clips;
    }
    const double floor = codec::kCheckFloor * static_cast<double>(n);
    return {out / (in + floor), peak < codec::kClipFreePeak ? clips : 0};
}

int16_t toSample(float v, double gain) {
    const double s = std::nearbyint(static_cast<double>(v) * gain * 32768.0);
    if (std::isnan(s)) return 0;
    return static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
}

}  // namespace

struct VoiceCodec::State {
    EncoderPtr encoder{allocate<OpusEncoder>(opus_encoder_get_size(1))};
    DecoderPtr decoder{allocate<OpusDecoder>(opus_decoder_get_size(1))};
    const ModeSetup* encoderSetup = nullptr;  // null until vInitEncoder
    const ModeSetup* decoderSetup = nullptr;  // null until vInitDecoder
    int encoderMode = 0;                      // the mode number vEncode expects
    const uint8_t* silentPacket = nullptr;
    size_t silentBytes = 0;
    double encoderGain = 256 / kEncoderUnity;
    double decoderGain = 256 / kDecoderUnity;
    std::array<float, FrameSamples> buffer{};

    // The encoder's self-check (checked modes): a decoder in step with the encoder, the input
    // the next decoded frame lines up with, and room for the states around a retried frame.
    DecoderPtr checkDecoder{allocate<OpusDecoder>(opus_decoder_get_size(1))};
    std::vector<float> lined;  // the last look-ahead + 160 input samples, oldest first
    size_t lookahead = 0;
    StateCopy encoderBefore{std::vector<uint8_t>(static_cast<size_t>(opus_encoder_get_size(1)))};
    StateCopy encoderBest{encoderBefore.bytes};
    StateCopy checkBefore{std::vector<uint8_t>(static_cast<size_t>(opus_decoder_get_size(1)))};
    StateCopy checkBest{checkBefore.bytes};
    uint32_t noiseState = 1;

    int encodeChecked(const ModeSetup& s, uint8_t* packet);
    // One attempt at the frame in `buffer`; the packet goes to `packet`, what it decodes to is judged.
    Verdict attempt(const ModeSetup& s, const codec::RetryStep* step, uint8_t* packet, int& bytes);
};

namespace {

void checkEncode(int n) {
    if (n < 0) throw std::runtime_error(std::string("voice codec: encoding failed: ") + opus_strerror(n));
}

}  // namespace

Verdict VoiceCodec::State::attempt(const ModeSetup& s, const codec::RetryStep* step, uint8_t* packet, int& bytes) {
    std::array<float, FrameSamples> input = buffer;
    if (step) {
        double energy = 0;
        for (float v : input) energy += double(v) * v;
        // uniform noise of the given level relative to the frame's RMS (sqrt(3): a uniform
        // variable in [-1, 1] has RMS 1/sqrt(3)); a fixed generator keeps the coding repeatable
        const double amplitude = step->noiseDb > codec::kNoNoise
                                     ? std::sqrt(3 * energy / FrameSamples) * std::pow(10.0, step->noiseDb / 20)
                                     : 0.0;
        for (float& v : input) {
            noiseState = noiseState * 1664525u + 1013904223u;
            const double u = static_cast<double>(noiseState >> 8) / double(1u << 23) - 1;
            v = static_cast<float>((v + amplitude * u) * step->gain);
        }
        opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(step->complexity));
    }
    bytes = opus_encode_float(encoder.get(), input.data(), static_cast<int>(FrameSamples), packet,
                              static_cast<int32_t>(s.recordBytes));
    checkEncode(bytes);
    std::array<float, FrameSamples> decoded{};
    if (opus_decode_float(checkDecoder.get(), packet, bytes, decoded.data(), static_cast<int>(FrameSamples), 0) !=
        static_cast<int>(FrameSamples))
        throw std::logic_error("voice codec: libopus could not decode a packet its encoder made");
    return judge(lined.data(), decoded.data(), FrameSamples);
}

int VoiceCodec::State::encodeChecked(const ModeSetup& s, uint8_t* packet) {
    // the decoded frame lags the input by the look-ahead
    std::memmove(lined.data(), lined.data() + FrameSamples, lookahead * sizeof(float));
    std::copy(buffer.begin(), buffer.end(), lined.begin() + static_cast<long>(lookahead));

    encoderBefore.take(encoder.get());
    checkBefore.take(checkDecoder.get());
    int bytes = 0;
    Verdict best = attempt(s, nullptr, packet, bytes);
    if (best.sound()) return bytes;

    std::array<uint8_t, codec::kMaxPacketBytes> bestPacket{};
    int bestBytes = bytes;
    std::copy_n(packet, bytes, bestPacket.begin());
    encoderBest.take(encoder.get());
    checkBest.take(checkDecoder.get());
    for (const codec::RetryStep& step : codec::kRetrySteps) {
        encoderBefore.putBack(encoder.get());
        checkBefore.putBack(checkDecoder.get());
        const Verdict v = attempt(s, &step, packet, bytes);
        if (v.sound()) {
            opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(s.complexity));
            return bytes;
        }
        if (v.badness() < best.badness()) {
            best = v;
            bestBytes = bytes;
            std::copy_n(packet, bytes, bestPacket.begin());
            encoderBest.take(encoder.get());
            checkBest.take(checkDecoder.get());
        }
    }
    // no attempt stayed at the input's level: keep the one that rose least
    encoderBest.putBack(encoder.get());
    checkBest.putBack(checkDecoder.get());
    opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(s.complexity));
    std::copy_n(bestPacket.begin(), bestBytes, packet);
    return bestBytes;
}

VoiceCodec::VoiceCodec() : state_(std::make_unique<State>()) {}
VoiceCodec::~VoiceCodec() = default;

void VoiceCodec::vInitEncoder(Quality quality) {
    const ModeSetup& s = codec::setupFor(quality);
    state_->encoderSetup = nullptr;
    checkInit(opus_encoder_init(state_->encoder.get(), s.sampleRate, 1, s.application));
    codec::configureEncoder(state_->encoder.get(), s);
    if (s.selfChecked) {
        checkInit(opus_decoder_init(state_->checkDecoder.get(), s.sampleRate, 1));
        opus_int32 lookahead = 0;
        checkInit(opus_encoder_ctl(state_->encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead)));
        state_->lookahead = static_cast<size_t>(std::max<opus_int32>(lookahead, 0));
        state_->lined.assign(state_->lookahead + FrameSamples, 0.0f);
        state_->noiseState = 1;
    }
    state_->encoderSetup = &s;
    state_->encoderMode = quality == Quality::LP ? 0 : 2;
}

int VoiceCodec::vEncode(std::span<const int16_t, FrameSamples> pcm, std::span<uint8_t, MaxFrameBytes> frame,
                        int mode, int /*flag*/) {
    State& st = *state_;
    if (!st.encoderSetup) throw std::logic_error("voice codec: vEncode before vInitEncoder");
    if (mode != st.encoderMode)
        throw std::invalid_argument("voice codec: mode " + std::to_string(mode) +
                                    " does not match the quality the encoder was started for");
    const ModeSetup& s = *st.encoderSetup;
    const auto scale = static_cast<float>(st.encoderGain / 32768.0);
    for (size_t i = 0; i < FrameSamples; ++i) st.buffer[i] = static_cast<float>(pcm[i]) * scale;
    std::array<uint8_t, codec::kMaxPacketBytes> packet{};
    int n = 0;
    if (s.selfChecked) {
        n = st.encodeChecked(s, packet.data());
    } else {
        n = opus_encode_float(st.encoder.get(), st.buffer.data(), static_cast<int>(FrameSamples), packet.data(),
                              static_cast<int32_t>(s.recordBytes));
        checkEncode(n);
    }
    return static_cast<int>(codec::packetToRecord(s, packet.data(), static_cast<size_t>(n), frame.data()));
}

void VoiceCodec::vInitDecoder(Quality quality) {
    const ModeSetup& s = codec::setupFor(quality);
    State& st = *state_;
    st.decoderSetup = nullptr;
    checkInit(opus_decoder_init(st.decoder.get(), s.sampleRate, 1));
    const SilentPackets& silent = silentPackets();
    if (&s == &codec::kLpSetup) {
        st.silentPacket = silent.lp.data();
        st.silentBytes = silent.lpBytes;
    } else if (&s == &codec::kSpSetup) {
        st.silentPacket = silent.sp.data();
        st.silentBytes = silent.spBytes;
    } else {
        st.silentPacket = silent.wide.data();
        st.silentBytes = silent.wideBytes;
    }
    st.decoderSetup = &s;
}

int VoiceCodec::vDecode(std::span<int16_t, FrameSamples> pcm, std::span<const uint8_t> record) {
    State& st = *state_;
    if (!st.decoderSetup) throw std::logic_error("voice codec: vDecode before vInitDecoder");
    const ModeSetup& s = *st.decoderSetup;
    const int samples = static_cast<int>(FrameSamples);

    if (!record.empty() && (record[0] & 0xE0) == 0xE0) {
        // one frame of a silence run: digital silence out, coded silence through the decoder
        if (opus_decode_float(st.decoder.get(), st.silentPacket, static_cast<int32_t>(st.silentBytes),
                              st.buffer.data(), samples, 0) != samples)
            opus_decoder_ctl(st.decoder.get(), OPUS_RESET_STATE);  // a fresh decoder is silent too
        std::fill(pcm.begin(), pcm.end(), int16_t{0});
        return samples;
    }

    std::array<uint8_t, codec::kMaxPacketBytes> packet{};
    const size_t packetBytes = record.empty() ? 0 : codec::recordToPacket(s, record.data(), record.size(), packet.data());
    int n = -1;
    if (packetBytes > 0)
        n = opus_decode_float(st.decoder.get(), packet.data(), static_cast<int32_t>(packetBytes), st.buffer.data(),
                              samples, 0);
    // A record of another length or a packet libopus rejects is treated as lost: the decoder
    // conceals it from what it heard last, fading out over a few frames.
    if (n != samples) n = opus_decode_float(st.decoder.get(), nullptr, 0, st.buffer.data(), samples, 0);
    if (n != samples) std::fill(st.buffer.begin(), st.buffer.end(), 0.0f);
    for (size_t i = 0; i < FrameSamples; ++i) pcm[i] = toSample(st.buffer[i], st.decoderGain);
    return samples;
}

void VoiceCodec::vSet_volume(int32_t first, int32_t second) {
    state_->decoderGain = std::max(0, first) / kDecoderUnity;
    state_->encoderGain = std::max(0, second) / kEncoderUnity;
}

}  // namespace qbox
