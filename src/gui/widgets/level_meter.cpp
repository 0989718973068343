/*
 * Paints two lamp bars from the stored left and right levels over a dB scale; setLevels only
 * stores and repaints. scalePosition maps a peak amplitude to a share of the -40..0 dB range,
 * drawBar turns that share into a number of lit lamps out of 20, and paintEvent places the bars,
 * the channel letters and the scale marks on that same range, so the marks line up with the lamps.
 */
#include "widgets/level_meter.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qbox::gui {

namespace {
constexpr double FloorDb = -40.0;
constexpr int Lamps = 20;

// Share of the scale a peak amplitude reaches (0 at -40 dB and below, 1 at 0 dB).
double scalePosition(double level) {
    // Zero and negative levels return 0 before log10, which is undefined there; levels above 1
    // count as 1. Example: 0.1 is -20 dB, and (-20 + 40) / 40 = 0.5.
    if (level <= 0) return 0;
    const double db = 20.0 * std::log10(std::min(level, 1.0));
    return std::clamp((db - FloorDb) / -FloorDb, 0.0, 1.0);
}
}  // namespace

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); }

void LevelMeter::setLevels(double left, double right) {
    left_ = left;
    right_ = right;
    update();
}

void LevelMeter::drawBar(QPainter& p, const QRect& area, double level) const {
    // Rounded to the nearest lamp: a share of 0.5 lights 10 of the 20.
    const int lit = int(std::lround(scalePosition(level) * Lamps));
    const double w = double(area.width()) / Lamps;
    for (int i = 0; i < Lamps; ++i) {
        // The top 2 lamps are red, the 3 below them yellow and the rest green; unlit lamps keep
        // their colour, 5.6 times darker.
        const QColor base = i >= Lamps - 2 ? QColor(255, 60, 40) : (i >= Lamps - 5 ? QColor(255, 210, 40) : QColor(70, 230, 90));
        const QRectF lamp(area.left() + i * w + 0.5, area.top(), w - 1.5, area.height());
        p.fillRect(lamp, i < lit ? base : base.darker(560));
    }
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(10, 20, 12));
    QFont f = font();
    f.setPixelSize(8);
    p.setFont(f);
    const int labelW = 9;
    // The bars start after a 9-pixel label column and leave 4 pixels on the right; each bar is 8
    // high, the right one 11 below the left.
    const QRect bars(labelW + 3, 3, width() - labelW - 7, 20);
    p.setPen(QColor(150, 190, 150));
    p.drawText(QRect(2, bars.top(), labelW, 9), Qt::AlignCenter, QStringLiteral("L"));
    p.drawText(QRect(2, bars.top() + 11, labelW, 9), Qt::AlignCenter, QStringLiteral("R"));
    drawBar(p, QRect(bars.left(), bars.top(), bars.width(), 8), left_);
    drawBar(p, QRect(bars.left(), bars.top() + 11, bars.width(), 8), right_);
    // The dB scale under the bars.
    for (int db : {-40, -30, -20, -10, -6, -3, 0}) {
        // Uses the mapping of scalePosition, so -20 dB sits at the middle of the bars. Ticks are
        // drawn for every value, -6 and -3 included; only their labels are left out.
        const int x = bars.left() + int(std::lround((db - FloorDb) / -FloorDb * bars.width()));
        p.drawLine(x, bars.bottom() + 2, x, bars.bottom() + 4);
        const QString label = QString::number(db);
        const int tw = QFontMetrics(f).horizontalAdvance(label);
        if (db == -6 || db == -3) continue;  // too close to their neighbours to be read
        // Labels are centred on their tick but kept inside the widget, so the -40 and 0 labels are
        // pushed in from the edges.
        p.drawText(std::clamp(x - tw / 2, 0, width() - tw), height() - 3, label);
    }
}

}  // namespace qbox::gui
