#include "command.h"

#include <cstdio>
#include <cstdlib>

namespace qbox::cli {

std::vector<CommandFactory>& commandRegistry() {
    static std::vector<CommandFactory> registry;
    return registry;
}

unsigned long parseNumber(std::string_view text, std::string_view what) {
    const std::string s(text);
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (s.empty() || s[0] == '-' || *end != '\0' || errno == ERANGE)
        throw UsageError{"invalid " + std::string(what) + ": " + s};
    return v;
}

int parseFolder(std::string_view text) {
    if (text.size() == 1) {
        const char c = text[0];
        if (c >= 'A' && c <= 'D') return c - 'A' + 1;
        if (c >= 'a' && c <= 'd') return c - 'a' + 1;
    }
    throw UsageError{"invalid folder: " + std::string(text) + " (A, B, C or D)"};
}

void printError(std::string_view text) { std::fprintf(stderr, "qbox: %.*s\n", int(text.size()), text.data()); }

}  // namespace qbox::cli
