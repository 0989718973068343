/*
 * Paints text_ right-aligned into a fixed number of character cells in a bold fixed-pitch font.
 * setText and setColour only store and repaint; paintEvent does all the layout. The size comes
 * from the width of '8' times the cell count, so it follows the font and not the text.
 */
#include "widgets/led_readout.h"

#include <QFontDatabase>
#include <QPainter>

namespace qbox::gui {

LedReadout::LedReadout(const QString& text, int width, QWidget* parent) : QWidget(parent), text_(text), cells_(width) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LedReadout::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    update();
}

void LedReadout::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

QFont LedReadout::digitFont() const {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setBold(true);
    f.setPixelSize(15);
    return f;
}

QSize LedReadout::sizeHint() const {
    const QFontMetrics fm(digitFont());
    // Example: with 9-pixel cells and 5 cells the hint is 9*5 + 8 = 53 wide; the height is always
    // 21.
    return {fm.horizontalAdvance(QLatin1Char('8')) * cells_ + 8, 21};
}

void LedReadout::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(10, 20, 12));
    p.setFont(digitFont());
    const QFontMetrics fm(p.font());
    const int cell = fm.horizontalAdvance(QLatin1Char('8'));
    // The cells end 4 pixels from the right edge, so a wider widget leaves its spare room on the
    // left.
    const int x0 = width() - 4 - cell * cells_;
    const int baseline = (height() + fm.ascent() - fm.descent()) / 2;
    // Keeps the last cells_ characters and pads on the left: with 4 cells "12" becomes "  12" and
    // "123456" becomes "3456".
    const QString shown = text_.right(cells_).rightJustified(cells_, QLatin1Char(' '));
    for (int i = 0; i < cells_; ++i) {
        const QChar c = shown.at(i);
        const int x = x0 + i * cell;
        // Digits and blanks get a dim '8' under them, 5.2 times darker than the colour, so unused
        // cells still show faint segments; other characters get none.
        if (c.isDigit() || c == QLatin1Char(' ')) {
            p.setPen(colour_.darker(520));
            p.drawText(x, baseline, QStringLiteral("8"));
        }
        p.setPen(colour_);
        p.drawText(x, baseline, QString(c));
    }
}

}  // namespace qbox::gui
