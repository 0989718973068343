#pragma once
// The card as the main window sees it: the reader in the slot, the connection and its two
// indicators, the device-change handling, and the card panes. Device changes that arrive while a
// card job runs wait until the job has ended, so a job never sees the card state torn down under
// it; the job itself notices a vanished card through its failing reader calls.

#include <QObject>

#include <deque>
#include <memory>

#include "reader/virtual_reader.h"

class QWidget;

namespace qbox::gui {

struct AppContext;
struct MainControls;
class GuiJobUi;

class CardSession : public QObject {
    Q_OBJECT
public:
    CardSession(MainControls& c, AppContext& context, GuiJobUi& jobUi, QWidget* mainWindow);
    ~CardSession() override;

    // Connection and mount; nothing happens while the reader is already connected.
    void connect_action();
    // Tears the card state down: indicators off, panes cleared and disabled.
    void DisconnectUSB();
    // The device-change events of the reader's slot.
    void WndProc(int deviceEvent);
    // Shutdown: disconnect when connected, then close the reader's device handle.
    void shutdown();

    // The Reader menu: put a chosen card image into the slot, or take the card out. The slot
    // watcher then reports the change like any other.
    void insertCardImage();
    void ejectCard();

    bool connected() const;
    bool mounted() const;
    VirtualReader& reader() { return *reader_; }

    // A card job runs: device changes wait until it ends.
    void beginJob();
    void endJob();
    bool jobRunning() const { return jobDepth_ > 0; }

    int CurrentFlashFolder = 0;

private:
    void setPanesEnabled(bool enabled);
    MainControls& c_;
    AppContext& context_;
    GuiJobUi& jobUi_;
    QWidget* mainWindow_;
    std::unique_ptr<VirtualReader> reader_;
    int jobDepth_ = 0;
    std::deque<int> deferred_;
};

}  // namespace qbox::gui
