/*
 * Builds the editor window: a speed bar, the reference pane above, the edit pane below, and a
 * status bar with a progress gauge inside it. It turns menu items and pane buttons into calls on
 * the EditorEngine. Long operations go through runWithGauge, which locks the panes and hands the
 * engine a progress callback that pumps events and reads the Cancel button. report then shows the
 * message for any result that is not Done. Commands that change documents stop playback first, and
 * for the edit pane they ask to save; ExchangeForm_UpDown then refreshes the pane looks and the
 * status bar.
 */
#include "editor/frm_edit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/app_folders.h"
#include "app/charset_font.h"
#include "app/file_dialogs.h"
#include "app/gui_job_ui.h"
#include "app/message_box.h"
#include "editor/editor_pane.h"
#include "editor/editor_playback.h"
#include "voice/voice_converter.h"
#include "widgets/icons.h"
#include "widgets/level_meter.h"

namespace qbox::gui {

using editor::OpResult;
using editor::Outcome;
using editor::Pane;

namespace {
const QString OpenFilter = QStringLiteral("Wave,Zka(*.wav,*.zka) (*.wav *.zka *.WAV *.ZKA);;Wave-Files(*.wav) (*.wav *.WAV);;Zka-Files(*.zka) (*.zka *.ZKA)");
const QString SaveFilter = QStringLiteral("Wave-Files(*.wav) (*.wav *.WAV)");
std::filesystem::path toPath(const QString& s) { return std::filesystem::path(s.toStdString()); }
QString fromPath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }
}  // namespace

TFrmEdit::TFrmEdit(AppContext& context, GuiJobUi& jobUi, QWidget* mainWindow)
    : QMainWindow(nullptr), context_(context), jobUi_(jobUi), mainWindow_(mainWindow) {
    setObjectName(QStringLiteral("FrmEdit"));
    setWindowTitle(QStringLiteral("Voice Editor"));
    // The editor's folder sits inside tempdata, so emptying tempdata at start-up leaves the
    // clipboard of the last run in place.
    temp_ = std::make_unique<editor::TempStore>(editor::editorTempFolder(toPath(context_.folders.DataFolder)));
    clipboard_ = std::make_unique<editor::EditorClipboard>(temp_->folder());
    clipboard_->restore();
    engine_ = std::make_unique<editor::EditorEngine>(*temp_, *clipboard_);
    // Called by the engine to build a file's wave summary. It returns false only on cancel, so a
    // failed build lets the open go on with no stored summary. A null progress counts as always
    // continuing.
    engine_->buildDisplay = [this](const std::filesystem::path& file, const editor::Progress& progress) {
        // The gauge reads "building the display" while the views' data is made.
        if (GaugeCaption) {
            GaugeCaption->setText(text("FE_wav_msg1"));
            fitGauge();
        }
        auto built = editor::WaveSummary::build(file, [&](int percent) { return progress ? progress(percent) : true; });
        if (built.error == editor::SummaryError::Cancelled) return false;
        // Keyed by the path string; a later build of the same file replaces the earlier one.
        if (built.summary) summaries_[file.string()] = std::move(built.summary);
        return true;
    };
    buildWindow();
    buildMenus();
    // Made after the widgets, because its constructor connects to the speed bar, the Repeat box
    // and the selection menu's Play item.
    playback_ = std::make_unique<EditorPlayback>(*this);
    LoadEditorTexts();
    qApp->installEventFilter(this);
    // Needs playback_, which it stops first; it also sets the empty window's enabling and status.
    ExchangeForm_UpDown();
    setMinimumWidth(260);
    resize(1000, 640);
}

TFrmEdit::~TFrmEdit() {
    qApp->removeEventFilter(this);
    // Playback is destroyed before the engine closes the window, so the output stops and its file
    // descriptor closes first.
    playback_.reset();
    engine_->closeWindow();
    // At program end the clipboard's files go as well.
    clipboard_->programEnded(temp_.get());
}

// Reference is the upper pane and Edit the lower; Pane::None yields nullptr, which callers check.
EditorPane* TFrmEdit::pane(Pane p) const { return p == Pane::Reference ? up_ : p == Pane::Edit ? down_ : nullptr; }
EditorPane* TFrmEdit::activePane() const { return pane(engine_->ActivePane); }

QString TFrmEdit::text(const char* key) const { return QString::fromStdString(context_.catalogue.text(key)); }

void TFrmEdit::buildWindow() {
    auto* central = new QWidget(this);
    auto* box = new QVBoxLayout(central);
    box->setContentsMargins(2, 2, 2, 2);
    box->setSpacing(3);

    SpeedBar = new QWidget(central);
    SpeedBar->setObjectName(QStringLiteral("SpeedBar"));
    auto* bar = new QHBoxLayout(SpeedBar);
    bar->setContentsMargins(4, 2, 4, 2);
    // Speed bar tool buttons; the object names are the ones other code looks up.
    auto tool = [&](const char* name, const QIcon& icon) {
        auto* b = new QToolButton(SpeedBar);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(icon);
        b->setIconSize(QSize(20, 20));
        b->setAutoRaise(true);
        bar->addWidget(b);
        return b;
    };
    Button_Play = tool("Button_Play", icons::play());
    button_pause = tool("button_pause", icons::pause());
    Button_Stop = tool("Button_Stop", icons::stop());
    CheckBox_repeat = new QCheckBox(SpeedBar);
    CheckBox_repeat->setObjectName(QStringLiteral("CheckBox_repeat"));
    bar->addWidget(CheckBox_repeat);
    bar->addSpacing(16);
    m_VolMixerSlider = new QSlider(Qt::Horizontal, SpeedBar);
    m_VolMixerSlider->setObjectName(QStringLiteral("m_VolMixerSlider"));
    m_VolMixerSlider->setRange(0, 100);
    m_VolMixerSlider->setValue(80);
    m_VolMixerSlider->setFixedWidth(120);
    bar->addWidget(m_VolMixerSlider);
    bar->addSpacing(16);
    Level1 = new LevelMeter(SpeedBar);
    Level1->setObjectName(QStringLiteral("Level1"));
    Level1->setFixedWidth(200);
    bar->addWidget(Level1);
    bar->addStretch(1);
    box->addWidget(SpeedBar);

    // true makes the reference pane. The layout order puts it above the edit pane, and both share
    // the height equally.
    up_ = new EditorPane(true, central);
    down_ = new EditorPane(false, central);
    box->addWidget(up_, 1);
    box->addWidget(down_, 1);
    setCentralWidget(central);
    connectPane(up_);
    connectPane(down_);

    QStatusBar* sb = statusBar();
    sb->setSizeGripEnabled(true);
    StatusMessage = new QLabel(sb);
    StatusMessage->setObjectName(QStringLiteral("StatusMessage"));
    StatusMessage->setMinimumWidth(260);
    // The gauge sits in the message label's own layout, so it appears in place of the status text
    // while an operation runs.
    auto* gaugeRow = new QHBoxLayout(StatusMessage);
    gaugeRow->setContentsMargins(0, 0, 0, 0);
    GaugePanel = new QWidget(StatusMessage);
    GaugePanel->setObjectName(QStringLiteral("GaugePanel"));
    auto* g = new QHBoxLayout(GaugePanel);
    g->setContentsMargins(0, 0, 0, 0);
    GaugeCaption = new QLabel(GaugePanel);
    Gauge = new QProgressBar(GaugePanel);
    Gauge->setObjectName(QStringLiteral("Gauge"));
    Gauge->setRange(0, 100);
    Gauge->setMaximumHeight(16);
    button_Cancel = new QPushButton(GaugePanel);
    button_Cancel->setObjectName(QStringLiteral("button_Cancel"));
    g->addWidget(GaugeCaption);
    g->addWidget(Gauge, 1);
    g->addWidget(button_Cancel);
    gaugeRow->addWidget(GaugePanel);
    GaugePanel->hide();
    // Only sets a flag; the running operation sees it at its next gaugeStep.
    connect(button_Cancel, &QPushButton::clicked, this, [this] { CancelRequested = true; });

    auto panel = [&](const char* name, int width) {
        auto* l = new QLabel(sb);
        l->setObjectName(QString::fromLatin1(name));
        l->setMinimumWidth(width);
        l->setFrameShape(QFrame::StyledPanel);
        l->setFrameShadow(QFrame::Sunken);
        return l;
    };
    StatusFile = panel("StatusFile", 200);
    StatusTime = panel("StatusTime", 90);
    QFont bold = StatusTime->font();
    bold.setBold(true);
    StatusTime->setFont(bold);
    StatusSelected = panel("StatusSelected", 90);
    StatusVolume = panel("StatusVolume", 70);
    StatusRate = panel("StatusRate", 80);
    StatusBits = panel("StatusBits", 50);
    // The message and file panels stretch 2 to 3, and the other panels keep their minimum widths.
    sb->addWidget(StatusMessage, 2);
    sb->addWidget(StatusFile, 3);
    for (QLabel* l : {StatusTime, StatusSelected, StatusVolume, StatusRate, StatusBits}) sb->addWidget(l);
}

// Actions start with no text. LoadEditorTexts fills it in later from the textKey property.
// Shortcuts are window-wide, so they work whichever pane has focus.
QAction* TFrmEdit::item(QMenu* menu, const char* name, const char* key, const QKeySequence& shortcut) {
    QAction* a = menu->addAction(QString());
    a->setObjectName(QString::fromLatin1(name));
    a->setProperty("textKey", QString::fromLatin1(key));
    if (!shortcut.isEmpty()) {
        a->setShortcut(shortcut);
        a->setShortcutContext(Qt::WindowShortcut);
    }
    return a;
}

void TFrmEdit::buildMenus() {
    N_file = menuBar()->addMenu(QString());
    N_file->setObjectName(QStringLiteral("N_file"));
    N_Opendownfile = item(N_file, "N_Opendownfile", "FE_PDopenedit");
    N_Saveas = item(N_file, "N_Saveas", "FE_PDsaveas");
    N_Closedownfile = item(N_file, "N_Closedownfile", "FE_PDClosedownfile");
    N_file->addSeparator();
    N_Openupfile = item(N_file, "N_Openupfile", "FE_PDopenview");
    N_Closeupfile = item(N_file, "N_Closeupfile", "FE_PDCloseupfile");
    N_file->addSeparator();
    N_exit = item(N_file, "N_exit", "FE_PDexit");

    N_menEdit = menuBar()->addMenu(QString());
    N_menEdit->setObjectName(QStringLiteral("N_menEdit"));
    N_Undo = item(N_menEdit, "N_Undo", "FE_PDundo", QKeySequence(Qt::ALT | Qt::Key_Backspace));
    N_ResetUndo = item(N_menEdit, "N_ResetUndo", "FE_PDresetundo");
    N_menEdit->addSeparator();
    N_downBlockSave = item(N_menEdit, "N_downBlockSave", "FE_PDblocksave");
    N_downcut = item(N_menEdit, "N_downcut", "FE_PDcut", QKeySequence(Qt::CTRL | Qt::Key_X));
    N_downtrim = item(N_menEdit, "N_downtrim", "FE_PDtrim", QKeySequence(Qt::CTRL | Qt::Key_Delete));
    N_downcopy = item(N_menEdit, "N_downcopy", "FE_PDblockcopy", QKeySequence(Qt::CTRL | Qt::Key_C));
    N_downPaste = item(N_menEdit, "N_downPaste", "FE_PDblockpaste", QKeySequence(Qt::CTRL | Qt::Key_V));
    N_downSelectAll = item(N_menEdit, "N_downSelectAll", "FE_PDselectallswitch", QKeySequence(Qt::CTRL | Qt::Key_A));
    N_Insertblank = item(N_menEdit, "N_Insertblank", "FE_PDinsertblank");
    N_menEdit->addSeparator();
    N_scaleup = item(N_menEdit, "N_scaleup", "FE_PDscaleup");
    N_scaledown = item(N_menEdit, "N_scaledown", "FE_PDscaledown");
    N_scalereset = item(N_menEdit, "N_scalereset", "FE_PDscalereset");
    N_menEdit->addSeparator();
    N_downviewnormalrange = item(N_menEdit, "N_downviewnormalrange", "FE_PDsamewidthwindow");

    n_manreference = menuBar()->addMenu(QString());
    n_manreference->setObjectName(QStringLiteral("n_manreference"));
    N_upblocksave = item(n_manreference, "N_upblocksave", "FE_PDblocksave");
    N_upBlockcopy = item(n_manreference, "N_upBlockcopy", "FE_PDblockcopy");
    N_upSelectAll = item(n_manreference, "N_upSelectAll", "FE_PDselectallswitch");
    N_upviewnormalrange = item(n_manreference, "N_upviewnormalrange", "FE_PDsamewidthwindow");

    MarkerPopup = new QMenu(this);
    MarkerPopup->setObjectName(QStringLiteral("MarkerPopup"));
    Markerpopup_AddMarker = item(MarkerPopup, "Markerpopup_AddMarker", "FE_PUMarkerpopupAddMarker");
    Markerpopup_Delete = item(MarkerPopup, "Markerpopup_Delete", "FE_PUMarkerpopupdelete");
    MarkerPopup->addSeparator();
    Markerpopup_alldelete = item(MarkerPopup, "Markerpopup_alldelete", "FE_PUMarkerpopupalldelete");
    SelectionPopup = new QMenu(this);
    SelectionPopup->setObjectName(QStringLiteral("SelectionPopup"));
    Selectionpopup_Zoom = item(SelectionPopup, "Selectionpopup_Zoom", "FE_PUSelectionPopupzoom");
    Selectionpopup_discardselection =
        item(SelectionPopup, "Selectionpopup_discardselection", "FE_PUSelectionPopupClearselection");
    SelectionPopup->addSeparator();
    // Not connected below: EditorPlayback's constructor connects it.
    Selectionpopup_Play = item(SelectionPopup, "Selectionpopup_Play", "FE_PUSelectionPopupPlay");
    EditorPopup = new QMenu(this);
    EditorPopup->setObjectName(QStringLiteral("EditorPopup"));
    VolumePopup = new QMenu(this);
    VolumePopup->setObjectName(QStringLiteral("VolumePopup"));
    VolumeMenuNew = item(VolumePopup, "VolumeMenuNew", "FE_PUvolumepopupnew");
    VolumeMenuDelete = item(VolumePopup, "VolumeMenuDelete", "FE_PUvolumepopupdelete");

    // Both helpers connect with this as the context, so the connections end with the window.
    auto on = [this](QAction* a, auto f) { connect(a, &QAction::triggered, this, f); };
    auto onButton = [this](EditorPane* p, const char* name, auto f) {
        connect(p->button(name), &QToolButton::clicked, this, f);
    };
    on(N_Opendownfile, [this] { Button_OpenDownFileClick(); });
    on(N_Openupfile, [this] { Button_OpenUpFileClick(); });
    on(N_Closedownfile, [this] { button_downcloseClick(); });
    on(N_Closeupfile, [this] { button_upcloseClick(); });
    on(N_Saveas, [this] { SaveAs(); });
    on(N_exit, [this] { close(); });
    on(N_Undo, [this] { N_UndoClick(); });
    on(N_ResetUndo, [this] { N_ResetUndoClick(); });
    on(N_downBlockSave, [this] { blocksaving(); });
    on(N_downcut, [this] { cutting(false); });
    on(N_downtrim, [this] { trimming(); });
    on(N_downcopy, [this] { copying(false); });
    on(N_downPaste, [this] { pasteing(false); });
    on(N_downSelectAll, [this] { SelectAllSwitch(Pane::Edit); });
    on(N_Insertblank, [this] { button_oneblankClick(); });
    on(N_scaleup, [this] { scaling(1); });
    on(N_scaledown, [this] { scaling(-1); });
    on(N_scalereset, [this] { scaling(0); });
    on(N_downviewnormalrange, [this] { ViewNormalRange(Pane::Edit); });
    on(N_upblocksave, [this] { blocksaving_up(); });
    on(N_upBlockcopy, [this] { copying_up(); });
    on(N_upSelectAll, [this] { SelectAllSwitch(Pane::Reference); });
    on(N_upviewnormalrange, [this] { ViewNormalRange(Pane::Reference); });
    on(Markerpopup_AddMarker, [this] { Markerpopup_AddMarkerClick(); });
    on(Markerpopup_Delete, [this] { Markerpopup_DeleteClick(); });
    on(Markerpopup_alldelete, [this] { Markerpopup_alldeleteClick(); });
    on(VolumeMenuNew, [this] { VolumeMenuNewClick(); });
    on(VolumeMenuDelete, [this] { VolumeMenuDeleteClick(); });
    // Shows exactly the selection in the view; does nothing without a selection.
    on(Selectionpopup_Zoom, [this] {
        const editor::Document& d = engine_->document(engine_->ActivePane);
        if (d.hasSelection()) showWindow(engine_->ActivePane, d.SelStart, d.SelEnd);
    });
    on(Selectionpopup_discardselection, [this] {
        // This item sets both selection ends to -1 to discard the selection, and syncPanes
        // redraws.
        engine_->setSelection(engine_->ActivePane, -1, -1);
        syncPanes();
    });
    onButton(down_, "Button_OpenDownFile", [this] { Button_OpenDownFileClick(); });
    onButton(down_, "button_downclose", [this] { button_downcloseClick(); });
    onButton(down_, "button_saveas", [this] { SaveAs(); });
    onButton(down_, "button_downblocksave", [this] { blocksaving(); });
    onButton(down_, "button_copy", [this] { copying(true); });
    onButton(down_, "button_cut", [this] { cutting(true); });
    onButton(down_, "button_trim", [this] { trimming(); });
    onButton(down_, "button_paste", [this] { pasteing(true); });
    onButton(down_, "button_oneblank", [this] { button_oneblankClick(); });
    onButton(down_, "button_scaleup", [this] { scaling(1); });
    onButton(down_, "button_scaledown", [this] { scaling(-1); });
    onButton(down_, "button_reset", [this] { scaling(0); });
    onButton(down_, "button_normalrange", [this] { ViewNormalRange(Pane::Edit); });
    onButton(up_, "Button_OpenUpFile", [this] { Button_OpenUpFileClick(); });
    onButton(up_, "button_upclose", [this] { button_upcloseClick(); });
    onButton(up_, "button_viewcopy", [this] { copying_up(); });
    onButton(up_, "button_upblocksave", [this] { blocksaving_up(); });
    onButton(up_, "button_normalrangeup", [this] { ViewNormalRange(Pane::Reference); });
    // The Edit window menu refreshes the clipboard when it opens (another editor run may have
    // replaced it).
    connect(N_menEdit, &QMenu::aboutToShow, this, [this] {
        clipboard_->refresh();
        updateEnabling();
    });
}

void TFrmEdit::LoadEditorTexts() {
    // File names and pane labels get a font suited to the catalogue's charset, so names in its
    // script display.
    const QFont dataFont = fontForCharset(font(), context_.catalogue.charset());
    for (QLabel* l : {up_->label, down_->label, up_->fileName, down_->fileName, StatusFile}) l->setFont(dataFont);
    up_->label->setText(text("FE_label_view"));
    down_->label->setText(text("FE_label_edit"));
    N_file->setTitle(text("FE_PDtitlefile"));
    N_menEdit->setTitle(text("FE_PDtitleedit"));
    n_manreference->setTitle(text("FE_PDtitleview"));
    for (QMenu* m : {N_file, N_menEdit, n_manreference, MarkerPopup, SelectionPopup, VolumePopup})
        for (QAction* a : m->actions())
            if (!a->isSeparator()) a->setText(text(a->property("textKey").toString().toLatin1().constData()));
    const std::pair<QWidget*, const char*> hints[] = {
        {Button_Play, "FE_button_play"},
        {button_pause, "FE_button_pause"},
        {Button_Stop, "FE_button_stop"},
        {CheckBox_repeat, "FE_CheckBox_repeat"},
        {m_VolMixerSlider, "FE_trackbar_wavvolume"},
        {up_->button("Button_OpenUpFile"), "FE_button_openupfile"},
        {up_->button("button_upclose"), "FE_button_upclose"},
        {up_->button("button_upblocksave"), "FE_button_upblocksave"},
        {up_->button("button_viewcopy"), "FE_button_viewcopy"},
        {up_->button("button_normalrangeup"), "FE_button_normalrange"},
        {down_->button("Button_OpenDownFile"), "FE_button_opendownfile"},
        {down_->button("button_downclose"), "FE_button_downclose"},
        {down_->button("button_saveas"), "FE_button_saveas"},
        {down_->button("button_downblocksave"), "FE_button_downblocksave"},
        {down_->button("button_copy"), "FE_button_copy"},
        {down_->button("button_cut"), "FE_button_cut"},
        {down_->button("button_trim"), "FE_button_trim"},
        {down_->button("button_paste"), "FE_button_paste"},
        {down_->button("button_oneblank"), "FE_button_oneblank"},
        {down_->button("button_scaleup"), "FE_button_scaleup"},
        {down_->button("button_scaledown"), "FE_button_scaledown"},
        {down_->button("button_reset"), "FE_button_reset"},
        {down_->button("button_envelope"), "FE_button_envelope"},
        {down_->button("button_normalrange"), "FE_button_normalrange"},
    };
    // Each key gives both the tooltip and the accessible name.
    for (const auto& [w, key] : hints) {
        w->setToolTip(text(key));
        w->setAccessibleName(text(key));
    }
    CheckBox_repeat->setText(text("FE_CheckBox_repeat"));
    button_Cancel->setText(text("FE_button_cancel"));
}

// ---- hand-over ----

void TFrmEdit::openFromMainWindow(const QString& folder, const QString& selectedName) {
    openFolder_ = folder;
    const QString ext = QFileInfo(selectedName).suffix().toUpper();
    // A name is proposed only for a WAV or ZKA file, checked case-insensitively: voice.zka is kept
    // and notes.txt is dropped.
    openName_ = (ext == QLatin1String("WAV") || ext == QLatin1String("ZKA")) ? selectedName : QString();
    if (mainWindow_) mainWindow_->hide();
    // The editor comes up as wide as the screen, at its top left corner.
    if (const QScreen* sc = screen() ? screen() : QGuiApplication::primaryScreen())
        resize(sc->availableGeometry().width(), height());
    move(0, 0);
    show();
    raise();
    activateWindow();
    // Goes straight to the edit pane's open dialog, which uses openName_ once.
    Button_OpenDownFileClick();
}

void TFrmEdit::closeEvent(QCloseEvent* e) {
    // The cancel is seen at the next gaugeStep; runWithGauge then queues close again, and this
    // handler runs without the gauge.
    if (gaugeRunning_) {
        // A long operation runs: it is cancelled first, and the window closes when it has ended.
        CancelRequested = true;
        closeAfterOperation_ = true;
        e->ignore();
        return;
    }
    // A refused save question keeps the window open.
    if (!askToSave()) {
        e->ignore();
        return;
    }
    // Playback stops before the engine closes its documents, and the cached summaries go with
    // them.
    playback_->stopAndClose();
    engine_->closeWindow();
    clipboard_->windowClosed();
    summaries_.clear();
    ExchangeForm_UpDown();
    e->accept();
    // The main window that openFromMainWindow hid comes back.
    if (mainWindow_) {
        mainWindow_->show();
        mainWindow_->raise();
        mainWindow_->activateWindow();
    }
}

void TFrmEdit::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    // The file panel's width changed, so the shortened path is recomputed.
    updateStatusFile();
}

// ---- messages and the gauge ----

int TFrmEdit::EditorMessageBox(const QString& caption, const QString& message, Icon kind, Buttons buttons) {
    return showMessageBox(this, context_.catalogue, fontForCharset(font(), context_.catalogue.charset()), caption,
                          message, buttons, kind);
}

bool TFrmEdit::report(const OpResult& r) {
    // Every outcome other than Done returns false. A message appears only when the result names a
    // key, with its prefix put before the text.
    if (r.outcome == Outcome::Done) return true;
    if (!r.messageKey.empty()) {
        QString message = QString::fromStdString(r.prefix) + text(r.messageKey.c_str());
        EditorMessageBox(text("FE_kind_wavemsg0"), message, Icon::Error, Buttons::Ok);
    }
    return false;
}

bool TFrmEdit::askToSave() {
    // Returns whether the calling command may go on. IdNo stops it. IdCancel goes through Save As
    // and continues only after a successful write. Any other answer continues without saving.
    if (!engine_->needsSaveQuestion()) return true;
    const int answer = EditorMessageBox(text("FE_kind_wavemsg1"), text("FE_wav_msg7"), Icon::Warning, Buttons::YesNoCancel);
    if (answer == IdNo) return false;
    if (answer == IdCancel) {
        // Only a Save As that wrote the file lets the command go on: a cancelled dialog or a
        // failed write leaves the edits where they are, still marked as unsaved.
        if (!SaveAs()) return false;
        engine_->Modified = false;
    }
    return true;
}

bool TFrmEdit::gaugeVisible() const { return gaugeRunning_; }

void TFrmEdit::fitGauge() {
    // The caption is shown whole (a Japanese one is much wider than the English); the bar takes
    // what is left.
    GaugeCaption->setMinimumWidth(GaugeCaption->sizeHint().width());
    // The message label hosts the gauge, so it widens to at least the panel's size hint and never
    // below 260.
    StatusMessage->setMinimumWidth(std::max(260, GaugePanel->minimumSizeHint().width()));
}

// Progress callback for operations. It pumps the event loop so the gauge repaints and a Cancel
// click can set CancelRequested, and returns false once it has. A value of 130 shows as 100.
bool TFrmEdit::gaugeStep(int percent) {
    Gauge->setValue(std::clamp(percent, 0, 100));
    QApplication::processEvents();
    return !CancelRequested;
}

OpResult TFrmEdit::runWithGauge(const char* captionKey, const std::function<OpResult(const editor::Progress&)>& op) {
    // One operation at a time: a second call while one runs returns Ignored without calling op.
    if (gaugeRunning_) return OpResult{Outcome::Ignored, {}, {}, {}};
    gaugeRunning_ = true;
    CancelRequested = false;
    StatusMessage->clear();
    GaugeCaption->setText(text(captionKey));
    Gauge->setValue(0);
    fitGauge();
    GaugePanel->show();
    lockActivePane(true);
    OpResult r;
    try {
        r = op([this](int percent) { return gaugeStep(percent); });
    } catch (const std::exception& e) {
        // An exception becomes a Failed result with FE_wav_msg16 and the exception's text, so
        // report shows it like any other failure.
        r = OpResult{Outcome::Failed, "FE_wav_msg16", {}, e.what()};
    }
    GaugePanel->hide();
    gaugeRunning_ = false;
    // Cleared again so a Cancel clicked as the operation ended does not stop the next one.
    CancelRequested = false;
    lockActivePane(false);
    if (closeAfterOperation_) {
        closeAfterOperation_ = false;
        // Queued, so the close runs after the caller has handled this result, and closeEvent then
        // asks to save as usual.
        QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
    }
    return r;
}

// Used with true around gauge operations and with false from playback's setState. A pane stays
// locked while playback plays, even when locked is false. The title bars and the speed bar follow
// only the gauge.
void TFrmEdit::lockActivePane(bool locked) {
    for (EditorPane* p : {up_, down_}) {
        p->state.locked = locked || playback_->playing();
        p->Titlepanel->setEnabled(!locked);
        p->ScrollPanel->setEnabled(!p->state.locked);
    }
    SpeedBar->setEnabled(!locked);
    // The Edit and Reference menus open only for their own active pane, and never during playback.
    N_menEdit->setEnabled(!locked && engine_->ActivePane == Pane::Edit && !playback_->playing());
    n_manreference->setEnabled(!locked && engine_->ActivePane == Pane::Reference && !playback_->playing());
    N_file->setEnabled(!locked);
    // updateEnabling runs only on unlock; while locked, everything stays off.
    if (!locked) updateEnabling();
}

// ---- file commands ----

void TFrmEdit::Button_OpenDownFileClick() { openFile(Pane::Edit); }
void TFrmEdit::Button_OpenUpFileClick() { openFile(Pane::Reference); }

void TFrmEdit::openFile(Pane p) {
    // Playback stops and the edit pane asks to save before anything changes; the reference pane is
    // never asked.
    if (gaugeRunning_) return;
    playback_->stopAndClose();
    if (p == Pane::Edit && !askToSave()) return;
    QString folder = openFolder_;
    // A name handed over from the main window is proposed once and then cleared.
    if (!openName_.isEmpty()) folder = QDir(openFolder_).filePath(openName_);
    openProposal_ = folder;
    openName_.clear();
    // Recovery is offered only for the edit pane. A recovered file skips the dialog and leaves
    // openFolder_ unchanged.
    QString chosen = p == Pane::Edit ? offerRecovered() : QString();
    if (chosen.isEmpty()) {
        chosen = chooseOpenFile(this, QString(), folder, OpenFilter);
        if (chosen.isEmpty()) return;
        openFolder_ = QFileInfo(chosen).absolutePath();
    }
    const std::string before = engine_->document(p).FileName.string();
    OpResult r;
    // A .zka file is converted to a WAV file the user names. The proposal is the same base name
    // with .WAV in the same folder: /a/voice.zka proposes /a/voice.WAV.
    if (QFileInfo(chosen).suffix().toUpper() == QLatin1String("ZKA")) {
        const QString proposal = QFileInfo(chosen).absolutePath() + QLatin1Char('/') + QFileInfo(chosen).completeBaseName() +
                                 QStringLiteral(".WAV");
        const QString target = chooseSaveFile(this, QString(), proposal, SaveFilter, QStringLiteral("wav"));
        if (target.isEmpty()) return;
        VoiceConverter converter(jobUi_, context_.catalogue.codePage());
        // The conversion shows the shared progress window, set up as for a batch of one file.
        ProgressWindow& window = jobUi_.progress();
        window.setTitle(Message::key("FM_Caption_title8"));
        window.setCurrent(0);
        window.setTotal(0);
        window.setFileCount("1 of 1 file(s)");
        window.setTotalWriteByte("No message");
        window.show();
        jobUi_.JobCancelled = false;
        bool windowUp = true;
        r = runWithGauge("FE_wav_msg1", [&](const editor::Progress& progress) {
            // The conversion is over when the display of its WAV file starts to build.
            auto building = [&](int percent) {
                if (windowUp) window.close();
                windowUp = false;
                return progress(percent);
            };
            return engine_->openVoiceFile(p, toPath(chosen), toPath(target), converter, building);
        });
        // If display building never began, for example when the conversion failed, the progress
        // window is still up and closes here.
        if (windowUp) window.close();
    } else {
        r = runWithGauge("FE_wav_msg1", [&](const editor::Progress& progress) {
            return engine_->openFile(p, toPath(chosen), progress);
        });
    }
    // A refused format gets its own message, FE_wav_msg0, after the result's prefix; everything
    // else goes through report.
    if (r.outcome == Outcome::Refused && r.messageKey == editor::MsgFormatRefused) {
        EditorMessageBox(text("FE_kind_wavemsg0"), QString::fromStdString(r.prefix) + text("FE_wav_msg0"), Icon::Error,
                         Buttons::Ok);
    } else {
        report(r);
    }
    // Runs even after a failure or cancel, given the file name from before the open.
    afterDocumentChange(p, before, false, 0, 0);
    ExchangeForm_UpDown();
    // The keyboard goes on in the pane that shows the new document.
    if (EditorPane* a = activePane(); a && a->state.open()) a->CutterView->setFocus(Qt::OtherFocusReason);
}

QString TFrmEdit::offerRecovered() {
    // Asked at most once per window, and only when the temp store kept documents. Returns the
    // newest one's path on Yes, otherwise an empty string.
    if (recoveryOffered_) return {};
    const auto kept = temp_->recoveredDocuments();
    if (kept.empty()) return {};
    recoveryOffered_ = true;
    // The newest is the one written last: the latest state of the last unsaved edit.
    const auto newest = std::max_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        std::error_code ea, eb;
        return std::filesystem::last_write_time(a.file, ea) < std::filesystem::last_write_time(b.file, eb);
    });
    QString names;
    for (const auto& d : kept) {
        names += QStringLiteral("\n") + fromPath(d.file.filename());
        if (!d.original.empty()) names += QStringLiteral(" (") + fromPath(d.original) + QLatin1Char(')');
    }
    const QString message = text("FE_wav_msg18").arg(fromPath(temp_->recoveryFolder())) + names + QStringLiteral("\n\n") +
                            text("FE_wav_msg19").arg(fromPath(newest->file.filename()));
    if (EditorMessageBox(text("FE_kind_wavemsg1"), message, Icon::Question, Buttons::YesNo) != IdYes) return {};
    return fromPath(newest->file);
}

void TFrmEdit::button_downcloseClick() {
    if (gaugeRunning_ || !engine_->EditOpen()) return;
    playback_->stopAndClose();
    // The edit pane's close asks to save first; the reference pane's close below never asks.
    if (!askToSave()) return;
    engine_->closeFile(Pane::Edit);
    syncPanes();
    ExchangeForm_UpDown();
}

void TFrmEdit::button_upcloseClick() {
    if (gaugeRunning_ || !engine_->ReferenceOpen()) return;
    playback_->stopAndClose();
    engine_->closeFile(Pane::Reference);
    syncPanes();
    ExchangeForm_UpDown();
}

bool TFrmEdit::SaveAs() {
    if (gaugeRunning_ || !engine_->EditOpen()) return false;
    playback_->stopAndClose();
    // The proposal is the current edit file name. The result is true only when the engine reports
    // Done, which askToSave relies on.
    const QString chosen = chooseSaveFile(this, QString(), fromPath(engine_->EditFileName), SaveFilter, QStringLiteral("wav"));
    if (chosen.isEmpty()) return false;
    const std::string before = engine_->edit().FileName.string();
    const OpResult r = runWithGauge("FE_wav_msg4", [&](const editor::Progress& progress) {
        return engine_->SaveAs(toPath(chosen), progress);
    });
    report(r);
    // Passes the edit pane's current view range along with the file name from before the save.
    afterDocumentChange(Pane::Edit, before, true, down_->state.viewFirst, down_->state.viewLast);
    ExchangeForm_UpDown();
    return r.outcome == Outcome::Done;
}

void TFrmEdit::blocksaving() { saveBlockOf(Pane::Edit); }

void TFrmEdit::blocksaving_up() { saveBlockOf(Pane::Reference); }

// Save Block of either pane: the selection of at least a screen's width of samples, into a new WAV.
void TFrmEdit::saveBlockOf(Pane pane) {
    const editor::Document& d = pane == Pane::Edit ? engine_->edit() : engine_->reference();
    if (gaugeRunning_ || !d.hasSelection()) return;
    // The selection must span at least as many samples as the screen is pixels wide: on a
    // 1920-pixel screen, 1919 samples are refused as too short.
    if (d.SelEnd - d.SelStart < screenWidth()) {
        report(OpResult{Outcome::Refused, editor::MsgTooShort, {}, {}});
        return;
    }
    const QString chosen = chooseSaveFile(this, QString(), openFolder_, SaveFilter, QStringLiteral("wav"));
    if (chosen.isEmpty()) return;
    report(runWithGauge("FE_wav_msg4", [&](const editor::Progress& progress) {
        return engine_->SaveBlock(pane, toPath(chosen), screenWidth(), progress);
    }));
}

// The window's screen, else the primary screen, else 800.
int64_t TFrmEdit::screenWidth() const {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry().width() : 800;
}

// ---- the active pane and the status bar ----

void TFrmEdit::ExchangeForm_UpDown() {
    // Every pane switch, open and close passes through here, so playback always stops first.
    playback_->stopAndClose();
    const Pane active = engine_->ActivePane;
    up_->setActiveLook(active == Pane::Reference);
    down_->setActiveLook(active == Pane::Edit);
    for (EditorPane* p : {up_, down_}) {
        // state.active is read after setActiveLook has run for both panes.
        const bool on = p->state.active;
        for (WavePanel* w : p->panels()) w->setEnabled(on);
        p->ScrollPanel->setEnabled(on);
        // All title buttons go off; the two open buttons come back on below, and updateEnabling
        // sets the rest.
        for (QToolButton* b : p->buttons()) b->setEnabled(false);
    }
    // The open buttons always work.
    up_->button("Button_OpenUpFile")->setEnabled(true);
    down_->button("Button_OpenDownFile")->setEnabled(true);
    StatusMessage->clear();
    updateEnabling();
    if (active == Pane::None) {
        for (QLabel* l : {StatusFile, StatusTime, StatusSelected, StatusVolume, StatusRate, StatusBits}) l->clear();
        return;
    }
    const editor::Document& d = engine_->document(active);
    updateStatusFile();
    // The volume panel always starts at 0.00 dB.
    StatusVolume->setText(QStringLiteral("%1 dB").arg(0.0, 0, 'f', 2));
    // Shows kHz with three decimals: 44100 gives 44.100 Hz and 8000 gives 8.000 Hz.
    StatusRate->setText(QString::asprintf("%d.%3.3d Hz", int(d.info.sampleRate / 1000), int(d.info.sampleRate % 1000)));
    StatusBits->setText(QString::asprintf("%d Bit", int(d.info.bitsPerSample)));
    showTime(0);
    // Length of the play range StartPos..EndPos.
    showLength(d.EndPos - d.StartPos);
}

void TFrmEdit::updateStatusFile() {
    const Pane active = engine_->ActivePane;
    up_->fileName->setText(engine_->ReferenceOpen() ? QFileInfo(fromPath(engine_->ReferenceFileName)).fileName() : QString());
    down_->fileName->setText(engine_->EditOpen() ? QFileInfo(fromPath(engine_->EditFileName)).fileName() : QString());
    if (active == Pane::None) {
        StatusFile->clear();
        return;
    }
    const QString full = QStringLiteral(" ") +
                         fromPath(active == Pane::Edit ? engine_->EditFileName : engine_->ReferenceFileName);
    // Shortened to what the panel shows inside its frame, after the leading blank.
    const QFontMetrics fm = StatusFile->fontMetrics();
    // The room is the frame's content width less a blank and 2 pixels. The path is shortened in
    // the middle to fit, never to a negative width, and the tooltip keeps it whole.
    const int room = StatusFile->contentsRect().width() - fm.horizontalAdvance(QLatin1Char(' ')) - 2;
    StatusFile->setText(QStringLiteral(" ") + fm.elidedText(full, Qt::ElideMiddle, std::max(0, room)));
    StatusFile->setToolTip(full.trimmed());
}

void TFrmEdit::showTime(int64_t samples) {
    const Pane active = engine_->ActivePane;
    if (active == Pane::None) return;
    const editor::Document& d = engine_->document(active);
    // Clamped to 0 through the document length before formatting.
    StatusTime->setText(sampleTime(std::clamp<int64_t>(samples, 0, d.samples()), d.info.sampleRate));
}

void TFrmEdit::showLength(int64_t samples) {
    const Pane active = engine_->ActivePane;
    if (active == Pane::None) return;
    const editor::Document& d = engine_->document(active);
    // A negative length shows as its magnitude and is then capped at the document length.
    StatusSelected->setText(sampleTime(std::clamp<int64_t>(std::abs(samples), 0, d.samples()), d.info.sampleRate));
}

}  // namespace qbox::gui
