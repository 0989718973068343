#include "codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace qbox {

const char* codePageForCharset(int charset) {
    switch (charset) {
        case 128: return "CP932";
        case 129: return "CP949";
        case 134: return "GB2312";
        case 136: return "BIG5";
        case 161: return "CP1253";
        case 162: return "CP1254";
        case 177: return "CP1255";
        case 178: return "CP1256";
        case 186: return "CP1257";
        case 204: return "CP1251";
        case 222: return "CP874";
        case 238: return "CP1250";
        default: return "CP1252";
    }
}

namespace {

// Converts with iconv, replacing what cannot be converted and going on after it.
std::string convert(std::string_view in, const char* from, const char* to, std::string_view replacement,
                    size_t skipOnError) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Unknown code page: keep plain ASCII and replace the rest.
        std::string out;
        for (unsigned char c : in) out += c < 0x80 ? std::string(1, char(c)) : std::string(replacement);
        return out;
    }
    std::string out;
    std::vector<char> buffer(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = buffer.data();
        size_t dstLeft = buffer.size();
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer.data(), buffer.size() - dstLeft);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (truncated sequence at the end): replace and skip.
            out += replacement;
            const size_t skip = std::min(skipOnError, srcLeft);
            src += skip;
            srcLeft -= skip;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

// Length of the UTF-8 sequence that starts with `lead` (1 for stray bytes, so every byte is consumed).
size_t utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2) return 2;
    return 1;
}

}  // namespace

std::string decodeToUtf8(std::string_view bytes, const char* codePage) {
    return convert(bytes, codePage, "UTF-8", "\xEF\xBF\xBD", 1);
}

std::string encodeFromUtf8(std::string_view utf8, const char* codePage) {
    // Convert one character at a time so an unmappable character costs exactly one '?'.
    std::string out;
    size_t i = 0;
    while (i < utf8.size()) {
        const size_t len = std::min(utf8SequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        out += convert(utf8.substr(i, len), "UTF-8", codePage, "?", len);
        i += len;
    }
    return out;
}

namespace {

bool endsAField(const std::string& encoded) {
    return encoded.find('\xFF') != std::string::npos || encoded.find('\0') != std::string::npos;
}

// One character for a name field, never holding a byte that ends the field.
std::string fieldCharacter(std::string_view utf8Char, const char* codePage) {
    std::string encoded = encodeFromUtf8(utf8Char, codePage);
    if (!endsAField(encoded)) return encoded;
    // The small letters that take 0xFF in the Windows code pages, with their capitals.
    static constexpr std::pair<std::string_view, std::string_view> capitals[] = {
        {"\u00FF", "\u0178"},  // ÿ Ÿ (CP1252, CP1254)
        {"\u044F", "\u042F"},  // я Я (CP1251)
    };
    for (const auto& [small, capital] : capitals)
        if (utf8Char == small) {
            encoded = encodeFromUtf8(capital, codePage);
            if (encoded != "?" && !endsAField(encoded)) return encoded;
        }
    return "?";
}

}  // namespace

std::string encodeFromUtf8Cut(std::string_view utf8, const char* codePage, size_t maxBytes) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = std::min(utf8SequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        const std::string one = fieldCharacter(utf8.substr(i, n), codePage);
        if (out.size() + one.size() > maxBytes) break;
        out += one;
        i += n;
    }
    return out;
}

}  // namespace qbox
