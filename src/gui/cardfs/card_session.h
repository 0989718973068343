#pragma once
// The card as the main window sees it: the reader in the slot, the mounted FlashCard, the
// connection and its two indicators, the device-change handling, and the card panes. Device
// changes that arrive while a card job runs wait until the job has ended, so a job never sees
// the card state torn down under it; the job itself notices a vanished card through its failing
// reader calls. A card that another program holds is announced once and tried again every second
// until it is free (or taken out).

#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>

#include "cardfs/flash_card.h"
#include "reader/virtual_reader.h"

class QWidget;

namespace qbox::gui {

struct AppContext;
struct MainControls;
class CardPanes;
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
    // Shows `folder` again, after mounting the card anew when `reload` is set (after a format).
    void RefreshFlashFolderInfo(int folder, bool reload);

    // After the format command: the indicators, the capacity and the new empty folders, or the
    // torn-down state when the formatted card did not mount.
    void showFormattedCard();

    // The Reader menu: put a chosen card image into the slot, or take the card out. The slot
    // watcher then reports the change like any other.
    void insertCardImage();
    void ejectCard();

    bool connected() const;
    bool mounted() const;
    VirtualReader& reader() { return *reader_; }
    FlashCard& flash() { return *card_; }
    CardPanes& panes() { return *panes_; }

    // A card job runs: device changes wait until it ends.
    void beginJob();
    void endJob();
    struct JobGuard {
        explicit JobGuard(CardSession& s) : session(s) { session.beginJob(); }
        ~JobGuard() { session.endJob(); }
        CardSession& session;
    };
    // The state before the first connection: indicators off, panes empty and disabled.
    void startState();
    bool jobRunning() const { return jobDepth_ > 0; }

    // The card folder shown (1..4), or 0 when the PC file list was the last list pressed.
    int CurrentFlashFolder = 0;

signals:
    // Connection state changed (indicators switched); the menus follow it.
    void stateChanged();

private:
    // After a connection attempt: a card held by another program is announced (once for as long
    // as it stays held) and retried; any other outcome ends the retries.
    void followCardInUse();
    void retryCardInUse();
    void showIndicators();
    void setPanesEnabled(bool enabled);
    // Runs `mount` with the main window disabled.
    template <typename F>
    auto withMainDisabled(F&& f);

    MainControls& c_;
    AppContext& context_;
    GuiJobUi& jobUi_;
    QWidget* mainWindow_;
    std::unique_ptr<VirtualReader> reader_;
    std::unique_ptr<FlashCard> card_;
    CardPanes* panes_;
    int jobDepth_ = 0;
    std::deque<int> deferred_;
    QTimer inUseRetry_;
    bool inUseShown_ = false;
};

}  // namespace qbox::gui
