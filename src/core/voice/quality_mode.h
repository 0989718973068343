#pragma once
// The four quality modes of a voice file and what follows from the quality code: codec mode
// number, sample rate and nominal frame size.

#include <cstdint>
#include <optional>
#include <string_view>

#include "voice/voice_codec.h"

namespace qbox {

struct QualityMode {
    Quality quality;
    std::string_view name;        // "LP", "SP", "HQ", "XQ": the card directory's quality column
    std::string_view playLabel;   // "ZKA-LP" ...
    int codecMode;                // the mode argument of vEncode: 0 for LP, 2 otherwise
    uint32_t sampleRate;          // Hz
    uint16_t frameBytes;          // nominal frame size: 11 or 24
};

inline constexpr uint16_t PcmFrameBytes = 320;  // 160 samples of 16-bit mono per codec frame

// The mode of a quality code, or nothing for a code that is none of the four.
std::optional<QualityMode> modeForCode(uint8_t qualityCode);
const QualityMode& modeFor(Quality quality);
// "LP", "SP", "HQ", "XQ" (any case) to the quality; nothing for any other text.
std::optional<Quality> qualityFromName(std::string_view name);
// The quality column text of a code: the mode's name, "--" for an unknown code.
std::string_view qualityText(uint8_t qualityCode);

}  // namespace qbox
