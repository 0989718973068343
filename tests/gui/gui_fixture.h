#pragma once
// What every GUI test needs: a private data folder, reader slot, runtime and config folder (so
// tests never meet each other or the user's Quillbox), the test hooks switched on so no dialog
// blocks, and the application started the way quillbox starts it.

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>

#include "app/startup.h"

class QWidget;

namespace qbox::gui {
class TForm_Main;
}

namespace qbox::gui::test {

class GuiFixture {
public:
    GuiFixture();
    ~GuiFixture();

    QString home() const { return dir_.path() + QStringLiteral("/home"); }
    QString slot() const { return dir_.path() + QStringLiteral("/reader"); }
    QString scratch() const { return dir_.path() + QStringLiteral("/scratch"); }
    QString voiceFolder() const { return home() + QStringLiteral("/voicedata/"); }
    QString tempFolder() const { return home() + QStringLiteral("/tempdata/"); }

    // Starts the application (the five windows, the first connection attempt) and shows the
    // main window.
    Quillbox& start();
    void stop();
    Quillbox& app() { return *app_; }
    TForm_Main& main();
    QObject* mainObject();

    // Looks a control of the main window up by its object name; fails the test when missing.
    template <typename T>
    T* control(const char* name);

    // A voice file in the PC's voice folder as the recorder makes them: its card header and
    // `bytes` of frames; returns its path.
    QString voiceFile(const QString& name, uint32_t bytes);
    // The text of a catalogue key in the running application's catalogue.
    QString text(const char* key);

    // Runs the event loop until `condition` holds or `ms` pass; returns the condition.
    static bool waitFor(const std::function<bool()>& condition, int ms = 3000);

private:
    QTemporaryDir dir_;
    std::unique_ptr<Quillbox> app_;
};

QWidget* findControl(QWidget* window, const char* name);
QObject* findObject(QObject* root, const char* name);

template <typename T>
T* GuiFixture::control(const char* name) {
    return qobject_cast<T*>(findObject(mainObject(), name));
}

}  // namespace qbox::gui::test
