/*
 * Runs a whole 16-bit signal through one of two encode/decode paths so the benchmarks can compare
 * them: BareOpus calls libopus directly, while layerEncode and layerDecode go through VoiceCodec.
 * Both paths cut the signal into kFrame-sample frames and store each frame's output in a
 * fixed-size slot of a Packets buffer, so frame f starts at byte f times size. BareOpus keeps
 * encoder and decoder state between frames, so reset must run before each independent signal. The
 * layer functions change the codec's volume settings and set both back to 256 before returning.
 */
#pragma once
// Whole-signal runs through the bare library and through our codec layer, for the benchmarks.
// The bare run is libopus as an application would use it: the 16-bit API, whole packets with
// their TOC byte, no gains, no record mapping.

#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "voice/codec_setup.h"
#include "voice/voice_codec.h"

namespace qbox::bench {

// Every run here uses integer division by this size, so samples past the last whole frame are
// dropped: for example, 1000 samples with a 160-sample frame give 6 frames.
constexpr size_t kFrame = VoiceCodec::FrameSamples;

struct Packets {
    std::vector<uint8_t> bytes;  // packets (or records) back to back
    size_t size = 0;             // bytes per packet
};

class BareOpus {
public:
    // Creates a mono encoder and decoder at the setup's rate and throws if either fails; the
    // constructor already applies reset.
    explicit BareOpus(const codec::ModeSetup& s) : setup_(s) {
        int err = 0;
        enc_.reset(opus_encoder_create(s.sampleRate, 1, s.application, &err));
        if (err != OPUS_OK) throw std::runtime_error("opus_encoder_create failed");
        dec_.reset(opus_decoder_create(s.sampleRate, 1, &err));
        if (err != OPUS_OK) throw std::runtime_error("opus_decoder_create failed");
        reset();
    }
    // Constant bitrate makes each packet exactly recordBytes long: bits per frame times frames per
    // second. For example, 20 bytes per 160-sample frame at 8000 Hz gives 20*8*8000/160 = 8000
    // bit/s.
    void reset() {
        opus_encoder_ctl(enc_.get(), OPUS_RESET_STATE);
        opus_decoder_ctl(dec_.get(), OPUS_RESET_STATE);
        const auto bytes = static_cast<int32_t>(setup_.recordBytes);
        opus_encoder_ctl(enc_.get(), OPUS_SET_BITRATE(bytes * 8 * setup_.sampleRate / int32_t(kFrame)));
        opus_encoder_ctl(enc_.get(), OPUS_SET_VBR(0));
        opus_encoder_ctl(enc_.get(), OPUS_SET_BANDWIDTH(setup_.bandwidth));
        opus_encoder_ctl(enc_.get(), OPUS_SET_MAX_BANDWIDTH(setup_.bandwidth));
        opus_encoder_ctl(enc_.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
        opus_encoder_ctl(enc_.get(), OPUS_SET_COMPLEXITY(setup_.complexity));
        opus_encoder_ctl(enc_.get(), OPUS_SET_LSB_DEPTH(16));
    }
    // The number of samples the decoded signal lags the input, which a caller needs to line up the
    // two signals before comparing them.
    int lookahead() {
        int la = 0;
        opus_encoder_ctl(enc_.get(), OPUS_GET_LOOKAHEAD(&la));
        return la;
    }
    // Throws unless every packet comes out exactly p.size bytes, which depends on the VBR-off
    // setting from reset.
    Packets encode(std::span<const int16_t> pcm) {
        Packets p{std::vector<uint8_t>(pcm.size() / kFrame * setup_.recordBytes), setup_.recordBytes};
        for (size_t f = 0; f < pcm.size() / kFrame; ++f)
            if (opus_encode(enc_.get(), pcm.data() + f * kFrame, int(kFrame), p.bytes.data() + f * p.size,
                            int32_t(p.size)) != int(p.size))
                throw std::runtime_error("opus_encode failed");
        return p;
    }
    // The frame count comes from the buffer length divided by p.size.
    std::vector<int16_t> decode(const Packets& p) {
        std::vector<int16_t> out(p.bytes.size() / p.size * kFrame);
        for (size_t f = 0; f < out.size() / kFrame; ++f)
            if (opus_decode(dec_.get(), p.bytes.data() + f * p.size, int32_t(p.size), out.data() + f * kFrame,
                            int(kFrame), 0) != int(kFrame))
                throw std::runtime_error("opus_decode failed");
        return out;
    }

private:
    struct EncDel {
        void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
    };
    struct DecDel {
        void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
    };
    codec::ModeSetup setup_;
    std::unique_ptr<OpusEncoder, EncDel> enc_;
    std::unique_ptr<OpusDecoder, DecDel> dec_;
};

// The layer as compression and decompression call it.
inline Packets layerEncode(VoiceCodec& c, Quality q, std::span<const int16_t> pcm) {
    c.vInitEncoder(q);
    c.vSet_volume(256, 32);
    const size_t size = codec::setupFor(q).recordBytes;
    Packets p{std::vector<uint8_t>(pcm.size() / kFrame * size), size};
    std::array<uint8_t, VoiceCodec::MaxFrameBytes> out{};
    // LP frames use encoder mode 0 and every other quality uses mode 2.
    const int mode = q == Quality::LP ? 0 : 2;
    for (size_t f = 0; f < pcm.size() / kFrame; ++f) {
        const int n = c.vEncode(std::span<const int16_t, kFrame>(pcm.data() + f * kFrame, kFrame), out, mode, 0);
        // Only n bytes are copied into the size-byte slot; any bytes after them stay zero.
        std::copy_n(out.begin(), n, p.bytes.begin() + static_cast<long>(f * size));
    }
    c.vSet_volume(256, 256);
    return p;
}

inline std::vector<int16_t> layerDecode(VoiceCodec& c, Quality q, const Packets& p) {
    c.vInitDecoder(q);
    // Decoding uses its own volume pair; both values go back to 256 once all frames are done.
    c.vSet_volume(2048, 256);
    std::vector<int16_t> out(p.bytes.size() / p.size * kFrame);
    for (size_t f = 0; f < out.size() / kFrame; ++f)
        c.vDecode(std::span<int16_t, kFrame>(out.data() + f * kFrame, kFrame),
                  std::span<const uint8_t>(p.bytes.data() + f * p.size, p.size));
    c.vSet_volume(256, 256);
    return out;
}

struct ModeInfo {
    const char* name;
    Quality quality;
    double rate;  // the rate the recorder samples at in this mode
};

// Each mode's entry pairs its Quality with the rate its test signals are resampled to.
inline constexpr ModeInfo kModeInfos[] = {
    {"LP", Quality::LP, 8000}, {"SP", Quality::SP, 8000}, {"HQ", Quality::HQ, 11025}, {"XQ", Quality::XQ, 16000}};

}  // namespace qbox::bench
