// Paste, Delete, Cut, Trim and Insert Blank on small documents: the exact samples, markers and
// envelope of the result, the refusals, and Undo back to the state before.

#include <gtest/gtest.h>

#include "editor/clipboard.h"
#include "editor_fixture.h"

namespace qbox::editor::test {
namespace {

// Joins the parts end to end in the order given, so an expected document can be written as
// before-part, inserted block, after-part.
std::vector<int16_t> concat(std::initializer_list<std::vector<int16_t>> parts) {
    std::vector<int16_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Copies the half-open range [from, to) of v; callers must keep from <= to <= v.size(), because
// the iterator arithmetic is not checked.
std::vector<int16_t> slice(const std::vector<int16_t>& v, size_t from, size_t to) {
    return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to)};
}

using EditOperations = EditorFixture;

// The clipboard is filled from the Reference pane, so ClipFromReference reads 1, and the clip
// holds the ten samples 10 to 19 of the reference.
TEST_F(EditOperations, PasteInsertsTheClipboardAtTheLocator) {
    const auto doc = ramp(100);
    const auto src = ramp(30, 1000);
    engine->openFile(Pane::Reference, writeWav("ref.wav", src));
    engine->setSelection(Pane::Reference, 10, 20);
    ASSERT_TRUE(engine->Copy(Pane::Reference, CopyCommand::Reference).done());
    EXPECT_EQ(engine->ClipFromReference, 1);
    const auto clipSamples = slice(src, 10, 20);
    EXPECT_EQ(samplesOf(clip.wavPath()), clipSamples);

    openEdit(doc);
    // The pastes build on each other, since before is read again on each pass. 100 is only the end
    // of the original document: after the pastes at 0 and 40 the document holds 120 samples, so
    // the third paste lands inside it.
    for (int64_t P : {int64_t{0}, int64_t{40}, int64_t{100}}) {
        SCOPED_TRACE(P);
        const auto before = editSamples();
        engine->edit().Locator = P;
        ASSERT_TRUE(engine->Paste().done());
        EXPECT_EQ(editSamples(), concat({slice(before, 0, static_cast<size_t>(P)), clipSamples,
                                         slice(before, static_cast<size_t>(P), before.size())}));
        // After each paste the selection covers exactly the inserted block P to P + 10, and the
        // locator stays at P.
        EXPECT_EQ(engine->edit().SelStart, P);
        EXPECT_EQ(engine->edit().SelEnd, P + 10);
        EXPECT_EQ(engine->edit().Locator, P);
        EXPECT_TRUE(engine->Modified);
    }
}

// Markers at 0, 50 and 60 are added. Modified is then cleared, so the test can show that Undo
// restores the unmodified flag along with the samples.
TEST_F(EditOperations, PasteCarriesMarkersAndUndoRestoresTheDocument) {
    const auto doc = openEdit(ramp(100));
    engine->AddMarker(0);
    engine->AddMarker(50);
    engine->AddMarker(60);
    engine->Modified = false;
    engine->setSelection(Pane::Edit, 50, 70);  // both 50 and 60, and the range end 70 is no marker
    ASSERT_TRUE(engine->Copy(Pane::Edit, CopyCommand::EditButton).done());
    // Copying 50 to 70 takes the markers at 50 and 60 as clip offsets 0 and 10.
    ASSERT_EQ(clip.region().Markers->size(), 2u);

    const MarkerList markersBefore = engine->edit().Markers;
    engine->edit().Locator = 0;
    ASSERT_TRUE(engine->Paste().done());
    const MarkerList& m = engine->edit().Markers;
    ASSERT_EQ(m.size(), 5u);
    // The marker at the insertion point stays at 0, the clipboard's follow it, the rest move.
    std::vector<int64_t> offsets;
    for (const Marker& x : m.items()) offsets.push_back(x.Offset);
    // The 20-sample clip is pasted at 0. The document's marker at 0 stays, the clip's 0 and 10
    // land at 0 and 10, and the document's 50 and 60 move by 20 to 70 and 80.
    EXPECT_EQ(offsets, (std::vector<int64_t>{0, 0, 10, 70, 80}));

    // Paste writes a new document file. Its name is kept to check that Undo deletes it while
    // switching back to the opened file.
    const auto tempDoc = engine->edit().FileName;
    ASSERT_TRUE(engine->Undo().done());
    EXPECT_EQ(engine->edit().FileName, doc);
    EXPECT_EQ(engine->edit().Markers, markersBefore);
    EXPECT_EQ(editSamples(), ramp(100));
    EXPECT_FALSE(engine->Modified);
    EXPECT_FALSE(std::filesystem::exists(tempDoc));  // the undone document's file went
}

// The argument 40 is the width the result may not fall below. On the 100-sample ramp, deleting 0
// to 60 leaves 40 and passes, while deleting 0 to 61 leaves 39 and is refused. A trim keeps E
// minus S samples, here 40 or 39.
TEST_F(EditOperations, DeleteAndTrimRefuseBelowTheScreenWidth) {
    openEdit(ramp(100));
    struct Case {
        const char* what;
        int64_t S, E;
        bool trim;
        Outcome outcome;
    } cases[] = {
        {"delete leaving exactly the screen width", 0, 60, false, Outcome::Done},
        {"delete leaving one sample fewer", 0, 61, false, Outcome::Refused},
        {"trim of exactly the screen width", 10, 50, true, Outcome::Done},
        {"trim one sample shorter", 10, 49, true, Outcome::Refused},
    };
    for (const Case& c : cases) {
        engine->setSelection(Pane::Edit, c.S, c.E);
        const auto before = editSamples();
        const size_t undo = engine->undoStack().size();
        OpResult r = c.trim ? engine->Trim(40) : engine->Delete(40);
        EXPECT_EQ(r.outcome, c.outcome) << c.what;
        // A refusal must give MsgTooShort and leave both the samples and the undo stack untouched.
        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(r.messageKey, MsgTooShort);
            EXPECT_EQ(editSamples(), before) << c.what;
            EXPECT_EQ(engine->undoStack().size(), undo) << c.what;
        } else {
            const auto want = c.trim ? slice(before, static_cast<size_t>(c.S), static_cast<size_t>(c.E))
                                     : concat({slice(before, 0, static_cast<size_t>(c.S)),
                                               slice(before, static_cast<size_t>(c.E), before.size())});
            EXPECT_EQ(editSamples(), want) << c.what;
            // Each success is undone, so the next case starts again from the 100-sample ramp.
            ASSERT_TRUE(engine->Undo().done());
            EXPECT_EQ(editSamples(), before);
        }
    }
}

// Marker 1 lies inside the cut 20 to 60 and is paired with marker 2 at 150. Marker 3 at 120 is
// unpaired and lies after the cut.
TEST_F(EditOperations, CutFillsTheClipboardAndRemovesPairsCutInHalf) {
    openEdit(ramp(200));
    Marker a, b, c;
    a.ID = 1, a.NextID = 2, a.Offset = 30;   // inside
    b.ID = 2, b.NextID = 1, b.Offset = 150;  // its partner, outside
    c.ID = 3, c.Offset = 120;                // after the cut
    engine->edit().Markers.insert(a);
    engine->edit().Markers.insert(b);
    engine->edit().Markers.insert(c);
    engine->setSelection(Pane::Edit, 20, 60);
    ASSERT_TRUE(engine->Cut(CopyCommand::EditButton, 10).done());
    EXPECT_EQ(samplesOf(clip.wavPath()), slice(ramp(200), 20, 60));
    // The clip keeps only marker 1, now unpaired.
    ASSERT_EQ(clip.region().Markers->size(), 1u);
    EXPECT_EQ((*clip.region().Markers)[0].NextID, 0);  // its partner stayed outside the copy
    EXPECT_EQ(editSamples(), concat({slice(ramp(200), 0, 20), slice(ramp(200), 60, 200)}));
    // Marker 2 leaves the document although it lay outside the cut, because its partner was cut.
    // Marker 3 moves back by the 40 cut samples, from 120 to 80, and the locator goes to the cut
    // start, 20.
    ASSERT_EQ(engine->edit().Markers.size(), 1u);
    EXPECT_EQ(engine->edit().Markers[0].ID, 3);
    EXPECT_EQ(engine->edit().Markers[0].Offset, 80);
    EXPECT_EQ(engine->edit().Locator, 20);
    // ClipFromReference is 0 because the clip came from the Edit pane.
    EXPECT_EQ(engine->ClipFromReference, 0);
}

// One second is the document's own rate in samples. So 8000 or 11025 blank samples go in at 4000,
// giving 17000 or 20025 samples.
TEST_F(EditOperations, InsertBlankPutsOneSecondOfSilenceAtTheLocator) {
    for (uint32_t rate : {8000u, 11025u}) {
        SCOPED_TRACE(rate);
        // The window is closed before each open, so each rate starts from a fresh Edit document.
        engine->closeWindow();
        auto p = writeWav(rate == 8000 ? "a.wav" : "b.wav", ramp(9000), rate);
        ASSERT_TRUE(engine->openFile(Pane::Edit, p).done());
        engine->edit().Locator = 4000;
        ASSERT_TRUE(engine->InsertBlank().done());
        const auto got = editSamples();
        ASSERT_EQ(got.size(), 9000 + rate);
        EXPECT_EQ(slice(got, 4000, 4000 + rate), std::vector<int16_t>(rate, 0));
        EXPECT_EQ(concat({slice(got, 0, 4000), slice(got, 4000 + rate, got.size())}), ramp(9000));
        // The selection covers the inserted silence, and ClipFromReference reads 1 afterwards.
        EXPECT_EQ(engine->edit().SelStart, 4000);
        EXPECT_EQ(engine->edit().SelEnd, 4000 + int64_t{rate});
        EXPECT_EQ(engine->ClipFromReference, 1);
    }
}

// Each AddMarker pushes one record and the stack holds at most 50, so the 51st push drops the
// record of the marker at 0.
TEST_F(EditOperations, TheFiftyFirstRecordDropsTheOldest) {
    openEdit(ramp(100));
    for (int i = 0; i < 51; ++i) {
        engine->edit().Locator = 0;
        ASSERT_TRUE(engine->AddMarker(i));
    }
    EXPECT_EQ(engine->undoStack().size(), 50u);
    // Fifty undos remove the markers from 50 down to 1. The marker at 0 has no record left, so one
    // more Undo fails with MsgUndoFailed.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(engine->Undo().done());
    EXPECT_EQ(engine->edit().Markers.size(), 1u);  // the first marker's record fell off
    EXPECT_EQ(engine->edit().Markers[0].Offset, 0);
    EXPECT_EQ(engine->Undo().messageKey, MsgUndoFailed);
}

// The stack holds a marker record under a trim record. The trim record points back to the opened
// file, which is removed before the Undo.
TEST_F(EditOperations, AnUndoThatCannotLoadItsFileResetsTheStack) {
    const auto doc = openEdit(ramp(100));
    engine->AddMarker(3);
    engine->setSelection(Pane::Edit, 0, 10);
    ASSERT_TRUE(engine->Trim(5).done());
    const auto current = engine->edit().FileName;
    std::filesystem::remove(doc);  // the older document is gone behind the editor's back
    OpResult r = engine->Undo();
    EXPECT_EQ(r.outcome, Outcome::Failed);
    EXPECT_EQ(r.messageKey, MsgUndoFailed);
    // The failed load clears the whole stack, the marker record beneath included, while the
    // trimmed 10-sample document stays shown.
    EXPECT_FALSE(engine->CanUndo());
    EXPECT_EQ(engine->edit().FileName, current);  // the document shown stays
    EXPECT_EQ(editSamples(), ramp(10));
}

// Each of the three pastes writes a new document file in the editor folder. ResetUndo deletes all
// of them except the current one and clip.tmp, and leaves a foreign file with an editor-like name
// and the opened document alone. Closing the window then removes the current document as well.
TEST_F(EditOperations, ResetUndoRemovesTheEditorsFilesAndNothingElse) {
    const auto doc = openEdit(ramp(300));
    engine->setSelection(Pane::Edit, 0, 50);
    ASSERT_TRUE(engine->Copy(Pane::Edit, CopyCommand::EditButton).done());
    for (int i = 0; i < 3; ++i) {
        engine->edit().Locator = 10;
        ASSERT_TRUE(engine->Paste().done());
    }
    const auto stranger = dir / "editor" / "w00000001.TMP";  // a file the editor did not make
    qbox::test::writeFile(stranger, qbox::test::Bytes{1, 2, 3});
    const auto current = engine->edit().FileName;
    engine->ResetUndo();
    EXPECT_EQ(filesIn(dir / "editor"), (std::set<std::string>{"clip.tmp", "w00000001.TMP", current.filename().string()}));
    EXPECT_TRUE(std::filesystem::exists(doc));
    engine->closeWindow();
    EXPECT_EQ(filesIn(dir / "editor"), (std::set<std::string>{"clip.tmp", "w00000001.TMP"}));
}

// A second AddMarker at 10 returns false and pushes nothing, so one record remains.
TEST_F(EditOperations, MarkerCommandsAndTheirUndo) {
    openEdit(ramp(100));
    ASSERT_TRUE(engine->AddMarker(10));
    EXPECT_FALSE(engine->AddMarker(10));  // a marker sits there: nothing, no record
    EXPECT_EQ(engine->undoStack().size(), 1u);
    Marker a, b;
    a.ID = 100, a.NextID = 200, a.Offset = 5;
    b.ID = 200, b.NextID = 100, b.Offset = 50;
    // The pair at 5 and 50 is inserted directly, without a record. Sorted by offset the list reads
    // 5, 10, 50, so index 2 is b.
    engine->edit().Markers.insert(a);
    engine->edit().Markers.insert(b);
    const MarkerList before = engine->edit().Markers;
    ASSERT_TRUE(engine->DeleteMarker(2));  // b, at 50: its partner goes first
    ASSERT_EQ(engine->edit().Markers.size(), 1u);
    EXPECT_EQ(engine->edit().Markers[0].Offset, 10);
    ASSERT_TRUE(engine->Undo().done());
    EXPECT_EQ(engine->edit().Markers, before);
    // After the Undo the stack is back to the single AddMarker record, and DeleteAllMarkers leaves
    // it at one.
    engine->DeleteAllMarkers();
    EXPECT_TRUE(engine->edit().Markers.empty());
    EXPECT_EQ(engine->undoStack().size(), 1u);  // deleting all makes no record
}

TEST_F(EditOperations, ScaleAndTheEnvelopeInSaveAs) {
    openEdit(std::vector<int16_t>(100, 16000));
    // ScaleUp takes the first envelope point of the flat 16000 document to 18390.
    engine->ScaleUp();
    EXPECT_EQ(engine->edit().Fades[0].Level, 18390);
    // This sets the second point to the top level 32768 without a record. That limits the next
    // factor to 1, so the following ScaleUp changes no level and pushes no record.
    engine->edit().Fades[1].Level = 32768;
    const FadeList top = engine->edit().Fades;
    const size_t records = engine->undoStack().size();
    engine->ScaleUp();  // a level at the top: the factor comes out as 1
    EXPECT_EQ(engine->edit().Fades, top);
    EXPECT_EQ(engine->undoStack().size(), records);
    // After ScaleReset and ScaleDown, SaveAs applies the envelope to the samples: 16000 times
    // 14596 divided by 16384 is 14253.9, which integer division truncates to 14253.
    engine->ScaleReset();
    engine->ScaleDown();
    ASSERT_TRUE(engine->SaveAs(dir / "out.wav").done());
    EXPECT_EQ(samplesOf(dir / "out.wav"), std::vector<int16_t>(100, static_cast<int16_t>(16000 * 14596 / 16384)));
    ASSERT_TRUE(engine->Undo().done());  // the Scale Down
    // Undoing ScaleDown returns the first point to 16384, the level ScaleReset left.
    EXPECT_EQ(engine->edit().Fades[0].Level, 16384);
}

// The values -1, -1 mean no selection. Copy and Save Block need any selection, while Cut and Trim
// also need something left outside it, so 0 to 100 of a 100-sample document enables only the first
// two.
TEST_F(EditOperations, MenusFollowTheSelection) {
    openEdit(ramp(100));
    struct Case {
        int64_t S, E;
        bool copy, cut;
    } cases[] = {{-1, -1, false, false}, {0, 100, true, false}, {1, 100, true, true}, {0, 99, true, true}};
    for (const Case& c : cases) {
        engine->setSelection(Pane::Edit, c.S, c.E);
        const EditMenuState s = engine->editMenu();
        EXPECT_EQ(s.Copy, c.copy) << c.S << ".." << c.E;
        EXPECT_EQ(s.SaveBlock, c.copy);
        EXPECT_EQ(s.Cut, c.cut) << c.S << ".." << c.E;
        EXPECT_EQ(s.Trim, c.cut);
    }
    engine->setSelection(Pane::Edit, 0, 100);
    // With everything selected, the switch clears the selection; pressed again, it selects the
    // whole document.
    engine->SelectAllSwitch(Pane::Edit);
    EXPECT_FALSE(engine->edit().hasSelection());
    engine->SelectAllSwitch(Pane::Edit);
    EXPECT_EQ(engine->edit().SelEnd, 100);
    EXPECT_FALSE(engine->editMenu().Paste);  // empty clipboard
    ASSERT_TRUE(engine->Copy(Pane::Edit, CopyCommand::EditMenu).done());
    EXPECT_TRUE(engine->editMenu().Paste);
    // A clipboard of another rate: the menu's Paste is off, the button stays on.
    engine->closeWindow();
    // The clipboard still holds the 8 kHz samples from the copy above, while this document runs at
    // 16 kHz.
    ASSERT_TRUE(engine->openFile(Pane::Edit, writeWav("r16.wav", ramp(100), 16000)).done());
    EXPECT_FALSE(engine->editMenu().Paste);
    EXPECT_TRUE(engine->pasteButtonEnabled());
}

// The selection 800 to 3200 is 2400 samples, 0.15 s at 16 kHz. At 8 kHz it becomes about 1200
// samples, hence the tolerance of 2 on the length.
TEST_F(EditOperations, AClipboardOfAnotherRateIsPastedAtTheDocumentsRate) {
    // 0.15 s of a 16 kHz tone with a marker 0.1 s in goes into an 8 kHz document.
    const auto tone = qbox::test::toPcm16(qbox::test::sine(3200, 1, 16000, 200, 0.5));
    ASSERT_TRUE(engine->openFile(Pane::Reference, writeWav("ref.wav", tone, 16000)).done());
    Marker m;
    m.ID = 1;
    // 1600 samples past the selection start is 0.1 s at 16 kHz, which is 800 samples at 8 kHz, so
    // the marker lands at 500 + 800.
    m.Offset = 1600 + 800;
    engine->reference().Markers.insert(m);
    engine->setSelection(Pane::Reference, 800, 3200);
    ASSERT_TRUE(engine->Copy(Pane::Reference, CopyCommand::Reference).done());
    openEdit(std::vector<int16_t>(1000, 0));
    engine->edit().Locator = 500;
    // The editor folder is listed before the paste, so that afterwards only the new document file
    // may have been added.
    const auto files = filesIn(dir / "editor");
    ASSERT_TRUE(engine->Paste().done());
    const auto got = editSamples();
    ASSERT_NEAR(static_cast<double>(got.size()), 1000 + 1200, 2);
    const std::vector<int16_t> inserted(got.begin() + 500, got.begin() + 500 + 1200);
    EXPECT_NEAR(qbox::test::toneFrequency(inserted, 8000), 200, 10);
    ASSERT_EQ(engine->edit().Markers.size(), 1u);
    EXPECT_EQ(engine->edit().Markers[0].Offset, 500 + 800);
    auto after = filesIn(dir / "editor");
    after.erase(engine->edit().FileName.filename().string());
    EXPECT_EQ(after, files);  // the converted clipboard went again
}

}  // namespace
}  // namespace qbox::editor::test

namespace qbox::editor::test {
namespace {

TEST_F(EditOperations, GestureRecordsArePushedOnlyWhenTheGestureCounts) {
    openEdit(ramp(100));
    // A one-entry cut list starting at 10 is set directly, without a record.
    engine->edit().Cuts = {{10, 20, 0}};
    const CutList cuts = engine->edit().Cuts;
    // A selection dragged outside every cut leaves no record; one that starts inside a cut does.
    engine->selectionDragging();
    engine->setSelection(Pane::Edit, 50, 60);
    engine->selectionDragEnded();
    EXPECT_FALSE(engine->CanUndo());
    engine->selectionDragging();
    engine->setSelection(Pane::Edit, 15, 60);
    engine->edit().Cuts = {{15, 1, 0}};  // changed during the drag: Undo must bring the old list back
    engine->selectionDragEnded();
    // When the drag ends, one record of kind UndoCuts is pushed, holding the list as it stood when
    // the drag began.
    ASSERT_EQ(engine->undoStack().size(), 1u);
    EXPECT_EQ(engine->undoStack().newest().kind, UndoCuts);
    ASSERT_TRUE(engine->Undo().done());
    EXPECT_EQ(engine->edit().Cuts, cuts);
    EXPECT_FALSE(engine->edit().hasSelection());  // undoing a cut-list record clears the selection

    // The hover line takes a marker record ahead of a drag; the drag's end pushes it.
    engine->hoverMoved();
    const MarkerList before = engine->edit().Markers;
    Marker m;
    m.ID = 5;
    m.Offset = 70;
    engine->edit().Markers.insert(m);
    // The marker inserted after hoverMoved is covered by the record taken there, so Undo removes
    // it again.
    engine->trackEnded();
    ASSERT_EQ(engine->undoStack().newest().kind, UndoMarkers);
    ASSERT_TRUE(engine->Undo().done());
    EXPECT_EQ(engine->edit().Markers, before);
    // An envelope drag: the record taken when it starts restores the points.
    const FadeList fades = engine->edit().Fades;
    engine->envelopeTrackBegin();
    engine->edit().Fades[1].Level = 1;
    engine->trackEnded();
    ASSERT_TRUE(engine->Undo().done());
    EXPECT_EQ(engine->edit().Fades, fades);
}

}  // namespace
}  // namespace qbox::editor::test

namespace qbox::editor::test {
namespace {

// Builds its own temporary folder, store and real clipboard instead of using the fixture, so that
// a second engine can start over the files the first one left.
TEST(EditorWithItsClipboard, AClipboardLeftBehindIsPastedWithItsMarkersAfterARestart) {
    TempDir dir;
    TempStore store(dir / "editor");
    const auto doc = dir / "doc.wav";
    qbox::test::writeFile(doc, qbox::test::pcmWav(ramp(200), 1, 8000));
    {
        EditorClipboard clipboard(store.folder());
        EditorClipboardStore port(clipboard);
        EditorEngine engine(store, port);
        ASSERT_TRUE(engine.openFile(Pane::Edit, doc).done());
        engine.AddMarker(30);
        engine.setSelection(Pane::Edit, 20, 40);
        ASSERT_TRUE(engine.Copy(Pane::Edit, CopyCommand::EditButton).done());
    }  // the program ends without closing the window: both clipboard files stay
    // restore reloads the clipboard from the files left in the store's folder; the test fails if
    // it returns false.
    EditorClipboard clipboard(store.folder());
    ASSERT_TRUE(clipboard.restore());
    EditorClipboardStore port(clipboard);
    EditorEngine engine(store, port);
    ASSERT_TRUE(engine.openFile(Pane::Edit, doc).done());
    engine.edit().Locator = 0;
    ASSERT_TRUE(engine.Paste().done());
    const auto got = samplesOf(engine.edit().FileName);
    const auto all = ramp(200);
    // The clip of 20 to 40 lands at the front. Its marker at 30 sits at clip offset 10, and so at
    // 10 after a paste at 0.
    EXPECT_EQ(std::vector<int16_t>(got.begin(), got.begin() + 20), std::vector<int16_t>(all.begin() + 20, all.begin() + 40));
    ASSERT_EQ(engine.edit().Markers.size(), 1u);
    EXPECT_EQ(engine.edit().Markers[0].Offset, 10);
}

}  // namespace
}  // namespace qbox::editor::test
