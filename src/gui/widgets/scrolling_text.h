#pragma once
// The display panel's file name: shown as it stands when it fits, scrolled round when it does not.

#include <QTimer>
#include <QWidget>

namespace qbox::gui {

class ScrollingText : public QWidget {
    Q_OBJECT
public:
    explicit ScrollingText(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    QSize sizeHint() const override { return {160, 21}; }
    QSize minimumSizeHint() const override { return {40, 21}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();
    QString text_;
    int offset_ = 0;
    QTimer timer_;
};

}  // namespace qbox::gui
