#pragma once
// The wave editor's window: the reference pane above, the edit pane below, the speed bar, the
// menus, the status bar with the gauge block, and the hand-over to and from the main window.
// The documents, edits, clipboard and undo live in the editor engine; this window draws them,
// turns mouse, keys and commands into engine calls, runs long operations under the gauge and
// shows the messages the engine's results name.

#include <QMainWindow>
#include <QPointer>

#include <map>
#include <memory>
#include <string>

#include "app/app_context.h"
#include "editor/editor_engine.h"
#include "editor/wave_summary.h"
#include "job_ui.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QToolButton;

namespace qbox {
class AudioOutput;
}

namespace qbox::gui {


class EditorPane;
class EditorPlayback;
class GuiJobUi;
class LevelMeter;
class WavePanel;

class TFrmEdit : public QMainWindow {
    Q_OBJECT
public:
    // mainWindow: shown again when the editor closes. jobUi: the main window's, for the voice
    // file conversion.
    TFrmEdit(AppContext& context, GuiJobUi& jobUi, QWidget* mainWindow);
    ~TFrmEdit() override;

    // The hand-over from the main window: the editor comes up with the open dialog in the PC
    // list's folder, pre-filled with the selected file when it is a .wav or .zka file.
    void openFromMainWindow(const QString& folder, const QString& selectedName);
    // What the open dialog was last offered (folder and file name), for tests.
    QString lastOpenProposal() const { return openProposal_; }

    editor::EditorEngine& engine() { return *engine_; }
    EditorPane* pane(editor::Pane p) const;
    EditorPane* activePane() const;
    EditorPlayback& playback() { return *playback_; }

    // Tests put a device-free output in place of the sound device; takes effect for windows
    // created afterwards.
    static void useOutputForTests(AudioOutput* output, bool present);

    // File commands
    void Button_OpenDownFileClick();
    void Button_OpenUpFileClick();
    void button_downcloseClick();
    void button_upcloseClick();
    // True only when the file was written.
    bool SaveAs();
    void blocksaving();
    void blocksaving_up();
    void saveBlockOf(editor::Pane pane);
    // Edit commands
    void copying(bool fromButton);
    void copying_up();
    void pasteing(bool fromButton);
    void cutting(bool fromButton);
    void trimming();
    void button_oneblankClick();
    void N_UndoClick();
    void N_ResetUndoClick();
    void SelectAllSwitch(editor::Pane p);
    void ViewNormalRange(editor::Pane p);
    void Markerpopup_AddMarkerClick();
    void Markerpopup_DeleteClick();
    void Markerpopup_alldeleteClick();
    void scaling(int how);  // 1 up, -1 down, 0 reset
    void VolumeMenuNewClick();
    void VolumeMenuDeleteClick();

    // Applies the active pane to the whole window: colours, enabling, status bar.
    void ExchangeForm_UpDown();
    // Zoom end with the minimum width rule; the detail panels show the result.
    void ZoomEnd(int64_t min, int64_t max);
    // The visible window of the active pane's detail panels.
    void showWindow(editor::Pane p, int64_t first, int64_t last);
    // Sets the locator of the active pane; the view follows (user mode).
    void setLocator(int64_t value, bool follow = true);
    // The view follows a position: playback mode scrolls by pages, user mode by half a window.
    void FollowLocator(int64_t position, bool playbackMode);

    bool gaugeVisible() const;
    // Screen width in pixels: the shortest selection Save Block, Delete and Trim accept.
    int64_t screenWidth() const;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class EditorPlayback;
    void buildWindow();
    void buildMenus();
    void LoadEditorTexts();
    void connectPane(EditorPane* p);
    QAction* item(QMenu* menu, const char* name, const char* key, const QKeySequence& shortcut = {});

    // Runs a long operation with the gauge block: the active pane, the speed bar and the window
    // menus are locked until it ends; Cancel asks the operation to stop.
    editor::OpResult runWithGauge(const char* captionKey,
                                  const std::function<editor::OpResult(const editor::Progress&)>& op);
    bool gaugeStep(int percent);
    void fitGauge();
    // Shows the message an engine result names (error box); false when it was not Done.
    bool report(const editor::OpResult& r);
    int EditorMessageBox(const QString& caption, const QString& text, Icon kind, Buttons buttons);
    QString text(const char* key) const;
    // The save question of open, close and window close; true when the command may go on
    // (nothing to ask, the edits discarded, or saved by Save As).
    bool askToSave();
    // Once per run, before the first Open of an edit file: edits a killed program had not saved
    // were kept in the recovery folder; the user is told and may open the newest. Its path, or
    // empty when there is none or the user declined.
    QString offerRecovered();

    void openFile(editor::Pane p);
    // The panes draw what the engine holds: summaries, lists, selection, buttons, status bar.
    void syncPanes();
    void updateEnabling();
    void updateStatusFile();
    void showTime(int64_t samples);
    void showLength(int64_t samples);
    void afterDocumentChange(editor::Pane p, const std::string& before, bool keepZoom, int64_t first, int64_t last);
    void lockActivePane(bool locked);

    // Mouse events of the panels (the sender's pane must be the active one).
    void onLocatorPicked(EditorPane* p, int64_t v);
    void onHover(EditorPane* p, int64_t v);
    void onSelecting(EditorPane* p, int64_t a, int64_t b);
    void onSelectEnd(EditorPane* p, int64_t a, int64_t b);
    void onZooming(EditorPane* p, int64_t a, int64_t b);
    void onPanelPopup(EditorPane* p, WavePanel* panel, QPoint global, int64_t sample, bool keyboard);
    // The views' popup: the active pane's window menu, enabled as when that menu opens.
    void showEditorPopup(QPoint global);
    // F6: the other pane becomes the active one when it holds a document.
    void switchPane();
    void onMarkerAB(EditorPane* p, int which, int64_t v, bool done);
    void onMarkerMoved(EditorPane* p, int32_t id, int64_t v, bool done);
    void onSeekDrag(EditorPane* p, int64_t v);
    void onEnvelopePoint(EditorPane* p, int index, int64_t position, int32_t level);
    // An envelope change as one undo step: a pending gesture record is settled first.
    void changeEnvelope(const std::function<bool(editor::FadeList&)>& change);
    void activatePane(EditorPane* p);
    bool handleKey(QKeyEvent* e);

    AppContext& context_;
    GuiJobUi& jobUi_;
    QPointer<QWidget> mainWindow_;
    std::unique_ptr<editor::TempStore> temp_;
    std::unique_ptr<editor::EditorClipboard> clipboard_;
    std::unique_ptr<editor::EditorEngine> engine_;
    std::map<std::string, std::shared_ptr<editor::WaveSummary>> summaries_;
    std::unique_ptr<EditorPlayback> playback_;

    EditorPane* up_ = nullptr;    // reference pane
    EditorPane* down_ = nullptr;  // edit pane

public:
    // Controls by their names (tests find them by object name as well).
    QWidget* SpeedBar = nullptr;
    QToolButton* Button_Play = nullptr;
    QToolButton* button_pause = nullptr;
    QToolButton* Button_Stop = nullptr;
    QCheckBox* CheckBox_repeat = nullptr;
    QSlider* m_VolMixerSlider = nullptr;
    LevelMeter* Level1 = nullptr;
    QLabel* StatusMessage = nullptr;
    QWidget* GaugePanel = nullptr;
    QLabel* GaugeCaption = nullptr;
    QProgressBar* Gauge = nullptr;
    QPushButton* button_Cancel = nullptr;
    QLabel* StatusFile = nullptr;
    QLabel* StatusTime = nullptr;
    QLabel* StatusSelected = nullptr;
    QLabel* StatusVolume = nullptr;
    QLabel* StatusRate = nullptr;
    QLabel* StatusBits = nullptr;
    QMenu* N_file = nullptr;
    QMenu* N_menEdit = nullptr;
    QMenu* n_manreference = nullptr;
    QMenu* MarkerPopup = nullptr;
    QMenu* SelectionPopup = nullptr;
    QMenu* EditorPopup = nullptr;
    QMenu* VolumePopup = nullptr;
    QAction *VolumeMenuNew = nullptr, *VolumeMenuDelete = nullptr;
    QAction *N_Opendownfile = nullptr, *N_Saveas = nullptr, *N_Closedownfile = nullptr, *N_Openupfile = nullptr,
            *N_Closeupfile = nullptr, *N_exit = nullptr;
    QAction *N_Undo = nullptr, *N_ResetUndo = nullptr, *N_downBlockSave = nullptr, *N_downcut = nullptr,
            *N_downtrim = nullptr, *N_downcopy = nullptr, *N_downPaste = nullptr, *N_downSelectAll = nullptr,
            *N_Insertblank = nullptr, *N_scaleup = nullptr, *N_scaledown = nullptr, *N_scalereset = nullptr,
            *N_downviewnormalrange = nullptr;
    QAction *N_upblocksave = nullptr, *N_upBlockcopy = nullptr, *N_upSelectAll = nullptr,
            *N_upviewnormalrange = nullptr;
    QAction *Markerpopup_AddMarker = nullptr, *Markerpopup_Delete = nullptr, *Markerpopup_alldelete = nullptr;
    QAction *Selectionpopup_Zoom = nullptr, *Selectionpopup_discardselection = nullptr,
            *Selectionpopup_Play = nullptr;

private:
    QString openProposal_;
    QString openFolder_, openName_;
    bool gaugeRunning_ = false;
    bool recoveryOffered_ = false;
    bool CancelRequested = false;
    bool closeAfterOperation_ = false;
    bool lastWasDisplayBuild_ = false;
    int64_t popupSample_ = -1;
    int popupMarker_ = -1;
    int popupPoint_ = -1;  // the envelope point under the popup, −1 none
    int32_t popupLevel_ = 0;
};

}  // namespace qbox::gui
