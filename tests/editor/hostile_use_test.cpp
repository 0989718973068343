// The engine used the way an unlucky user (or a second program) uses it: damaged and odd WAV
// files, edits at the very ends, files changed behind the engine's back.

#include <gtest/gtest.h>
#include <filesystem>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "editor_fixture.h"
#include "wave/file_io.h"

namespace qbox::editor::test {
namespace {

using qbox::test::TempDir;

// Two programs share the editor's folder and so its clipboard: a Paste takes what is on the
// clipboard now, not the length and markers this program remembers of its own last Copy.
TEST(TwoPrograms, PasteTakesTheClipboardTheOtherProgramLeft) {
    TempDir dir;
    const auto docA = dir / "a.wav", docB = dir / "b.wav";
    qbox::test::writeFile(docA, qbox::test::pcmWav(ramp(200), 1, 8000));
    qbox::test::writeFile(docB, qbox::test::pcmWav(ramp(500, 1000), 1, 8000));
    TempStore storeA(dir / "editor"), storeB(dir / "editor");
    EditorClipboard clipA(storeA.folder()), clipB(storeB.folder());
    clipA.restore();
    clipB.restore();
    EditorEngine a(storeA, clipA), b(storeB, clipB);
    ASSERT_TRUE(a.openFile(Pane::Edit, docA).done());
    ASSERT_TRUE(b.openFile(Pane::Edit, docB).done());

    a.setSelection(Pane::Edit, 10, 30);
    ASSERT_TRUE(a.Copy(Pane::Edit, CopyCommand::EditButton).done());
    b.AddMarker(250);
    b.setSelection(Pane::Edit, 100, 400);
    ASSERT_TRUE(b.Copy(Pane::Edit, CopyCommand::EditButton).done());

    a.edit().Locator = 0;
    ASSERT_TRUE(a.Paste().done());
    const auto got = samplesOf(a.edit().FileName);
    ASSERT_EQ(got.size(), 500u);
    const auto fromB = ramp(500, 1000);
    EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + 300),
              std::vector<int16_t>(fromB.begin() + 100, fromB.begin() + 400));
    ASSERT_EQ(a.edit().Markers.size(), 1u);
    EXPECT_EQ(a.edit().Markers[0].Offset, 150);
    // Each program's edits stay its own: B's undo still finds its files.
    b.setSelection(Pane::Edit, 0, 100);
    ASSERT_TRUE(b.Trim(10).done());
    ASSERT_TRUE(b.Undo().done());
    EXPECT_EQ(samplesOf(b.edit().FileName), fromB);
}

// The clipboard's files are shared: a program that ends while another still runs leaves them,
// or the other's Cut (the only copy of what it cut, once its undo is gone) vanishes with it.
TEST(TwoPrograms, OneEndingLeavesTheOthersCutOnTheClipboard) {
    TempDir dir;
    const auto doc = dir / "b.wav";
    qbox::test::writeFile(doc, qbox::test::pcmWav(ramp(500), 1, 8000));
    auto storeA = std::make_unique<TempStore>(dir / "editor");
    TempStore storeB(dir / "editor");
    EditorClipboard clipA(storeA->folder()), clipB(storeB.folder());
    clipA.restore();
    clipB.restore();
    EditorEngine b(storeB, clipB);
    ASSERT_TRUE(b.openFile(Pane::Edit, doc).done());
    b.setSelection(Pane::Edit, 100, 400);
    ASSERT_TRUE(b.Cut(CopyCommand::EditButton, 10).done());

    clipA.programEnded(storeA.get());
    storeA.reset();
    b.ResetUndo();
    b.edit().Locator = 0;
    ASSERT_TRUE(b.Paste().done());
    EXPECT_EQ(b.edit().samples(), 500);

    // The last program to end takes the files with it.
    clipB.programEnded(&storeB);
    EXPECT_FALSE(std::filesystem::exists(clipB.wavPath()));
}

class HostileUse : public EditorFixture {};

// A save that would replace the file a pane is reading (other than Save As of the edit document
// onto its own file, which reloads it) is refused: the pane would go on reading the new file with
// the old file's layout and mix both into the next edit.
TEST_F(HostileUse, SavesOntoAFileAPaneIsReadingAreRefused) {
    const auto ref = writeWav("ref.wav", ramp(3000, 5000));
    const auto doc = openEdit(ramp(1000));
    ASSERT_TRUE(engine->openFile(Pane::Reference, ref).done());
    engine->setSelection(Pane::Reference, 0, 2000);
    engine->setSelection(Pane::Edit, 0, 500);

    EXPECT_EQ(engine->SaveAs(ref).messageKey, MsgSameAsReference);
    EXPECT_EQ(engine->SaveBlock(Pane::Reference, doc, 10).messageKey, MsgSameAsEdit);
    EXPECT_EQ(engine->SaveBlock(Pane::Edit, doc, 10).messageKey, MsgSameAsEdit);
    EXPECT_EQ(engine->SaveBlock(Pane::Edit, ref, 10).messageKey, MsgSameAsReference);
    EXPECT_EQ(engine->SaveAs(clip.wavPath()).outcome, Outcome::Refused);
    EXPECT_EQ(samplesOf(ref), ramp(3000, 5000));
    EXPECT_EQ(samplesOf(doc), ramp(1000));

    // After an edit the document is read from a temporary file: saving over the opened file
    // is the ordinary save, but the temporary file itself is not a target.
    ASSERT_TRUE(engine->Trim(10).done());
    EXPECT_EQ(engine->SaveAs(engine->edit().FileName).outcome, Outcome::Refused);
    ASSERT_TRUE(engine->SaveAs(doc).done());
    EXPECT_EQ(samplesOf(doc), ramp(500));
}

// Saving the edited document over the file it was opened from, then undoing every edit, gives
// back the file as it was opened (with its markers), not the saved one under the old markers.
TEST_F(HostileUse, UndoAfterSavingOverTheOpenedFileRestoresItsOldContents) {
    const auto doc = openEdit(ramp(1000));
    engine->AddMarker(900);
    engine->setSelection(Pane::Edit, 0, 500);
    ASSERT_TRUE(engine->Trim(10).done());
    ASSERT_TRUE(engine->SaveAs(doc).done());
    EXPECT_EQ(samplesOf(doc), ramp(500));
    ASSERT_TRUE(engine->Undo().done());
    EXPECT_EQ(editSamples(), ramp(1000));
    ASSERT_EQ(engine->edit().Markers.size(), 1u);
    EXPECT_EQ(engine->edit().Markers[0].Offset, 900);
    // The old contents were kept by the editor: they go with the undo stack, the saved file stays.
    engine->closeWindow();
    EXPECT_EQ(filesIn(dir / "editor"), std::set<std::string>{});
    EXPECT_EQ(samplesOf(doc), ramp(500));
}

// With the temporary folder on another drive the old contents cannot be kept under a second
// name: Undo then stops short of the save instead of restoring the saved file as the old one.
TEST(UndoAcrossDrives, UndoStopsAtASaveOverTheOpenedFile) {
    TempDir docDir;
    struct stat a {}, b {};
    if (::stat(docDir.path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second drive";
    const auto tempFolder = std::filesystem::path("/dev/shm") / docDir.path().filename();
    TempStore store(tempFolder);
    MemoryClipboard clip(tempFolder / "clip.tmp");
    EditorEngine engine(store, clip);
    const auto doc = docDir / "doc.wav";
    qbox::test::writeFile(doc, qbox::test::pcmWav(ramp(1000), 1, 8000));
    ASSERT_TRUE(engine.openFile(Pane::Edit, doc).done());
    engine.setSelection(Pane::Edit, 0, 500);
    ASSERT_TRUE(engine.Trim(10).done());
    engine.setSelection(Pane::Edit, 0, 200);
    ASSERT_TRUE(engine.Trim(10).done());
    ASSERT_TRUE(engine.SaveAs(doc).done());
    ASSERT_TRUE(engine.Undo().done());
    EXPECT_EQ(samplesOf(engine.edit().FileName), ramp(500));
    EXPECT_FALSE(engine.CanUndo());
    engine.closeWindow();
    std::filesystem::remove_all(tempFolder);
}

// Sixty edits keep no more documents on the disk than the fifty records can go back to.
TEST_F(HostileUse, ADocumentThatFallsOffTheUndoStackLeavesTheDisk) {
    const auto doc = openEdit(ramp(100));
    engine->setSelection(Pane::Edit, 0, 10);
    ASSERT_TRUE(engine->Copy(Pane::Edit, CopyCommand::EditButton).done());
    for (int i = 0; i < 60; ++i) {
        engine->edit().Locator = 0;
        ASSERT_TRUE(engine->Paste().done());
        if (i % 7 == 0) engine->AddMarker(i);  // marker records push documents off too
    }
    ASSERT_EQ(engine->undoStack().size(), UndoStack::Capacity);
    size_t documents = 0;
    for (const UndoRecord& r : engine->undoStack().records()) documents += r.kind == UndoDocument;
    // The clipboard, the document shown and one file per document record.
    EXPECT_EQ(filesIn(dir / "editor").size(), 2 + documents);
    while (engine->CanUndo()) ASSERT_TRUE(engine->Undo().done());
    EXPECT_EQ(editSamples().size(), 100u + 10 * (60 - documents));
    EXPECT_EQ(samplesOf(doc), ramp(100));
}

// A program killed in the middle of its edits leaves its documents in the shared folder; the
// next program to start removes them, and nothing of a program still running.
// A killed program's files go when the next program starts, except the edited document it had
// open: that is the only copy of unsaved work and is kept in the recovery folder under the name
// of the file it was edited from. Nothing of a running program is touched.
TEST(KilledProgram, ItsEditedDocumentIsKeptAndTheRestGoes) {
    TempDir dir;
    const auto folder = dir / "editor";
    const auto doc = dir / "doc.wav";
    qbox::test::writeFile(doc, qbox::test::pcmWav(ramp(5000), 1, 8000));
    // The running program, with an edit of its own.
    TempStore running(folder);
    MemoryClipboard clip(folder / "clip.tmp");
    EditorEngine engine(running, clip);
    ASSERT_TRUE(engine.openFile(Pane::Edit, doc).done());
    engine.setSelection(Pane::Edit, 0, 3000);
    ASSERT_TRUE(engine.Copy(Pane::Edit, CopyCommand::EditButton).done());
    ASSERT_TRUE(engine.Trim(10).done());
    const auto before = filesIn(folder);

    // What the killed program did last, and what the next start keeps of it.
    struct Case {
        const char* what;
        int lastStep;     // 0 open only, 1 one Trim, 2 two Trims, 3 two Trims and an Undo, 4 Undo to the file
        size_t newFiles;  // its files in the folder when it was killed
        std::vector<int16_t> kept;  // empty: nothing recovered
    } cases[] = {
        {"opened, not edited", 0, 0, {}},
        {"edited twice", 2, 2, ramp(2000, 101)},
        {"edited twice, one undone", 3, 1, ramp(3900, 101)},
        {"every edit undone", 4, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TempStore store(folder);
            MemoryClipboard other(folder / "other.tmp");
            EditorEngine killed(store, other);
            bool ok = killed.openFile(Pane::Edit, doc).done();
            killed.setSelection(Pane::Edit, 100, 4000);
            if (c.lastStep >= 1) ok = ok && killed.Trim(10).done();
            killed.setSelection(Pane::Edit, 0, 2000);
            if (c.lastStep >= 2) ok = ok && killed.Trim(10).done();
            if (c.lastStep >= 3) ok = ok && killed.Undo().done();
            if (c.lastStep >= 4) ok = ok && killed.Undo().done();
            if (!ok) ::_exit(1);
            ::raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        auto left = filesIn(folder);
        left.erase("recovered");
        EXPECT_EQ(left.size(), before.size() + c.newFiles);

        TempStore next(folder);
        left = filesIn(folder);
        left.erase("recovered");
        EXPECT_EQ(left, before);
        const auto docs = next.recoveredDocuments();
        ASSERT_EQ(docs.size(), c.kept.empty() ? 0u : 1u);
        if (c.kept.empty()) continue;
        const auto& d = docs.front();
        EXPECT_EQ(d.original, doc);
        EXPECT_TRUE(d.file.filename().string().starts_with("doc (recovered ")) << d.file;
        EXPECT_EQ(samplesOf(d.file), c.kept);
        // Starting once more keeps what was recovered and finds nothing new.
        TempStore again(folder);
        EXPECT_EQ(again.recoveredDocuments().size(), 1u);
        // The user saved it elsewhere and deleted it.
        std::filesystem::remove(d.file);
        std::filesystem::remove(d.file.string() + ".origin");
    }
    EXPECT_EQ(samplesOf(doc), ramp(5000));
    // The running program's files are whole: its Undo still works.
    ASSERT_TRUE(engine.Undo().done());
    EXPECT_EQ(samplesOf(engine.edit().FileName), ramp(5000));
}

// The opened file rewritten by another program after an edit: Undo cannot go back to it (its
// markers and positions belong to the old contents) and says so, keeping the document shown.
TEST_F(HostileUse, UndoRefusesAFileAnotherProgramRewrote) {
    const auto doc = openEdit(ramp(1000));
    engine->AddMarker(900);
    engine->setSelection(Pane::Edit, 0, 500);
    ASSERT_TRUE(engine->Trim(10).done());
    const auto current = engine->edit().FileName;
    qbox::test::writeFile(doc, qbox::test::pcmWav(ramp(300, -7), 1, 8000));
    OpResult r = engine->Undo();
    EXPECT_EQ(r.messageKey, MsgUndoFailed);
    EXPECT_FALSE(engine->CanUndo());
    EXPECT_EQ(engine->edit().FileName, current);
    EXPECT_EQ(editSamples(), ramp(500));
}

// A Save As killed part way leaves its hidden temporary file beside the target; the next save
// into that folder removes it, but not the file of a save still running.
TEST_F(HostileUse, ASaveRemovesWhatAKilledSaveLeftBeside) {
    openEdit(ramp(1000));
    const auto leftover = dir / ".song.wav.k3x9q1.qbox-tmp";
    qbox::test::writeFile(leftover, qbox::test::Bytes(5000, 1));
    auto running = StagedFile::create(dir / "other.wav");
    ASSERT_TRUE(running);
    ASSERT_TRUE(engine->SaveAs(dir / "song.wav").done());
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(running->tempPath()));
    EXPECT_EQ(samplesOf(dir / "song.wav"), ramp(1000));
}

}  // namespace
}  // namespace qbox::editor::test
