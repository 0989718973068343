/*
 * Records every JobUi and progress call as a UiCall in order, and the query methods filter that
 * log by kind. Questions draw their answers from a scripted queue, and pump() drives the scripted
 * cancel and the onPump hook.
 */
#include "support/fake_job_ui.h"

#include <gtest/gtest.h>

namespace qbox::test {
namespace {

UiCall makeCall(UiCall::Kind kind, const Message& message = {}) {
    UiCall call;
    call.kind = kind;
    call.message = message;
    return call;
}

}  // namespace

std::string describe(const Message& m) { return m.prefix + (m.textKey.empty() ? m.plain : m.textKey) + m.suffix; }

std::vector<UiCall> FakeJobUi::callsOf(UiCall::Kind kind) const {
    std::vector<UiCall> out;
    for (const auto& c : calls_)
        if (c.kind == kind) out.push_back(c);
    return out;
}

std::vector<std::string> FakeJobUi::boxKeys() const {
    std::vector<std::string> out;
    for (const auto& c : callsOf(UiCall::Kind::MessageBox))
        out.push_back(c.message.textKey.empty() ? c.message.plain : c.message.textKey);
    return out;
}

std::vector<std::string> FakeJobUi::statusTexts() const {
    std::vector<std::string> out;
    for (const auto& c : callsOf(UiCall::Kind::ShowStatus)) out.push_back(describe(c.message));
    return out;
}

int FakeJobUi::messageBox(const Message& m, Icon icon, Buttons buttons) {
    UiCall call = makeCall(UiCall::Kind::MessageBox, m);
    call.icon = icon;
    call.buttons = buttons;
    // OK-only boxes are answered IdOk without using a scripted answer, so the queue holds answers
    // for questions only.
    if (buttons == Buttons::Ok) {
        call.answer = IdOk;
    } else if (!answers_.empty()) {
        call.answer = answers_.front();
        answers_.pop_front();
    } else {
        // A missing answer fails the test but still returns Cancel, or No when there is no Cancel,
        // so the job under test runs on.
        ADD_FAILURE() << "unscripted question: " << describe(m);
        call.answer = buttons == Buttons::YesNoCancel ? IdCancel : IdNo;
    }
    calls_.push_back(call);
    return call.answer;
}

void FakeJobUi::showStatus(const Message& text) {
    statusOpen_ = true;
    calls_.push_back(makeCall(UiCall::Kind::ShowStatus, text));
}

void FakeJobUi::closeStatus() {
    statusOpen_ = false;
    calls_.push_back(makeCall(UiCall::Kind::CloseStatus));
}

void FakeJobUi::pump() {
    ++pumpCount_;
    calls_.push_back(makeCall(UiCall::Kind::Pump));
    // cancelAt_ fires once and is then cleared: with 4 pumps so far, cancelAfterPumps(2) sets it
    // to 6, so the second pump after that sets JobCancelled.
    if (cancelAt_ && pumpCount_ >= *cancelAt_) {
        JobCancelled = true;
        cancelAt_.reset();
    }
    // onPump runs after the cancel flag is set, so on that pump it already sees the job cancelled.
    if (onPump) onPump(pumpCount_);
}

void FakeJobUi::setTitle(const Message& title) { calls_.push_back(makeCall(UiCall::Kind::ProgressTitle, title)); }

void FakeJobUi::show() {
    progressShown_ = true;
    calls_.push_back(makeCall(UiCall::Kind::ProgressShow));
}

void FakeJobUi::close() {
    progressShown_ = false;
    calls_.push_back(makeCall(UiCall::Kind::ProgressClose));
}

void FakeJobUi::label(UiCall::Kind kind, std::string_view text) {
    UiCall call = makeCall(kind);
    call.text = std::string(text);
    calls_.push_back(call);
}

void FakeJobUi::gauge(UiCall::Kind kind, int value) {
    UiCall call = makeCall(kind);
    call.value = value;
    calls_.push_back(call);
}

}  // namespace qbox::test
