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
    // Throws std::logic_error before vInitEncoder or should libopus ever make a packet the frame
    // stream cannot hold, std::invalid_argument when mode does not match the quality.
    int vEncode(std::span<const int16_t, FrameSamples> pcm, std::span<uint8_t, MaxFrameBytes> frame, int mode,
                int flag);
    // Resets the decoder for a new file of the given quality. vDecode before it throws std::logic_error.
    void vInitDecoder(Quality quality);
    // Decodes one record of the frame stream (type byte included) into 160 samples. Any bytes are
    // accepted: a damaged or unknown record decodes to something bounded, never a crash; a record
    // this mode does not make is concealed like a lost frame. A silence record (first byte 0xE0 or
    // above) gives 160 zero samples and moves the decoder on as coded silence would.
    int vDecode(std::span<int16_t, FrameSamples> pcm, std::span<const uint8_t> record);
    // Sets the two gain values. The encoder feeds the codec its input times second/32, the decoder
    // outputs the decoded signal times first/2048: the encoding job's (256, 32) and the decoding
    // job's (2048, 256) leave the level of a round trip unchanged, and so does (256, 256) on both
    // sides, the neutral setting. Negative values count as 0.
    void vSet_volume(int32_t first, int32_t second);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qbox
