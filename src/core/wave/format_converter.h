#pragma once
// Turns interleaved float audio of one rate and channel count into another: channels are mixed
// in plain code, the rate is changed with libsoxr. Streaming: any chunk sizes, bounded memory.
//
// Channel mixing: to mono, the mean of all channels; from mono, the one channel copied to all;
// otherwise output channel j is the mean of the source channels i with i mod M = j (M output
// channels), or copies source channel j mod N when there are more outputs than inputs.

#include <cstdint>
#include <span>
#include <vector>

struct soxr;

namespace qbox {

class FormatConverter {
public:
    FormatConverter(uint32_t inRate, uint16_t inChannels, uint32_t outRate, uint16_t outChannels);
    ~FormatConverter();
    FormatConverter(const FormatConverter&) = delete;
    FormatConverter& operator=(const FormatConverter&) = delete;

    // Converts frames of interleaved input and appends the output frames to out (interleaved).
    // False when the resampler fails.
    bool process(std::span<const float> in, std::vector<float>& out);
    // Appends what the resampler still holds at the end of the input.
    bool flush(std::vector<float>& out);
    bool resamples() const { return soxr_ != nullptr; }

private:
    bool resample(const float* in, size_t frames, std::vector<float>& out);
    uint32_t inRate_, outRate_;
    uint16_t inChannels_, outChannels_;
    soxr* soxr_ = nullptr;
    std::vector<float> clean_, mixed_;
};

// Float samples (full scale +-1.0) to little-endian integer PCM of 8 (unsigned), 16, 24 or 32 bits,
// rounded and clipped; appended to out.
void floatToPcm(std::span<const float> in, uint16_t bitsPerSample, std::vector<uint8_t>& out);

}  // namespace qbox
