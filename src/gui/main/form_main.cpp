/*
 * Ties the main window to the parts that do the work. The constructor builds the controls, and
 * FormCreate loads the catalogue and prepares the folders. It then creates the PC panes,
 * conversion, card session and card commands in that order, because later ones keep references to
 * earlier ones. connectHandlers routes menus, buttons and the helpers' callbacks to these parts.
 * closeEvent turns down a close while a job runs; once it accepts, it shuts the card down and sets
 * closed_ so the destructor skips that step.
 */
#include "main/form_main.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QMenuBar>
#include <QToolButton>

#include "app/charset_font.h"
#include "app/frm_show.h"
#include "app/help_window.h"
#include "app/message_box.h"
#include "app/window_util.h"
#include "cardfs/card_commands.h"
#include "cardfs/card_session.h"
#include "cardfs/card_usage_map.h"
#include "dnd/drag_drop.h"
#include "editor/frm_edit.h"
#include "mail/mail.h"
#include "main/main_layout.h"
#include "main/main_texts.h"
#include "main/transport.h"
#include "pcside/pc_panes.h"
#include "reader/slot_watcher.h"
#include "voice/conversion.h"
#include "voice/frm_conv_dialog.h"
#include "voice/frm_progress.h"

namespace qbox::gui {

// ui is built before FormCreate, because FormCreate fills the filter box and hands ui to the
// panes, card session and transport.
TForm_Main::TForm_Main(AppContext& context) : QMainWindow(nullptr), context_(context), jobUi_(context.catalogue, this) {
    setObjectName(QStringLiteral("Form_Main"));
    setWindowTitle(QString::fromUtf8(ApplicationTitle.data(), int(ApplicationTitle.size())));
    buildMainWindow(this, ui);
    FormCreate();
}

// closed_ is set only after closeEvent has shut the card down, so this shutdown runs only when the
// window is destroyed without an accepted close.
TForm_Main::~TForm_Main() {
    if (slotWatcher_) slotWatcher_->stop();
    if (card_ && !closed_) card_->shutdown();
}

void TForm_Main::FormCreate() {
    AppFolders& folders = context_.folders;
    // The catalogue is loaded first, because GetMessageFromINIFile below takes its texts and
    // charset from it.
    context_.catalogue = Catalogue::find(folders.ProgramFolder.toStdString());
    for (const auto& line : context_.catalogue.warnings()) qWarning("quillbox: warning: %s", line.c_str());
    GetMessageFromINIFile();

    folders.create();
    // The temp folder is emptied only when offerLeftoverRecording returns true.
    if (offerLeftoverRecording(context_, jobUi_, this)) folders.emptyTempFolder();

    pcPanes_ = std::make_unique<PcPanes>(ui, this);
    // The box now holds the design entry "*.wav;*.zka" and "*.*", with "*.*" as the typed text; no
    // filtering happens before the first show.
    ui.m_CbFileFilter->addItem(QStringLiteral("*.*"));
    ui.m_CbFileFilter->setEditText(QStringLiteral("*.*"));
    pcPanes_->setVoiceFolder(folders.VoiceFolder);
    pcPanes_->setFolder(folders.VoiceFolder);

    conversion_ = std::make_unique<Conversion>(context_, jobUi_, *pcPanes_);
    card_ = std::make_unique<CardSession>(ui, context_, jobUi_, this);
    commands_ = std::make_unique<CardCommands>(ui, *card_, jobUi_, *pcPanes_);
    card_->startState();  // both indicators off, card panes empty until a card is there
    // The watcher's device changes go through WndProc to the card session, and watching starts
    // only after startState.
    slotWatcher_ = new SlotWatcher(context_.slotFolder, this);
    connect(slotWatcher_, &SlotWatcher::deviceChange, this, &TForm_Main::WndProc);
    slotWatcher_->start();

    // transport_ must exist before connectHandlers, whose lambdas read it.
    transport_ = new Transport(ui, *this);
    connectHandlers();
    // The menu bar's height is added so the client area keeps the full design height.
    resize(MainDesignWidth, MainDesignHeight + menuBar()->sizeHint().height());
    centreOnDesktop(this);
}

// Until this runs, editor_ and the other windows are null, so editorWindow returns nullptr and the
// wave-edit handlers do nothing.
void TForm_Main::attachWindows(TfrmProgress* progress, TfrmConvDialog* conversion, TFrmEdit* editor, TFrmShow* status) {
    progress_ = progress;
    conversionDialog_ = conversion;
    editor_ = editor;
    status_ = status;
    jobUi_.attach(progress, status);
    conversion_->setDialog(conversion);
}

QWidget* TForm_Main::editorWindow() const { return editor_; }

void TForm_Main::GetMessageFromINIFile() {
    applyMainTexts(ui, context_.catalogue);
    jobUi_.setMessageFont(fontForCharset(font(), context_.catalogue.charset()));
}

int TForm_Main::Ext_MessageBox(const QString& caption, const QString& message, Buttons buttons, Icon kind) {
    return showMessageBox(jobUi_.boxParent(), context_.catalogue, fontForCharset(font(), context_.catalogue.charset()), caption,
                          message, buttons, kind);
}

void TForm_Main::connectHandlers() {
    connect(ui.m_MuFileExit, &QAction::triggered, this, &TForm_Main::OnMuFileExitClick);
    connect(ui.m_MuHelpHelp, &QAction::triggered, this, &TForm_Main::OnMuHelpHelpClick);
    usageMap_ = new CardUsageMap(context_.catalogue, this);
    // On each toggle the map is refreshed from the card first, and it is centred only when it goes
    // from hidden to shown, so a map the user moved stays where it is.
    connect(ui.m_MnReaderUsageMap, &QAction::toggled, this, [this](bool on) {
        usageMap_->refresh(card_->flash());
        if (on && !usageMap_->isVisible()) centreOnWindow(usageMap_, this);
        usageMap_->setVisible(on);
    });
    // Only an open map follows card state changes; a hidden one is refreshed when it is next
    // shown.
    connect(card_.get(), &CardSession::stateChanged, this, [this] {
        if (usageMap_->isVisible()) usageMap_->refresh(card_->flash());
    });
    connect(ui.m_MnReaderInsert, &QAction::triggered, card_.get(), &CardSession::insertCardImage);
    connect(ui.m_MnReaderEject, &QAction::triggered, card_.get(), &CardSession::ejectCard);
    connect(ui.m_BtnConvert, &QToolButton::clicked, this, &TForm_Main::OnBtnConvertClick);
    connect(ui.m_MuFileConvert, &QAction::triggered, this, &TForm_Main::OnBtnConvertClick);
    connect(pcPanes_.get(), &PcPanes::convertRequested, this, &TForm_Main::OnBtnConvertClick);
    connect(pcPanes_.get(), &PcPanes::fileListPressed, this, [this] { card_->CurrentFlashFolder = 0; });
    pcPanes_->setJobUi(&jobUi_);
    pcPanes_->isPlaying = [this] { return transport_->playing(); };
    pcPanes_->isRecording = [this] { return transport_->recording(); };
    // Card jobs and drops wait while something plays or records.
    const auto busyWithAudio = [this] { return transport_->playing() || transport_->recording(); };
    commands_->isBusyWithAudio = busyWithAudio;
    dragDrop_ = new DragDrop(ui, *card_, *commands_, *pcPanes_, jobUi_, context_.folders.TempFolder, this);
    dragDrop_->isBusyWithAudio = busyWithAudio;
    mail_ = new Mail(context_, jobUi_, *pcPanes_, this);
    // Only playback is stopped for mail; a recording is left running.
    mail_->stopPlayback = [this] {
        if (transport_->playing()) transport_->OnBtnStopClick();
    };
    connect(ui.m_BtnEmail, &QToolButton::clicked, this, &TForm_Main::OnBtnEmailClick);
    connect(ui.m_MuFileEmail, &QAction::triggered, this, &TForm_Main::OnBtnEmailClick);
    connect(ui.m_PupPCEmail, &QAction::triggered, this, &TForm_Main::OnBtnEmailClick);
    connect(ui.m_BtnWaveEdit, &QToolButton::clicked, this, &TForm_Main::OnBtnWaveEditClick);
    connect(ui.m_PupPCWaveEdit, &QAction::triggered, this, &TForm_Main::OnPupPCWaveEditClick);
    connect(ui.m_MuFileEdit, &QAction::triggered, this, &TForm_Main::OnMuFileEditClick);
}

void TForm_Main::connect_action() { card_->connect_action(); }
void TForm_Main::DisconnectUSB() { card_->DisconnectUSB(); }
void TForm_Main::WndProc(int deviceEvent) { card_->WndProc(deviceEvent); }

void TForm_Main::OnMuFileExitClick() { close(); }

void TForm_Main::OnMuHelpHelpClick() {
    if (!help_) help_ = new HelpWindow(this);
    help_->showPage(HelpWindow::findHelpPage(context_.folders.ProgramFolder));
}

// The hand-over to the wave editor: the player stops, this window hides, and the editor comes
// up with its open dialog in the PC list's folder, pre-filled with the selected file.
void TForm_Main::OnBtnWaveEditClick() {
    // The handler returns while recording and before an editor is attached; otherwise playback is
    // stopped before the editor opens.
    if (!editor_ || transport_->recording()) return;
    transport_->OnBtnStopClick();
    const QStringList selected = pcPanes_->GetSelectedFileList();
    // With nothing selected, the editor gets an empty file name and only the folder is set.
    editor_->openFromMainWindow(pcPanes_->currentFolder(), selected.isEmpty() ? QString() : selected.first());
}
void TForm_Main::OnPupPCWaveEditClick() { OnBtnWaveEditClick(); }
void TForm_Main::OnMuFileEditClick() { OnBtnWaveEditClick(); }

void TForm_Main::OnBtnConvertClick() { conversion_->OnBtnConvertClick(); }
void TForm_Main::OnMuRecorderFormatClick() { commands_->OnMuRecorderFormatClick(); }
void TForm_Main::OnBtnFileToFlashClick() { commands_->OnBtnFileToFlashClick(); }
void TForm_Main::OnBtnFileToPCClick() { commands_->OnBtnFileToPCClick(); }
void TForm_Main::OnBtnEmailClick() { mail_->OnBtnEmailClick(); }

void TForm_Main::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The PC list is filtered and filled on the first show only.
    if (shownOnce_) return;
    shownOnce_ = true;
    pcPanes_->applyFilterAndRefresh();
}

void TForm_Main::closeEvent(QCloseEvent* event) {
    // FormClose: playback and recording stop, the card is let go, the slot is no longer watched.
    // Not while a job runs: a card job, or a paste or drop still copying files on the PC.
    if (card_->jobRunning() || pcPanes_->transferring()) {
        event->ignore();
        return;
    }
    // An open editor is closed through its own close, which asks about unsaved edits.
    if (editor_ && editor_->isVisible() && !editor_->close()) {
        event->ignore();
        return;
    }
    // The slot watcher is stopped before the card shuts down, so no device change reaches a card
    // that is being released.
    transport_->OnBtnStopClick();
    if (slotWatcher_) slotWatcher_->stop();
    card_->shutdown();
    closed_ = true;
    // These windows are hidden, not deleted; a null entry is a window that was never attached or a
    // help window that was never opened.
    for (QWidget* w : std::initializer_list<QWidget*>{help_, editor_, status_, progress_, conversionDialog_})
        if (w) w->hide();
    event->accept();
}

}  // namespace qbox::gui
