#include "cardfs/pc_file_name.h"

namespace qbox {
namespace {

// The longest file name most Linux file systems take, in bytes.
constexpr size_t MaxNameBytes = 255;

std::string cleanPart(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls (U+0080..U+009F) are 0xC2 0x80..0x9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            out.push_back('_');
            ++i;
            continue;
        }
        out.push_back(c < 0x20 || c == 0x7F || c == '/' || c == '\\' ? '_' : char(c));
    }
    return out;
}

// A card name ends at its first zero byte, as the card list shows it.
std::string_view upToZero(std::string_view s) { return s.substr(0, s.find('\0')); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The first bytes of a UTF-8 text, at most maxBytes, not cut inside a character.
std::string cutUtf8(const std::string& s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut);
}

}  // namespace

std::string safePcFileName(std::string_view name, std::string_view extension) {
    std::string base = cleanPart(upToZero(name));
    if (trim(base).empty()) base = "untitled";
    const std::string ext = cutUtf8(cleanPart(trim(upToZero(extension))), 64);
    const size_t room = ext.empty() ? MaxNameBytes : MaxNameBytes - ext.size() - 1;
    std::string full = cutUtf8(base, room);
    if (!ext.empty()) full += "." + ext;
    // ".", ".." and every hidden name start with a dot.
    if (full.front() == '.') full.front() = '_';
    return full;
}

}  // namespace qbox
