#pragma once
// The JobUi of the qbox command: messages on stderr, questions answered by --yes, on the
// terminal, or taken as No when there is no terminal; a progress bar on stderr when it is a TTY.
// Ctrl-C is the progress window's Cancel button: once interrupts are caught, the first one
// cancels the running job at its next step (a second one ends the program at once).

#include <string>
#include <vector>

#include "command.h"
#include "job_ui.h"

namespace qbox::cli {

class TerminalProgress : public ProgressWindow {
public:
    TerminalProgress(const Catalogue& catalogue, bool enabled) : catalogue_(catalogue), enabled_(enabled) {}
    void setTitle(const Message& title) override;
    void setDirectory(std::string_view) override {}
    void setFileName(std::string_view text) override;
    void setFileNameMessage(const Message& text) override;
    void setCurrent(int percent) override;
    void setWriteByte(std::string_view) override {}
    void setTotal(int percent) override;
    void setFileCount(std::string_view text) override;
    void setTotalWriteByte(std::string_view) override {}
    void setCancelVisible(bool visible) override { cancelVisible_ = visible; }
    void show() override;
    void close() override;
    // Wipes the bar line so a message can be printed on a clean line.
    void clearLine();
    // False while a job that cannot be cancelled (the format) runs.
    bool cancelVisible() const { return cancelVisible_; }
    // Every file name the window showed, in order (a name shown twice in a row counts once): the
    // files a batch took on.
    const std::vector<std::string>& fileNamesShown() const { return namesShown_; }

private:
    void draw();
    const Catalogue& catalogue_;
    bool enabled_;
    bool shown_ = false;
    bool drawn_ = false;
    bool cancelVisible_ = true;
    std::string title_, fileName_, fileCount_;
    std::vector<std::string> namesShown_;
    int current_ = 0, total_ = 0;
    long long lastDrawMs_ = 0;
};

class TerminalUi : public JobUi {
public:
    TerminalUi(const Context& ctx, bool assumeYes);
    int messageBox(const Message& m, Icon icon, Buttons buttons) override;
    void showStatus(const Message& text) override;
    void closeStatus() override;
    ProgressWindow& progress() override { return progress_; }
    const TerminalProgress& terminalProgress() const { return progress_; }
    // Sets JobCancelled after a Ctrl-C, unless the job running cannot be cancelled.
    void pump() override;
    // True when a failure was reported through an error or warning box.
    bool reportedFailure() const { return reportedFailure_; }
    // The questions answered with anything but Yes.
    const std::vector<Message>& declinedQuestions() const { return declined_; }
    // True when a Ctrl-C cancelled a job.
    bool cancelled() const { return cancelled_; }
    // Forgets failures, declined questions and cancels so far (what a mount reported).
    void resetOutcome();
    // From now on SIGINT and SIGTERM cancel the running job instead of ending the program.
    static void catchInterrupts();

private:
    int ask(const Message& m, Icon icon, Buttons buttons);

    const Context& ctx_;
    bool assumeYes_;
    TerminalProgress progress_;
    std::string lastStatus_;
    bool reportedFailure_ = false;
    bool cancelled_ = false;
    bool interruptSeen_ = false;
    std::vector<Message> declined_;
};

}  // namespace qbox::cli
