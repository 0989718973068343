/*
 * Builds the message catalogue from INI bytes. The Charset value in [Character] picks the code
 * page, and each [Messages] entry is decoded into UTF-8 and stored in a sorted map. find walks the
 * searchPath folders in order and takes the first candidate that exists, is a regular file, can be
 * read and holds at least one text. Each candidate rejected before it is kept with a reason, which
 * warnings() turns into lines. text() looks in the map, then in the built-in defaults, then gives
 * an empty string.
 */
#include "catalogue.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "codepage.h"
#include "ini_file.h"
#include "share_folders.h"

namespace qbox {
namespace {

// A fallback text that text() returns when the loaded catalogue has no entry for the key.
struct BuiltInDefault {
    std::string_view key;
    std::string_view text;
};
constexpr BuiltInDefault BuiltInDefaults[] = {
    {"FP_button_cancel", "&Cancel"},
    {"FE_button_cancel", "Cancel"},
    {"FE_kind_wavemsg0", "WAV file error"},
    {"FE_kind_wavemsg1", "WAV file warning"},
};

// Examples: "204" gives 204, "12x" gives 12, while "abc", "-5" and "300" give 0, which
// codePageForCharset maps to CP1252.
int parseCharset(const std::string& text) {
    // Like the platform's string-to-integer conversion: leading digits, anything else is 0.
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || v < 0 || v > 255) return 0;
    return static_cast<int>(v);
}

// Section names compare without case, as with the platform's profile functions; keys do not.
bool isMessagesSection(std::string_view name) {
    // ASCII letters are folded to lower case, so "MESSAGES" matches while "Message" fails on
    // length.
    constexpr std::string_view want = "messages";
    if (name.size() != want.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = (name[i] >= 'A' && name[i] <= 'Z') ? char(name[i] - 'A' + 'a') : name[i];
        if (c != want[i]) return false;
    }
    return true;
}

}  // namespace

Catalogue Catalogue::fromText(std::string_view bytes) {
    // Skip a UTF-8 byte-order mark: a catalogue saved by a modern editor may carry one.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    const IniFile ini = IniFile::parse(bytes);
    Catalogue c;
    // A file with no [Messages] entries still counts as loaded; find rejects it through size()
    // instead.
    c.loaded_ = true;
    // The code page must be known before any text is decoded; a missing Charset key reads as "1".
    c.charset_ = parseCharset(ini.value("Character", "Charset", "1"));
    const char* cp = c.codePage();
    for (const auto& section : ini.sections()) {
        if (!isMessagesSection(section.name)) continue;
        // When several [Messages] sections repeat a key, the first one read wins; IniFile already
        // keeps the first value within a single section.
        for (const auto& e : section.entries)
            if (!c.texts_.count(e.key)) c.texts_.emplace(e.key, decodeToUtf8(e.value, cp));
    }
    return c;
}

Catalogue Catalogue::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives the default catalogue: loaded_ false and an empty path_.
    if (!in) return Catalogue{};
    std::ostringstream buffer;
    buffer << in.rdbuf();
    Catalogue c = fromText(buffer.str());
    c.path_ = path;
    return c;
}

std::vector<std::filesystem::path> Catalogue::searchPath(const std::filesystem::path& executableDir) {
    return shippedFileFolders(executableDir, true);
}

Catalogue Catalogue::find(const std::filesystem::path& executableDir) {
    namespace fs = std::filesystem;
    std::vector<PassedOver> passed;
    for (const auto& dir : searchPath(executableDir)) {
        const fs::path path = dir / FileName;
        std::error_code ec;
        const auto status = fs::status(path, ec);
        // A folder with no catalogue is skipped without a note; only files that exist but are
        // unusable go into passed.
        if (status.type() == fs::file_type::not_found) continue;
        if (ec) {
            passed.push_back({path, ec.message()});
            continue;
        }
        if (!fs::is_regular_file(status)) {
            passed.push_back({path, "not a file"});
            continue;
        }
        Catalogue c = load(path);
        if (!c.loaded()) {
            passed.push_back({path, "cannot be read"});
            continue;
        }
        if (c.size() == 0) {
            passed.push_back({path, "no texts in section [Messages]"});
            continue;
        }
        // The reasons gathered for earlier candidates travel with the catalogue that is chosen.
        c.passedOver_ = std::move(passed);
        return c;
    }
    // Nothing usable was found: loaded_ stays false, so warnings() adds the "no message catalogue"
    // line after any passed-over ones.
    Catalogue none;
    none.passedOver_ = std::move(passed);
    return none;
}

std::vector<std::string> Catalogue::warnings() const {
    std::vector<std::string> lines;
    for (const auto& p : passedOver_) lines.push_back("catalogue " + p.path.string() + " ignored: " + p.reason);
    if (!loaded_) lines.push_back("no message catalogue (" + std::string(FileName) + ") found: texts are empty");
    return lines;
}

std::string Catalogue::text(std::string_view key) const {
    // The map's std::less<> comparator lets a string_view key be looked up without building a
    // std::string.
    if (auto it = texts_.find(key); it != texts_.end()) return it->second;
    for (const auto& d : BuiltInDefaults)
        if (d.key == key) return std::string(d.text);
    return {};
}

const char* Catalogue::codePage() const { return codePageForCharset(charset_); }

}  // namespace qbox
