#pragma once
// Watches the virtual reader's slot folder and turns what happens there into the device-change
// events of a USB card reader: a reader or card that appears is an arrival, one that goes away
// a removal, and a card swapped for another a removal followed by an arrival. The slot folder
// and its nearest existing parent are watched (inotify through QFileSystemWatcher), with a slow
// poll as a safety net for file systems that do not report changes.

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

namespace qbox::gui {

// The device-change events (the values of the platform's device-change message).
enum DeviceEvent : int {
    DeviceArrival = 0x8000,
    DeviceQueryRemove = 0x8001,
    DeviceRemovePending = 0x8003,
    DeviceRemoveComplete = 0x8004,
};

class SlotWatcher : public QObject {
    Q_OBJECT
public:
    explicit SlotWatcher(const QString& slotFolder, QObject* parent = nullptr);

    // Starts watching; the state found now is the starting point (no event for it).
    void start();
    void stop();
    // Looks at the slot now and emits the events for any change since the last look.
    void checkNow();
    const QString& folder() const { return folder_; }

signals:
    void deviceChange(int event);

private:
    struct State {
        bool reader = false;
        QString card;  // identity of the card in the slot: link target, inode and size; empty: none
        bool operator==(const State&) const = default;
    };
    State look() const;
    void rearm();

    QString folder_;
    QFileSystemWatcher watcher_;
    QTimer settle_;  // changes come in bursts (a link renamed over another): look once they settle
    QTimer poll_;
    State state_;
    bool running_ = false;
};

}  // namespace qbox::gui
