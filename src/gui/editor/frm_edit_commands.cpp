// The editor window's edit commands, selection, zoom, markers and keyboard.

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>

#include "app/message_box.h"
#include "editor/editor_pane.h"
#include "editor/editor_playback.h"
#include "editor/frm_edit.h"

namespace qbox::gui {

using editor::OpResult;
using editor::Outcome;
using editor::Pane;

// Binds a pane to its engine document and routes every panel's mouse signals to the window's
// handlers. Most handlers drop events from a pane that is not the active one, so only one pane
// reacts at a time.
void TFrmEdit::connectPane(EditorPane* p) {
    // state.doc must point at the engine's document before anything reads the pane's state.
    // syncPanes, afterDocumentChange and updateEnabling all dereference it.
    p->state.doc = p->isReference() ? &engine_->reference() : &engine_->edit();
    // A press anywhere on the pane's frame, not only on a panel, makes it the active pane;
    // activatePane refuses this while the gauge runs.
    connect(p, &EditorPane::framePressed, this, [this, p] { activatePane(p); });
    for (WavePanel* w : p->panels()) {
        connect(w, &WavePanel::pressed, this, [this, p] { activatePane(p); });
        connect(w, &WavePanel::locatorPicked, this, [this, p](int64_t v) { onLocatorPicked(p, v); });
        connect(w, &WavePanel::hoverMoved, this, [this, p](int64_t v) { onHover(p, v); });
        connect(w, &WavePanel::selecting, this, [this, p](int64_t a, int64_t b) { onSelecting(p, a, b); });
        connect(w, &WavePanel::selectEnd, this, [this, p](int64_t a, int64_t b) { onSelectEnd(p, a, b); });
        connect(w, &WavePanel::zooming, this, [this, p](int64_t a, int64_t b) { onZooming(p, a, b); });
        // A zoom drawn on an inactive pane is ignored, because ZoomEnd always works on the active
        // pane.
        connect(w, &WavePanel::zoomEnd, this, [this, p](int64_t a, int64_t b) {
            if (p == activePane()) ZoomEnd(a, b);
        });
        connect(w, &WavePanel::popupRequested, this,
                [this, p, w](QPoint g, int64_t s, bool keyboard) { onPanelPopup(p, w, g, s, keyboard); });
        // While a panel is locked, a left press becomes a seek of the playback at that sample, but
        // only on the active pane.
        connect(w, &WavePanel::leftPressedWhileLocked, this, [this, p](int64_t s) {
            if (p == activePane()) playback_->SeekPlayback(s);
        });
        connect(w, &WavePanel::seekDragging, this, [this, p](int64_t s) { onSeekDrag(p, s); });
        connect(w, &WavePanel::seekDragEnd, this, [this, p](int64_t s) { onSeekDrag(p, s); });
        // Gestures on the edit pane: whatever a drag changes is undone with one Undo. The press
        // is where the hover line stands, so the markers are taken there too.
        connect(w, &WavePanel::trackBegan, this, [this, p, w] {
            // Undo records are taken only for gestures on the edit pane while it is active; the
            // reference pane is never edited.
            if (p != activePane() || p->isReference()) return;
            if (w == p->VolumeView) {
                // The marker record the hover took changed nothing; the envelope's is taken.
                engine_->trackEnded();
                engine_->envelopeTrackBegin();
            } else {
                // Gestures on the other panels use the marker record, opened through the same call
                // the hover makes.
                engine_->hoverMoved();
            }
        });
        connect(w, &WavePanel::trackEnded, this, [this, p] {
            // This checks down_ instead of the active pane, so a gesture that ends after the panes
            // switched still closes its record. updateEnabling then shows the new Undo state.
            if (p != down_) return;
            // Closes the record so the whole drag becomes a single Undo step.
            engine_->trackEnded();
            updateEnabling();
        });
    }
    // Moving and moved both write straight into the envelope. The undo record was already opened
    // by trackBegan on the VolumeView.
    connect(p->VolumeView, &EnvelopeView::pointMoving, this,
            [this, p](int i, int64_t at, int32_t level) { onEnvelopePoint(p, i, at, level); });
    connect(p->VolumeView, &EnvelopeView::pointMoved, this,
            [this, p](int i, int64_t at, int32_t level) { onEnvelopePoint(p, i, at, level); });
    // markerMoving passes done=false and markerMoved passes done=true; only the final call
    // refreshes the enabling.
    connect(p->LocatorPanel, &MarkerStrip::markerMoving, this,
            [this, p](int32_t id, int64_t v) { onMarkerMoved(p, id, v, false); });
    connect(p->LocatorPanel, &MarkerStrip::markerMoved, this,
            [this, p](int32_t id, int64_t v) { onMarkerMoved(p, id, v, true); });
    // which selects the A or the B marker; the final call also marks the document modified and
    // tells playback.
    connect(p->LocatorPanel, &MarkerStrip::markerABMoving, this, [this, p](int which, int64_t v) { onMarkerAB(p, which, v, false); });
    connect(p->LocatorPanel, &MarkerStrip::markerABMoved, this, [this, p](int which, int64_t v) { onMarkerAB(p, which, v, true); });
    // Scrolling the thumb moves the visible window live through showWindow, which clamps it to the
    // document.
    connect(p->ScrollPanel, &RangeScroller::track, this, [this, p](int64_t f, int64_t l) {
        if (p == activePane()) showWindow(engine_->ActivePane, f, l);
    });
    // A live resize of the window writes the view directly, without clamping. The minimum width is
    // applied only at trackEnd.
    connect(p->ScrollPanel, &RangeScroller::trackSize, this, [this, p](int64_t f, int64_t l) {
        if (p != activePane()) return;
        p->state.viewFirst = f;
        p->state.viewLast = l;
        p->repaintPanels();
    });
    connect(p->ScrollPanel, &RangeScroller::trackEnd, this, [this, p](int64_t f, int64_t l) {
        if (p != activePane()) return;
        // Never narrower than one sample per pixel of the detail view.
        const int64_t inner = p->CutterView->innerWidth();
        // Example: inner=800, rangeMax=1500, f=1000, l=1300. Then l becomes 1800, which is past
        // 1500, so f=max(1500+1000-1800,0)=700 and l=1500. The window keeps its 800-sample width
        // by moving left.
        if (l - f < inner) {
            l = std::max(l, f + inner);
            if (l > p->state.rangeMax()) {
                f = std::max<int64_t>(p->state.rangeMax() + f - l, 0);
                l = p->state.rangeMax();
            }
        }
        showWindow(engine_->ActivePane, f, l);
        p->ScrollPanel->text = sampleTime(l - f, p->state.rate());
    });
}

void TFrmEdit::activatePane(EditorPane* p) {
    const Pane want = p->isReference() ? Pane::Reference : Pane::Edit;
    // The request is refused while the gauge runs, when the pane is already active, when its
    // document is closed, or while the speed bar is disabled.
    if (gaugeRunning_ || engine_->ActivePane == want || !engine_->document(want).open || !SpeedBar->isEnabled()) return;
    engine_->ActivePane = want;
    // Switching the active pane changes colours, enabling and the status bar across the whole
    // window.
    ExchangeForm_UpDown();
}

// The panes take the engine's state: the display data of the documents, their lists.
void TFrmEdit::syncPanes() {
    // Both panes are updated, whichever one is active.
    for (EditorPane* p : {up_, down_}) {
        const editor::Document& d = *p->state.doc;
        // Summaries are keyed by the document's file name, so a pane holding a closed document
        // gets no summary.
        auto it = d.open ? summaries_.find(d.FileName.string()) : summaries_.end();
        p->state.summary = it == summaries_.end() ? nullptr : it->second;
        // A closed pane falls back to a 0..44100 view with no hover line and an empty length text.
        if (!d.open) {
            p->state.viewFirst = 0;
            p->state.viewLast = 44100;
            p->state.hover = -1;
            p->ScrollPanel->text.clear();
        }
        p->repaintPanels();
    }
    // Display data of files no document shows any more is let go.
    for (auto it = summaries_.begin(); it != summaries_.end();) {
        const bool used = (engine_->EditOpen() && it->first == engine_->edit().FileName.string()) ||
                          (engine_->ReferenceOpen() && it->first == engine_->reference().FileName.string());
        it = used ? std::next(it) : summaries_.erase(it);
    }
    updateEnabling();
    updateStatusFile();
}

// before is the file name a command saw when it started. A different name afterwards means the
// pane now holds another document. first and last are the view to restore when keepZoom is set.
void TFrmEdit::afterDocumentChange(Pane p, const std::string& before, bool keepZoom, int64_t first, int64_t last) {
    EditorPane* ep = pane(p);
    const editor::Document& d = engine_->document(p);
    if (d.open && d.FileName.string() != before) {
        // A new document shows whole, unless the command keeps the zoom it had.
        ep->state.viewFirst = 0;
        ep->state.viewLast = d.samples();
        // The new document's summary is attached first, so the pane has it before the old zoom is
        // restored.
        syncPanes();
        // Example: a button Paste with the view at 1000..5000 comes back to 1000..5000. ZoomEnd
        // still applies its minimum width.
        if (keepZoom && last > first) {
            ep->state.viewFirst = first;
            ep->state.viewLast = last;
            ZoomEnd(first, last);
        }
        ep->ScrollPanel->text = sampleTime(ep->state.viewLast - ep->state.viewFirst, ep->state.rate());
        // The length in the status bar is updated only when the changed pane is the active one.
        if (engine_->ActivePane == p) showLength(d.EndPos - d.StartPos);
    }
    // The panes are synced even when the file name did not change, for example after a failed or
    // cancelled command.
    syncPanes();
}

void TFrmEdit::updateEnabling() {
    const Pane active = engine_->ActivePane;
    const bool idle = !gaugeRunning_;
    const bool playing = playback_ && playback_->playing();
    const editor::EditMenuState em = engine_->editMenu();
    const editor::ReferenceMenuState rm = engine_->referenceMenu();
    N_Saveas->setEnabled(engine_->EditOpen());
    N_Closedownfile->setEnabled(engine_->EditOpen());
    N_Closeupfile->setEnabled(engine_->ReferenceOpen());
    // A whole window menu is disabled during the gauge, during playback, or while its pane is
    // inactive. Its items' own states still come from the engine.
    N_menEdit->setEnabled(idle && !playing && active == Pane::Edit);
    n_manreference->setEnabled(idle && !playing && active == Pane::Reference);
    // Item enabling is copied from the engine's EditMenuState and ReferenceMenuState, so the
    // engine alone decides which commands apply.
    N_Undo->setEnabled(em.Undo);
    N_ResetUndo->setEnabled(em.ResetUndo);
    N_downcopy->setEnabled(em.Copy);
    N_downBlockSave->setEnabled(em.SaveBlock);
    N_downcut->setEnabled(em.Cut);
    N_downtrim->setEnabled(em.Trim);
    N_downPaste->setEnabled(em.Paste);
    N_downSelectAll->setEnabled(em.SelectAll);
    for (QAction* a : {N_Insertblank, N_scaleup, N_scaledown, N_scalereset, N_downviewnormalrange})
        a->setEnabled(engine_->EditOpen());
    N_upBlockcopy->setEnabled(rm.Copy);
    N_upblocksave->setEnabled(rm.SaveBlock);
    N_upSelectAll->setEnabled(rm.SelectAll);
    N_upviewnormalrange->setEnabled(engine_->ReferenceOpen());

    // Pane buttons need their pane active and no playback running. Only the close buttons stay
    // usable during playback.
    const bool editOn = active == Pane::Edit && !playing;
    auto set = [](EditorPane* p, const char* name, bool on) { p->button(name)->setEnabled(on); };
    set(down_, "button_downclose", active == Pane::Edit);
    set(down_, "button_saveas", editOn);
    set(down_, "button_copy", editOn && em.Copy);
    set(down_, "button_downblocksave", editOn && em.SaveBlock);
    set(down_, "button_cut", editOn && em.Cut);
    set(down_, "button_trim", editOn && em.Trim);
    set(down_, "button_paste", editOn && engine_->pasteButtonEnabled());
    for (const char* n : {"button_oneblank", "button_scaleup", "button_scaledown", "button_reset", "button_envelope",
                          "button_normalrange"})
        set(down_, n, editOn);
    const bool refOn = active == Pane::Reference && !playing;
    set(up_, "button_upclose", active == Pane::Reference);
    set(up_, "button_viewcopy", refOn && rm.Copy);
    set(up_, "button_upblocksave", refOn && rm.SaveBlock);
    set(up_, "button_normalrangeup", refOn);
    // The play, pause and stop buttons are set by the playback object.
    playback_->updateButtons();
}

// ---- edit commands ----

void TFrmEdit::copying(bool fromButton) {
    // The command does nothing during another operation or without a selection in the edit
    // document.
    if (gaugeRunning_ || !engine_->edit().hasSelection()) return;
    // The copy runs under the gauge. report shows the error box for any result that is not Done.
    report(runWithGauge("FE_wav_msg2", [&](const editor::Progress& progress) {
        return engine_->Copy(Pane::Edit, fromButton ? editor::CopyCommand::EditButton : editor::CopyCommand::EditMenu,
                             progress);
    }));
    // Copy leaves the document unchanged, so only the enabling is refreshed; Paste may apply now.
    updateEnabling();
}

void TFrmEdit::copying_up() {
    if (gaugeRunning_ || !engine_->reference().hasSelection()) return;
    report(runWithGauge("FE_wav_msg2", [&](const editor::Progress& progress) {
        return engine_->Copy(Pane::Reference, editor::CopyCommand::Reference, progress);
    }));
    updateEnabling();
}

void TFrmEdit::pasteing(bool fromButton) {
    if (gaugeRunning_ || !engine_->EditOpen()) return;
    // The view is taken before the paste so a button paste can restore it.
    const int64_t f = down_->state.viewFirst, l = down_->state.viewLast;
    const std::string before = engine_->edit().FileName.string();
    const OpResult r = runWithGauge("FE_wav_msg3", [&](const editor::Progress& progress) { return engine_->Paste(progress); });
    report(r);
    // Only a successful paste from the button keeps the zoom. A menu paste, or one that failed,
    // shows the document whole.
    afterDocumentChange(Pane::Edit, before, fromButton && r.done(), f, l);
}

void TFrmEdit::cutting(bool fromButton) {
    if (gaugeRunning_ || !engine_->edit().hasSelection()) return;
    const int64_t f = down_->state.viewFirst, l = down_->state.viewLast;
    const std::string before = engine_->edit().FileName.string();
    const OpResult r = runWithGauge("FE_wav_msg2", [&](const editor::Progress& progress) {
        // screenWidth is passed as the shortest selection the cut accepts.
        return engine_->Cut(fromButton ? editor::CopyCommand::EditButton : editor::CopyCommand::EditMenu, screenWidth(),
                            progress);
    });
    report(r);
    afterDocumentChange(Pane::Edit, before, fromButton && r.done(), f, l);
}

void TFrmEdit::trimming() {
    if (gaugeRunning_ || !engine_->edit().hasSelection()) return;
    const std::string before = engine_->edit().FileName.string();
    report(runWithGauge("FE_wav_msg5", [&](const editor::Progress& progress) {
        return engine_->Trim(screenWidth(), progress);
    }));
    // Trim never keeps the zoom; the trimmed document is always shown whole.
    afterDocumentChange(Pane::Edit, before, false, 0, 0);
}

void TFrmEdit::button_oneblankClick() {
    if (gaugeRunning_ || !engine_->EditOpen()) return;
    const int64_t f = down_->state.viewFirst, l = down_->state.viewLast;
    const std::string before = engine_->edit().FileName.string();
    const OpResult r = runWithGauge("FE_wav_msg3", [&](const editor::Progress& progress) {
        return engine_->InsertBlank(progress);
    });
    report(r);
    // Unlike Paste and Cut, Insert Blank keeps the zoom whenever it succeeds, from the button or
    // the menu.
    afterDocumentChange(Pane::Edit, before, r.done(), f, l);
}

void TFrmEdit::N_UndoClick() {
    // Undo applies only while the edit pane is active.
    if (gaugeRunning_ || engine_->ActivePane != Pane::Edit) return;
    const std::string before = engine_->edit().FileName.string();
    // Undo gets no progress callback, but it runs under the gauge so the window stays locked while
    // it works.
    const OpResult r = runWithGauge("FE_wav_msg1", [&](const editor::Progress&) { return engine_->Undo(); });
    // A cancelled undo shows nothing. Any other result that is not Done shows this warning in
    // place of report's error box.
    if (!r.done() && r.outcome != Outcome::Cancelled)
        EditorMessageBox(text("FE_kind_wavemsg1"), text("FE_wav_msg15"), Icon::Warning, Buttons::Ok);
    afterDocumentChange(Pane::Edit, before, false, 0, 0);
}

void TFrmEdit::N_ResetUndoClick() {
    // There is no gauge check here. updateEnabling then reads the Undo and ResetUndo states again
    // from the engine.
    engine_->ResetUndo();
    updateEnabling();
}

void TFrmEdit::scaling(int how) {
    if (gaugeRunning_ || !engine_->EditOpen()) return;
    // how is read only by its sign, so 5 acts like 1.
    if (how > 0) engine_->ScaleUp();
    else if (how < 0) engine_->ScaleDown();
    else engine_->ScaleReset();
    syncPanes();  // the envelope view shows the new levels
}

void TFrmEdit::SelectAllSwitch(Pane p) {
    if (gaugeRunning_ || !engine_->document(p).open) return;
    // The engine toggles the selection; syncPanes redraws it and refreshes the enabling.
    engine_->SelectAllSwitch(p);
    syncPanes();
}

void TFrmEdit::ViewNormalRange(Pane p) {
    // The command is refused for an inactive pane, because ZoomEnd works on the active pane only.
    if (!engine_->document(p).open || engine_->ActivePane != p) return;
    ZoomEnd(0, engine_->document(p).samples());
}

// ---- markers ----

void TFrmEdit::Markerpopup_AddMarkerClick() {
    // popupSample_ is set by onPanelPopup; -1 means no popup position has been recorded.
    if (engine_->ActivePane != Pane::Edit || popupSample_ < 0) return;
    engine_->AddMarker(popupSample_);
    syncPanes();
}

void TFrmEdit::Markerpopup_DeleteClick() {
    if (engine_->ActivePane != Pane::Edit || popupMarker_ < 0) return;
    // popupMarker_ is the index markerAt returned. It is reset to -1 so a second click deletes
    // nothing.
    engine_->DeleteMarker(size_t(popupMarker_));
    popupMarker_ = -1;
    syncPanes();
}

void TFrmEdit::Markerpopup_alldeleteClick() {
    if (engine_->ActivePane != Pane::Edit) return;
    engine_->DeleteAllMarkers();
    syncPanes();
}

void TFrmEdit::onPanelPopup(EditorPane* p, WavePanel* panel, QPoint global, int64_t sample, bool keyboard) {
    if (p != activePane() || gaugeRunning_) return;
    // During playback the popup is replaced by marker drops. Keyboard requests are ignored here
    // because they point at no sample.
    if (playback_->playing()) {
        // While playing, a right click drops a marker where it points (edit pane only).
        if (p == down_ && !keyboard) {
            engine_->AddMarker(sample);
            syncPanes();
        }
        return;
    }
    if (panel == p->LocatorPanel) {
        // Markers are edited on the edit pane only.
        if (p->isReference() || p->state.locked) return;
        popupSample_ = sample;
        // markerAt gives the index of the marker under the click's x position, or a negative value
        // when there is none.
        popupMarker_ = p->LocatorPanel->markerAt(p->LocatorPanel->mapFromGlobal(global).x());
        // Add shows only off a marker and Delete only on one. Delete all also shows when the edit
        // document has any markers.
        Markerpopup_AddMarker->setVisible(popupMarker_ < 0);
        Markerpopup_Delete->setVisible(popupMarker_ >= 0);
        Markerpopup_alldelete->setVisible(popupMarker_ >= 0 || !engine_->edit().Markers.empty());
        MarkerPopup->popup(global);
        return;
    }
    if (panel == p->VolumeView) {
        // The envelope's points are edited on the edit pane only.
        if (p->isReference() || p->state.locked) return;
        const QPoint local = p->VolumeView->mapFromGlobal(global);
        popupSample_ = sample;
        // pointAt gives the envelope point under the pointer, or a negative value. levelAt turns
        // the click's height into the level a new point would get.
        popupPoint_ = p->VolumeView->pointAt(local);
        popupLevel_ = p->VolumeView->levelAt(local.y());
        const int last = int(engine_->edit().Fades.size()) - 1;
        VolumeMenuNew->setEnabled(popupPoint_ < 0);
        // The first and last points are never deleted.
        VolumeMenuDelete->setEnabled(popupPoint_ > 0 && popupPoint_ < last);
        VolumePopup->popup(global);
        return;
    }
    if (panel == p->CutterView || panel == p->FullView) {
        if (p->state.locked) return;
        // Inside the selection the selection's popup, elsewhere the pane's commands; from the
        // keyboard the selection's popup whenever there is a selection.
        const editor::Document& d = engine_->document(engine_->ActivePane);
        // Both ends of the selection count as inside it. With SelStart 100 and SelEnd 200, a click
        // at 200 opens the selection popup.
        if (d.hasSelection() && (keyboard || (sample >= d.SelStart && sample <= d.SelEnd))) {
            for (QAction* a : SelectionPopup->actions()) a->setEnabled(true);
            SelectionPopup->popup(global);
        } else {
            showEditorPopup(global);
        }
    }
}

void TFrmEdit::showEditorPopup(QPoint global) {
    QMenu* menu = engine_->ActivePane == Pane::Edit        ? N_menEdit
                  : engine_->ActivePane == Pane::Reference ? n_manreference
                                                           : nullptr;
    if (!menu) return;
    // The same commands as the window menu, so their enabling and shortcuts are one; the edit
    // menu's enabling looks at the clipboard first, as when the menu opens.
    if (menu == N_menEdit) clipboard_->refresh();
    updateEnabling();
    EditorPopup->clear();  // the actions belong to the window menus and stay
    EditorPopup->addActions(menu->actions());
    EditorPopup->popup(global);
}

void TFrmEdit::switchPane() {
    // The other pane is chosen from the engine's active pane. A closed document there leaves the
    // key without effect.
    EditorPane* other = engine_->ActivePane == Pane::Edit ? up_ : down_;
    if (!other->state.open()) return;
    activatePane(other);
    // activatePane may refuse, for example while the gauge runs or the speed bar is off, so focus
    // moves only if the switch took place.
    if (activePane() == other) other->CutterView->setFocus(Qt::OtherFocusReason);
}

// ---- envelope ----

void TFrmEdit::changeEnvelope(const std::function<bool(editor::FadeList&)>& change) {
    // Envelope edits exist only on the open edit document while the edit pane is active.
    if (engine_->ActivePane != Pane::Edit || !engine_->EditOpen()) return;
    engine_->trackEnded();
    engine_->envelopeTrackBegin();
    // The document is marked modified only when change reports that it altered the list. The
    // surrounding record still closes, so the command ends as one Undo step.
    if (change(engine_->edit().Fades)) engine_->Modified = true;
    engine_->trackEnded();
    syncPanes();
}

void TFrmEdit::VolumeMenuNewClick() {
    // A new point needs a popup off any existing point and with a known sample.
    if (popupPoint_ >= 0 || popupSample_ < 0) return;
    const editor::EnvelopePoint point{popupSample_, popupLevel_};
    changeEnvelope([&](editor::FadeList& f) {
        // lower_bound keeps the fades ordered by position. Example: points at 0, 500 and 1000 with
        // a new point at 700 put it before 1000, at index 2.
        auto at = std::lower_bound(f.begin(), f.end(), point.Position,
                                   [](const editor::EnvelopePoint& x, int64_t pos) { return x.Position < pos; });
        if (at != f.end() && at->Position == point.Position) return false;  // one point a position
        f.insert(at, point);
        return true;
    });
}

void TFrmEdit::VolumeMenuDeleteClick() {
    const int i = popupPoint_;
    changeEnvelope([&](editor::FadeList& f) {
        // The index is checked against the list as it stands now. The first and last points are
        // never removed.
        if (i <= 0 || i + 1 >= int(f.size())) return false;
        f.erase(f.begin() + i);
        return true;
    });
    popupPoint_ = -1;
}

void TFrmEdit::onEnvelopePoint(EditorPane* p, int index, int64_t position, int32_t level) {
    // Points are dragged only on the active edit pane and not during playback. The change writes
    // straight into the document, inside the record that trackBegan opened.
    if (p != down_ || p != activePane() || playback_->playing()) return;
    editor::FadeList& f = engine_->edit().Fades;
    if (index < 0 || index >= int(f.size())) return;
    editor::EnvelopePoint& pt = f[size_t(index)];
    // The first and last points keep their places; the others stay between their neighbours.
    if (index > 0 && index + 1 < int(f.size()))
        pt.Position = std::clamp<int64_t>(position, f[size_t(index) - 1].Position + 1,
                                          std::max(f[size_t(index) - 1].Position + 1, f[size_t(index) + 1].Position - 1));
    pt.Level = std::clamp<int32_t>(level, 0, editor::MaxLevel);
    engine_->Modified = true;
    showTime(pt.Position);
    // The level is shown relative to UnityLevel: unity is 0.0 dB and half of it about -6.0 dB.
    // Level 0 has no logarithm, so it is shown as -Inf.
    StatusVolume->setText(pt.Level == 0 ? QStringLiteral("-Inf dB")
                                        : QStringLiteral("%1 dB").arg(20 * std::log10(double(pt.Level) / editor::UnityLevel), 0, 'f', 1));
    p->repaintPanels();
}

// ---- locator, selection, zoom ----

void TFrmEdit::onLocatorPicked(EditorPane* p, int64_t v) {
    if (p != activePane()) return;
    // A click only places the locator; the view does not scroll to it.
    setLocator(v, false);
}

void TFrmEdit::setLocator(int64_t value, bool follow) {
    EditorPane* p = activePane();
    if (!p || !p->state.open()) return;
    editor::Document& d = engine_->document(engine_->ActivePane);
    // The locator may equal samples(), which is the position just after the last sample.
    d.Locator = std::clamp<int64_t>(value, 0, d.samples());
    if (follow) FollowLocator(d.Locator, false);
    showTime(d.Locator);
    p->repaintPanels();
}

void TFrmEdit::onHover(EditorPane* p, int64_t v) {
    if (p != activePane()) return;
    // On the edit pane every hover move goes to the engine, which ties the marker record to where
    // the hover line stands.
    if (!p->isReference()) engine_->hoverMoved();
    p->state.hover = v;
    // -1 means the pointer has left the panel; the line is removed and the time display keeps its
    // last value.
    if (v >= 0) showTime(v);
    for (WavePanel* w : p->panels()) w->update();
}

void TFrmEdit::onSelecting(EditorPane* p, int64_t a, int64_t b) {
    if (p != activePane()) return;
    showTime(b);
    showLength(b - a);
    // Only the two panels that draw the selection are repainted during the drag.
    if (!p->isReference()) engine_->selectionDragging();
    engine_->setSelection(engine_->ActivePane, a, b);
    p->CutterView->update();
    p->FullView->update();
}

void TFrmEdit::onSelectEnd(EditorPane* p, int64_t a, int64_t b) {
    if (p != activePane()) return;
    engine_->setSelection(engine_->ActivePane, a, b);
    if (!p->isReference()) engine_->selectionDragEnded();
    const editor::Document& d = engine_->document(engine_->ActivePane);
    // The length shown is read back from the document's StartPos..EndPos after the engine took the
    // selection, not from a and b.
    showLength(d.EndPos - d.StartPos);
    syncPanes();
}

void TFrmEdit::onZooming(EditorPane* p, int64_t a, int64_t b) {
    if (p != activePane()) return;
    // Only feedback while the zoom is drawn; the view changes in ZoomEnd.
    showTime(b);
    showLength(b - a);
}

void TFrmEdit::ZoomEnd(int64_t min, int64_t max) {
    EditorPane* p = activePane();
    if (!p || !p->state.open()) return;
    const int64_t range = p->state.rangeMax();
    // One sample per pixel of the detail view is the narrowest window.
    const int64_t w = std::min<int64_t>(p->CutterView->innerWidth(), range);
    // Example (inner 800, range 10000): min=500, max=300 gives max=-300. That is below 0, so
    // min=800 and max=0, and after the swap the window is 0..800.
    if (max < min) {  // drawn to the left
        max = std::min(max, min - w);
        if (max < 0) {
            min -= max;
            max = 0;
        }
        std::swap(min, max);
    } else {
        max = std::max(max, min + w);
        // Example: min=9500, max=9700 first becomes max=10300. That is past 10000, so min=9200 and
        // max=10000.
        if (max > range) {
            min -= max - range;
            max = range;
        }
    }
    min = std::max<int64_t>(0, min);
    showWindow(engine_->ActivePane, min, max);
    const editor::Document& d = engine_->document(engine_->ActivePane);
    showLength(d.EndPos - d.StartPos);
}

void TFrmEdit::showWindow(Pane pn, int64_t first, int64_t last) {
    EditorPane* p = pane(pn);
    if (!p) return;
    // first stays within 0..rangeMax, and last is at least first+1, so the window is never empty
    // even when first equals rangeMax.
    first = std::clamp<int64_t>(first, 0, p->state.rangeMax());
    last = std::clamp<int64_t>(last, first + 1, std::max<int64_t>(first + 1, p->state.rangeMax()));
    p->state.viewFirst = first;
    p->state.viewLast = last;
    p->ScrollPanel->text = sampleTime(last - first, p->state.rate());
    p->repaintPanels();
}

void TFrmEdit::FollowLocator(int64_t position, bool playbackMode) {
    EditorPane* p = activePane();
    if (!p || !p->state.open()) return;
    // x is the position's pixel in the detail view. It can be negative or past the width when the
    // position is outside the window.
    const double x = p->CutterView->xOf(position);
    const int width = p->CutterView->width();
    const int64_t w = p->state.viewLast - p->state.viewFirst, h = w / 2, range = p->state.rangeMax();
    auto clamp = [&](int64_t v) { return std::clamp<int64_t>(v, 0, range); };
    if (playbackMode) {
        // Playback scrolls only once the position is within 5 px of the right edge. A position
        // left of the view starts the window at the position.
        if (x > width - 5) {
            const bool detailed = w <= width;
            // A window of at most one sample per pixel and at most 200 ms (w*1000 <= rate*200)
            // puts the position at its centre. Otherwise the window turns 4/5 of a page. Example:
            // rate 44100, w=10000, width 1000 gives end=position+8000.
            const int64_t end = clamp(detailed && w * 1000 <= int64_t(p->state.rate()) * 200 ? position + h
                                                                                             : position + (w * 4) / 5);
            // end-w may fall below 0; showWindow clamps first to 0.
            showWindow(engine_->ActivePane, end - w, end);
        } else if (x < 0) {
            const int64_t start = clamp(position);
            showWindow(engine_->ActivePane, start, start + w);
        }
        return;
    }
    // User mode moves the window only when there is room in that direction, and it centres the
    // window on the position.
    if (x > width - 5 && p->state.viewLast < range) {
        const int64_t end = clamp(position + h);
        showWindow(engine_->ActivePane, end - w, end);
    } else if (x <= 4 && p->state.viewFirst > 0) {
        const int64_t start = clamp(position - h);
        showWindow(engine_->ActivePane, start, start + w);
    }
}

void TFrmEdit::onMarkerAB(EditorPane* p, int which, int64_t v, bool done) {
    if (p != activePane()) return;
    editor::Document& d = engine_->document(engine_->ActivePane);
    // A marker can reach 0..samples(). The view follows it while it is dragged.
    v = std::clamp<int64_t>(v, 0, d.samples());
    FollowLocator(v, false);
    // which 1 moves StartPos, and any other value moves EndPos. Each stops at the other, so with
    // EndPos at 1000, dragging A to 1500 leaves StartPos at 1000.
    if (which == 1) d.StartPos = std::min(v, d.EndPos);
    else d.EndPos = std::max(v, d.StartPos);
    showLength(d.EndPos - d.StartPos);
    p->repaintPanels();
    if (!done) return;
    // Only moves on the edit pane mark the document modified. Playback is told once, when the drag
    // ends.
    if (p == down_) engine_->Modified = true;
    playback_->markersMoved();
}

void TFrmEdit::onMarkerMoved(EditorPane* p, int32_t id, int64_t v, bool done) {
    // Markers move only on the active edit pane and not during playback.
    if (p != down_ || p != activePane() || playback_->playing()) return;
    editor::Document& d = engine_->edit();
    const auto i = d.Markers.indexOfId(id);
    // An id the list no longer holds ends the drag step without effect.
    if (!i) return;
    editor::Marker m = d.Markers[*i];
    v = std::clamp<int64_t>(v, 0, d.samples());
    FollowLocator(v, false);
    if (m.Offset != v) {
        // The marker is taken out and put back through insert with its new offset, rather than
        // being changed in place.
        d.Markers.erase(*i);
        m.Offset = v;
        d.Markers.insert(m);
        engine_->Modified = true;
    }
    showTime(v);
    p->repaintPanels();
    if (done) updateEnabling();
}

void TFrmEdit::onSeekDrag(EditorPane* p, int64_t v) {
    // A drag of the locator while playing pauses the output; the view and the locator follow the
    // pointer and playback stays paused where the button is let go (Play goes on from there).
    if (p != activePane()) return;
    if (playback_->playing()) playback_->button_pauseClick();
    // A stopped playback takes no seek; the drag then does nothing.
    if (playback_->state() != EditorPlayback::Paused) return;
    // CurrentLocator is clamped to rangeMax, while setLocator clamps the document's locator to
    // samples().
    playback_->CurrentLocator = std::clamp<int64_t>(v, 0, p->state.rangeMax());
    setLocator(v, true);
}

// ---- keyboard ----

bool TFrmEdit::eventFilter(QObject* watched, QEvent* e) {
    // The path in the status bar is shortened again whenever its panel changes width.
    if (e->type() == QEvent::Resize && watched == StatusFile) {
        updateStatusFile();
        return false;
    }
    // Only key presses reach handleKey, and only those to widgets of this window while it is
    // shown.
    if (e->type() != QEvent::KeyPress || !isVisible()) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != this) return false;
    // handleKey's result decides whether the key is consumed or goes on to its widget.
    return handleKey(static_cast<QKeyEvent*>(e));
}

bool TFrmEdit::handleKey(QKeyEvent* e) {
    QWidget* focus = QApplication::focusWidget();
    if (gaugeRunning_) {
        // Keys are ignored while the gauge is up, but Escape (or the focused Cancel button)
        // cancels the operation.
        if (e->key() == Qt::Key_Escape) {
            // The flag asks the running operation to stop; the gauge stays up until the operation
            // returns.
            CancelRequested = true;
            return true;
        }
        // Every key is swallowed except keys to the focused Cancel button, so Space or Enter can
        // still press it.
        return focus != static_cast<QWidget*>(button_Cancel);
    }
    // Keys with Ctrl or Alt are left for the menu shortcuts.
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;  // menu shortcuts
    // A focused button, box or slider takes its own keys (Space presses it, arrows move it), and
    // so does the menu bar walked with the keyboard.
    if (qobject_cast<QAbstractButton*>(focus) || qobject_cast<QAbstractSlider*>(focus) ||
        qobject_cast<QMenuBar*>(focus))
        return false;
    if (e->key() == Qt::Key_F6) {
        switchPane();
        return true;
    }
    if (e->key() == Qt::Key_F10 && (e->modifiers() & Qt::ShiftModifier)) {
        // The popup key's twin: the focused panel's popup at the locator.
        if (auto* w = qobject_cast<WavePanel*>(focus)) {
            // The focused panel receives a keyboard context menu event at its top-left corner.
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), w->mapToGlobal(QPoint()));
            QApplication::sendEvent(w, &menu);
        }
        return true;
    }
    EditorPane* p = activePane();
    const bool playing = playback_->playing();
    switch (e->key()) {
    case Qt::Key_Space:
        // Space toggles between playing and stopped. Pause is a separate button.
        if (playing) playback_->Button_StopClick();
        else playback_->Button_PlayClick();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter drops a marker at the edit document's locator, also during playback. It is ignored
        // while the reference pane is active.
        if (engine_->ActivePane == Pane::Edit) {
            engine_->AddMarker(engine_->edit().Locator);
            syncPanes();
        }
        return true;
    default:
        break;
    }
    if (!p || !p->state.open()) return false;
    const editor::Document& d = engine_->document(engine_->ActivePane);
    // The step comes from the locator panel; PageUp and PageDown move ten steps. PageUp moves
    // forward, so with a step of 100, 5000 becomes 6000.
    const int64_t step = p->LocatorPanel->step();
    int64_t to;
    switch (e->key()) {
    case Qt::Key_Backspace:
        if (playing) {
            // During playback Backspace seeks back to where playing started. Otherwise it moves
            // the locator to StartPos.
            playback_->SeekPlayback(playback_->PlayStart);
            return true;
        }
        to = d.StartPos;
        break;
    case Qt::Key_PageUp: to = d.Locator + 10 * step; break;
    case Qt::Key_PageDown: to = d.Locator - 10 * step; break;
    case Qt::Key_End: to = d.samples(); break;
    case Qt::Key_Home: to = 0; break;
    case Qt::Key_Left: to = d.Locator - step; break;
    case Qt::Key_Right: to = d.Locator + step; break;
    default: return false;
    }
    // During playback the navigation keys are consumed but leave the locator unchanged.
    if (playing) return true;
    // setLocator clamps the target, so Left at 0 stays at 0 and End lands on samples().
    setLocator(to, true);
    return true;
}

}  // namespace qbox::gui
