#pragma once
// The JobUi of the qbox command: messages on stderr, questions answered by --yes, on the
// terminal, or taken as No when there is no terminal; a progress bar on stderr when it is a TTY.

#include <string>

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
    void setCancelVisible(bool) override {}
    void show() override;
    void close() override;
    // Wipes the bar line so a message can be printed on a clean line.
    void clearLine();

private:
    void draw();
    const Catalogue& catalogue_;
    bool enabled_;
    bool shown_ = false;
    bool drawn_ = false;
    std::string title_, fileName_, fileCount_;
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
    void pump() override {}
    // True when a failure was reported through an error or warning box.
    bool reportedFailure() const { return reportedFailure_; }

private:
    const Context& ctx_;
    bool assumeYes_;
    TerminalProgress progress_;
    std::string lastStatus_;
    bool reportedFailure_ = false;
};

}  // namespace qbox::cli
