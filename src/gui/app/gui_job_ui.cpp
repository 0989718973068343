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
    if (progress_) progress_->setCancelHandler([this] { JobCancelled = true; });
}

int GuiJobUi::messageBox(const Message& m, Icon icon, Buttons buttons) {
    return showMessageBox(boxParent_, catalogue_, font_, QString::fromStdString(renderCaption(catalogue_, m)),
                          QString::fromStdString(renderText(catalogue_, m)), buttons, icon);
}

void GuiJobUi::showStatus(const Message& text) {
    if (status_) status_->showMessage(QString::fromStdString(renderText(catalogue_, text)));
}

void GuiJobUi::closeStatus() {
    if (status_) status_->closeMessage();
}

ProgressWindow& GuiJobUi::progress() {
    if (!progress_) throw std::logic_error("the progress window does not exist yet");
    return *progress_;
}

void GuiJobUi::pump() {
    if (onPump) onPump();
    QApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace qbox::gui
