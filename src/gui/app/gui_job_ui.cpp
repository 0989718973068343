/*
 * Implements the job interface on top of the Qt windows. Messages are rendered through the
 * catalogue and shown over whichever job window is up. Status text goes to the status window, and
 * pump runs the caller's hook and then Qt's event loop. attach has to be called before progress()
 * is used.
 */
#include "app/gui_job_ui.h"

#include <QApplication>

#include <stdexcept>

#include "app/frm_show.h"
#include "app/message_box.h"
#include "text/catalogue.h"
#include "voice/frm_progress.h"

namespace qbox::gui {

GuiJobUi::GuiJobUi(const Catalogue& catalogue, QWidget* boxParent) : catalogue_(catalogue), boxParent_(boxParent) {}

void GuiJobUi::attach(TfrmProgress* progress, TFrmShow* status) {
    progress_ = progress;
    status_ = status;
    // The handler captures this, so pressing Cancel sets JobCancelled on this object.
    if (progress_) progress_->setCancelHandler([this] { JobCancelled = true; });
}

QWidget* GuiJobUi::boxParent() const {
    // A job's window stays on top of everything: a box under it could not be answered.
    if (progress_ && progress_->isVisible()) return progress_;
    // The progress window is checked first, so it wins when both windows are shown.
    if (status_ && status_->isVisible()) return status_;
    return boxParent_;
}

int GuiJobUi::messageBox(const Message& m, Icon icon, Buttons buttons) {
    return showMessageBox(boxParent(), catalogue_, font_, QString::fromStdString(renderCaption(catalogue_, m)),
                          QString::fromStdString(renderText(catalogue_, m)), buttons, icon);
}

void GuiJobUi::showStatus(const Message& text) {
    if (status_) status_->showMessage(QString::fromStdString(renderText(catalogue_, text)));
}

void GuiJobUi::closeStatus() {
    if (status_) status_->closeMessage();
}

ProgressWindow& GuiJobUi::progress() {
    // Calling progress() before attach is a usage error, reported as std::logic_error.
    if (!progress_) throw std::logic_error("the progress window does not exist yet");
    return *progress_;
}

void GuiJobUi::pump() {
    // onPump runs first; the pending events, repaints included, are processed after it.
    if (onPump) onPump();
    QApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace qbox::gui
