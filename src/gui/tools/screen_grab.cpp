// quillbox-screengrab: saves what the X display shows as a PNG, once a given time has passed.
// scripts/screenshot runs it beside quillbox on a virtual display (Xvfb).

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: quillbox-screengrab OUT.png [DELAY_MS]\n");
        return 2;
    }
    const QString out = args.at(1);
    const int delay = args.size() > 2 ? args.at(2).toInt() : 0;
    QTimer::singleShot(delay, [&] {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPixmap shot = screen ? screen->grabWindow(0) : QPixmap();
        if (shot.isNull() || !shot.save(out, "PNG")) {
            std::fprintf(stderr, "quillbox-screengrab: cannot grab the screen into %s\n", qPrintable(out));
            app.exit(1);
            return;
        }
        app.exit(0);
    });
    return app.exec();
}
