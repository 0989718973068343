/*
 * Draws a lamp and a caption and holds the lit state. The state changes only through setLit, and a
 * repaint and litChanged follow only a real change.
 */
#include "widgets/led_indicator.h"

#include <QPainter>
#include <QRadialGradient>

namespace qbox::gui {

LedIndicator::LedIndicator(const QString& caption, QWidget* parent) : QWidget(parent), caption_(caption) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(caption);
}

void LedIndicator::setLit(bool lit) {
    // An unchanged value returns early, so there is neither a repaint nor a signal.
    if (lit == lit_) return;
    lit_ = lit;
    update();
    emit litChanged(lit);
}

QSize LedIndicator::sizeHint() const {
    const QFontMetrics fm(font());
    // Width is the 11-pixel lamp, a 5-pixel gap, the caption and 1 spare pixel; height is at least
    // 16.
    return {11 + 5 + fm.horizontalAdvance(caption_) + 1, qMax(16, fm.height())};
}

void LedIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int d = 11;
    const QRectF lamp(1.5, (height() - d) / 2.0, d, d);
    const QColor on(40, 220, 60), off(30, 70, 35);
    // The gradient centre sits 2 pixels up and left of the lamp's middle, so the bright spot is
    // off centre.
    QRadialGradient g(lamp.center() - QPointF(2, 2), d);
    g.setColorAt(0, lit_ ? on.lighter(160) : off.lighter(130));
    g.setColorAt(1, lit_ ? on : off);
    p.setBrush(g);
    p.setPen(QPen(palette().color(QPalette::Dark), 1));
    p.drawEllipse(lamp);
    // A disabled indicator draws its caption in the placeholder colour.
    p.setPen(palette().color(isEnabled() ? QPalette::WindowText : QPalette::PlaceholderText));
    p.drawText(QRect(d + 5, 0, width() - d - 5, height()), Qt::AlignVCenter | Qt::AlignLeft, caption_);
}

}  // namespace qbox::gui
