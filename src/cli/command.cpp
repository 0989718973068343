/*
 * Holds the shared command registry and the parsing and output helpers every command uses. Each
 * QBOX_REGISTER_COMMAND object adds a factory to the registry at static initialisation, and main
 * reads it later. The parsers turn bad input into UsageError. printError and terminalText together
 * make sure text printed to stderr cannot carry terminal control sequences.
 */
#include "command.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace qbox::cli {

// A function-local static is built on first use, so registrars running in other files' static
// initialisers always find it constructed, whatever the initialisation order.
std::vector<CommandFactory>& commandRegistry() {
    static std::vector<CommandFactory> registry;
    return registry;
}

unsigned long parseNumber(std::string_view text, std::string_view what) {
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, "0x" hex and leading-zero octal, so "010" gives 8.
    const unsigned long v = std::strtoul(s.c_str(), &end, 0);
    // A leading '-' is refused because strtoul would wrap "-1" to a huge value. Trailing text and
    // out-of-range values are refused too.
    if (s.empty() || s[0] == '-' || *end != '\0' || errno == ERANGE)
        throw UsageError{"invalid " + std::string(what) + ": " + s};
    return v;
}

int parseFolder(std::string_view text) {
    if (text.size() == 1) {
        const char c = text[0];
        // For example, 'C' or 'c' gives 3.
        if (c >= 'A' && c <= 'D') return c - 'A' + 1;
        if (c >= 'a' && c <= 'd') return c - 'a' + 1;
    }
    throw UsageError{"invalid folder: " + std::string(text) + " (A, B, C or D)"};
}

void printError(std::string_view text) { std::fprintf(stderr, "qbox: %s\n", terminalText(text).c_str()); }

std::string terminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char buf[8];
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence is kept, unless it is a C1 control (U+0080..U+009F).
        size_t len = 0;
        uint32_t cp = 0;
        // Only lead bytes 0xC2..0xF4 start a sequence. 0xC0 and 0xC1 could only encode overlong
        // forms, so they are excluded here.
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        // A sequence cut short by the end of the text is invalid.
        bool valid = len > 0 && i + len <= text.size();
        for (size_t k = 1; valid && k < len; ++k) {
            const auto t = static_cast<unsigned char>(text[i + k]);
            valid = (t & 0xC0) == 0x80;
            cp = cp << 6 | (t & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text either.
        if (valid && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                      (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        // Only the lead byte is escaped. Its continuation bytes are re-examined one at a time and
        // are escaped as well, since none is a lead byte.
        if (!valid) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
            ++i;
        } else if (cp < 0xA0) {
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(cp));
            out += buf;
            i += len;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

}  // namespace qbox::cli
