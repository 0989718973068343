#pragma once
// An LED-style readout of the display panel: lit characters on a dark face, with the unlit
// segments faintly behind the digits as on the recorder's own display.

#include <QWidget>

namespace qbox::gui {

class LedReadout : public QWidget {
    Q_OBJECT
public:
    // `width` is the number of character cells the readout shows.
    LedReadout(const QString& text, int width, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    // The text as shown: a text longer than the cells loses its left end.
    QString shown() const { return text_.right(cells_); }
    void setColour(const QColor& colour);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont digitFont() const;
    QString text_;
    int cells_;
    QColor colour_{80, 255, 120};
};

}  // namespace qbox::gui
