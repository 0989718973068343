/*
 * Every lookup scans the one Modes table: a quality code is the Quality enumerator's value, and
 * names match case-insensitively on their two letters.
 */
#include "voice/quality_mode.h"

#include <array>

namespace qbox {
namespace {

constexpr std::array<QualityMode, 4> Modes{{
    {Quality::LP, "LP", "ZKA-LP", 0, 8000, 11},
    {Quality::SP, "SP", "ZKA-SP", 2, 8000, 24},
    {Quality::HQ, "HQ", "ZKA-HQ", 2, 11025, 24},
    {Quality::XQ, "XQ", "ZKA-XQ", 2, 16000, 24},
}};

// ASCII-only upper-casing, so the result does not depend on the locale.
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

std::optional<QualityMode> modeForCode(uint8_t qualityCode) {
    for (const auto& m : Modes)
        if (uint8_t(m.quality) == qualityCode) return m;
    return std::nullopt;
}

const QualityMode& modeFor(Quality quality) {
    for (const auto& m : Modes)
        if (m.quality == quality) return m;
    return Modes[1];  // unreachable for the four enumerators
}

std::optional<Quality> qualityFromName(std::string_view name) {
    // The length check keeps name[1] in range and rejects longer texts such as "LPX".
    if (name.size() != 2) return std::nullopt;
    for (const auto& m : Modes)
        if (upper(name[0]) == m.name[0] && upper(name[1]) == m.name[1]) return m.quality;
    return std::nullopt;
}

std::string_view qualityText(uint8_t qualityCode) {
    const auto m = modeForCode(qualityCode);
    return m ? m->name : std::string_view("--");
}

}  // namespace qbox
