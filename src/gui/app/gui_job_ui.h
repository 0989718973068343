#pragma once
// The JobUi of the desktop application: the one message box, the status window, the progress
// window (whose Cancel sets JobCancelled) and an event pump that lets the windows repaint.

#include <QFont>

#include <functional>

#include "job_ui.h"

class QWidget;

namespace qbox {
class Catalogue;
}

namespace qbox::gui {

class TFrmShow;
class TfrmProgress;

class GuiJobUi : public JobUi {
public:
    GuiJobUi(const Catalogue& catalogue, QWidget* boxParent);

    // The windows are created after the main window; they are attached once they exist.
    void attach(TfrmProgress* progress, TFrmShow* status);
    void setMessageFont(const QFont& font) { font_ = font; }

    int messageBox(const Message& m, Icon icon, Buttons buttons) override;
    void showStatus(const Message& text) override;
    void closeStatus() override;
    ProgressWindow& progress() override;
    void pump() override;

    // The texts of the messages the windows build themselves.
    const Catalogue& catalogue() const { return catalogue_; }

    // The window a box is shown over: the job's window while one is shown, else the main window.
    QWidget* boxParent() const;

    // Called at every pump while a card job runs (the card panes follow the card).
    std::function<void()> onPump;

private:
    const Catalogue& catalogue_;
    QWidget* boxParent_;
    QFont font_;
    TfrmProgress* progress_ = nullptr;
    TFrmShow* status_ = nullptr;
};

}  // namespace qbox::gui
