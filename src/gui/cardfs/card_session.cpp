/*
 * Owns the virtual reader, the FlashCard that mounts through it and the CardPanes, and keeps the
 * connection state, indicators and panes in step. connect_action mounts and fills the panes,
 * DisconnectUSB tears them down, and WndProc maps slot device events onto the two. A job counter
 * set by JobGuard holds device events in a queue, and endJob replays them once the outermost job
 * ends. A one-second timer retries a connection while another program holds the card.
 */
#include "cardfs/card_session.h"

#include <QLabel>
#include <QTreeWidget>

#include "app/app_context.h"
#include "app/file_dialogs.h"
#include "app/gui_job_ui.h"
#include "cardfs/card_panes.h"
#include "cardfs/directory_text.h"
#include "main/main_controls.h"
#include "reader/slot_watcher.h"
#include "widgets/led_indicator.h"

namespace qbox::gui {

CardSession::CardSession(MainControls& c, AppContext& context, GuiJobUi& jobUi, QWidget* mainWindow)
    : c_(c),
      context_(context),
      jobUi_(jobUi),
      mainWindow_(mainWindow),
      reader_(std::make_unique<VirtualReader>(ReaderSlot(context.slotFolder.toStdString()))),
      card_(std::make_unique<FlashCard>(*reader_, jobUi, context.catalogue.codePage())),
      panes_(new CardPanes(c, *card_, this)) {
    connect(panes_, &CardPanes::folderChosen, this, [this](int folder) { CurrentFlashFolder = folder; });
    // Pressing the card list makes its tree selection the current folder, possibly 0 when no
    // folder node is selected.
    connect(panes_, &CardPanes::fileListPressed, this, [this] { CurrentFlashFolder = panes_->selectedFolder(); });
    inUseRetry_.setInterval(1000);
    connect(&inUseRetry_, &QTimer::timeout, this, &CardSession::retryCardInUse);
}

CardSession::~CardSession() = default;

bool CardSession::connected() const { return card_->LedUSBConnect; }
bool CardSession::mounted() const { return card_->LedUSBConnect && card_->LedFlashIndex; }

void CardSession::showIndicators() {
    c_.m_LedUSBConnect->setLit(card_->LedUSBConnect);
    c_.m_LedFlashIndex->setLit(card_->LedFlashIndex);
    emit stateChanged();
}

void CardSession::setPanesEnabled(bool enabled) {
    c_.m_TvFlashFolderList->setEnabled(enabled);
    c_.m_LvFlashFileList->setEnabled(enabled);
}

template <typename F>
auto CardSession::withMainDisabled(F&& f) {
    mainWindow_->setEnabled(false);
    struct Enable {
        QWidget* w;
        // The window is re-enabled in the destructor, so an exception thrown by `f` still leaves
        // the main window usable.
        ~Enable() { w->setEnabled(true); }
    } enable{mainWindow_};
    return f();
}

void CardSession::startState() {
    showIndicators();
    c_.m_TvFlashFolderList->clear();
    c_.m_LvFlashFileList->clear();
    setPanesEnabled(false);
}

void CardSession::connect_action() {
    if (connected()) return;
    // Device changes that arrive while the status window lets events run wait for the end.
    JobGuard job(*this);
    // The mount and the completion of an interrupted job run with the main window disabled, so
    // nothing else starts meanwhile.
    const FlashCard::ConnectResult result = withMainDisabled([this] { return card_->connectAndRecover(); });
    showIndicators();
    // Runs after every attempt, so a card that has become free stops the retry timer, and a held
    // card starts it.
    followCardInUse();
    if (!card_->LedUSBConnect) return;
    setPanesEnabled(true);
    // Panes are enabled even for an unmounted card, but left empty.
    if (result != FlashCard::ConnectResult::Mounted || !card_->LedFlashIndex) {
        // Connected but not mounted: a blank or damaged card waits for the format command.
        c_.m_TvFlashFolderList->clear();
        c_.m_LvFlashFileList->clear();
        return;
    }
    panes_->BuildFlashFolder();
    // No reload is needed: the connection has just read the index.
    RefreshFlashFolderInfo(1, false);
    CurrentFlashFolder = 1;
    c_.m_TvFlashFolderList->setFocus();
    panes_->selectFolderNode(1);
    c_.m_StatusPanel1->setText(QString::fromStdString(capacityText(card_->Geometry)));
}

void CardSession::followCardInUse() {
    const auto& inUse = reader_->cardInUse();
    if (!inUse) {
        inUseRetry_.stop();
        inUseShown_ = false;
        return;
    }
    if (!inUseRetry_.isActive()) inUseRetry_.start();
    // The warning appears once per hold. inUseShown_ is only reset when a later attempt finds the
    // card free.
    if (inUseShown_) return;
    inUseShown_ = true;
    Message m = Message::box("FM_kind_errormsg1", "FM_text_reader_errmsg2");
    m.prefix = inUse->image().string() + "\n";
    if (!inUse->holder().empty()) m.suffix = "\n(" + inUse->holder() + ")";
    jobUi_.messageBox(m, Icon::Warning, Buttons::Ok);
}

void CardSession::retryCardInUse() {
    // Retries stop once connected, once the card is no longer held, or when a device handle is
    // already open.
    if (connected() || !reader_->cardInUse() || reader_->DEVICEGetHandle() != -1) {
        inUseRetry_.stop();
        return;
    }
    // While a job runs, the tick is skipped but the timer keeps going.
    if (jobRunning()) return;
    // The first attempt waited; a retry only looks, so the window never stalls on it.
    reader_->setLockWait(std::chrono::milliseconds(0));
    connect_action();
    // The default wait is restored for ordinary connections.
    reader_->setLockWait(VirtualReader::DefaultLockWait);
}

void CardSession::RefreshFlashFolderInfo(int folder, bool reload) {
    if (!connected()) return;
    JobGuard job(*this);
    jobUi_.showStatus(Message::key("FM_Caption_text2"));
    if (reload) {
        // With `reload`, the card index is read again. A failed read counts as a lost card and
        // tears everything down.
        const bool ok = withMainDisabled([this] { return card_->GetFlashIndex(); });
        showIndicators();
        if (!ok) {
            jobUi_.closeStatus();
            DisconnectUSB();
            return;
        }
    }
    panes_->showFolder(folder);
    jobUi_.closeStatus();
    emit stateChanged();
}

void CardSession::showFormattedCard() {
    if (!card_->LedUSBConnect) {
        DisconnectUSB();
        return;
    }
    // The capacity is shown even when the formatted card did not mount.
    c_.m_StatusPanel1->setText(QString::fromStdString(capacityText(card_->Geometry)));
    showIndicators();
    if (!card_->LedFlashIndex) return;
    panes_->BuildFlashFolder();
    CurrentFlashFolder = 1;
    RefreshFlashFolderInfo(1, false);
}

void CardSession::DisconnectUSB() {
    // The card state is dropped first, so anything the clearing triggers already sees a
    // disconnected card.
    card_->DisconnectUSB();
    try {
        panes_->ClearFlashFolder();
        if (QTreeWidgetItem* root = c_.m_TvFlashFolderList->topLevelItem(0)) {
            // Blocked so FlashFolderListCollapsed does not expand the root again.
            QSignalBlocker block(c_.m_TvFlashFolderList);
            root->setExpanded(false);
        }
    } catch (const std::exception&) {
    }
    showIndicators();
    setPanesEnabled(false);
}

void CardSession::WndProc(int deviceEvent) {
    if (jobDepth_ > 0) {
        // Events are queued in arrival order and replayed by endJob.
        deferred_.push_back(deviceEvent);
        return;
    }
    switch (deviceEvent) {
        case DeviceArrival:
            try {
                // Arrival only connects when no device handle is open yet.
                if (reader_->DEVICEGetHandle() == -1) connect_action();
            } catch (const std::exception&) {
            }
            break;
        case DeviceQueryRemove:
        case DeviceRemovePending:
        case DeviceRemoveComplete:
            try {
                const intptr_t handle = reader_->DEVICEGetHandle();
                // Only the first removal event of a sequence finds an open handle. With
                // QueryRemove then RemoveComplete, the second event sees -1 and skips
                // DisconnectUSB.
                if (handle == -1) break;
                reader_->closeHandle(handle);
                reader_->DEVICESetHandle(-1);
            } catch (const std::exception&) {
                reader_->DEVICESetHandle(-1);  // a reader that fails while it is let go is gone all the same
            }
            DisconnectUSB();
            break;
        default:
            break;
    }
}

void CardSession::shutdown() {
    if (connected()) DisconnectUSB();
    try {
        // Closes a handle still open after the disconnect. Errors are dropped so shutdown goes on.
        if (const intptr_t handle = reader_->DEVICEGetHandle(); handle != -1) reader_->closeHandle(handle);
    } catch (const std::exception&) {
    }
}

void CardSession::insertCardImage() {
    // The '&' menu-accelerator marker is removed from the catalogue text for the dialog title.
    const QString image = chooseOpenFile(mainWindow_, QString::fromStdString(context_.catalogue.text("FM_PDinsertcard")).remove(QLatin1Char('&')),
                                         QString(), QStringLiteral("Card images (*.img);;All files (*)"));
    if (image.isEmpty()) return;
    try {
        // The header is checked before the image goes into the slot, so an unreadable image is
        // refused with its own message.
        VirtualReader::readImageHeader(image.toStdString());
    } catch (const std::exception&) {
        jobUi_.messageBox(Message::box("FM_kind_errormsg1", "FM_text_reader_errmsg0"), Icon::Error, Buttons::Ok);
        return;
    }
    try {
        ReaderSlot(context_.slotFolder.toStdString()).insert(image.toStdString());
    } catch (const std::exception&) {
        jobUi_.messageBox(Message::box("FM_kind_errormsg1", "FM_text_reader_errmsg1"), Icon::Error, Buttons::Ok);
    }
}

void CardSession::ejectCard() {
    try {
        ReaderSlot(context_.slotFolder.toStdString()).eject();
    } catch (const std::exception&) {
        jobUi_.messageBox(Message::box("FM_kind_errormsg1", "FM_text_reader_errmsg1"), Icon::Error, Buttons::Ok);
    }
}

void CardSession::beginJob() { ++jobDepth_; }

void CardSession::endJob() {
    // The depth never goes below zero, even when endJob is called more often than beginJob.
    if (jobDepth_ > 0) --jobDepth_;
    // The loop checks the depth on every pass, because a replayed event can start a job of its
    // own.
    while (jobDepth_ == 0 && !deferred_.empty()) {
        const int event = deferred_.front();
        deferred_.pop_front();
        WndProc(event);
    }
}

}  // namespace qbox::gui
