/*
 * Keeps the slot's last known state and compares a fresh look with it on every file system
 * notification and on a slow timer. Any difference emits device-change events. A notification only
 * restarts a short single-shot settle timer, so a burst of changes leads to a single look. Each
 * look rearms the watcher, because the watched folders can appear and disappear. The state is
 * whether the slot folder exists, plus an identity string for the card file.
 */
#include "reader/slot_watcher.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace qbox::gui {

namespace {
// The look happens 60 ms after the last notification, because every new notification restarts the
// timer.
constexpr int SettleMs = 60;
constexpr int PollMs = 1500;
constexpr char CardFile[] = "card.img";
}  // namespace

SlotWatcher::SlotWatcher(const QString& slotFolder, QObject* parent)
    : QObject(parent), folder_(QDir::cleanPath(slotFolder)) {
    settle_.setSingleShot(true);
    settle_.setInterval(SettleMs);
    poll_.setInterval(PollMs);
    connect(&settle_, &QTimer::timeout, this, &SlotWatcher::checkNow);
    connect(&poll_, &QTimer::timeout, this, &SlotWatcher::checkNow);
    auto changed = [this] { settle_.start(); };
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, changed);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, changed);
}

SlotWatcher::State SlotWatcher::look() const {
    State s;
    s.reader = QFileInfo(folder_).isDir();
    if (!s.reader) return s;
    const QString card = folder_ + QLatin1Char('/') + QLatin1String(CardFile);
    struct stat link {};
    struct stat target {};
    const QByteArray path = QFile::encodeName(card);
    // A dangling link, a folder or anything unreadable is no card.
    if (::lstat(path.constData(), &link) != 0 || ::stat(path.constData(), &target) != 0 || !S_ISREG(target.st_mode))
        return s;
    // A card that changes any of the link target, either inode or the size counts as a different
    // card, even under the same name.
    s.card = QStringLiteral("%1:%2:%3:%4")
                 .arg(QFileInfo(card).symLinkTarget())
                 .arg(qulonglong(link.st_ino))
                 .arg(qulonglong(target.st_ino))
                 .arg(qlonglong(target.st_size));
    return s;
}

void SlotWatcher::rearm() {
    // All paths are cleared first, so after each rearm only the current slot and its nearest
    // existing ancestor are watched.
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
    if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
    // The slot itself when it exists, and the nearest existing parent, to see the slot come and go.
    QString dir = folder_;
    if (QFileInfo(dir).isDir()) watcher_.addPath(dir);
    dir = QFileInfo(dir).path();
    while (!dir.isEmpty() && !QFileInfo(dir).isDir() && dir != QLatin1String("/")) dir = QFileInfo(dir).path();
    if (!dir.isEmpty() && QFileInfo(dir).isDir()) watcher_.addPath(dir);
}

void SlotWatcher::start() {
    // The state found now is the baseline, so it raises no event.
    state_ = look();
    running_ = true;
    rearm();
    poll_.start();
}

void SlotWatcher::stop() {
    running_ = false;
    settle_.stop();
    poll_.stop();
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
}

void SlotWatcher::checkNow() {
    if (!running_) return;
    const State now = look();
    rearm();
    // An unchanged state emits nothing.
    if (now == state_) return;
    const State before = state_;
    state_ = now;
    // Whatever was there before goes away first; then what is there now arrives.
    if (before.reader) emit deviceChange(DeviceRemoveComplete);
    // running_ is tested again because a receiver of the removal may already have called stop.
    if (now.reader && running_) emit deviceChange(DeviceArrival);
}

}  // namespace qbox::gui
