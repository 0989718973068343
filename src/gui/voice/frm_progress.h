#pragma once
// The progress window that every long job shares: borderless, always on top, centred; a title
// bar, the folder and name of the current file, a gauge for the file and one for the whole job,
// byte and file counts, and Cancel. While it is shown the main window and the editor window take
// no input; Cancel only sets the job's JobCancelled flag, which the job tests after each step.

#include <QWidget>

#include <functional>

#include "job_ui.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace qbox {
class Catalogue;
}

namespace qbox::gui {

class TfrmProgress : public QWidget, public ProgressWindow {
    Q_OBJECT
public:
    TfrmProgress(const Catalogue& catalogue, QWidget* mainWindow, QWidget* editorWindow);
    ~TfrmProgress() override;
    // The editor window is created after this one.
    void setEditorWindow(QWidget* editor) { editorWindow_ = editor; }

    // What Cancel does (GuiJobUi sets JobCancelled).
    void setCancelHandler(std::function<void()> handler) { onCancel_ = std::move(handler); }

    // ProgressWindow
    void setTitle(const Message& title) override;
    void setDirectory(std::string_view text) override;
    void setFileName(std::string_view text) override;
    void setFileNameMessage(const Message& text) override;
    void setTitleAlert(bool alert) override;
    void setCurrent(int percent) override;
    void setWriteByte(std::string_view text) override;
    void setTotal(int percent) override;
    void setFileCount(std::string_view text) override;
    void setTotalWriteByte(std::string_view text) override;
    // A job that cannot be cancelled hides Cancel and shows its title in red.
    void setCancelVisible(bool visible) override;
    // Shows the window and gives it the keyboard (Escape or the focused Cancel cancel the job).
    void show() override;
    // Hides the window and empties its labels and gauges, so the next job starts with none of
    // this job's figures.
    void close() override;

    QLabel* m_LblTitle;
    QLabel* m_LblDirectory;
    QLabel* m_LblFileName;
    QProgressBar* m_GagCurrent;
    QLabel* m_LblWriteByte;
    QProgressBar* m_GagTotal;
    QLabel* m_LblFileCount;
    QLabel* m_LblTotalWriteByte;
    QPushButton* button_cancel;

    void getmessage_frominifile();
    void button_cancelClick();

protected:
    void showEvent(QShowEvent* event) override;  // FormShow
    void hideEvent(QHideEvent* event) override;  // FormClose
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setTitleColour(const QColor& colour);
    void clearFigures();
    const Catalogue& catalogue_;
    QWidget* mainWindow_;
    QWidget* editorWindow_ = nullptr;
    std::function<void()> onCancel_;
    bool holding_ = false;
    bool alert_ = false;
};

}  // namespace qbox::gui
