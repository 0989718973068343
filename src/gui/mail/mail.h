#pragma once
// The E-mail command: the files selected in the PC list become the attachments of a new message
// in the user's mail program, through xdg-email (its compose window opens; the user writes and
// sends the message there). For each voice file the user is asked whether a WAV copy, made beside
// it, goes instead. The main window stays in use while the mail program runs; when there is no
// mail program or no xdg-email the user is told so, and no file is touched.

#include <QObject>
#include <QStringList>

#include <functional>

class QProcess;

namespace qbox::gui {

class GuiJobUi;
class PcPanes;
struct AppContext;

class Mail : public QObject {
    Q_OBJECT
public:
    Mail(AppContext& context, GuiJobUi& jobUi, PcPanes& pc, QObject* parent = nullptr);

    // OnBtnEmailClick: gathers the attachments (asking per voice file), then opens the compose
    // window.
    void OnBtnEmailClick();

    // Closes the player, so that no attachment is held open by playback.
    std::function<void()> stopPlayback = [] {};

    // The attachments of the last command, in list order.
    const QStringList& attachments() const { return attachments_; }
    // Mail programs opened by the command that have not returned yet.
    int running() const { return running_; }

signals:
    // xdg-email has returned (with its exit code; -1 when it did not run).
    void mailerFinished(int exitCode);

private:
    QStringList gatherAttachments();
    void send(const QStringList& attachments);
    void failed(const char* textKey, const QString& detail = {});

    AppContext& context_;
    GuiJobUi& jobUi_;
    PcPanes& pc_;
    QStringList attachments_;
    int running_ = 0;
};

}  // namespace qbox::gui
