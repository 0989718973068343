/*
 * Shows the program's single message box with button titles from the catalogue and returns the
 * clicked button as an Id code. A static hook lets tests answer boxes: while it is enabled, no box
 * appears and the next queued answer, or a safe default, is returned. Every box is logged with its
 * caption, text, buttons and answer. Shown boxes are logged too, and that path keeps only the
 * latest 200 entries.
 */
#include "app/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <deque>

#include "text/catalogue.h"

namespace qbox::gui {

namespace {

// answers is consumed from the front; unanswered counts the hooked boxes that fell back to the
// default.
struct HookState {
    bool enabled = false;
    std::deque<int> answers;
    std::vector<ShownMessageBox> log;
    int unanswered = 0;
};

HookState& hook() {
    static HookState state;
    return state;
}

// An unanswered hooked box never answers Yes: an Ok box gets IdOk, and YesNo and YesNoCancel boxes
// get IdNo.
int safeDefault(Buttons buttons) { return buttons == Buttons::Ok ? IdOk : IdNo; }

QMessageBox::Icon boxIcon(Icon icon) {
    switch (icon) {
        case Icon::Warning: return QMessageBox::Warning;
        case Icon::Error: return QMessageBox::Critical;
        case Icon::Information: return QMessageBox::Information;
        case Icon::Question: return QMessageBox::Question;
        case Icon::None: return QMessageBox::NoIcon;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

namespace MessageBoxHook {
void enable(bool on) { hook().enabled = on; }
bool enabled() { return hook().enabled; }
// New answers go behind any answers still queued.
void queueAnswers(std::initializer_list<int> answers) {
    for (int a : answers) hook().answers.push_back(a);
}
const std::vector<ShownMessageBox>& log() { return hook().log; }
// Also drops the queued answers and the unanswered count, so each test starts empty.
void clearLog() {
    hook().log.clear();
    hook().answers.clear();
    hook().unanswered = 0;
}
int unansweredCount() { return hook().unanswered; }
}  // namespace MessageBoxHook

// One title per button, in the order showMessageBox adds them: Yes, No, Cancel.
QStringList messageBoxButtonTitles(const Catalogue& catalogue, Buttons buttons) {
    auto t = [&](const char* key) { return QString::fromStdString(catalogue.text(key)); };
    switch (buttons) {
        case Buttons::Ok: return {t("FM_msg_dlg0")};
        case Buttons::YesNo: return {t("FM_msg_dlg1"), t("FM_msg_dlg2")};
        case Buttons::YesNoCancel: return {t("FM_msg_dlg1"), t("FM_msg_dlg2"), t("FM_msg_dlg3")};
    }
    return {};
}

int showMessageBox(QWidget* parent, const Catalogue& catalogue, const QFont& font, const QString& caption,
                   const QString& text, Buttons buttons, Icon icon) {
    // An empty caption is replaced by the application title.
    const QString shownCaption = caption.isEmpty() ? QString::fromUtf8(ApplicationTitle.data(), int(ApplicationTitle.size())) : caption;
    const QStringList titles = messageBoxButtonTitles(catalogue, buttons);
    ShownMessageBox record{shownCaption, text, buttons, icon, titles, 0, parent};

    HookState& h = hook();
    // A hooked box returns before any widget is created, and its log entries are not trimmed.
    if (h.enabled) {
        if (!h.answers.empty()) {
            record.answer = h.answers.front();
            h.answers.pop_front();
        } else {
            record.answer = safeDefault(buttons);
            ++h.unanswered;
        }
        h.log.push_back(record);
        return record.answer;
    }

    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("Ext_MessageBox"));
    // A box over a stay-on-top window has to stay on top too, or it could open hidden beneath that
    // window.
    if (parent && parent->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setWindowTitle(shownCaption);
    box.setText(text);
    box.setIcon(boxIcon(icon));
    box.setFont(font);
    // Pairs each added button with its code, so clickedButton can be mapped back to a code after
    // exec.
    std::vector<std::pair<QAbstractButton*, int>> codes;
    auto add = [&](const QString& title, QMessageBox::ButtonRole role, int code) {
        QPushButton* b = box.addButton(title, role);
        b->setFont(font);
        codes.emplace_back(b, code);
        return b;
    };
    switch (buttons) {
        case Buttons::Ok:
            box.setDefaultButton(add(titles.value(0), QMessageBox::AcceptRole, IdOk));
            break;
        // No is both the default and the escape button, so neither Enter nor Esc ever means Yes.
        case Buttons::YesNo: {
            add(titles.value(0), QMessageBox::YesRole, IdYes);
            QPushButton* no = add(titles.value(1), QMessageBox::NoRole, IdNo);
            box.setDefaultButton(no);
            box.setEscapeButton(no);
            break;
        }
        // Enter picks No and Esc picks Cancel.
        case Buttons::YesNoCancel:
            add(titles.value(0), QMessageBox::YesRole, IdYes);
            box.setDefaultButton(add(titles.value(1), QMessageBox::NoRole, IdNo));
            box.setEscapeButton(add(titles.value(2), QMessageBox::RejectRole, IdCancel));
            break;
    }
    box.exec();
    // A box closed from its title bar counts as its escape button: never as Yes.
    record.answer = buttons == Buttons::Ok ? IdOk : (buttons == Buttons::YesNo ? IdNo : IdCancel);
    // The fallback is replaced only when one of the tracked buttons was clicked.
    for (const auto& [button, code] : codes)
        if (box.clickedButton() == button) record.answer = code;
    h.log.push_back(record);
    // Only the latest 200 entries are kept.
    if (h.log.size() > 200) h.log.erase(h.log.begin());
    return record.answer;
}

}  // namespace qbox::gui
