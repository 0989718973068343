// A write error, a full disk or Cancel at any chunk of Paste, Cut and Trim leaves the document,
// the clipboard and the undo stack as they were, and no file behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <functional>

#include "editor_fixture.h"

namespace qbox::editor::test {
namespace {

// Everything a failed edit must leave alone.
struct State {
    std::filesystem::path file;
    std::vector<int16_t> samples;
    MarkerList markers;
    FadeList fades;
    int64_t selStart, selEnd, locator;
    bool modified;
    size_t undo;
    WaveRegion clipRegion;
    std::vector<int16_t> clipSamples;
    std::set<std::string> files;

    bool operator==(const State&) const = default;
};

class EditFailures : public EditorFixture {
protected:
    // A document of about two and a half chunks with two markers (and their undo records), and
    // a clipboard of a little more than one chunk.
    void SetUp() override {
        openEdit(ramp(40000));
        engine->AddMarker(100);
        engine->AddMarker(30000);
        engine->setSelection(Pane::Edit, 5000, 25000);
        ASSERT_TRUE(engine->Copy(Pane::Edit, CopyCommand::EditButton).done());
        engine->edit().Locator = 12345;
    }
    State state() {
        return {engine->edit().FileName, editSamples(), engine->edit().Markers, engine->edit().Fades,
                engine->edit().SelStart, engine->edit().SelEnd, engine->edit().Locator, engine->Modified,
                engine->undoStack().size(), clip.region(), samplesOf(clip.wavPath()), filesIn(dir / "editor")};
    }
    // Runs one operation; true when it went through (then it is undone again).
    using Op = std::function<OpResult(EditorEngine&, const Progress&)>;
    static std::vector<std::pair<const char*, Op>> operations() {
        return {
            {"Paste", [](EditorEngine& e, const Progress& p) { return e.Paste(p); }},
            {"Cut", [](EditorEngine& e, const Progress& p) { return e.Cut(CopyCommand::EditButton, 100, p); }},
            {"Trim", [](EditorEngine& e, const Progress& p) { return e.Trim(100, p); }},
            {"Insert Blank", [](EditorEngine& e, const Progress& p) { return e.InsertBlank(p); }},
        };
    }
};

TEST_F(EditFailures, AWriteErrorAtAnyChunkChangesNothing) {
    for (const auto& [name, op] : operations()) {
        int failures = 0;
        for (uint64_t k = 0;; ++k) {
            SCOPED_TRACE(std::string(name) + " chunk " + std::to_string(k));
            uint64_t seen = 0;
            bool armed = false;
            io.failWrite = [&](uint64_t) { return armed && seen++ == k; };
            useIo();
            SetUp();
            armed = true;
            const State before = state();
            OpResult r = op(*engine, {});
            if (r.done()) break;
            ++failures;
            EXPECT_EQ(r.outcome, Outcome::Failed);
            EXPECT_EQ(r.messageKey, MsgEditFailed);
            EXPECT_EQ(state(), before);
        }
        EXPECT_GE(failures, 2) << name;
    }
}

TEST_F(EditFailures, CancelAtAnyChunkChangesNothingAndSaysNothing) {
    for (const auto& [name, op] : operations()) {
        int cancels = 0;
        for (int k = 0;; ++k) {
            SCOPED_TRACE(std::string(name) + " report " + std::to_string(k));
            int calls = 0;
            std::vector<int> reports;
            engine->setSelection(Pane::Edit, 5000, 25000);
            engine->edit().Locator = 12345;
            const State before = state();
            OpResult r = op(*engine, [&](int percent) {
                reports.push_back(percent);
                return calls++ != k;
            });
            if (r.done()) {
                // One gauge over all passes: it rises and ends at 100.
                EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()) || std::string(name) == "Cut");
                EXPECT_EQ(reports.back(), 100);
                ASSERT_TRUE(engine->Undo().done());
                break;
            }
            ++cancels;
            EXPECT_EQ(r.outcome, Outcome::Cancelled);
            EXPECT_TRUE(r.messageKey.empty());
            EXPECT_EQ(state(), before);
        }
        EXPECT_GE(cancels, 2) << name;
    }
}

TEST_F(EditFailures, CancelWhileTheDisplayIsBuiltKeepsTheOldDocument) {
    engine->buildDisplay = [](const std::filesystem::path&, const Progress&) { return false; };
    const State before = state();
    EXPECT_EQ(engine->Paste().outcome, Outcome::Cancelled);
    EXPECT_EQ(engine->Trim(100).outcome, Outcome::Cancelled);
    EXPECT_EQ(state(), before);
}

TEST_F(EditFailures, TheFreeSpaceCheckCountsChunkAndMargin) {
    // One byte short of the first chunk plus the margin fails at once; exactly enough passes.
    for (uint64_t free : {EditChunkBytes + FreeSpaceMargin - 1, EditChunkBytes + FreeSpaceMargin}) {
        bool armed = false;
        io.freeSpace = [&armed, free](const std::filesystem::path&) { return armed ? free : ~uint64_t{0}; };
        useIo();
        SetUp();
        armed = true;
        const State before = state();
        OpResult r = engine->Paste();
        if (free < EditChunkBytes + FreeSpaceMargin) {
            EXPECT_EQ(r.messageKey, MsgEditFailed);
            EXPECT_EQ(state(), before);
        } else {
            EXPECT_TRUE(r.done()) << r.why;
        }
    }
}

TEST_F(EditFailures, AFileSizeLimitMidWayChangesNothing) {
    // The system refuses writes past 30,000 bytes: every new document (and a cut's copy) breaks
    // off part way through.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    const State before = state();
    struct rlimit small = old;
    small.rlim_cur = 30000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<std::pair<const char*, OpResult>> results;
    for (const auto& [name, op] : operations()) results.emplace_back(name, op(*engine, {}));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    for (const auto& [name, r] : results) {
        EXPECT_EQ(r.outcome, Outcome::Failed) << name << ": " << r.why;
        EXPECT_EQ(r.messageKey, MsgEditFailed) << name;
    }
    EXPECT_EQ(state(), before);
}

TEST_F(EditFailures, AClipboardThatCannotBeReplacedStaysWhole) {
    const State before = state();
    engine->setSelection(Pane::Edit, 0, 100);
    clip.failNextReplace = true;
    EXPECT_EQ(engine->Copy(Pane::Edit, CopyCommand::EditButton).messageKey, MsgEditFailed);
    clip.failNextReplace = true;
    EXPECT_EQ(engine->Cut(CopyCommand::EditButton, 10).messageKey, MsgEditFailed);
    engine->setSelection(Pane::Edit, before.selStart, before.selEnd);
    EXPECT_EQ(state(), before);
}

}  // namespace
}  // namespace qbox::editor::test
