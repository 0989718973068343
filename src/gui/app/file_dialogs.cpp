/*
 * Wraps the Qt file and folder dialogs so that tests can answer them. While the hook is enabled,
 * each chooser returns a preset answer at once and consumes it, and no dialog is shown. The
 * answers live in one static hook shared by every caller for the whole run.
 */
#include "app/file_dialogs.h"

#include <QFileDialog>

#include <optional>

namespace qbox::gui {

namespace {
struct Hook {
    bool enabled = false;
    std::optional<QString> fileName;
    std::optional<QString> folder;
    QStringList queued;
};
// A function-local static, built on first use.
Hook& hook() {
    static Hook h;
    return h;
}
// Queued names are taken first, in order. The single next name is used once, and only when the
// queue is empty; with neither, the result is empty, which means cancelled.
QString takeFileName() {
    if (!hook().queued.isEmpty()) return hook().queued.takeFirst();
    QString value = hook().fileName.value_or(QString());
    hook().fileName.reset();
    return value;
}
QString take(std::optional<QString>& slot) {
    QString value = slot.value_or(QString());
    slot.reset();
    return value;
}
}  // namespace

namespace FileDialogHook {
// Switching the hook on or off drops queued names but keeps a pending single name or folder.
void enable(bool on) {
    hook().enabled = on;
    hook().queued.clear();
}
void setNextFileName(const QString& path) { hook().fileName = path; }
// Replaces the queue; it does not extend it.
void queueFileNames(const QStringList& paths) { hook().queued = paths; }
void setNextFolder(const QString& path) { hook().folder = path; }
}  // namespace FileDialogHook

QString chooseOpenFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
    if (hook().enabled) return takeFileName();
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString chooseSaveFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                       const QString& defaultSuffix) {
    // A hooked save skips the overwrite prompt and the default suffix: the preset name is returned
    // exactly as given.
    if (hook().enabled) return takeFileName();
    QFileDialog dialog(parent, caption, folder, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    // Cancelling, or accepting with no selection, gives an empty name.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

QString chooseFolder(QWidget* parent, const QString& caption, const QString& folder) {
    if (hook().enabled) return take(hook().folder);
    return QFileDialog::getExistingDirectory(parent, caption, folder);
}

}  // namespace qbox::gui
