/*
 * Parses INI text into an ordered list of sections, each holding an ordered list of entries. A
 * header that appears twice becomes two sections, while a key repeated inside one section keeps
 * its first value. value() searches every section with a matching name, in order. set() edits the
 * first matching section or appends a new one. serialize() writes CRLF lines and quotes values
 * that would otherwise change when read back, and save() writes that text to a ".part" file before
 * renaming it over the target.
 */
#include "ini_file.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace qbox {
namespace {

std::string_view trim(std::string_view s) {
    // Blanks include CR and LF as well as space and tab, so stray line-end bytes never reach a key
    // or value.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Only ASCII letters are folded; bytes above 0x7F must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// A value as written: one pair of quotes keeps blanks at its ends, and a value that is itself
// quoted, from being lost when it is read back.
std::string quotedIfNeeded(const std::string& v) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // Examples: " a" is written as `" a"`, and `"x"` as `""x""`. parse strips exactly one pair of
    // quotes, giving back " a" and `"x"`.
    const bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
    if (!v.empty() && (blank(v.front()) || blank(v.back()) || quoted)) return '"' + v + '"';
    return v;
}

}  // namespace

IniFile IniFile::parse(std::string_view text) {
    IniFile ini;
    // Entries before any section header belong to an unnamed section.
    ini.sections_.push_back(Section{});
    size_t pos = 0;
    // The `<=` lets the last line be read when the text has no final line break; CRLF yields an
    // extra empty line between CR and LF, which is skipped.
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        // Comments are recognised only at the start of a trimmed line, so in "a=1 ;x" the value is
        // "1 ;x".
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // A header without a closing ']' is dropped, and the entries after it stay in the
            // previous section.
            if (close == std::string_view::npos) continue;
            // Text after ']' is ignored: "[ Main ] x" names the section "Main", and "[]" makes an
            // unnamed one.
            ini.sections_.push_back(Section{std::string(trim(line.substr(1, close - 1))), {}});
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        // Quotes are removed before the empty-key check, and only one pair: a value of `""`
        // becomes empty.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // A line such as "=x" has no key and is dropped.
        if (key.empty()) continue;
        auto& entries = ini.sections_.back().entries;
        // The first occurrence of a key wins, as with the platform's profile functions.
        if (std::none_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; }))
            entries.push_back(Entry{std::string(key), std::string(value)});
    }
    return ini;
}

std::optional<IniFile> IniFile::load(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return parse(buffer.str());
}

const IniFile::Section* IniFile::find(std::string_view section) const {
    for (const auto& s : sections_)
        if (equalsNoCase(s.name, section) && (!s.name.empty() || section.empty())) return &s;
    return nullptr;
}

IniFile::Section* IniFile::find(std::string_view section) {
    // Forwards to the const lookup, so both forms return the first section whose name matches.
    return const_cast<Section*>(static_cast<const IniFile*>(this)->find(section));
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    // A section may appear more than once; look through all of them in order.
    for (const auto& s : sections_) {
        if (!equalsNoCase(s.name, section)) continue;
        for (const auto& e : s.entries)
            if (e.key == key) return e.value;
    }
    return std::nullopt;
}

std::string IniFile::value(std::string_view section, std::string_view key, std::string_view fallback) const {
    auto v = value(section, key);
    return v ? *v : std::string(fallback);
}

void IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    Section* s = find(section);
    if (!s) {
        // A missing section is appended at the end under the name exactly as given.
        sections_.push_back(Section{std::string(section), {}});
        s = &sections_.back();
    }
    for (auto& e : s->entries)
        if (e.key == key) {
            e.value = std::string(value);
            return;
        }
    s->entries.push_back(Entry{std::string(key), std::string(value)});
}

std::string IniFile::serialize() const {
    std::string out;
    for (const auto& s : sections_) {
        // Skips the leading unnamed section when it is empty, as it is in a file that begins with
        // a header.
        if (s.name.empty() && s.entries.empty()) continue;
        // An unnamed section after the first gets its empty header, or its entries would join
        // the section before it.
        if (!s.name.empty() || &s != &sections_.front()) out += "[" + s.name + "]\r\n";
        for (const auto& e : s.entries) out += e.key + "=" + quotedIfNeeded(e.value) + "\r\n";
    }
    return out;
}

bool IniFile::save(const std::filesystem::path& path) const {
    const auto tmp = std::filesystem::path(path.string() + ".part");
    {
        // The stream closes at the end of this block, before the rename, so every byte has reached
        // the .part file.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << serialize();
        if (!out.flush()) return false;
    }
    std::error_code ec;
    // The rename replaces the target in one step, so a reader sees either the old file or the new
    // one.
    std::filesystem::rename(tmp, path, ec);
    if (ec) std::filesystem::remove(tmp, ec);
    return !ec;
}

}  // namespace qbox
