#pragma once
// A scripted JobUi for tests: records every message box, status text, progress call and pump in
// order, answers questions from a queue, and can press Cancel after a given number of pumps.

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "job_ui.h"

namespace qbox::test {

struct UiCall {
    enum class Kind {
        MessageBox, ShowStatus, CloseStatus, Pump,
        ProgressTitle, ProgressDirectory, ProgressFileName, ProgressCurrent, ProgressWriteByte, ProgressTotal,
        ProgressFileCount, ProgressTotalWriteByte, ProgressCancelVisible, ProgressShow, ProgressClose,
    };
    Kind kind = Kind::Pump;
    Message message;   // MessageBox, ShowStatus, ProgressTitle
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
    int answer = 0;    // MessageBox: what was answered
    std::string text;  // progress labels
    int value = 0;     // gauges (percent), cancel visibility (0/1)
};

class FakeJobUi : public JobUi, private ProgressWindow {
public:
    FakeJobUi() = default;

    // Answers for the next questions (Yes/No or Yes/No/Cancel boxes), in order. A question with no
    // scripted answer fails the test and is answered with Cancel (No for a Yes/No box).
    void answer(int id) { answers_.push_back(id); }
    // Sets JobCancelled once this many pumps have happened (counted from now).
    void cancelAfterPumps(int pumps) { cancelAt_ = pumpCount_ + pumps; }
    // Called on every pump, after the cancel check (e.g. to pull the card mid-job).
    std::function<void(int pumpNumber)> onPump;

    const std::vector<UiCall>& calls() const { return calls_; }
    void clear() { calls_.clear(); }
    // The message boxes shown, in order.
    std::vector<UiCall> boxes() const { return callsOf(UiCall::Kind::MessageBox); }
    // Text keys of the boxes shown (the plain text for a box without a key).
    std::vector<std::string> boxKeys() const;
    // The status texts shown, rendered as key + suffix (or the plain text).
    std::vector<std::string> statusTexts() const;
    std::vector<UiCall> callsOf(UiCall::Kind kind) const;
    int pumps() const { return pumpCount_; }
    bool statusOpen() const { return statusOpen_; }
    bool progressShown() const { return progressShown_; }

    // JobUi
    int messageBox(const Message& m, Icon icon, Buttons buttons) override;
    void showStatus(const Message& text) override;
    void closeStatus() override;
    ProgressWindow& progress() override { return *this; }
    void pump() override;

private:
    // ProgressWindow
    void setTitle(const Message& title) override;
    void setDirectory(std::string_view text) override { label(UiCall::Kind::ProgressDirectory, text); }
    void setFileName(std::string_view text) override { label(UiCall::Kind::ProgressFileName, text); }
    void setCurrent(int percent) override { gauge(UiCall::Kind::ProgressCurrent, percent); }
    void setWriteByte(std::string_view text) override { label(UiCall::Kind::ProgressWriteByte, text); }
    void setTotal(int percent) override { gauge(UiCall::Kind::ProgressTotal, percent); }
    void setFileCount(std::string_view text) override { label(UiCall::Kind::ProgressFileCount, text); }
    void setTotalWriteByte(std::string_view text) override { label(UiCall::Kind::ProgressTotalWriteByte, text); }
    void setCancelVisible(bool visible) override { gauge(UiCall::Kind::ProgressCancelVisible, visible ? 1 : 0); }
    void show() override;
    void close() override;

    void label(UiCall::Kind kind, std::string_view text);
    void gauge(UiCall::Kind kind, int value);

    std::vector<UiCall> calls_;
    std::deque<int> answers_;
    std::optional<int> cancelAt_;
    int pumpCount_ = 0;
    bool statusOpen_ = false;
    bool progressShown_ = false;
};

// Renders a message for assertions: prefix + key (or plain text) + suffix.
std::string describe(const Message& m);

}  // namespace qbox::test
