#include "cardfs/card_session.h"

#include <QTreeWidget>

#include "app/app_context.h"
#include "app/file_dialogs.h"
#include "app/gui_job_ui.h"
#include "main/main_controls.h"
#include "reader/slot_watcher.h"
#include "widgets/led_indicator.h"

namespace qbox::gui {

CardSession::CardSession(MainControls& c, AppContext& context, GuiJobUi& jobUi, QWidget* mainWindow)
    : c_(c),
      context_(context),
      jobUi_(jobUi),
      mainWindow_(mainWindow),
      reader_(std::make_unique<VirtualReader>(ReaderSlot(context.slotFolder.toStdString()))) {}

CardSession::~CardSession() = default;

bool CardSession::connected() const { return c_.m_LedUSBConnect->isLit(); }
bool CardSession::mounted() const { return c_.m_LedUSBConnect->isLit() && c_.m_LedFlashIndex->isLit(); }

void CardSession::setPanesEnabled(bool enabled) {
    c_.m_TvFlashFolderList->setEnabled(enabled);
    c_.m_LvFlashFileList->setEnabled(enabled);
}

void CardSession::connect_action() {
    if (connected()) return;
    try {
        if ((reader_->SSFDCInitialize(0) & 0xFF) == 0) {
            reader_->SSFDCClose();
            return;
        }
        reader_->DEVICESelectMode(0);
        const uint32_t id = reader_->SSFDCGetFlashID();
        if (id == 0) {
            c_.m_LedUSBConnect->setLit(false);
            c_.m_LedFlashIndex->setLit(false);
            return;
        }
        c_.m_LedUSBConnect->setLit(true);
        setPanesEnabled(true);
    } catch (const std::exception&) {
        c_.m_LedUSBConnect->setLit(false);
        c_.m_LedFlashIndex->setLit(false);
    }
}

void CardSession::DisconnectUSB() {
    c_.m_LvFlashFileList->clear();
    c_.m_LedUSBConnect->setLit(false);
    c_.m_LedFlashIndex->setLit(false);
    setPanesEnabled(false);
}

void CardSession::WndProc(int deviceEvent) {
    if (jobDepth_ > 0) {
        deferred_.push_back(deviceEvent);
        return;
    }
    try {
        switch (deviceEvent) {
            case DeviceArrival:
                if (reader_->DEVICEGetHandle() == -1) connect_action();
                break;
            case DeviceQueryRemove:
            case DeviceRemovePending:
            case DeviceRemoveComplete:
                if (const intptr_t handle = reader_->DEVICEGetHandle(); handle != -1) {
                    reader_->closeHandle(handle);
                    reader_->DEVICESetHandle(-1);
                    DisconnectUSB();
                }
                break;
            default:
                break;
        }
    } catch (const std::exception&) {
        // A reader that fails while it is being let go is gone all the same.
        reader_->DEVICESetHandle(-1);
        DisconnectUSB();
    }
}

void CardSession::shutdown() {
    if (connected()) DisconnectUSB();
    try {
        if (const intptr_t handle = reader_->DEVICEGetHandle(); handle != -1) reader_->closeHandle(handle);
    } catch (const std::exception&) {
    }
}

void CardSession::insertCardImage() {
    const QString image = chooseOpenFile(mainWindow_, QString::fromStdString(context_.catalogue.text("FM_PDinsertcard")).remove(QLatin1Char('&')),
                                         QString(), QStringLiteral("Card images (*.img);;All files (*)"));
    if (image.isEmpty()) return;
    try {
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
    if (jobDepth_ > 0) --jobDepth_;
    while (jobDepth_ == 0 && !deferred_.empty()) {
        const int event = deferred_.front();
        deferred_.pop_front();
        WndProc(event);
    }
}

}  // namespace qbox::gui
