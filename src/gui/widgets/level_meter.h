#pragma once
// The display panel's level meter: two bars (left and right channel) of lamps over a dB scale
// from -40 dB to 0 dB; levels are peak amplitudes from 0 to 1.

#include <QWidget>

namespace qbox::gui {

class LevelMeter : public QWidget {
    Q_OBJECT
public:
    explicit LevelMeter(QWidget* parent = nullptr);
    void setLevels(double left, double right);
    double left() const { return left_; }
    double right() const { return right_; }
    QSize sizeHint() const override { return {150, 37}; }
    QSize minimumSizeHint() const override { return {90, 37}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawBar(QPainter& p, const QRect& area, double level) const;
    double left_ = 0, right_ = 0;
};

}  // namespace qbox::gui
