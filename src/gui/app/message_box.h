#pragma once
// The one message box: caption and message texts, a button set whose titles come from the
// catalogue ("FM_msg_dlg0".."FM_msg_dlg3"), an icon kind; returns the pressed button's code
// (IdOk, IdCancel, IdYes, IdNo). An empty caption shows the application title.
//
// Test hook: answers queued with MessageBoxHook::queueAnswers are taken instead of showing a
// box, and every box (shown or answered) is logged, so GUI tests never block.

#include <QFont>
#include <QString>
#include <QStringList>

#include <vector>

#include "job_ui.h"

class QWidget;

namespace qbox {
class Catalogue;
}

namespace qbox::gui {

struct ShownMessageBox {
    QString caption;
    QString text;
    Buttons buttons;
    Icon icon;
    QStringList buttonTitles;
    int answer;
    QWidget* parent;  // the window the box is shown over
};

namespace MessageBoxHook {
// While enabled, no box is ever shown: a queued answer is taken, or, with none queued, the
// box's safe default (OK, or No for a question) and the box is logged as unanswered.
void enable(bool on);
bool enabled();
void queueAnswers(std::initializer_list<int> answers);
const std::vector<ShownMessageBox>& log();
void clearLog();
int unansweredCount();
}  // namespace MessageBoxHook

// The button titles of a set, from the catalogue.
QStringList messageBoxButtonTitles(const Catalogue& catalogue, Buttons buttons);

// Shows the box modally over `parent` (or answers it through the hook). `caption` empty:
// application title. A box over a window that stays on top stays on top as well. Questions
// default to No, so that Enter never formats, deletes or replaces by accident.
int showMessageBox(QWidget* parent, const Catalogue& catalogue, const QFont& font, const QString& caption,
                   const QString& text, Buttons buttons, Icon icon);

}  // namespace qbox::gui
