#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <string>

#include "editor/clipboard.h"
#include "editor/editor_engine.h"
#include "editor/region_file.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::editor;
using namespace qbox::test;
namespace fs = std::filesystem;

namespace {

// A finished clipboard file in the folder, as Copy leaves it before handing it over.
fs::path stagedWav(const TempDir& dir, const std::string& name, size_t frames, int16_t value = 100) {
    writeFile(dir / name, pcmWav(std::vector<int16_t>(frames, value), 1, 8000));
    return dir / name;
}

WaveRegion clipRegion(int64_t frames, int32_t markerId) {
    WaveRegion r;
    r.EndPos = frames;
    r.Fades = {{0, 16384}, {frames / 2, 8000}, {frames, 16384}};
    r.Markers.emplace();
    r.Markers->insert(Marker{markerId, 0, frames / 4, "Marker", "", DefaultMarkerColor, 0, false, true});
    return r;
}

std::vector<std::string> filesIn(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Files written while it lives fail past `bytes` (EFBIG, SIGXFSZ ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = old_;
        l.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

}  // namespace

TEST(EditorClipboard, ReplaceMakesBothFilesAndTheRegion) {
    TempDir dir;
    EditorClipboard clip(dir.path());
    EXPECT_FALSE(clip.hasData());
    ASSERT_TRUE(clip.replace(stagedWav(dir, "w1.TMP", 800), clipRegion(800, 7), true));
    EXPECT_TRUE(clip.hasData());
    EXPECT_EQ(clip.frames(), 800u);
    EXPECT_EQ(clip.region().FileName, clip.wavPath().string());
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"clip.tmp", "clipcut.tmp"}));
    WaveRegion onDisk;
    onDisk.Markers.emplace();
    ASSERT_TRUE(LoadRegionFile(onDisk, clip.regionPath()));
    EXPECT_EQ(onDisk, clip.region());

    // Insert Blank's clipboard keeps no region file: the old one would describe the old audio.
    WaveRegion blank;
    blank.EndPos = 8000;
    blank.Fades = {{0, 16384}, {8000, 16384}};
    ASSERT_TRUE(clip.replace(stagedWav(dir, "w2.TMP", 8000, 0), blank, false));
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"clip.tmp"}));
    EXPECT_TRUE(clip.region().Markers && clip.region().Markers->empty());
    EXPECT_EQ(clip.region().EndPos, 8000);
    EXPECT_FALSE(clip.refresh());

    // A region longer than the audio is held to the audio.
    blank.StartPos = 100;
    blank.EndPos = 9000;
    ASSERT_TRUE(clip.replace(stagedWav(dir, "w3.TMP", 50), blank, false));
    EXPECT_EQ(clip.region().StartPos, 50);
    EXPECT_EQ(clip.region().EndPos, 50);
    EXPECT_FALSE(clip.hasData());
}

// A replace that fails at any step keeps the old clipboard, files and region in memory.
TEST(EditorClipboard, AFailedReplaceKeepsTheOldClipboard) {
    TempDir dir, elsewhere;
    EditorClipboard clip(dir.path());
    ASSERT_TRUE(clip.replace(stagedWav(dir, "w1.TMP", 800), clipRegion(800, 7), true));
    const Bytes oldWav = readFile(clip.wavPath()), oldRegion = readFile(clip.regionPath());
    const WaveRegion oldMemory = clip.region();

    struct Case {
        const char* what;
        fs::path staged;
        rlim_t sizeLimit;  // 0: none
    } cases[] = {
        {"the new audio is missing", dir / "gone.TMP", 0},
        {"the new audio is in another folder", stagedWav(elsewhere, "w2.TMP", 400), 0},
        {"the region file cannot be written", stagedWav(dir, "w3.TMP", 400), 64},
        {"the new audio is a folder", dir / "sub.TMP", 0},
    };
    fs::create_directory(dir / "sub.TMP");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        {
            std::optional<FileSizeLimit> limit;
            if (c.sizeLimit) limit.emplace(c.sizeLimit);
            EXPECT_FALSE(clip.replace(c.staged, clipRegion(400, 9), true, &why));
        }
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(readFile(clip.wavPath()), oldWav);
        EXPECT_EQ(readFile(clip.regionPath()), oldRegion);
        EXPECT_EQ(clip.region(), oldMemory);
        EXPECT_FALSE(clip.refresh());
    }
    // Nothing half-written stays behind; the staged file is the caller's to delete.
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"clip.tmp", "clipcut.tmp", "sub.TMP", "w3.TMP"}));
}

TEST(EditorClipboard, RestoreTakesUpWhatTheLastRunLeft) {
    TempDir outside;
    writeFile(outside / "users.wav", pcmWav(std::vector<int16_t>(10, 1), 1, 8000));
    enum Stamp { Ours, None, OtherAudio };
    struct Case {
        const char* what;
        bool wav;
        const char* region;  // nullptr: no region file; else its FileName (then version, stamp, edit)
        const char* version;
        Stamp stamp;
        std::pair<const char*, const char*> edit;  // a text replaced in the region file
        bool wavIsGarbage;                         // clip.tmp holds no WAV
        bool restored;
        int64_t start, end;
        size_t markers;
        std::vector<std::string> files;
    } cases[] = {
        {"nothing left", false, nullptr, "", Ours, {}, false, true, 0, 0, 0, {}},
        {"audio and region", true, "/old/place/clip.tmp", "1.00", Ours, {}, false, true, 0, 600, 1,
         {"clip.tmp", "clipcut.tmp"}},
        {"a region longer than the audio", true, "x", "1.00", Ours, {"EndPos=600", "EndPos=5000"}, false, true, 0, 800,
         1, {"clip.tmp", "clipcut.tmp"}},
        {"audio without a region", true, nullptr, "", Ours, {}, false, true, 0, 800, 0, {"clip.tmp"}},
        // A damaged region file costs the markers, never the audio.
        {"a region of another version", true, "x", "1.0", Ours, {}, false, false, 0, 800, 0, {"clip.tmp"}},
        {"a region with a malformed number", true, "x", "1.00", Ours, {"Offset=150", "Offset=1x0"}, false, false, 0,
         800, 0, {"clip.tmp"}},
        {"a region of another run's garbage", true, "", "", Ours, {}, false, false, 0, 800, 0, {"clip.tmp"}},
        // A region file that does not name this audio would put its markers on the wrong samples.
        {"a region without the audio's stamp", true, "x", "1.00", None, {}, false, false, 0, 800, 0, {"clip.tmp"}},
        {"a region of other audio", true, "x", "1.00", OtherAudio, {}, false, false, 0, 800, 0, {"clip.tmp"}},
        {"audio that is no WAV", true, nullptr, "", Ours, {}, true, false, 0, 0, 0, {}},
        {"a region naming a user's file", true, "users", "1.00", Ours, {}, false, true, 0, 600, 1,
         {"clip.tmp", "clipcut.tmp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.wav) writeFile(dir / "clip.tmp", c.wavIsGarbage ? Bytes(100, 'x') : pcmWav(std::vector<int16_t>(800, 5), 1, 8000));
        if (c.region) {
            WaveRegion r = clipRegion(600, 3);
            r.FileName = std::string(c.region) == "users" ? (outside / "users.wav").string() : c.region;
            writeFile(dir / "other.wav", pcmWav(std::vector<int16_t>(800, 5), 1, 8000));
            std::string text = c.stamp == None         ? RegionFileText(r)
                               : c.stamp == OtherAudio ? EditorClipboard::regionFileText(r, dir / "other.wav")
                                                       : EditorClipboard::regionFileText(r, dir / "clip.tmp");
            fs::remove(dir / "other.wav");
            text.replace(text.find("Version=1.00"), 12, std::string("Version=") + c.version);
            if (c.edit.first) text.replace(text.find(c.edit.first), std::strlen(c.edit.first), c.edit.second);
            if (!*c.region) text = "[x";
            writeFile(dir / "clipcut.tmp", Bytes(text.begin(), text.end()));
        }
        writeFile(dir / ".clipcut.tmp.abc123.qbox-tmp", Bytes{'h'});  // an interrupted replace
        EditorClipboard clip(dir.path());
        EXPECT_EQ(clip.restore(), c.restored);
        EXPECT_EQ(clip.region().FileName, clip.wavPath().string());
        EXPECT_EQ(clip.region().StartPos, c.start);
        EXPECT_EQ(clip.region().EndPos, c.end);
        ASSERT_TRUE(clip.region().Markers);
        EXPECT_EQ(clip.region().Markers->size(), c.markers);
        EXPECT_EQ(clip.region().Fades.empty(), c.markers == 0);
        EXPECT_EQ(clip.hasData(), c.end > c.start);
        EXPECT_EQ(filesIn(dir), c.files);
        clip.programEnded();
        EXPECT_TRUE(filesIn(dir).empty());
    }
    EXPECT_TRUE(fs::exists(outside / "users.wav"));
}

// A replace killed between its two renames leaves the new audio beside the old region file.
// Whether the next run restores it or a running editor refreshes it, the new audio is pasted
// whole and the old markers are not put on it; a later complete replace pairs up again.
TEST(EditorClipboard, AReplaceCutBetweenItsRenamesNeverPairsNewAudioWithOldMarkers) {
    TempDir dir;
    EditorClipboard running(dir.path());
    ASSERT_TRUE(running.replace(stagedWav(dir, "w1.TMP", 800), clipRegion(800, 7), true));
    const Bytes oldRegion = readFile(running.regionPath());

    // What the kill leaves: the audio renamed, the region file not.
    fs::rename(stagedWav(dir, "w2.TMP", 300, -7), running.wavPath());
    ASSERT_EQ(readFile(running.regionPath()), oldRegion);

    EXPECT_TRUE(running.refresh());
    EditorClipboard next(dir.path());
    next.restore();
    for (const EditorClipboard* clip : {&running, &next}) {
        EXPECT_TRUE(clip->hasData());
        EXPECT_EQ(clip->region().StartPos, 0);
        EXPECT_EQ(clip->region().EndPos, 300);
        EXPECT_TRUE(clip->region().Markers->empty());
        EXPECT_TRUE(clip->region().Fades.empty());
    }

    ASSERT_TRUE(next.replace(stagedWav(dir, "w3.TMP", 400), clipRegion(400, 9), true));
    EditorClipboard third(dir.path());
    EXPECT_TRUE(third.restore());
    EXPECT_EQ(third.region(), next.region());
    EXPECT_EQ(third.region().Markers->size(), 1u);
}

TEST(EditorClipboard, RefreshSeesChangesBehindTheEditorsBack) {
    TempDir dir;
    EditorClipboard clip(dir.path());
    ASSERT_TRUE(clip.replace(stagedWav(dir, "w1.TMP", 800), clipRegion(800, 7), true));
    EXPECT_FALSE(clip.refresh());

    // Same size, another file: read again; the region file describes the old audio, so its
    // markers are not taken.
    stagedWav(dir, "other.wav", 800, -3);
    fs::rename(dir / "other.wav", clip.wavPath());
    EXPECT_TRUE(clip.refresh());
    EXPECT_TRUE(clip.hasData());
    EXPECT_TRUE(clip.region().Markers->empty());
    EXPECT_FALSE(clip.refresh());

    // Another program fills the clipboard: its region file arrives just after its audio.
    EditorClipboard other(dir.path());
    ASSERT_TRUE(other.replace(stagedWav(dir, "w2.TMP", 600), clipRegion(600, 5), true));
    EXPECT_TRUE(clip.refresh());
    EXPECT_EQ(clip.region(), other.region());
    EXPECT_FALSE(clip.refresh());

    fs::remove(clip.wavPath());
    EXPECT_TRUE(clip.refresh());
    EXPECT_FALSE(clip.hasData());
}

// Closing the window drops the region file only; the next opening still pastes from memory.
TEST(EditorClipboard, WindowCloseAndProgramEnd) {
    TempDir dir;
    EditorClipboard clip(dir.path());
    ASSERT_TRUE(clip.replace(stagedWav(dir, "w1.TMP", 800), clipRegion(800, 7), true));
    writeFile(dir / "w00000001.TMP", Bytes{1});  // a document of the editor's: not the clipboard's
    clip.windowClosed();
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"clip.tmp", "w00000001.TMP"}));
    EXPECT_FALSE(clip.refresh());
    EXPECT_TRUE(clip.hasData());
    EXPECT_EQ(clip.region().Markers->size(), 1u);
    clip.programEnded();
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"w00000001.TMP"}));
}

// Copy through the editor, then a new run: the clipboard it restores pastes the same samples,
// markers and envelope points as the clipboard the copy made.
TEST(EditorClipboard, ACopySurvivesARestart) {
    TempDir dir;
    const fs::path folder = dir / "editor";
    std::vector<int16_t> ramp(100);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = int16_t(i + 1);
    writeFile(dir / "doc.wav", pcmWav(ramp, 1, 8000));

    WaveRegion copied;
    {
        TempStore store(folder);
        EditorClipboard clip(folder);
        clip.restore();
        EditorEngine engine(store, clip);
        ASSERT_TRUE(engine.openFile(Pane::Edit, dir / "doc.wav").done());
        engine.AddMarker(20);
        engine.AddMarker(30);
        engine.setSelection(Pane::Edit, 10, 40);
        ASSERT_TRUE(engine.Copy(Pane::Edit, CopyCommand::EditButton).done());
        ASSERT_EQ(clip.region().Markers->size(), 2u);
        EXPECT_EQ(clip.region().EndPos, 30);
        copied = clip.region();
    }
    TempStore store(folder);
    EditorClipboard clip(folder);
    ASSERT_TRUE(clip.restore());
    EXPECT_EQ(clip.region(), copied);
    EditorEngine engine(store, clip);
    ASSERT_TRUE(engine.openFile(Pane::Edit, dir / "doc.wav").done());
    engine.edit().Locator = 0;
    ASSERT_TRUE(engine.clipboardHasData());
    ASSERT_TRUE(engine.Paste().done());
    const auto pasted = readPcmWav(engine.edit().FileName).samples;
    ASSERT_EQ(pasted.size(), 130u);
    EXPECT_EQ(std::vector<int16_t>(pasted.begin(), pasted.begin() + 30), std::vector<int16_t>(ramp.begin() + 10, ramp.begin() + 40));
    EXPECT_EQ(engine.edit().Markers.size(), 2u);
}
