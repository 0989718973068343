#pragma once
// The message catalogue: every user-visible text by key, read once from "QTX-212.ini"
// (section "Messages"), and the code page of 8-bit names from section "Character", key "Charset".

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qbox {

class Catalogue {
public:
    static constexpr std::string_view FileName = "QTX-212.ini";

    // An empty catalogue: every text empty except the four built-in defaults, Charset 1.
    Catalogue() = default;
    // Parses catalogue bytes; texts are decoded from the code page that "Charset" names.
    static Catalogue fromText(std::string_view bytes);
    // Loads a file; a missing or unreadable file gives the empty catalogue.
    static Catalogue load(const std::filesystem::path& path);
    // Where the programs look for the catalogue, in order: beside the executable, then
    // $XDG_CONFIG_HOME/quillbox (~/.config/quillbox), then the installed share folder.
    static std::vector<std::filesystem::path> searchPath(const std::filesystem::path& executableDir);
    // The first usable catalogue on the search path, or the empty catalogue. A file of that name
    // that cannot be read or holds no texts (a folder, a truncated or foreign file) is passed
    // over for the next one and listed in passedOver(), so the programs can say why.
    static Catalogue find(const std::filesystem::path& executableDir);

    struct PassedOver {
        std::filesystem::path path;
        std::string reason;  // in English: these notes are about the catalogue itself
    };
    const std::vector<PassedOver>& passedOver() const { return passedOver_; }
    // One line per catalogue passed over, for the programs' warnings.
    std::vector<std::string> warnings() const;

    // UTF-8 text of a key; a missing key gives the built-in default or an empty text.
    std::string text(std::string_view key) const;
    bool has(std::string_view key) const { return texts_.count(std::string(key)) != 0; }
    size_t size() const { return texts_.size(); }
    int charset() const { return charset_; }
    // iconv name of the code page used for 8-bit card names and the catalogue itself.
    const char* codePage() const;
    bool loaded() const { return loaded_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::map<std::string, std::string, std::less<>> texts_;
    int charset_ = 1;
    bool loaded_ = false;
    std::filesystem::path path_;
    std::vector<PassedOver> passedOver_;
};

}  // namespace qbox
