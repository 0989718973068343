#pragma once
// A small INI reader and writer. Unlike QSettings it keeps values verbatim (commas included),
// treats keys as case-sensitive and section names case-insensitively, and skips ';' comments.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbox {

class IniFile {
public:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    // Parses INI text. Lines are split on CR/LF; leading and trailing blanks of keys and values
    // are dropped, and one pair of surrounding double quotes around a value is removed.
    static IniFile parse(std::string_view text);
    // Reads a file; std::nullopt when it cannot be opened.
    static std::optional<IniFile> load(const std::filesystem::path& path);

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::string value(std::string_view section, std::string_view key, std::string_view fallback) const;
    void set(std::string_view section, std::string_view key, std::string_view value);
    const std::vector<Section>& sections() const { return sections_; }

    std::string serialize() const;
    // Writes through a temporary file and a rename, so a crash never leaves half a file.
    bool save(const std::filesystem::path& path) const;

private:
    Section* find(std::string_view section);
    const Section* find(std::string_view section) const;
    std::vector<Section> sections_;
};

}  // namespace qbox
