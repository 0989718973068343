// Copied into an installed tree's bin folder, starts the windows as quillbox does and prints
// the main window's menu captions and the help page it would show, one per line.

#include <QApplication>
#include <QMenuBar>

#include <cstdio>

#include "app/help_window.h"
#include "app/startup.h"
#include "main/form_main.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    auto app = qbox::gui::Quillbox::start();
    if (!app) return 2;
    for (QAction* menu : app->main->menuBar()->actions())
        std::printf("menu: %s\n", menu->text().toUtf8().constData());
    const QString help = qbox::gui::HelpWindow::findHelpPage(app->context.folders.ProgramFolder);
    std::printf("help: %s\n", help.toUtf8().constData());
    return 0;
}
