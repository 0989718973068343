#pragma once
// The voice codec layer: the recorder's five codec operations as methods of a codec object.
// Each object holds one encoder and one decoder state, so a recording and a batch conversion
// never share one. The quality is given at initialisation, since the frame setup differs per mode.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace qbox {

// Quality codes as stored in byte 32 of the voice file header.
enum class Quality : uint8_t { LP = 0x55, SP = 0xAA, HQ = 0xBB, XQ = 0xCC };

class VoiceCodec {
public:
    static constexpr size_t FrameSamples = 160;  // samples of 16-bit mono PCM per codec frame
    static constexpr size_t MaxFrameBytes = 24;  // the longest frame vEncode writes

    VoiceCodec();
    ~VoiceCodec();
    VoiceCodec(const VoiceCodec&) = delete;
    VoiceCodec& operator=(const VoiceCodec&) = delete;

    // Resets the encoder for a new file or recording of the given quality.
    void vInitEncoder(Quality quality);
    // Encodes one frame. mode: 0 for LP, 2 for SP, HQ and XQ; flag: always 0. Returns the number
    // of bytes written to frame (11 for LP, 24 otherwise); the frame starts with its type byte.
    int vEncode(std::span<const int16_t, FrameSamples> pcm, std::span<uint8_t, MaxFrameBytes> frame, int mode,
                int flag);
    // Resets the decoder for a new file of the given quality.
    void vInitDecoder(Quality quality);
    // Decodes one record of the frame stream (type byte included) into 160 samples. Any bytes are
    // accepted: a damaged or unknown record decodes to something bounded, never a crash.
    int vDecode(std::span<int16_t, FrameSamples> pcm, std::span<const uint8_t> record);
    // Sets the two gain values; 256 is neutral.
    void vSet_volume(int32_t first, int32_t second);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qbox
