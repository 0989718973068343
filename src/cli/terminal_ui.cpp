#include "terminal_ui.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>

namespace qbox::cli {
namespace {

volatile std::sig_atomic_t interrupts = 0;

void onCardJobInterrupt(int sig) {
    if (interrupts > 0) {
        // The second one: the program ends now, as a pulled card would end the job. The card's
        // pending-job record lets the next mount finish what was cut short.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    interrupts = 1;
}

long long nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void TerminalProgress::setTitle(const Message& title) { title_ = terminalText(renderText(catalogue_, title)); }
void TerminalProgress::setFileName(std::string_view text) {
    fileName_ = text;
    if (!text.empty() && (namesShown_.empty() || namesShown_.back() != text)) namesShown_.emplace_back(text);
    draw();
}
void TerminalProgress::setFileNameMessage(const Message& text) { setFileName(renderText(catalogue_, text)); }
void TerminalProgress::setCurrent(int percent) { current_ = percent; draw(); }
void TerminalProgress::setTotal(int percent) { total_ = percent; draw(); }
void TerminalProgress::setFileCount(std::string_view text) { fileCount_ = text; draw(); }

void TerminalProgress::show() {
    // Showing the window again while it is up (a step inside a job) keeps its gauges.
    if (!shown_) current_ = total_ = 0;
    shown_ = true;
    lastDrawMs_ = 0;
    draw();
}

void TerminalProgress::close() {
    if (shown_ && drawn_) {
        clearLine();
    }
    shown_ = false;
}

void TerminalProgress::clearLine() {
    if (enabled_ && drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
}

void TerminalProgress::draw() {
    if (!enabled_ || !shown_) return;
    // At most ten frames a second: the bar must never slow the job down.
    const long long now = nowMs();
    if (drawn_ && now - lastDrawMs_ < 100 && total_ < 100) return;
    lastDrawMs_ = now;
    constexpr int width = 24;
    const int filled = std::clamp(total_, 0, 100) * width / 100;
    std::string bar(size_t(filled), '#');
    bar.resize(width, '.');
    // The end of the name, cut at a character: at most 30 characters.
    std::string name = terminalText(fileName_);
    if (name.size() > 30) {
        size_t cut = name.size() - 27;
        while (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) ++cut;
        name = "..." + name.substr(cut);
    }
    std::fprintf(stderr, "\r\033[K%s [%s] %3d%%  %s  %s %d%%", title_.c_str(), bar.c_str(), std::clamp(total_, 0, 100),
                 fileCount_.c_str(), name.c_str(), std::clamp(current_, 0, 100));
    std::fflush(stderr);
    drawn_ = true;
}

TerminalUi::TerminalUi(const Context& ctx, bool assumeYes)
    : ctx_(ctx), assumeYes_(assumeYes), progress_(ctx.catalogue, ctx.stderrIsTty) {}

int TerminalUi::messageBox(const Message& m, Icon icon, Buttons buttons) {
    const int answer = ask(m, icon, buttons);
    if (buttons != Buttons::Ok && answer != IdYes) declined_.push_back(m);
    return answer;
}

int TerminalUi::ask(const Message& m, Icon icon, Buttons buttons) {
    progress_.clearLine();
    // Messages carry card and PC names.
    const std::string caption = terminalText(renderCaption(ctx_.catalogue, m));
    std::string body = renderText(ctx_.catalogue, m);
    // A catalogue that lacks the text (a partial or cut-off file) would leave an empty line: name
    // the key instead, so the message can still be looked up.
    if (!m.textKey.empty() && !ctx_.catalogue.has(m.textKey))
        body = m.prefix + "[" + m.textKey + ": no text in the catalogue]" + m.suffix;
    const std::string text = terminalText(body);
    if (buttons == Buttons::Ok) {
        if (icon == Icon::Error || icon == Icon::Warning) reportedFailure_ = true;
        std::fprintf(stderr, "qbox: %s: %s\n", caption.c_str(), text.c_str());
        return IdOk;
    }
    // A question.
    std::fprintf(stderr, "%s: %s", caption.c_str(), text.c_str());
    if (assumeYes_) {
        std::fprintf(stderr, " [y/N] y (--yes)\n");
        return IdYes;
    }
    if (!ctx_.stdinIsTty) {
        std::fprintf(stderr, " [y/N] n (no terminal; use --yes)\n");
        return IdNo;
    }
    std::fprintf(stderr, buttons == Buttons::YesNoCancel ? " [y/n/C] " : " [y/N] ");
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) return buttons == Buttons::YesNoCancel ? IdCancel : IdNo;
    if (!answer.empty() && (answer[0] == 'y' || answer[0] == 'Y')) return IdYes;
    if (buttons == Buttons::YesNoCancel && !(answer.size() && (answer[0] == 'n' || answer[0] == 'N'))) return IdCancel;
    return IdNo;
}

void TerminalUi::pump() {
    if (interrupts == 0) return;
    const bool cancellable = progress_.cancelVisible();
    if (!interruptSeen_) {
        interruptSeen_ = true;
        progress_.clearLine();
        std::fputs(cancellable ? "qbox: cancelling (Ctrl-C again stops at once)\n"
                               : "qbox: this job cannot be cancelled and goes on (Ctrl-C again stops at once)\n",
                   stderr);
        std::fflush(stderr);
    }
    // Set at every step: a job clears the flag when it starts on its next file.
    if (cancellable) JobCancelled = cancelled_ = true;
}

void TerminalUi::resetOutcome() {
    reportedFailure_ = cancelled_ = false;
    declined_.clear();
}

void TerminalUi::catchInterrupts() {
    struct sigaction sa {};
    sa.sa_handler = onCardJobInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a question waiting for an answer is answered No
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

void TerminalUi::showStatus(const Message& text) {
    // Status texts change often (a countdown); on a terminal show them in place, otherwise once.
    const std::string s = terminalText(renderText(ctx_.catalogue, text));
    if (ctx_.stderrIsTty) {
        std::fprintf(stderr, "\r\033[K%s", s.c_str());
        std::fflush(stderr);
    }
    lastStatus_ = s;
}

void TerminalUi::closeStatus() {
    if (ctx_.stderrIsTty && !lastStatus_.empty()) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    lastStatus_.clear();
}

}  // namespace qbox::cli
