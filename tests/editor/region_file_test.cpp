/*
 * These tests cover reading and writing region files. They check the text RegionFileText writes
 * for fades, cuts and markers, and a full round trip through SaveRegionFile and LoadRegionFile.
 * They also check how ParseRegionFile reads counts, item lines and defaults, and that any
 * malformed value refuses the whole file and empties the wave. Finally, a save that fails under a
 * file size limit must keep the old file. The helpers build waves with present but empty cut and
 * marker lists, fade points whose numbers show their index, and a scoped limit on file size.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <string>

#include "editor/region_file.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::editor;
using namespace qbox::test;

namespace {

// These are the three lines every accepted file starts with. Changing the version, the letter case
// of the Validate value, or leaving a line out is refused.
std::string header() { return "[General]\nValidate=DOZovedo Region-File\nVersion=1.00\n"; }

// Cuts and Markers are optional lists. emplace makes both present but empty, which is also what a
// refused parse must leave behind.
WaveRegion withLists() {
    WaveRegion w;
    w.Cuts.emplace();
    w.Markers.emplace();
    return w;
}

// Point i sits at i * 1000 with level 16384 + i, so its text shows its index; point 5, for
// example, is written "(5000,16389)".
FadeList points(size_t n) {
    FadeList f;
    for (size_t i = 0; i < n; ++i) f.push_back(EnvelopePoint{int64_t(i) * 1000, int32_t(16384 + i)});
    return f;
}

// Files written while it lives fail past `bytes` (EFBIG, SIGXFSZ ignored).
class FileSizeLimit {
public:
    // The old limit and handler are saved first. Ignoring SIGXFSZ makes an oversized write fail
    // with an error instead of ending the process. Only the soft limit is lowered, so the old
    // limit can be set back.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = old_;
        l.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    // The limit is lifted before the handler is restored, so no write is cut while the signal
    // would act again.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

std::string textOf(const std::filesystem::path& p) {
    const Bytes b = readFile(p);
    return std::string(b.begin(), b.end());
}

}  // namespace

// Fades go five to a line, cuts four, lines numbered from 1, a line after the last item too.
TEST(RegionFile, WritesTheLinesOfFadesAndCuts) {
    // With 0 fades no Fades line is written, 5 fill Fades1 exactly, and a sixth spills into
    // Fades2.
    struct Case {
        size_t fades;
        std::vector<std::string> lines;
    } cases[] = {
        {0, {}},
        {5, {"Fades1=(0,16384);(1000,16385);(2000,16386);(3000,16387);(4000,16388);"}},
        {6, {"Fades1=(0,16384);(1000,16385);(2000,16386);(3000,16387);(4000,16388);", "Fades2=(5000,16389);"}},
    };
    for (const auto& c : cases) {
        WaveRegion w;
        w.Fades = points(c.fades);
        const std::string text = RegionFileText(w);
        // The count line is written even when there are no fades.
        EXPECT_NE(text.find("NumFades=" + std::to_string(c.fades) + "\r\n"), std::string::npos) << text;
        for (const auto& line : c.lines) EXPECT_NE(text.find(line + "\r\n"), std::string::npos) << text;
        // The line after the last expected one must be missing; for six fades, for example, there
        // is no "Fades3=".
        EXPECT_EQ(text.find("Fades" + std::to_string(c.lines.size() + 1) + "="), std::string::npos) << text;
        // No cut list, or no marker list, or empty ones: no counts for them.
        EXPECT_EQ(text.find("NumCuts"), std::string::npos);
        EXPECT_EQ(text.find("NumMarkers"), std::string::npos);
    }
    // Cut i is (i, 10 + i, -i). With four to a line, the fifth cut goes alone on Cuts2, and each
    // line still ends with ';'.
    WaveRegion w = withLists();
    for (int i = 0; i < 5; ++i) w.Cuts->push_back(Cut{i, 10 + i, -i});
    const std::string text = RegionFileText(w);
    EXPECT_NE(text.find("NumCuts=5\r\nCuts1=(0,10,0);(1,11,-1);(2,12,-2);(3,13,-3);\r\nCuts2=(4,14,-4);\r\n"),
              std::string::npos)
        << text;
    // A present but empty marker list writes no marker section.
    EXPECT_EQ(text.find("[Marker_0]"), std::string::npos);
}

TEST(RegionFile, EveryFieldSurvivesSaveAndLoad) {
    TempDir dir;
    WaveRegion w = withLists();
    w.FileName = (dir / "clip.tmp").string();
    w.StartPos = 12;
    // 4000000000 does not fit in 32 bits, so this checks that positions are written and read at
    // full width.
    w.EndPos = 4000000000;
    w.Position = 77;  // written, not read back
    w.Fades = points(7);
    w.Fades[3].Level = 0;
    w.Fades[4].Level = 32768;
    for (int i = 0; i < 6; ++i) w.Cuts->push_back(Cut{i * 100, 50 + i, 1000 - i});
    // The names hold ';' and ',', the separators of item lines, plus quotes, outer spaces and
    // multi-byte text; each must come back unchanged. a and c share offset 100.
    Marker a{3, 9, 100, "Intro; part 1, take 2", " leading and trailing ", -16777201, 0x7F, true, false};
    Marker b{9, 3, 900, "\"quoted\"", "", DefaultMarkerColor, 0, false, true};
    Marker c{4, 0, 100, "same offset, after a", "Ünïcödé ✓", 0, -1, false, true};
    // The markers are inserted in the order b, a, c but come back ordered by offset. a comes
    // before c at the same offset because it was inserted first, and b, at 900, comes last.
    w.Markers->insert(b);
    w.Markers->insert(a);
    w.Markers->insert(c);
    ASSERT_TRUE(SaveRegionFile(w, dir / "clipcut.tmp"));

    WaveRegion back = withLists();
    // Position starts at 5 but is expected back as 0: loading resets it instead of keeping the old
    // value.
    back.Position = 5;
    ASSERT_TRUE(LoadRegionFile(back, dir / "clipcut.tmp")) << textOf(dir / "clipcut.tmp");
    WaveRegion expected = w;
    expected.Position = 0;
    EXPECT_EQ(back, expected);
    EXPECT_EQ(back.Markers->items()[0].Name, "Intro; part 1, take 2");
    EXPECT_EQ(back.Markers->items()[1].Name, "same offset, after a");

    // A wave without lists neither gets nor loses any: the file's cuts and markers are not read.
    WaveRegion bare;
    ASSERT_TRUE(LoadRegionFile(bare, dir / "clipcut.tmp"));
    EXPECT_FALSE(bare.Cuts);
    EXPECT_FALSE(bare.Markers);
    EXPECT_EQ(bare.Fades, w.Fades);
}

// Each case shows how far a list is read. A count larger than the items given adds no items, an
// empty line stops reading, and items past the count on a read line still count. An item without
// ',' ends its line, and text after the last ';' is dropped. Marker sections stop at the first one
// missing, so Marker_3 is never read after Marker_2 is absent. Section and key names may differ in
// letter case.
TEST(RegionFile, ReadsWhatTheLinesHoldAndUsesDefaults) {
    const std::string sample = "[Sample]\nFileName=/tmp/x.wav\nStartPos=5\nEndPos=99\n";
    struct Case {
        const char* what;
        std::string text;
        size_t fades, cuts, markers;
    } cases[] = {
        {"NumFades 12 with one line of five",
         header() + sample + "NumFades=12\nFades1=(0,1);(1,2);(2,3);(3,4);(4,5);\n", 5, 0, 0},
        {"an empty line ends the fades", header() + sample + "NumFades=10\nFades1=(0,1);\nFades2=\nFades3=(9,9);\n", 1,
         0, 0},
        {"fewer lines than counted points are fine, more are not read",
         header() + sample + "NumFades=1\nFades1=(0,1);(5,5);\nFades2=(7,7);\n", 2, 0, 0},
        {"an item without ',' ends its line", header() + sample + "NumFades=1\nFades1=(0,1);(7);(8,8);\n", 1, 0, 0},
        {"text after the last ';' is no item", header() + sample + "NumFades=1\nFades1=(0,1);(8,8)\n", 1, 0, 0},
        {"cuts, four a line", header() + sample + "NumCuts=5\nCuts1=(1,2,3);(4,5,6);(7,8,9);(1,1,1);\nCuts2=(2,2,2);\n",
         0, 5, 0},
        {"markers counted but without sections stop there",
         header() + sample + "NumMarkers=1000000000\n[Marker_0]\nOffset=4\n[Marker_1]\n[Marker_3]\nOffset=1\n", 0, 0, 2},
        {"sections and keys in another case", "[general]\nValidate=DOZovedo Region-File\nVersion=1.00\n[SAMPLE]\nEndPos=3\n",
         0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WaveRegion w = withLists();
        ASSERT_TRUE(ParseRegionFile(w, c.text));
        EXPECT_EQ(w.Fades.size(), c.fades);
        EXPECT_EQ(w.Cuts->size(), c.cuts);
        EXPECT_EQ(w.Markers->size(), c.markers);
    }

    // A marker section with nothing in it takes every default; names and comments are cut.
    WaveRegion w = withLists();
    // A name of 100 characters is cut to 80. A comment of 300 two-byte characters is cut to 255
    // characters, 510 bytes, so the comment limit counts characters, not bytes.
    const std::string longName(100, 'n');
    std::string longComment;
    for (int i = 0; i < 300; ++i) longComment += "é";
    ASSERT_TRUE(ParseRegionFile(w, header() + "[Sample]\nNumMarkers=2\n[Marker_0]\n[Marker_1]\nOffset=-1\nName=" +
                                       longName + "\nComment=" + longComment + "\n"));
    ASSERT_EQ(w.Markers->size(), 2u);
    // Marker_1 has offset -1, so it sorts first; the empty Marker_0 takes the defaults and comes
    // second.
    const Marker& d = w.Markers->items()[1];
    EXPECT_EQ(d, (Marker{0, 0, 0, "", "", 65535, 0, false, true}));
    const Marker& cut = w.Markers->items()[0];
    EXPECT_EQ(cut.Name, std::string(80, 'n'));
    EXPECT_EQ(cut.Comment.size(), 255u * 2);  // 255 characters of two bytes each
    // This text names no file and has no EndPos, so the end stays 0.
    EXPECT_EQ(w.EndPos, 0);

    // Without EndPos the end is the named file's length.
    TempDir dir;
    // The named file holds 321 samples. With StartPos 3 and no EndPos, loading sets EndPos to 321.
    writeFile(dir / "x.wav", pcmWav(std::vector<int16_t>(321, 0), 1, 8000));
    const std::string noEnd = header() + "[Sample]\nFileName=" + (dir / "x.wav").string() + "\nStartPos=3\n";
    writeFile(dir / "r.ini", Bytes(noEnd.begin(), noEnd.end()));
    WaveRegion l;
    ASSERT_TRUE(LoadRegionFile(l, dir / "r.ini"));
    EXPECT_EQ(l.StartPos, 3);
    EXPECT_EQ(l.EndPos, 321);
}

// A wrong header or any malformed number refuses the whole file and leaves the wave empty.
TEST(RegionFile, RefusesWrongHeadersAndMalformedNumbers) {
    // This body is valid on its own; each case below breaks exactly one thing in the header or in
    // a number.
    const std::string sample = "[Sample]\nFileName=/tmp/x.wav\nStartPos=5\nEndPos=99\nNumFades=1\nFades1=(0,16384);\n";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"version 1.0", "[General]\nValidate=DOZovedo Region-File\nVersion=1.0\n" + sample},
        {"no version", "[General]\nValidate=DOZovedo Region-File\n" + sample},
        {"validate in another case", "[General]\nValidate=dozovedo region-file\nVersion=1.00\n" + sample},
        {"no header at all", sample},
        {"a letter in a position", header() + "[Sample]\nNumFades=2\nFades1=(0,1);\nFades2=(1x,5);\n"},
        {"a level too large", header() + "[Sample]\nNumFades=1\nFades1=(0,4294967296);\n"},
        {"a fraction in a level", header() + "[Sample]\nNumFades=1\nFades1=(0,1.5);\n"},
        {"an empty position", header() + "[Sample]\nNumFades=1\nFades1=(,5);\n"},
        {"a third value in a fade", header() + "[Sample]\nNumFades=1\nFades1=(0,5,6);\n"},
        {"a malformed count", header() + "[Sample]\nNumFades=many\n"},
        {"a malformed start", header() + "[Sample]\nStartPos=0x10\n"},
        {"a malformed cut", header() + "[Sample]\nNumCuts=1\nCuts1=(1,2,three);\n"},
        {"a number past 64 bits", header() + "[Sample]\nEndPos=99999999999999999999\n"},
        {"a malformed marker offset", header() + "[Sample]\nNumMarkers=2\n[Marker_0]\n[Marker_1]\nOffset=--4\n"},
        {"a marker ID past 32 bits", header() + "[Sample]\nNumMarkers=1\n[Marker_0]\nID=4294967296\n"},
        {"a malformed Fixed", header() + "[Sample]\nNumMarkers=1\n[Marker_0]\nFixed=yes\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every field is filled before the parse, so the check on the result shows that a refusal
        // clears all of them, not only those read before the fault.
        WaveRegion w = withLists();
        w.FileName = "old.wav";
        w.EndPos = 10;
        w.Fades = points(2);
        w.Cuts->push_back(Cut{1, 2, 3});
        w.Markers->insert(Marker{});
        EXPECT_FALSE(ParseRegionFile(w, c.text));
        EXPECT_EQ(w, withLists());
    }
    // The wave is emptied even though the file was refused; a missing file changes nothing.
    TempDir dir;
    WaveRegion w = withLists();
    w.EndPos = 10;
    EXPECT_FALSE(LoadRegionFile(w, dir / "missing.tmp"));
    EXPECT_EQ(w.EndPos, 10);
    // Unlike the missing file, a folder exists at this path. Its refusal empties the wave just as
    // a refused parse does.
    std::filesystem::create_directory(dir / "folder.tmp");
    EXPECT_FALSE(LoadRegionFile(w, dir / "folder.tmp"));
    EXPECT_EQ(w, withLists());
}

TEST(RegionFile, LineBreaksInNamesCannotMakeKeys) {
    WaveRegion w = withLists();
    // The name and comment hold line breaks followed by text shaped like a section and a key.
    w.Markers->insert(Marker{1, 0, 5, "a\r\n[General]\r\nVersion=9", "b\nOffset=99", 0, 0, false, true});
    WaveRegion back = withLists();
    ASSERT_TRUE(ParseRegionFile(back, RegionFileText(w)));
    ASSERT_EQ(back.Markers->size(), 1u);
    EXPECT_EQ(back.Markers->items()[0].Offset, 5);
    // Each line break character becomes a space, so "\r\n" gives two spaces. The text stays inside
    // the name, and the offset stays 5.
    EXPECT_EQ(back.Markers->items()[0].Name, "a  [General]  Version=9");
    EXPECT_EQ(back.Markers->items()[0].Comment, "b Offset=99");
}

// The file is replaced as a whole: a failing save (here the file size limit) keeps the old one
// and leaves nothing behind.
TEST(RegionFile, AFailedSaveKeepsTheOldFile) {
    TempDir dir;
    WaveRegion w;
    w.EndPos = 1;
    // The first save, with EndPos 1, succeeds and its bytes are kept for comparison.
    ASSERT_TRUE(SaveRegionFile(w, dir / "clipcut.tmp"));
    const Bytes before = readFile(dir / "clipcut.tmp");
    w.EndPos = 2;
    std::string why;
    {
        // The block lifts the 16-byte limit before the checks that follow and before the folder is
        // removed.
        FileSizeLimit limit(16);
        EXPECT_FALSE(SaveRegionFile(w, dir / "clipcut.tmp", &why));
    }
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(readFile(dir / "clipcut.tmp"), before);
    // Only the region file is left in the folder: the failed save left no temporary file beside
    // it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}
