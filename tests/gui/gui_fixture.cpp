/*
 * Gives each GUI test private runtime, scratch, reader-slot and config folders, points the
 * application's environment variables at them, and switches on the message-box and file-dialog
 * hooks so no dialog blocks. All of this happens in the constructor, so it is in place before
 * start() launches the application and shows the main window. stop(), also run by the destructor,
 * closes and drops the application.
 */
#include "gui_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <functional>

#include "app/file_dialogs.h"
#include "support/card_builder.h"
#include "app/message_box.h"
#include "main/form_main.h"
#include "voice/frm_conv_dialog.h"

namespace qbox::gui::test {

GuiFixture::GuiFixture() {
    QDir().mkpath(dir_.path() + QStringLiteral("/runtime"));
    // Owner-only access (0700), which the XDG base directory rules ask of a runtime folder.
    QFile::setPermissions(dir_.path() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(scratch());
    qputenv("QUILLBOX_HOME", home().toUtf8());
    qputenv("QUILLBOX_READER_SLOT", slot().toUtf8());
    qputenv("XDG_RUNTIME_DIR", (dir_.path() + QStringLiteral("/runtime")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir_.path() + QStringLiteral("/config")).toUtf8());
    MessageBoxHook::enable(true);
    MessageBoxHook::clearLog();
    FileDialogHook::enable(true);
    TfrmConvDialog::setNextOutcome(std::nullopt);
}

GuiFixture::~GuiFixture() { stop(); }

Quillbox& GuiFixture::start() {
    app_ = Quillbox::start();
    // A null result ends the whole test run, not just the current test.
    if (!app_) qFatal("the application did not start: another instance answered");
    app_->main->show();
    QCoreApplication::processEvents();
    return *app_;
}

void GuiFixture::stop() {
    if (app_ && app_->main) app_->main->close();
    app_.reset();
    QCoreApplication::processEvents();
}

QString GuiFixture::voiceFile(const QString& name, uint32_t bytes) {
    qbox::test::CardFile f;
    f.name = QFileInfo(name).completeBaseName().toStdString();
    const auto header = qbox::test::CardBuilder::cardHeader(f);
    QByteArray data(reinterpret_cast<const char*>(header.data()), qsizetype(header.size()));
    // After the header come exactly `bytes` content bytes, so 100 gives a file of header size plus
    // 100.
    for (uint32_t i = 0; i < bytes; ++i) data.append(char(qbox::test::CardBuilder::contentByte(7, i)));
    QDir().mkpath(voiceFolder());
    QFile file(voiceFolder() + name);
    // An open or short-write failure returns an empty string, which callers can test with
    // isEmpty().
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) return {};
    return file.fileName();
}

QString GuiFixture::text(const char* key) { return QString::fromStdString(app().context.catalogue.text(key)); }

TForm_Main& GuiFixture::main() { return *app_->main; }
QObject* GuiFixture::mainObject() { return app_->main.get(); }

bool GuiFixture::waitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The condition is checked at least once, even with `ms` of 0. Between checks, qWait keeps
        // the event loop running in 10 ms steps.
        if (timer.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

QObject* findObject(QObject* root, const char* name) {
    // The root is tested first because findChild searches only its descendants.
    if (root->objectName() == QLatin1String(name)) return root;
    return root->findChild<QObject*>(QLatin1String(name));
}

QWidget* findControl(QWidget* window, const char* name) { return qobject_cast<QWidget*>(findObject(window, name)); }

}  // namespace qbox::gui::test
