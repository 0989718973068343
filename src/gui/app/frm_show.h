#pragma once
// The status window: a borderless, always-on-top one-line notice (icon and one bold line,
// m_LblMessage) shown while a card operation without a gauge runs. While it is shown the main
// window and the editor window take no input.

#include <QWidget>

class QLabel;

namespace qbox::gui {

class TFrmShow : public QWidget {
    Q_OBJECT
public:
    // `charset` is the catalogue's character set, applied to the text's font.
    explicit TFrmShow(int charset, QWidget* mainWindow, QWidget* editorWindow);
    ~TFrmShow() override;
    // The editor window is created after this one.
    void setEditorWindow(QWidget* editor) { editorWindow_ = editor; }

    QLabel* m_LblMessage;

    // The usual use: set the text, re-centre, show and let the window paint.
    void showMessage(const QString& text);
    // Re-centres and hides the window.
    void closeMessage();

protected:
    void showEvent(QShowEvent* event) override;  // FormShow
    void hideEvent(QHideEvent* event) override;  // FormClose

private:
    QWidget* mainWindow_;
    QWidget* editorWindow_ = nullptr;
    bool holding_ = false;  // counted as a shown job window
};

}  // namespace qbox::gui
