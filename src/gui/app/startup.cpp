#include "app/startup.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

#include "app/frm_show.h"
#include "app/single_instance.h"
#include "editor/frm_edit.h"
#include "main/form_main.h"
#include "reader/reader_slot.h"
#include "voice/frm_conv_dialog.h"
#include "voice/frm_progress.h"

namespace qbox::gui {

Quillbox::~Quillbox() {
    // The status and progress windows hold the main window; they go first.
    status.reset();
    progress.reset();
    conversion.reset();
    main.reset();
    editor.reset();
}

std::unique_ptr<Quillbox> Quillbox::start() {
    std::unique_ptr<Quillbox> app(new Quillbox);
    app->context.folders = AppFolders::locate();
    app->instance = std::make_unique<SingleInstance>(app->context.folders.DataFolder);
    if (app->instance->DoInstanceExist()) return nullptr;
    app->context.slotFolder = QString::fromStdString(ReaderSlot::defaultFolder().string());

    app->main = std::make_unique<TForm_Main>(app->context);
    TForm_Main* main = app->main.get();
    QObject::connect(app->instance.get(), &SingleInstance::activationRequested, main, [app = app.get(), main] {
        // While the editor is open the main window stays hidden: the editor is brought forward.
        QWidget* w = app->editor && app->editor->isVisible() ? static_cast<QWidget*>(app->editor.get()) : main;
        w->showNormal();
        w->raise();
        w->activateWindow();
    });
    const Catalogue& catalogue = app->context.catalogue;
    app->progress = std::make_unique<TfrmProgress>(catalogue, main, nullptr);
    app->conversion = std::make_unique<TfrmConvDialog>(catalogue, main);
    app->editor = std::make_unique<TFrmEdit>(app->context, main->jobUi(), main);
    app->progress->setEditorWindow(app->editor.get());
    app->status = std::make_unique<TFrmShow>(catalogue.charset(), main, app->editor.get());
    main->attachWindows(app->progress.get(), app->conversion.get(), app->editor.get(), app->status.get());
    // The status window's creation makes the first attempt to reach the card, so a card in the
    // reader at start-up is mounted before the user can act.
    main->connect_action();
    return app;
}

int runQuillbox(int argc, char** argv) {
    // A relative XDG folder is no folder at all (the base directory rules say to ignore it); left
    // set, Qt and the sound server's client library would create folders of that name wherever
    // the program was started.
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        if (const char* value = std::getenv(name); value && *value != '/') ::unsetenv(name);
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillbox"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillbox 2.0"));
    QApplication::setDesktopFileName(QStringLiteral("org.quillbox.Quillbox"));
    std::unique_ptr<Quillbox> app;
    try {
        app = Quillbox::start();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Quillbox 2.0"), QString::fromUtf8(e.what()));
        std::fprintf(stderr, "quillbox: %s\n", e.what());
        return 1;
    }
    if (!app) return 0;  // another instance runs and has come to the front
    app->main->show();
    return application.exec();
}

}  // namespace qbox::gui
