/*
 * Converts a WaveRegion to INI text and back: the sample file name, the start, end and play
 * positions, the envelope points, and optionally cuts and markers. RegionFileText builds the text
 * with IniFile, and SaveRegionFile writes it through a StagedFile and commits it. LoadRegionFile
 * reads at most RegionFileMaxBytes and hands the text to ParseRegionFile. ParseRegionFile first
 * empties the region, requires exact General Validate and Version values, and reads every value
 * through Lookup. A malformed number throws Malformed, which empties the region again, so a failed
 * parse never leaves part of a file's contents behind. Cuts and markers are written and read only
 * where the region's list pointers are set.
 */
#include "editor/region_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "text/ini_file.h"
#include "wave/file_io.h"
#include "wave/riff_reader.h"

namespace qbox::editor {
namespace {

namespace fs = std::filesystem;

// Each value goes on one INI line, and a line break in a name or comment would split it, so every
// CR or LF becomes a space.
std::string noLineBreaks(std::string s) {
    std::replace_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return s;
}

// The first `count` characters of UTF-8 text (a byte that is not a continuation byte starts
// a character).
std::string firstCharacters(const std::string& s, size_t count) {
    // Example: with count 2, "héllo" yields "hé", three bytes long. The cut falls before the third
    // lead byte, so no multibyte character is split.
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((uint8_t(s[i]) & 0xC0) != 0x80 && chars++ == count) return s.substr(0, i);
    }
    return s;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A decimal integer, blanks around it allowed; nothing when it is anything else.
std::optional<int64_t> parseInteger(std::string_view s) {
    // A leading '+' is stripped by hand because from_chars rejects it. The whole remaining text
    // must parse, so "12x" or "1 2" gives nothing.
    s = trimBlanks(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A 32-bit field: signed or written as unsigned.
std::optional<int32_t> parse32(std::string_view s) {
    // Accepts −2147483648 up to 4294967295. Values above the int32 maximum wrap through uint32, so
    // "4294967295" reads as −1, the same as "-1".
    const auto v = parseInteger(s);
    if (!v || *v < std::numeric_limits<int32_t>::min() || *v > int64_t(std::numeric_limits<uint32_t>::max()))
        return std::nullopt;
    return int32_t(uint32_t(*v));
}

struct Malformed {};

// The INI entries looked up by section (case-insensitive) and key; the first occurrence wins.
class Lookup {
public:
    // Section names are lower-cased but keys are not, so "[sample]" matches "Sample" while
    // "startpos" does not match "StartPos". The '\n' joins section and key into one map key, and
    // emplace keeps the first entry of a repeated key.
    explicit Lookup(const IniFile& ini) {
        for (const auto& s : ini.sections()) {
            const std::string section = lower(s.name);
            for (const auto& e : s.entries) map_.emplace(section + '\n' + e.key, e.value);
        }
        // Sections are recorded on their own so that a marker section with no entries still counts
        // as present.
        for (const auto& s : ini.sections()) sections_.emplace(lower(s.name));
    }
    const std::string* find(std::string_view section, std::string_view key) const {
        const auto it = map_.find(lower(section) + '\n' + std::string(key));
        return it == map_.end() ? nullptr : &it->second;
    }
    bool hasSection(std::string_view section) const { return sections_.count(lower(section)) != 0; }
    std::string text(std::string_view section, std::string_view key, std::string_view fallback = {}) const {
        const std::string* v = find(section, key);
        return v ? *v : std::string(fallback);
    }
    // A number: its default when the key is missing or empty, Malformed when it is no integer.
    int64_t integer(std::string_view section, std::string_view key, int64_t fallback) const {
        const std::string* v = find(section, key);
        // A blank value counts as a missing key; for example, "EndPos=" falls back to the frame
        // count.
        if (!v || trimBlanks(*v).empty()) return fallback;
        const auto n = parseInteger(*v);
        if (!n) throw Malformed{};
        return *n;
    }
    int32_t int32(std::string_view section, std::string_view key, int32_t fallback) const {
        const std::string* v = find(section, key);
        if (!v || trimBlanks(*v).empty()) return fallback;
        const auto n = parse32(*v);
        if (!n) throw Malformed{};
        return *n;
    }

private:
    static std::string lower(std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    std::unordered_map<std::string, std::string> map_;
    std::unordered_set<std::string> sections_;
};

// The items of one Fades or Cuts line: "(a,b);(c,d);" with `values` numbers in each. An item is
// the text up to the next ';' without its first and last character; its values are separated
// by ','; the last value is the rest of the item. A missing ',' ends the line.
std::vector<std::vector<int64_t>> parseItems(std::string_view line, size_t values) {
    // Example: for "(10,200);(30,-5);" with two values the result is {10,200} and {30,-5}. Text
    // after the last ';' is ignored, and the brackets are dropped by position without being
    // checked.
    std::vector<std::vector<int64_t>> items;
    for (;;) {
        const size_t semi = line.find(';');
        if (semi == std::string_view::npos) break;
        std::string_view item = line.substr(0, semi);
        line.remove_prefix(semi + 1);
        // An item shorter than two characters becomes empty, which with more than one value takes
        // the missing-comma exit.
        item = item.size() >= 2 ? item.substr(1, item.size() - 2) : std::string_view{};
        std::vector<int64_t> v;
        for (size_t i = 0; i + 1 < values; ++i) {
            const size_t comma = item.find(',');
            // Items parsed so far are kept, and the rest of the line is dropped without an error.
            if (comma == std::string_view::npos) return items;
            const auto n = parseInteger(item.substr(0, comma));
            if (!n) throw Malformed{};
            v.push_back(*n);
            item.remove_prefix(comma + 1);
        }
        const auto n = parseInteger(item);
        if (!n) throw Malformed{};
        v.push_back(*n);
        items.push_back(std::move(v));
    }
    return items;
}

// The list pointers are left as they are, and a null list is not touched.
void emptyWave(WaveRegion& wave) {
    wave.FileName.clear();
    wave.StartPos = wave.EndPos = wave.Position = 0;
    wave.Fades.clear();
    if (wave.Cuts) wave.Cuts->clear();
    if (wave.Markers) wave.Markers->clear();
}

int64_t framesOfWave(const std::string& fileName) {
    if (fileName.empty()) return 0;
    const RiffResult r = readRiffInfo(fs::path(fileName));
    if (!r.ok() || r.info.blockAlign == 0) return 0;
    // The result is in frames, not bytes, since blockAlign is the byte size of one frame. An empty
    // name, an unreadable header or a zero blockAlign gives 0.
    return int64_t(r.info.dataSize / r.info.blockAlign);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string RegionFileText(const WaveRegion& wave) {
    IniFile ini;
    // ParseRegionFile checks these two values first; text without them is never read back.
    ini.set("General", "Validate", RegionValidate);
    ini.set("General", "Version", RegionVersion);
    ini.set("Sample", "FileName", noLineBreaks(wave.FileName));
    ini.set("Sample", "StartPos", std::to_string(wave.StartPos));
    ini.set("Sample", "EndPos", std::to_string(wave.EndPos));
    ini.set("Sample", "Position", std::to_string(wave.Position));
    // NumFades is written even when zero, while NumCuts and NumMarkers appear only for non-empty
    // lists.
    ini.set("Sample", "NumFades", std::to_string(wave.Fades.size()));
    std::string line;
    for (size_t i = 0; i < wave.Fades.size(); ++i) {
        line += "(" + std::to_string(wave.Fades[i].Position) + "," + std::to_string(wave.Fades[i].Level) + ");";
        // Points are grouped RegionFadesPerLine to a line, under keys numbered from 1. With 2 per
        // line, five points fill Fades1 and Fades2 with two each and Fades3 with the last.
        if ((i + 1) % RegionFadesPerLine == 0 || i + 1 == wave.Fades.size()) {
            ini.set("Sample", "Fades" + std::to_string(i / RegionFadesPerLine + 1), line);
            line.clear();
        }
    }
    if (wave.Cuts && !wave.Cuts->empty()) {
        const CutList& cuts = *wave.Cuts;
        ini.set("Sample", "NumCuts", std::to_string(cuts.size()));
        for (size_t i = 0; i < cuts.size(); ++i) {
            line += "(" + std::to_string(cuts[i].Start) + "," + std::to_string(cuts[i].Length) + "," +
                    std::to_string(cuts[i].Third) + ");";
            if ((i + 1) % RegionCutsPerLine == 0 || i + 1 == cuts.size()) {
                ini.set("Sample", "Cuts" + std::to_string(i / RegionCutsPerLine + 1), line);
                line.clear();
            }
        }
    }
    if (wave.Markers && !wave.Markers->empty()) {
        const MarkerList& markers = *wave.Markers;
        ini.set("Sample", "NumMarkers", std::to_string(markers.size()));
        for (size_t i = 0; i < markers.size(); ++i) {
            const Marker& m = markers[i];
            // Marker sections are numbered from 0, unlike the Fades and Cuts lines.
            const std::string section = "Marker_" + std::to_string(i);
            ini.set(section, "Name", noLineBreaks(m.Name));
            ini.set(section, "Comment", noLineBreaks(m.Comment));
            ini.set(section, "ID", std::to_string(m.ID));
            ini.set(section, "NextID", std::to_string(m.NextID));
            ini.set(section, "Offset", std::to_string(m.Offset));
            ini.set(section, "Color", std::to_string(m.Color));
            ini.set(section, "Flags", std::to_string(m.Flags));
            ini.set(section, "Fixed", m.Fixed ? "1" : "0");
            ini.set(section, "Visible", m.Visible ? "1" : "0");
        }
    }
    return ini.serialize();
}

bool SaveRegionFile(const WaveRegion& wave, const fs::path& fileName, std::string* why) {
    const std::string text = RegionFileText(wave);
    auto staged = StagedFile::create(fileName, why);
    if (!staged) return false;
    std::unique_ptr<std::FILE, FileCloser> out(staged->openStream(why));
    if (!out) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
    // errno is saved right after fwrite because fclose may change it. The reported reason is the
    // write's error when the write fell short, and fclose's error otherwise.
    const int err = errno;
    if (std::fclose(out.release()) != 0 || !written) {
        if (why) *why = std::strerror(written ? errno : err);
        return false;
    }
    return staged->commit(true, why);
}

bool ParseRegionFile(WaveRegion& wave, std::string_view text,
                     const std::function<int64_t(const std::string& fileName)>& framesOf) {
    // The region is emptied first, so text that fails the Validate/Version check also leaves an
    // empty region.
    emptyWave(wave);
    const IniFile ini = IniFile::parse(text);
    const Lookup in(ini);
    const std::string* validate = in.find("General", "Validate");
    const std::string* version = in.find("General", "Version");
    // Both values must match exactly, including case and blanks.
    if (!validate || *validate != RegionValidate || !version || *version != RegionVersion) return false;
    try {
        wave.FileName = in.text("Sample", "FileName");
        wave.StartPos = in.integer("Sample", "StartPos", 0);
        // The fallback argument is evaluated whether or not EndPos is present, so every parse
        // given a framesOf reads the sample file's header.
        wave.EndPos = in.integer("Sample", "EndPos", framesOf ? framesOf(wave.FileName) : 0);

        const int64_t numFades = in.integer("Sample", "NumFades", 0);
        // The loop tries up to NumFades line keys, which is at least as many as were written,
        // since each line holds one point or more. The first missing or empty line stops it.
        for (int64_t i = 1; i <= numFades; ++i) {
            const std::string line = in.text("Sample", "Fades" + std::to_string(i));
            if (line.empty()) break;
            for (const auto& v : parseItems(line, 2)) {
                if (v[1] < std::numeric_limits<int32_t>::min() || v[1] > std::numeric_limits<int32_t>::max())
                    throw Malformed{};
                // upper_bound places a point after any point of equal position, so such points
                // keep their file order. A level outside int32 above makes the whole text
                // malformed instead of being clipped.
                const EnvelopePoint p{v[0], int32_t(v[1])};
                // Kept in order of position (a file of ours is already; a hand-made one may not be).
                wave.Fades.insert(std::upper_bound(wave.Fades.begin(), wave.Fades.end(), p.Position,
                                                   [](int64_t pos, const EnvelopePoint& x) { return pos < x.Position; }),
                                  p);
            }
        }
        // Without a cut list in the region, the Cuts lines are ignored.
        if (wave.Cuts) {
            const int64_t numCuts = in.integer("Sample", "NumCuts", 0);
            for (int64_t i = 1; i <= numCuts; ++i) {
                const std::string line = in.text("Sample", "Cuts" + std::to_string(i));
                if (line.empty()) break;
                // The three values go into Start, Length and Third in file order, with no range
                // check.
                for (const auto& v : parseItems(line, 3)) wave.Cuts->push_back(Cut{v[0], v[1], v[2]});
            }
        }
        if (wave.Markers) {
            const int64_t numMarkers = in.integer("Sample", "NumMarkers", 0);
            // Markers collect in a local list that replaces the region's list only after all of
            // them are read.
            MarkerList list;
            // A missing section ends the list: a count alone never makes markers out of nothing.
            for (int64_t i = 0; i < numMarkers; ++i) {
                const std::string section = "Marker_" + std::to_string(i);
                if (!in.hasSection(section)) break;
                Marker m;
                // Name and comment are cut to MarkerNameMax and MarkerCommentMax characters,
                // counted as UTF-8 characters, not bytes.
                m.Name = firstCharacters(in.text(section, "Name"), MarkerNameMax);
                m.Comment = firstCharacters(in.text(section, "Comment"), MarkerCommentMax);
                m.ID = in.int32(section, "ID", 0);
                m.NextID = in.int32(section, "NextID", 0);
                m.Offset = in.integer(section, "Offset", 0);
                m.Color = in.int32(section, "Color", 65535);
                m.Flags = in.int32(section, "Flags", 0);
                // Fixed and Visible accept any non-zero number as true. A missing Visible makes
                // the marker visible.
                m.Fixed = in.int32(section, "Fixed", 0) != 0;
                m.Visible = in.int32(section, "Visible", 1) != 0;
                list.insert(m);
            }
            *wave.Markers = std::move(list);
        }
    } catch (const Malformed&) {
        // Everything read before the bad value is discarded too.
        emptyWave(wave);
        return false;
    }
    return true;
}

bool LoadRegionFile(WaveRegion& wave, const fs::path& fileName) {
    struct stat st {};
    // Only a file that does not exist returns here without emptying the region. Any other stat
    // error goes on to the open, and a failed open empties the region.
    if (::stat(fileName.c_str(), &st) != 0 && errno == ENOENT) return false;
    std::unique_ptr<std::FILE, FileCloser> f(openInputFile(fileName));
    std::string text;
    bool ok = f != nullptr;
    if (ok) {
        char buf[1 << 14];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) {
            text.append(buf, n);
            // Reading stops once the text passes the limit, so an oversized file costs at most one
            // 16 KiB buffer beyond it.
            if (text.size() > RegionFileMaxBytes) break;
        }
        // A read error or a text longer than RegionFileMaxBytes empties the region and fails.
        ok = !std::ferror(f.get()) && text.size() <= RegionFileMaxBytes;
    }
    if (!ok) {
        emptyWave(wave);
        return false;
    }
    // framesOfWave fills a missing EndPos with the frame count of the named sample file.
    return ParseRegionFile(wave, text, framesOfWave);
}

}  // namespace qbox::editor
