// The wave editor window driven by object name on the offscreen platform: the hand-over from the
// main window, opening WAV and voice files with the refusals, selecting and zooming with the
// mouse, the edit commands by button and shortcut, markers, Save As with the save question, the
// clipboard across a closed window, and playback on a device-free output.

#include <chrono>
#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/file_dialogs.h"
#include "app/message_box.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "audio/recording_engine.h"
#include "editor/editor_pane.h"
#include "editor/editor_playback.h"
#include "editor/frm_edit.h"
#include "gui_fixture.h"
#include "main/form_main.h"
#include "pcside/pc_panes.h"
#include "voice/frm_progress.h"
#include "support/fake_audio.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::gui;
using namespace qbox::gui::test;
using editor::Pane;

namespace {

// A tone that changes with the position, so cut and paste are visible in the samples.
std::vector<int16_t> tone(size_t n) {
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = int16_t(((i * 7) % 2000) * 10 - 10000);
    return s;
}

void drag(QWidget* w, int x1, int x2, Qt::KeyboardModifiers mods = {}) {
    const int y = w->height() / 2;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(x1, y), w->mapToGlobal(QPointF(x1, y)), Qt::LeftButton,
                      Qt::LeftButton, mods);
    QApplication::sendEvent(w, &press);
    for (int i = 1; i <= 4; ++i) {
        const double x = x1 + (x2 - x1) * i / 4.0;
        QMouseEvent move(QEvent::MouseMove, QPointF(x, y), w->mapToGlobal(QPointF(x, y)), Qt::NoButton, Qt::LeftButton,
                         mods);
        QApplication::sendEvent(w, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(x2, y), w->mapToGlobal(QPointF(x2, y)), Qt::LeftButton,
                        Qt::NoButton, mods);
    QApplication::sendEvent(w, &release);
}

// A left-button drag between two points of a widget.
void drag2(QWidget* w, QPoint from, QPoint to) {
    QMouseEvent press(QEvent::MouseButtonPress, from, w->mapToGlobal(QPointF(from)), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(w, &press);
    for (int i = 1; i <= 4; ++i) {
        const QPointF at = QPointF(from) + QPointF(to - from) * (i / 4.0);
        QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(w, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, to, w->mapToGlobal(QPointF(to)), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &release);
}

bool FixtureWait(const std::function<bool()>& c) { return GuiFixture::waitFor(c); }

void key(QWidget* w, int k, Qt::KeyboardModifiers mods = {}) { QTest::keyClick(w, Qt::Key(k), mods); }

// The pointer passing over a panel with no button down (the hover line follows it).
void hover(QWidget* w, int x) {
    const QPointF at(x, w->height() / 2);
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(w, &move);
}

}  // namespace

class EditorTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void handOverPrefillsTheOpenDialogAndClosingShowsTheMainWindow();
    void opensWavAndVoiceFilesAndRefusesWithTheTexts();
    void dragSelectsAndZoomKeepsTheMinimumWidth();
    void editCommandsByButtonAndShortcutAndUndo();
    void markersFromThePopupAndTheEnterKey();
    void saveQuestionAndSaveAs();
    void aSaveAsThatSavedNothingNeverLetsEditsGo();
    void aSecondStartOrTheMainWindowsCloseNeverDropsEdits();
    void cancelAndClosingDuringALongOperationLeaveTheDocumentAsItWas();
    void clipboardSurvivesClosingTheWindow();
    void editsKeptFromAKilledProgramAreOfferedAtTheFirstOpen();
    void playbackMovesTheLocatorAndReturnsToItsStart();
    void markerDragsAreUndoneInOneStepAndClicksMakeNoStep();
    void draggingTheLocatorWhilePlayingLeavesPlaybackPausedThere();
    void markerNamesStayClearOfTheFlags();
    void viewPopupsAndTheKeyboardReachEveryCommand();
    void envelopePointsAreAddedMovedAndDeletedWithOneUndoEach();

private:
    QString wav(const QString& name, const std::vector<int16_t>& samples, uint32_t rate = 16000, uint16_t channels = 1);
    // Opens a file into a pane through the File command, the open dialog answered.
    void open(Pane p, const QString& path);
    QString lastMessage() const {
        const auto& log = MessageBoxHook::log();
        return log.empty() ? QString() : log.back().text;
    }
    template <typename T = QWidget>
    T* ctl(const char* name) {
        auto* w = qobject_cast<T*>(findObject(ed, name));
        if (!w) qFatal("no control %s", name);
        return w;
    }

    std::unique_ptr<GuiFixture> fx;
    TFrmEdit* ed = nullptr;
    qbox::test::FakeOutput output;
};

void EditorTest::init() {
    TFrmEdit::useOutputForTests(&output, true);
    fx = std::make_unique<GuiFixture>();
    fx->start();
    ed = fx->app().editor.get();
    ed->openFromMainWindow(fx->scratch(), QString());  // the dialog is cancelled: an empty editor
    ed->resize(1000, 640);
    QCoreApplication::processEvents();
}

void EditorTest::cleanup() {
    ed->close();
    fx.reset();
    TFrmEdit::useOutputForTests(nullptr, false);
}

QString EditorTest::wav(const QString& name, const std::vector<int16_t>& samples, uint32_t rate, uint16_t channels) {
    const QString path = fx->scratch() + QLatin1Char('/') + name;
    qbox::test::writeFile(path.toStdString(), qbox::test::pcmWav(samples, channels, rate));
    return path;
}

void EditorTest::open(Pane p, const QString& path) {
    FileDialogHook::setNextFileName(path);
    if (p == Pane::Edit) ed->Button_OpenDownFileClick();
    else ed->Button_OpenUpFileClick();
}

void EditorTest::handOverPrefillsTheOpenDialogAndClosingShowsTheMainWindow() {
    ed->close();
    QVERIFY(fx->main().isVisible());
    const QString folder = fx->voiceFolder();
    fx->voiceFile(QStringLiteral("memo.zka"), 240);
    QFile(folder + QStringLiteral("notes.txt")).open(QIODevice::WriteOnly);
    fx->main().pcPanes().setFolder(folder);
    const struct {
        const char* selected;
        const char* proposedName;
    } cases[] = {{"memo.zka", "memo.zka"}, {"notes.txt", ""}};
    for (const auto& c : cases) {
        QCOMPARE(fx->main().pcPanes().select({QString::fromLatin1(c.selected)}), 1);
        fx->control<QToolButton>("m_BtnWaveEdit")->click();
        QVERIFY(ed->isVisible());
        QVERIFY(!fx->main().isVisible());
        QCOMPARE(QDir::cleanPath(ed->lastOpenProposal()), QDir::cleanPath(folder + QString::fromLatin1(c.proposedName)));
        ed->close();
        QVERIFY(fx->main().isVisible());
    }
}

void EditorTest::opensWavAndVoiceFilesAndRefusesWithTheTexts() {
    const QString doc = wav(QStringLiteral("doc.wav"), tone(48000));
    open(Pane::Edit, doc);
    QVERIFY(ed->engine().EditOpen());
    QCOMPARE(ed->engine().ActivePane, Pane::Edit);
    QCOMPARE(ctl<QLabel>("StatusRate")->text(), QStringLiteral("16.000 Hz"));
    QCOMPARE(ctl<QLabel>("StatusBits")->text(), QStringLiteral("16 Bit"));
    QCOMPARE(ctl<QLabel>("Panel_filename")->text(), QStringLiteral("doc.wav"));
    // In a narrow window the path is shortened to what its panel shows.
    ed->resize(620, 640);
    QVERIFY(FixtureWait([this] {
        auto* f = ctl<QLabel>("StatusFile");
        return f->text().contains(QChar(0x2026)) &&
               f->fontMetrics().horizontalAdvance(f->text()) <= f->contentsRect().width();
    }));
    ed->resize(1000, 640);
    QVERIFY(ctl("CutterPanel")->palette().color(QPalette::Window) == QColor(255, 255, 0));
    QVERIFY(ed->N_menEdit->isEnabled());

    // Refusals, each with its text and without touching the open documents.
    const QString stereo = wav(QStringLiteral("stereo.wav"), tone(2000), 44100, 2);
    const QString rate22 = wav(QStringLiteral("r22.wav"), tone(2000), 22050);
    const QString empty = wav(QStringLiteral("empty.wav"), {});
    const struct {
        Pane pane;
        QString file;
        QString message;
    } refusals[] = {
        {Pane::Edit, doc, fx->text("FE_wav_msg9")},
        {Pane::Reference, doc, fx->text("FE_wav_msg9")},
        {Pane::Edit, stereo, QStringLiteral("[STEREO/44K/16Bit]") + fx->text("FE_wav_msg0")},
        {Pane::Edit, rate22, QStringLiteral("[22K/16Bit]") + fx->text("FE_wav_msg0")},
        {Pane::Reference, empty, fx->text("FE_wav_msg11")},
    };
    for (const auto& r : refusals) {
        MessageBoxHook::clearLog();
        open(r.pane, r.file);
        QCOMPARE(lastMessage(), r.message);
        QCOMPARE(MessageBoxHook::log().back().caption, fx->text("FE_kind_wavemsg0"));
    }
    QVERIFY(!ed->engine().ReferenceOpen());
    QCOMPARE(ed->engine().EditFileName, std::filesystem::path(doc.toStdString()));

    // A voice file is converted first, to the WAV name chosen in the save dialog; the same file
    // open in the edit pane may not be the conversion's target.
    QFile::remove(fx->voiceFolder() + QStringLiteral("rec.zka"));
    const QString zka = fx->scratch() + QStringLiteral("/rec.zka");
    {
        qbox::test::FakeInput input;
        RecordingEngine rec(input);
        std::string why;
        QVERIFY(rec.start((zka + QStringLiteral(".tmp")).toStdString(), Quality::SP, "CP1252", &why));
        input.capture(tone(160 * 100));
        rec.finish();
        saveRecording((zka + QStringLiteral(".tmp")).toStdString(), zka.toStdString(), "CP1252");
    }
    MessageBoxHook::clearLog();
    FileDialogHook::queueFileNames({zka, doc});
    ed->Button_OpenUpFileClick();
    QCOMPARE(lastMessage(), fx->text("FE_wav_msg9"));
    const QString converted = fx->scratch() + QStringLiteral("/rec.WAV");
    FileDialogHook::queueFileNames({zka, converted});
    ed->Button_OpenUpFileClick();
    QVERIFY(ed->engine().ReferenceOpen());
    QVERIFY(!fx->app().progress->isVisible());  // the conversion's progress window is gone again
    QVERIFY(ed->isEnabled());
    QCOMPARE(ed->engine().ActivePane, Pane::Reference);
    QCOMPARE(ed->engine().reference().samples(), 160 * 100);
    QCOMPARE(ctl<QLabel>("StatusRate")->text(), QStringLiteral("8.000 Hz"));
    // Only the active pane's window menu works.
    QVERIFY(ed->n_manreference->isEnabled());
    QVERIFY(!ed->N_menEdit->isEnabled());
}

void EditorTest::dragSelectsAndZoomKeepsTheMinimumWidth() {
    open(Pane::Edit, wav(QStringLiteral("doc.wav"), tone(160000)));
    auto* view = ctl<WaveView>("CutterView");
    QVERIFY(view->width() > 400);
    drag(view, 100, 300);
    const editor::Document& d = ed->engine().edit();
    QCOMPARE(d.SelStart, view->sampleAt(100));
    QCOMPARE(d.SelEnd, view->sampleAt(300));
    QVERIFY(ctl<QToolButton>("button_copy")->isEnabled());
    QVERIFY(ctl<QToolButton>("button_cut")->isEnabled());

    // Select All Switch: everything, then nothing; the whole file cannot be cut.
    key(view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(d.SelStart, 0);
    QCOMPARE(d.SelEnd, 160000);
    QVERIFY(ctl<QToolButton>("button_copy")->isEnabled());
    QVERIFY(!ctl<QToolButton>("button_cut")->isEnabled());
    key(view, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(!d.hasSelection());

    // Zoom by dragging on the ruler: a narrow drag gives one sample per pixel, not less; one
    // drawn to the left near the start is pushed right to start at 0.
    auto* ruler = ctl<TimeRuler>("CutterViewTimePanel");
    drag(ruler, 200, 205);
    const PaneState& s = ed->pane(Pane::Edit)->state;
    QCOMPARE(s.viewLast - s.viewFirst, int64_t(view->innerWidth()));
    ctl<QToolButton>("button_normalrange")->click();
    drag(ruler, 6, 1);
    QCOMPARE(s.viewFirst, 0);
    QCOMPARE(s.viewLast, int64_t(view->innerWidth()));
    // A wider zoom with Ctrl on the view, then the whole file again.
    ctl<QToolButton>("button_normalrange")->click();
    const int64_t from = view->sampleAt(100), to = view->sampleAt(500);
    drag(view, 100, 500, Qt::ControlModifier);
    QCOMPARE(s.viewFirst, from);
    QCOMPARE(s.viewLast, to);
    ctl<QToolButton>("button_normalrange")->click();
    QCOMPARE(s.viewFirst, 0);
    QCOMPARE(s.viewLast, 160000);
}

void EditorTest::editCommandsByButtonAndShortcutAndUndo() {
    const auto samples = tone(48000);
    open(Pane::Edit, wav(QStringLiteral("doc.wav"), samples));
    auto& e = ed->engine();
    auto* view = ctl("CutterView");
    e.setSelection(Pane::Edit, 8000, 16000);
    ed->ExchangeForm_UpDown();
    ctl<QToolButton>("button_cut")->click();
    QCOMPARE(e.edit().samples(), 40000);
    QVERIFY(e.Modified);
    QVERIFY(ctl<QToolButton>("button_paste")->isEnabled());

    // Paste by shortcut at the locator puts the cut back where it was.
    e.edit().Locator = 8000;
    key(view, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(e.edit().samples(), 48000);
    QCOMPARE(qbox::test::readPcmWav(e.edit().FileName).samples, samples);
    QCOMPARE(e.edit().SelStart, 8000);
    QCOMPARE(e.edit().SelEnd, 16000);

    // Trim by shortcut, Insert Blank by button, then Undo by shortcut back to each state.
    key(view, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(e.edit().samples(), 8000);
    e.edit().Locator = 0;
    ctl<QToolButton>("button_oneblank")->click();
    QCOMPARE(e.edit().samples(), 8000 + 16000);
    key(view, Qt::Key_Backspace, Qt::AltModifier);
    QCOMPARE(e.edit().samples(), 8000);
    key(view, Qt::Key_Backspace, Qt::AltModifier);
    key(view, Qt::Key_Backspace, Qt::AltModifier);
    QCOMPARE(e.edit().samples(), 40000);
    // Reset Undo empties the history; Undo is then unavailable.
    ed->N_ResetUndo->trigger();
    QVERIFY(!ed->N_Undo->isEnabled());

    // Save Block of a selection one sample shorter than the screen width writes nothing.
    const QString block = fx->scratch() + QStringLiteral("/block.wav");
    e.setSelection(Pane::Edit, 1000, 1000 + ed->screenWidth() - 1);
    ed->ExchangeForm_UpDown();
    MessageBoxHook::clearLog();
    FileDialogHook::setNextFileName(block);
    ctl<QToolButton>("button_downblocksave")->click();
    QCOMPARE(lastMessage(), fx->text("FE_wav_msg17"));
    QVERIFY(!QFile::exists(block));
    e.setSelection(Pane::Edit, 1000, 1000 + ed->screenWidth());
    ctl<QToolButton>("button_downblocksave")->click();
    QCOMPARE(qbox::test::readPcmWav(block.toStdString()).samples.size(), size_t(ed->screenWidth()));

    // A cut that would leave less than a screen's width is refused with its text.
    MessageBoxHook::clearLog();
    e.setSelection(Pane::Edit, 100, 40000 - 100);
    ed->ExchangeForm_UpDown();
    ctl<QToolButton>("button_cut")->click();
    QCOMPARE(lastMessage(), fx->text("FE_wav_msg17"));
    QCOMPARE(e.edit().samples(), 40000);
}

void EditorTest::markersFromThePopupAndTheEnterKey() {
    open(Pane::Edit, wav(QStringLiteral("doc.wav"), tone(48000)));
    auto& e = ed->engine();
    auto* strip = ctl<MarkerStrip>("LocatorPanel");
    auto popupAt = [&](int x) {
        QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(x, 5), strip->mapToGlobal(QPoint(x, 5)));
        QApplication::sendEvent(strip, &ev);
        QVERIFY(ed->MarkerPopup->isVisible());
    };
    popupAt(300);
    QVERIFY(ed->Markerpopup_AddMarker->isVisible());
    QVERIFY(!ed->Markerpopup_Delete->isVisible());
    ed->Markerpopup_AddMarker->trigger();
    ed->MarkerPopup->hide();
    QCOMPARE(e.edit().Markers.size(), size_t(1));
    QCOMPARE(e.edit().Markers[0].Offset, strip->sampleAt(300));
    QCOMPARE(e.edit().Markers[0].Name, std::string("Marker"));
    QVERIFY(e.Modified);

    // A few pixels beside it still hits it: the popup offers Delete.
    popupAt(302);
    QVERIFY(ed->Markerpopup_Delete->isVisible());
    QVERIFY(!ed->Markerpopup_AddMarker->isVisible());
    ed->Markerpopup_Delete->trigger();
    ed->MarkerPopup->hide();
    QVERIFY(e.edit().Markers.empty());

    // Enter adds one at the locator; a second Enter at the same place adds none.
    e.edit().Locator = 12345;
    key(ctl("CutterView"), Qt::Key_Return);
    key(ctl("CutterView"), Qt::Key_Return);
    QCOMPARE(e.edit().Markers.size(), size_t(1));
    QCOMPARE(e.edit().Markers[0].Offset, 12345);
    // Undo takes it away again.
    key(ctl("CutterView"), Qt::Key_Backspace, Qt::AltModifier);
    QVERIFY(e.edit().Markers.empty());
    // The locator keys: Home, End, Left, Right by one pixel step.
    key(ctl("CutterView"), Qt::Key_End);
    QCOMPARE(e.edit().Locator, 48000);
    key(ctl("CutterView"), Qt::Key_Home);
    key(ctl("CutterView"), Qt::Key_Right);
    QCOMPARE(e.edit().Locator, strip->step());
}

void EditorTest::saveQuestionAndSaveAs() {
    open(Pane::Edit, wav(QStringLiteral("doc.wav"), tone(48000)));
    auto& e = ed->engine();
    e.setSelection(Pane::Edit, 0, 8000);
    ed->ExchangeForm_UpDown();
    ctl<QToolButton>("button_cut")->click();
    QVERIFY(e.Modified);

    // No: the close is abandoned. Cancel (the third button): Save As first, then close.
    MessageBoxHook::clearLog();
    MessageBoxHook::queueAnswers({IdNo});
    ctl<QToolButton>("button_downclose")->click();
    QVERIFY(e.EditOpen());
    QCOMPARE(lastMessage(), fx->text("FE_wav_msg7"));
    QCOMPARE(MessageBoxHook::log().back().buttons, Buttons::YesNoCancel);
    const QString saved = fx->scratch() + QStringLiteral("/saved.wav");
    MessageBoxHook::queueAnswers({IdCancel});
    FileDialogHook::setNextFileName(saved);
    ctl<QToolButton>("button_downclose")->click();
    QVERIFY(!e.EditOpen());
    QCOMPARE(qbox::test::readPcmWav(saved.toStdString()).samples.size(), size_t(40000));
    QCOMPARE(e.ActivePane, Pane::None);
    QVERIFY(!ed->N_menEdit->isEnabled());
    QVERIFY(!ed->n_manreference->isEnabled());

    // The window's close asks as well: No keeps it open, Yes closes without saving.
    open(Pane::Edit, saved);
    e.setSelection(Pane::Edit, 0, 8000);
    ed->ExchangeForm_UpDown();
    ctl<QToolButton>("button_cut")->click();
    MessageBoxHook::queueAnswers({IdNo});
    ed->close();
    QVERIFY(ed->isVisible());
    MessageBoxHook::queueAnswers({IdYes});
    ed->close();
    QVERIFY(!ed->isVisible());
    QVERIFY(fx->main().isVisible());
    QCOMPARE(qbox::test::readPcmWav(saved.toStdString()).samples.size(), size_t(40000));
}

// The third answer of the save question runs Save As; when that wrote nothing (the dialog
// cancelled, or the folder cannot take the file) the command that asked must not go on as if
// the edits were safe: the document stays open, modified, and is asked about again.
void EditorTest::aSaveAsThatSavedNothingNeverLetsEditsGo() {
    const QString doc = wav(QStringLiteral("doc.wav"), tone(48000));
    const QString other = wav(QStringLiteral("other.wav"), tone(16000));
    const QString unwritable = fx->scratch() + QStringLiteral("/no such folder/saved.wav");
    auto& e = ed->engine();
    const struct {
        const char* path;
        const char* saveAsName;  // empty: the save dialog is cancelled
    } cases[] = {{"window", ""}, {"window", "x"}, {"close edit file", ""}, {"close edit file", "x"},
                 {"open edit file", ""}, {"open edit file", "x"}};
    for (const auto& c : cases) {
        const QString path = QString::fromLatin1(c.path);
        open(Pane::Edit, doc);
        e.setSelection(Pane::Edit, 0, 8000);
        ed->ExchangeForm_UpDown();
        ctl<QToolButton>("button_cut")->click();
        QVERIFY(e.Modified);

        MessageBoxHook::clearLog();
        MessageBoxHook::queueAnswers({IdCancel});
        if (*c.saveAsName) FileDialogHook::setNextFileName(unwritable);
        if (path == QLatin1String("window")) ed->close();
        else if (path == QLatin1String("close edit file")) ctl<QToolButton>("button_downclose")->click();
        else ed->Button_OpenDownFileClick();  // no open name queued: the open dialog would be cancelled
        const QByteArray what = QByteArray(c.path) + (*c.saveAsName ? ", save failed" : ", save cancelled");
        QVERIFY2(ed->isVisible(), what);
        QVERIFY2(e.EditOpen(), what);
        QVERIFY2(e.Modified, what);
        QCOMPARE(e.edit().samples(), 40000);
        QVERIFY(!QFile::exists(unwritable));
        if (*c.saveAsName)
            QVERIFY(MessageBoxHook::log().back().text.endsWith(fx->text("FE_wav_msg17")));

        // The user may still go: Yes leaves without saving.
        MessageBoxHook::queueAnswers({IdYes});
        open(Pane::Edit, other);
        QCOMPARE(e.edit().samples(), 16000);
    }
    QCOMPARE(qbox::test::readPcmWav(doc.toStdString()).samples.size(), size_t(48000));
}

// While the editor is open the main window is hidden; a second start of the program must not
// bring it back beside the editor, and closing the main window (the program's end) goes through
// the editor's own close with its save question.
void EditorTest::aSecondStartOrTheMainWindowsCloseNeverDropsEdits() {
    open(Pane::Edit, wav(QStringLiteral("doc.wav"), tone(48000)));
    auto& e = ed->engine();
    e.setSelection(Pane::Edit, 0, 8000);
    ed->ExchangeForm_UpDown();
    ctl<QToolButton>("button_cut")->click();
    QVERIFY(e.Modified);

    emit fx->app().instance->activationRequested();
    QVERIFY(ed->isVisible());
    QVERIFY(!fx->main().isVisible());

    // However the main window is closed: No keeps both windows and the edits.
    MessageBoxHook::clearLog();
    MessageBoxHook::queueAnswers({IdNo});
    QVERIFY(!fx->main().close());
    QCOMPARE(lastMessage(), fx->text("FE_wav_msg7"));
    QVERIFY(ed->isVisible());
    QVERIFY(e.EditOpen() && e.Modified);
    QCOMPARE(e.edit().samples(), 40000);
}

void EditorTest::cancelAndClosingDuringALongOperationLeaveTheDocumentAsItWas() {
    const auto samples = tone(96000);
    const QString doc = wav(QStringLiteral("doc.wav"), samples);
    open(Pane::Edit, doc);
    auto& e = ed->engine();
    e.setSelection(Pane::Edit, 8000, 40000);
    ed->ExchangeForm_UpDown();
    MessageBoxHook::clearLog();

    // Cancel on the gauge: the cut stops at its first chunk, the document stays, no message.
    QTimer::singleShot(0, ed, [this] {
        QVERIFY(ed->gaugeVisible());
        ctl<QPushButton>("button_Cancel")->click();
    });
    ctl<QToolButton>("button_cut")->click();
    QVERIFY(!ed->gaugeVisible());
    QCOMPARE(e.edit().FileName, std::filesystem::path(doc.toStdString()));
    QCOMPARE(e.edit().samples(), 96000);
    QVERIFY(!e.Modified);
    QVERIFY(!e.CanUndo());
    QCOMPARE(int(MessageBoxHook::log().size()), 0);
    QVERIFY(ctl<QToolButton>("button_cut")->isEnabled());  // the pane is unlocked again

    // Closing the window while an edit runs cancels the edit first, then closes.
    QTimer::singleShot(0, ed, [this] { ed->close(); });
    ctl<QToolButton>("button_trim")->click();
    QVERIFY(FixtureWait([this] { return !ed->isVisible(); }));
    QCOMPARE(qbox::test::readPcmWav(doc.toStdString()).samples, samples);
    QVERIFY(fx->main().isVisible());
}

void EditorTest::clipboardSurvivesClosingTheWindow() {
    open(Pane::Reference, wav(QStringLiteral("ref.wav"), tone(48000)));
    ed->engine().setSelection(Pane::Reference, 1000, 9000);
    ed->ExchangeForm_UpDown();
    ctl<QToolButton>("button_viewcopy")->click();
    ed->close();
    QVERIFY(!ed->engine().ReferenceOpen());

    ed->openFromMainWindow(fx->scratch(), QString());
    open(Pane::Edit, wav(QStringLiteral("doc.wav"), tone(16000)));
    QVERIFY(ctl<QToolButton>("button_paste")->isEnabled());
    ctl<QToolButton>("button_paste")->click();
    QCOMPARE(ed->engine().edit().samples(), 16000 + 8000);
}

// A program killed with unsaved edits leaves them in the recovery folder; without a word about
// them the user believes them lost and the folder only grows.
void EditorTest::editsKeptFromAKilledProgramAreOfferedAtTheFirstOpen() {
    const QString kept = fx->tempFolder() + QStringLiteral("editor/recovered/");
    QVERIFY(QDir().mkpath(kept));
    const QString older = kept + QStringLiteral("doc (recovered 2026-01-01 10.00.00).wav");
    const QString newer = kept + QStringLiteral("doc (recovered 2026-01-02 10.00.00).wav");
    qbox::test::writeFile(newer.toStdString(), qbox::test::pcmWav(tone(24000), 1, 16000));
    qbox::test::writeFile(older.toStdString(), qbox::test::pcmWav(tone(8000), 1, 16000));
    std::filesystem::last_write_time(older.toStdString(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
    QFile(newer + QStringLiteral(".origin")).open(QIODevice::WriteOnly);

    MessageBoxHook::clearLog();
    MessageBoxHook::queueAnswers({IdYes});
    ed->Button_OpenDownFileClick();
    QCOMPARE(MessageBoxHook::log().size(), size_t(1));
    const QString told = MessageBoxHook::log().back().text;
    QVERIFY2(told.contains(QFileInfo(older).fileName()) && told.contains(QFileInfo(newer).fileName()), qPrintable(told));
    // Yes opens the newest (the latest state) without the open dialog, the file left where it is.
    QVERIFY(ed->engine().EditOpen());
    QCOMPARE(ed->engine().edit().samples(), 24000);
    QVERIFY(QFile::exists(newer));

    // Asked once a run: the next open goes straight to the dialog.
    MessageBoxHook::clearLog();
    ed->Button_OpenDownFileClick();
    QVERIFY(MessageBoxHook::log().empty());
}

void EditorTest::playbackMovesTheLocatorAndReturnsToItsStart() {
    open(Pane::Edit, wav(QStringLiteral("doc.wav"), tone(16000)));
    auto& e = ed->engine();
    auto& play = ed->playback();
    e.edit().Locator = 4000;
    ctl<QToolButton>("Button_Play")->click();
    QVERIFY(play.playing());
    QVERIFY(!ctl<QToolButton>("Button_Play")->isEnabled());
    QVERIFY(!ctl<QToolButton>("button_cut")->isEnabled());  // the pane is locked while playing
    QCOMPARE(output.format().sampleRate, 16000u);
    // What the output pulls is the document from the locator.
    const auto first = output.pull(1000);
    QCOMPARE(first.size(), size_t(1000));
    QCOMPARE(first[0], tone(16000)[4000]);
    play.LocatorTimerTimer();
    QCOMPARE(e.edit().Locator, 5000);

    // A click while playing seeks.
    auto* view = ctl<WaveView>("CutterView");
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(int(view->xOf(10000)), 10));
    const auto afterSeek = output.pull(10);
    QCOMPARE(afterSeek[0], tone(16000)[view->sampleAt(int(view->xOf(10000)))]);

    // Played to the end by itself: the locator goes back to where Play was pressed.
    output.pullAll();
    play.LocatorTimerTimer();
    QVERIFY(!play.playing());
    QCOMPARE(e.edit().Locator, view->sampleAt(int(view->xOf(10000))));

    // Play Selection plays the selection; a right click while playing drops a marker there;
    // Stop puts the locator at the selection start.
    e.setSelection(Pane::Edit, 2000, 6000);
    ed->Selectionpopup_Play->trigger();
    QVERIFY(play.playing());
    QCOMPARE(output.pull(10)[0], tone(16000)[2000]);
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(200, 5), view->mapToGlobal(QPoint(200, 5)));
    QApplication::sendEvent(view, &right);
    QCOMPARE(e.edit().Markers.size(), size_t(1));
    QCOMPARE(e.edit().Markers[0].Offset, view->sampleAt(200));
    ctl<QToolButton>("Button_Stop")->click();
    QVERIFY(!play.playing());
    QCOMPARE(e.edit().Locator, 2000);

    // Dragging marker B while playing restarts the new range from A and marks the document
    // modified.
    e.Modified = false;
    ctl<QToolButton>("Button_Play")->click();
    auto* strip = ctl<MarkerStrip>("LocatorPanel");
    drag(strip, int(strip->xOf(16000)) - 1, int(strip->xOf(8000)));
    QCOMPARE(e.edit().EndPos, strip->sampleAt(int(strip->xOf(8000))));
    QVERIFY(e.Modified);
    QVERIFY(play.playing());
    QCOMPARE(output.pull(10)[0], tone(16000)[0]);
    ctl<QToolButton>("Button_Stop")->click();

    // Repeat loops over A..B; Stop puts the locator at A.
    ctl<QCheckBox>("CheckBox_repeat")->setChecked(true);
    e.edit().EndPos = 16000;
    e.edit().Locator = 15000;
    key(view, Qt::Key_Space);
    QVERIFY(play.playing());
    const auto looped = output.pull(2000);  // 1000 to the end, then from the start
    QCOMPARE(looped.size(), size_t(2000));
    QCOMPARE(looped[1000], tone(16000)[0]);
    key(view, Qt::Key_Space);
    QVERIFY(!play.playing());
    QCOMPARE(e.edit().Locator, 0);
}

void EditorTest::markerDragsAreUndoneInOneStepAndClicksMakeNoStep() {
    open(Pane::Edit, wav(QStringLiteral("doc.wav"), tone(48000)));
    auto& e = ed->engine();
    auto* strip = ctl<MarkerStrip>("LocatorPanel");
    auto* view = ctl<WaveView>("CutterView");
    auto undo = [&] { key(view, Qt::Key_Backspace, Qt::AltModifier); };
    const size_t none = e.undoStack().size();

    // Hovering and clicking change nothing, so they leave no step to undo.
    hover(view, 50);
    hover(strip, 80);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(120, 10));
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(140, 10));
    QCOMPARE(e.undoStack().size(), none);

    // A marker added with Enter after the pointer passed over the pane is one step, not two
    // (the markers taken at the hover are stale once the marker is in).
    e.edit().Locator = strip->sampleAt(200);
    hover(view, 60);
    key(view, Qt::Key_Return);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(130, 10));
    QCOMPARE(e.undoStack().size(), none + 1);
    const int64_t added = strip->sampleAt(200);

    // Dragging the named marker, then marker A, then marker B: one Undo each.
    e.Modified = false;
    hover(strip, 200);
    drag(strip, 200, 400);
    QCOMPARE(e.edit().Markers.size(), size_t(1));
    QCOMPARE(e.edit().Markers[0].Offset, strip->sampleAt(400));
    QVERIFY(e.Modified);
    drag(strip, int(strip->xOf(0)), 300);
    QCOMPARE(e.edit().StartPos, strip->sampleAt(300));
    drag(strip, int(strip->xOf(48000)) - 1, 600);
    QCOMPARE(e.edit().EndPos, strip->sampleAt(600));
    QCOMPARE(e.undoStack().size(), none + 4);
    undo();
    QCOMPARE(e.edit().EndPos, 48000);
    QCOMPARE(e.edit().StartPos, strip->sampleAt(300));
    undo();
    QCOMPARE(e.edit().StartPos, 0);
    QCOMPARE(e.edit().Markers[0].Offset, strip->sampleAt(400));
    undo();
    QCOMPARE(e.edit().Markers[0].Offset, added);
    QVERIFY(!e.Modified);  // back to the flag the drag started from
    undo();
    QVERIFY(e.edit().Markers.empty());

    // The reference pane's markers are not dragged.
    open(Pane::Reference, wav(QStringLiteral("ref.wav"), tone(48000)));
    e.reference().Markers.insert(editor::Marker{7, 0, 20000, "Ref", {}, 0xFFFF, 0, false, true});
    auto* upStrip = ctl<MarkerStrip>("LocatorPanel_up");
    const int x = int(upStrip->xOf(20000));
    drag(upStrip, x, x + 100);
    QCOMPARE(e.reference().Markers[0].Offset, 20000);
}

void EditorTest::draggingTheLocatorWhilePlayingLeavesPlaybackPausedThere() {
    const auto samples = tone(16000);
    open(Pane::Edit, wav(QStringLiteral("doc.wav"), samples));
    auto& e = ed->engine();
    auto& play = ed->playback();
    auto* view = ctl<WaveView>("CutterView");
    auto* strip = ctl<MarkerStrip>("LocatorPanel");
    const struct {
        WavePanel* panel;
        int from, to;
    } drags[] = {{view, 100, 400}, {strip, 500, 250}};
    for (const auto& c : drags) {
        e.edit().Locator = 1000;
        ctl<QToolButton>("Button_Play")->click();
        QVERIFY(play.playing());
        drag(c.panel, c.from, c.to);
        const int64_t at = c.panel->sampleAt(c.to);
        QCOMPARE(play.state(), EditorPlayback::Paused);
        QCOMPARE(e.edit().Locator, at);
        QVERIFY(output.pull(10).empty());  // nothing plays while paused
        QVERIFY(ctl<QToolButton>("Button_Play")->isEnabled());
        // Play goes on from the release point.
        ctl<QToolButton>("Button_Play")->click();
        QCOMPARE(output.pull(10)[0], samples[size_t(at)]);
        ctl<QToolButton>("Button_Stop")->click();
    }
}

void EditorTest::markerNamesStayClearOfTheFlags() {
    open(Pane::Edit, wav(QStringLiteral("doc.wav"), tone(48000)));
    auto& e = ed->engine();
    auto* strip = ctl<MarkerStrip>("LocatorPanel");
    const int64_t offsets[] = {0, 10, 24000, 47990, 48000};
    for (int64_t at : offsets) e.edit().Markers.insert(editor::Marker{int32_t(at + 1), 0, at, "Intro", {}, 0xFFFF, 0, false, true});
    const QRectF strip0(0, 0, strip->width(), strip->height());
    for (size_t i = 0; i < e.edit().Markers.size(); ++i) {
        const QRectF name = strip->nameRect(i);
        QVERIFY2(!name.intersects(strip->flagRect(1)) && !name.intersects(strip->flagRect(2)),
                 qPrintable(QString::number(e.edit().Markers[i].Offset)));
        QVERIFY(strip0.contains(name));
    }
}

void EditorTest::viewPopupsAndTheKeyboardReachEveryCommand() {
    open(Pane::Reference, wav(QStringLiteral("ref.wav"), tone(48000)));
    open(Pane::Edit, wav(QStringLiteral("doc.wav"), tone(48000)));
    auto& e = ed->engine();
    auto* view = ctl<WaveView>("CutterView");
    QApplication::setActiveWindow(ed);
    QCOMPARE(QApplication::focusWidget(), view);  // the opened pane has the keyboard
    auto popupAt = [&](QWidget* w, int x, QContextMenuEvent::Reason reason = QContextMenuEvent::Mouse) {
        QContextMenuEvent ev(reason, QPoint(x, 5), w->mapToGlobal(QPoint(x, 5)));
        QApplication::sendEvent(w, &ev);
    };

    // Outside a selection the views' popup holds the pane's window menu, enabled by its rules.
    popupAt(view, 200);
    QVERIFY(ed->EditorPopup->isVisible());
    QVERIFY(ed->EditorPopup->actions().contains(ed->N_downPaste));
    QVERIFY(ed->EditorPopup->actions().contains(ed->N_Undo));
    QVERIFY(!ed->N_downcut->isEnabled());
    ed->EditorPopup->hide();
    // Inside it, the selection's popup; from the keyboard too.
    e.setSelection(Pane::Edit, view->sampleAt(100), view->sampleAt(300));
    popupAt(view, 200);
    QVERIFY(ed->SelectionPopup->isVisible());
    ed->SelectionPopup->hide();
    popupAt(view, 600);
    QVERIFY(ed->EditorPopup->isVisible());
    QVERIFY(ed->N_downcut->isEnabled());
    ed->EditorPopup->hide();
    key(view, Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(ed->SelectionPopup->isVisible());
    ed->SelectionPopup->hide();

    // F6 moves to the other pane and back; its popup is its own menu.
    key(view, Qt::Key_F6);
    QCOMPARE(e.ActivePane, Pane::Reference);
    auto* upView = ctl<WaveView>("cutterview_up");
    QCOMPARE(QApplication::focusWidget(), upView);
    popupAt(upView, 200, QContextMenuEvent::Keyboard);
    QVERIFY(ed->EditorPopup->actions().contains(ed->N_upBlockcopy));
    QVERIFY(!ed->EditorPopup->actions().contains(ed->N_downPaste));
    ed->EditorPopup->hide();
    key(upView, Qt::Key_F6);
    QCOMPARE(e.ActivePane, Pane::Edit);

    // The menu bar walked with the keyboard keeps its keys: the locator stays.
    e.edit().Locator = 1000;
    QTest::keyClick(ed, Qt::Key_Alt);  // Alt alone puts the menu bar into keyboard mode
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ed->menuBar()));
    key(ed->menuBar(), Qt::Key_Right);
    key(ed->menuBar(), Qt::Key_Home);
    QCOMPARE(e.edit().Locator, 1000);
    key(ed->menuBar(), Qt::Key_Escape);
    view->setFocus();

    // A focused speed-bar button takes Space itself: Play on the view, Pause on the button.
    key(view, Qt::Key_Space);
    QVERIFY(ed->playback().playing());
    ctl<QToolButton>("button_pause")->setFocus();
    key(ctl("button_pause"), Qt::Key_Space);
    QCOMPARE(ed->playback().state(), EditorPlayback::Paused);
    ctl<QToolButton>("Button_Stop")->click();

    // Escape cancels a long operation from the keyboard; the document stays as it was.
    view->setFocus();
    const auto before = e.edit().FileName;
    QTimer::singleShot(0, ed, [this, view] {
        QVERIFY(ed->gaugeVisible());
        key(view, Qt::Key_Escape);
    });
    key(view, Qt::Key_X, Qt::ControlModifier);
    QVERIFY(!ed->gaugeVisible());
    QCOMPARE(e.edit().FileName, before);
    QCOMPARE(e.edit().samples(), 48000);
}

void EditorTest::envelopePointsAreAddedMovedAndDeletedWithOneUndoEach() {
    open(Pane::Edit, wav(QStringLiteral("doc.wav"), tone(48000)));
    auto& e = ed->engine();
    auto* env = ctl<EnvelopeView>("VolumeView");
    auto& fades = e.edit().Fades;
    auto undo = [&] { key(env, Qt::Key_Backspace, Qt::AltModifier); };
    // Hidden until its button shows it.
    QVERIFY(env->isHidden());
    ctl<QToolButton>("button_envelope")->click();
    QVERIFY(FixtureWait([&] { return env->isVisible() && env->height() >= 40; }));
    QCOMPARE(fades.size(), size_t(2));
    auto popupAt = [&](QPoint at) {
        QContextMenuEvent ev(QContextMenuEvent::Mouse, at, env->mapToGlobal(at));
        QApplication::sendEvent(env, &ev);
        QVERIFY(ed->VolumePopup->isVisible());
    };
    const size_t steps = e.undoStack().size();

    // New where no point lies: at the pointer's sample and level. The pointer passed over the
    // pane first, which must not swallow the envelope's step.
    const QPoint at(300, int(env->yOf(8192)));
    hover(env, 300);
    popupAt(at);
    QVERIFY(ed->VolumeMenuNew->isEnabled());
    QVERIFY(!ed->VolumeMenuDelete->isEnabled());
    ed->VolumeMenuNew->trigger();
    ed->VolumePopup->hide();
    QCOMPARE(fades.size(), size_t(3));
    QCOMPARE(fades[1].Position, env->sampleAt(300));
    QVERIFY(std::abs(fades[1].Level - 8192) < 600);
    QVERIFY(e.Modified);
    QCOMPARE(e.undoStack().size(), steps + 1);

    // Dragged up and along: one Undo puts it back.
    const editor::FadeList placed = fades;
    hover(env, 100);
    drag2(env, at, QPoint(350, int(env->yOf(24576))));
    QCOMPARE(fades[1].Position, env->sampleAt(350));
    QVERIFY(fades[1].Level > 22000);
    QCOMPARE(e.undoStack().size(), steps + 2);
    undo();
    QCOMPARE(fades, placed);

    // Delete is offered on a middle point only, never on the first or last.
    popupAt(QPoint(0, int(env->yOf(fades[0].Level))));
    QVERIFY(!ed->VolumeMenuDelete->isEnabled());
    ed->VolumePopup->hide();
    popupAt(at);
    QVERIFY(ed->VolumeMenuDelete->isEnabled());
    ed->VolumeMenuDelete->trigger();
    ed->VolumePopup->hide();
    QCOMPARE(fades.size(), size_t(2));
    undo();
    QCOMPARE(fades, placed);
    undo();
    QCOMPARE(fades.size(), size_t(2));
}

QTEST_MAIN(EditorTest)
#include "editor_test.moc"
