/*
 * Shows the properties of PC files. showFileProperties first asks the desktop file manager over
 * the session bus, without waiting for its answer, and falls back to showOwnFileProperties when
 * there is no bus or the call ends in an error. The fallback builds a modeless form of labelled,
 * selectable rows: a detailed layout for one path and a count-and-total summary for several.
 * permissionText turns the Unix permission bits into the familiar nine letters.
 */
#include "pcside/pc_properties.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace qbox::gui {

namespace {

// Writes the owner, group and other bits in ls order, with a dash for each bit not set; for
// example, owner read and write plus group and other read gives "rw-r--r--".
QString permissionText(QFile::Permissions p) {
    QString text;
    const std::pair<QFile::Permission, char> bits[] = {
        {QFile::ReadOwner, 'r'}, {QFile::WriteOwner, 'w'}, {QFile::ExeOwner, 'x'}, {QFile::ReadGroup, 'r'},
        {QFile::WriteGroup, 'w'}, {QFile::ExeGroup, 'x'}, {QFile::ReadOther, 'r'}, {QFile::WriteOther, 'w'},
        {QFile::ExeOther, 'x'}};
    for (const auto& [bit, letter] : bits) text += p.testFlag(bit) ? QLatin1Char(letter) : QLatin1Char('-');
    return text;
}

}  // namespace

// The caller need not delete the returned dialog, because WA_DeleteOnClose frees it once it is
// closed. The paths must not be empty, since both branches read the first one.
QDialog* showOwnFileProperties(QWidget* parent, const QStringList& paths) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("m_DlgPCProperties"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    auto* form = new QFormLayout;
    column->addLayout(form);
    // Each value label gets an object name, so it can be found with findChild, and is selectable
    // by mouse, so its text can be copied.
    auto row = [&](const QString& label, const QString& value, const char* name) {
        auto* shown = new QLabel(value, dialog);
        shown->setObjectName(QLatin1String(name));
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(label, shown);
    };
    const QLocale locale;
    if (paths.size() == 1) {
        const QFileInfo info(paths.first());
        dialog->setWindowTitle(QStringLiteral("Properties of %1").arg(info.fileName()));
        row(QStringLiteral("Name:"), info.fileName(), "name");
        row(QStringLiteral("Folder:"), info.absolutePath(), "folder");
        // A folder is typed simply as "Folder". A file's type is the MIME database's description,
        // judged from its name and content.
        row(QStringLiteral("Type:"), info.isDir() ? QStringLiteral("Folder") : QMimeDatabase().mimeTypeForFile(info).comment(), "type");
        // Folders get no size row, because QFileInfo's size of a directory says nothing about what
        // it holds.
        if (!info.isDir())
            row(QStringLiteral("Size:"), QStringLiteral("%1 (%2 bytes)").arg(locale.formattedDataSize(info.size()), locale.toString(info.size())),
                "size");
        row(QStringLiteral("Modified:"), locale.toString(info.lastModified(), QLocale::LongFormat), "modified");
        row(QStringLiteral("Permissions:"), permissionText(info.permissions()), "permissions");
        row(QStringLiteral("Owner:"), info.owner(), "owner");
    } else {
        qint64 total = 0;
        // A path that no longer exists adds 0 to the total.
        for (const QString& path : paths) total += QFileInfo(path).size();
        dialog->setWindowTitle(QStringLiteral("Properties"));
        row(QStringLiteral("Items:"), locale.toString(paths.size()), "count");
        // Only the first path's folder is shown for the whole selection.
        row(QStringLiteral("Folder:"), QFileInfo(paths.first()).absolutePath(), "folder");
        row(QStringLiteral("Total size:"), QStringLiteral("%1 (%2 bytes)").arg(locale.formattedDataSize(total), locale.toString(total)),
            "size");
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // Close emits rejected, and closing the dialog then deletes it through WA_DeleteOnClose.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    column->addWidget(buttons);
    dialog->show();
    return dialog;
}

void showFileProperties(QWidget* parent, const QStringList& paths) {
    // With no paths, nothing is shown and no window opens.
    if (paths.isEmpty()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        showOwnFileProperties(parent, paths);
        return;
    }
    QStringList uris;
    // The file manager is given fully percent-encoded file URIs, not plain paths.
    for (const QString& path : paths) uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItemProperties"));
    // The method takes the URI list and a second string argument, which is sent empty.
    call << uris << QString();
    // The call is asynchronous with a 5000 ms timeout, so the GUI never blocks. The watcher is
    // parented to `parent`, so it goes away with it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), parent);
    // The QPointer becomes null if the parent widget is destroyed before the reply, so the
    // fallback window is then never built over a dead widget.
    QPointer<QWidget> owner(parent);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, owner, paths] {
        // Any error, including no file manager answering or the timeout, opens our own window. A
        // successful reply leaves the showing to the file manager.
        if (watcher->isError() && owner) showOwnFileProperties(owner, paths);
        watcher->deleteLater();
    });
}

}  // namespace qbox::gui
