/*
 * Draws every tool bar and wave-editor icon in code on a 16-unit grid; some try the desktop icon
 * theme first through themed(), which falls back to the drawing when the theme has no icon of that
 * name. painted() renders each drawing into a 1x and a 2x pixmap of one icon, so high-density
 * screens get a sharp image. The shape helpers (sheet, arrow, card, folder, disk, volume) leave
 * the pen and brush they set, so each drawing sets its own before drawing more. Each call builds a
 * new QIcon; nothing is cached.
 */
#include "widgets/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <functional>

namespace qbox::gui::icons {

namespace {

// Drawings use a 16x16 grid and the painter scale maps it onto size*scale pixels. Example: size 20
// at scale 2 gives a 40-pixel pixmap and a factor of 40/16 = 2.5. The device pixel ratio makes
// each pixmap report its logical size, so Qt can pick the 2x one on high-density screens.
QIcon painted(const std::function<void(QPainter&)>& draw, int size = 16) {
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pm(size * scale, size * scale);
        // Starts transparent so only the drawn shapes show.
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale * size / 16.0, scale * size / 16.0);
        draw(p);
        // The painter is ended before the pixmap is handed to the icon.
        p.end();
        pm.setDevicePixelRatio(scale);
        icon.addPixmap(pm);
    }
    return icon;
}

QIcon themed(const char* name, const std::function<void(QPainter&)>& draw) {
    // A null icon means the desktop theme has none of that name.
    const QIcon theme = QIcon::fromTheme(QLatin1String(name));
    return theme.isNull() ? painted(draw) : theme;
}

const QColor Ink(50, 60, 80);

// Fill defaults to white; the pen and brush stay set afterwards, which email() relies on for its
// flap lines.
void sheet(QPainter& p, const QRectF& r, const QColor& fill = Qt::white) {
    p.setPen(QPen(Ink, 1));
    p.setBrush(fill);
    p.drawRect(r);
}

void arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour) {
    p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(from, to);
    // The direction is divided by the length but never by less than 1, so from == to gives a zero
    // direction instead of a division by zero. Each head stroke runs 4 units back along the line
    // and 4 sideways. Example: from (8,13) to (8,2.5) gives direction (0,-1) and normal (1,0), so
    // the head strokes end at (12,6.5) and (4,6.5).
    const QPointF d = (to - from) / std::max(1.0, std::hypot((to - from).x(), (to - from).y()));
    const QPointF n(-d.y(), d.x());
    p.drawLine(to, to - d * 4 + n * 4);
    p.drawLine(to, to - d * 4 - n * 4);
}

// The outline has its top-right corner cut off by 3 units; three small rectangles, 3 units apart,
// are then drawn along its top edge.
void card(QPainter& p, const QRectF& r) {
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - 3, r.top());
    path.lineTo(r.right(), r.top() + 3);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(QPen(Ink, 1));
    p.setBrush(QColor(70, 110, 200));
    p.drawPath(path);
    p.setBrush(QColor(240, 200, 60));
    for (int i = 0; i < 3; ++i) p.drawRect(QRectF(r.left() + 2 + i * 3, r.top() + 1.5, 2, 3));
}

// A tab 45% of the width is drawn darker first; the body starts 2 units lower and covers the tab's
// bottom unit.
void folder(QPainter& p, const QRectF& r, const QColor& fill) {
    p.setPen(QPen(Ink, 1));
    p.setBrush(fill.darker(115));
    p.drawRect(QRectF(r.left(), r.top(), r.width() * 0.45, 3));
    p.setBrush(fill);
    p.drawRect(QRectF(r.left(), r.top() + 2, r.width(), r.height() - 2));
}

}  // namespace

// The mode text is 8-pixel bold, centred on the full 16-unit width in the lower half, below the
// lamp.
QIcon record(const QString& mode) {
    return painted([mode](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(215, 30, 30));
        p.drawEllipse(QRectF(4.5, 0.5, 7, 7));
        QFont f;
        f.setPixelSize(8);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Ink);
        p.drawText(QRectF(0, 7.5, 16, 8.5), Qt::AlignCenter, mode);
    });
}

QIcon play() {
    return painted([](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 140, 50));
        p.drawPolygon(QPolygonF({QPointF(4, 2), QPointF(13.5, 8), QPointF(4, 14)}));
    });
}

QIcon pause() {
    return painted([](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Ink);
        p.drawRect(QRectF(4, 3, 3, 10));
        p.drawRect(QRectF(9, 3, 3, 10));
    });
}

QIcon stop() {
    return painted([](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Ink);
        p.drawRect(QRectF(3.5, 3.5, 9, 9));
    });
}

QIcon oneLevelUp() {
    return themed("go-up", [](QPainter& p) {
        folder(p, QRectF(1.5, 5.5, 13, 9), QColor(240, 200, 90));
        arrow(p, QPointF(8, 13), QPointF(8, 2.5), QColor(30, 100, 200));
    });
}

QIcon newFolder() {
    return themed("folder-new", [](QPainter& p) {
        folder(p, QRectF(1.5, 4.5, 12, 9), QColor(240, 200, 90));
        p.setPen(QPen(QColor(30, 150, 40), 2));
        p.drawLine(QPointF(12.5, 1), QPointF(12.5, 7));
        p.drawLine(QPointF(9.5, 4), QPointF(15.5, 4));
    });
}

// Four rows 3.5 units apart; each line sits at its square's middle height, 1.5 + 1.25 = 2.75.
QIcon viewStyle() {
    return painted([](QPainter& p) {
        p.setPen(QPen(Ink, 1));
        for (int i = 0; i < 4; ++i) {
            p.setBrush(QColor(90, 130, 210));
            p.drawRect(QRectF(1.5, 1.5 + i * 3.5, 2.5, 2.5));
            p.drawLine(QPointF(6, 2.75 + i * 3.5), QPointF(14.5, 2.75 + i * 3.5));
        }
    });
}

QIcon copy() {
    return themed("edit-copy", [](QPainter& p) {
        sheet(p, QRectF(1.5, 1.5, 8, 10));
        sheet(p, QRectF(6.5, 4.5, 8, 10));
    });
}

QIcon cut() {
    return themed("edit-cut", [](QPainter& p) {
        p.setPen(QPen(Ink, 1.4));
        p.drawLine(QPointF(4, 1), QPointF(10.5, 10.5));
        p.drawLine(QPointF(12, 1), QPointF(5.5, 10.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(2, 10, 4.5, 4.5));
        p.drawEllipse(QRectF(9.5, 10, 4.5, 4.5));
    });
}

QIcon paste() {
    return themed("edit-paste", [](QPainter& p) {
        p.setPen(QPen(Ink, 1));
        p.setBrush(QColor(190, 140, 80));
        p.drawRect(QRectF(2.5, 2.5, 10, 12));
        p.setBrush(QColor(160, 160, 170));
        p.drawRect(QRectF(5.5, 1, 4, 3));
        sheet(p, QRectF(7.5, 6.5, 7, 8.5));
    });
}

// Drawn at size 20, so the 16-unit drawing is scaled by 1.25, and by 2.5 in the 2x pixmap.
QIcon toCard() {
    return painted([](QPainter& p) {
        card(p, QRectF(5.5, 8.5, 9, 7));
        arrow(p, QPointF(4, 1.5), QPointF(9.5, 7.5), QColor(30, 140, 50));
    }, 20);
}

QIcon toPc() {
    return painted([](QPainter& p) {
        card(p, QRectF(1.5, 8.5, 9, 7));
        arrow(p, QPointF(7, 7.5), QPointF(13.5, 1.5), QColor(200, 90, 20));
    }, 20);
}

QIcon convert() {
    return painted([](QPainter& p) {
        arrow(p, QPointF(2, 5), QPointF(13, 5), QColor(30, 100, 200));
        arrow(p, QPointF(14, 11), QPointF(3, 11), QColor(200, 90, 20));
    });
}

// Nine points 1.7 units apart, from x 1.5 to 15.1, after a start on the middle line at y 8.
QIcon waveEdit() {
    return painted([](QPainter& p) {
        p.setPen(QPen(QColor(30, 130, 60), 1.3));
        QPainterPath path(QPointF(0.5, 8));
        const double ys[] = {3, 13, 5, 11, 2, 14, 6, 10, 8};
        for (int i = 0; i < 9; ++i) path.lineTo(QPointF(1.5 + i * 1.7, ys[i]));
        p.drawPath(path);
    });
}

// The flap lines use the pen that sheet() left set.
QIcon email() {
    return themed("mail-send", [](QPainter& p) {
        sheet(p, QRectF(1.5, 3.5, 13, 9), QColor(250, 245, 225));
        p.drawLine(QPointF(1.5, 3.5), QPointF(8, 9));
        p.drawLine(QPointF(14.5, 3.5), QPointF(8, 9));
    });
}

QIcon cardRoot() {
    return painted([](QPainter& p) {
        p.setPen(QPen(Ink, 1));
        p.setBrush(QColor(170, 175, 185));
        p.drawRoundedRect(QRectF(4.5, 0.5, 7, 15), 2, 2);
        p.setBrush(QColor(40, 50, 60));
        p.drawRect(QRectF(5.5, 2.5, 5, 4));
        p.setBrush(QColor(215, 30, 30));
        p.drawEllipse(QRectF(6.5, 9.5, 3, 3));
    });
}

QIcon cardFolder() {
    return painted([](QPainter& p) { folder(p, QRectF(1.5, 3.5, 13, 10), QColor(240, 200, 90)); });
}


QIcon openFile() {
    return painted([](QPainter& p) {
        p.setPen(QPen(Ink, 1));
        p.setBrush(QColor(240, 200, 90));
        p.drawRect(QRectF(1.5, 4.5, 12, 9));
        p.setBrush(QColor(250, 225, 130));
        QPolygonF lid;
        lid << QPointF(3.5, 7.5) << QPointF(15.5, 7.5) << QPointF(13.5, 13.5) << QPointF(1.5, 13.5);
        p.drawPolygon(lid);
    });
}

QIcon closeFile() {
    return painted([](QPainter& p) {
        p.setPen(QPen(QColor(180, 40, 40), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
    });
}

namespace {
// Shared by saveAs and saveBlock; saveBlock draws over it.
void disk(QPainter& p) {
    p.setPen(QPen(Ink, 1));
    p.setBrush(QColor(70, 110, 170));
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1.5, 1.5);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(4.5, 1.5, 7, 5));
    p.setBrush(QColor(200, 210, 225));
    p.drawRect(QRectF(3.5, 9.5, 9, 5));
}
}  // namespace

// disk already takes a QPainter&, so it is passed to painted() directly.
QIcon saveAs() { return painted(disk); }

QIcon saveBlock() {
    return painted([](QPainter& p) {
        disk(p);
        p.setPen(QPen(QColor(40, 160, 80), 1.6));
        p.drawLine(QPointF(5, 12), QPointF(11, 12));
    });
}

// Two bounds at x 4.5 and 11.5 with a short wave between them (points 1.2 apart, x 6 to 10.8) and
// grey lines outside them.
QIcon trim() {
    return painted([](QPainter& p) {
        p.setPen(QPen(Ink, 1.4));
        p.drawLine(QPointF(4.5, 2), QPointF(4.5, 14));
        p.drawLine(QPointF(11.5, 2), QPointF(11.5, 14));
        p.setPen(QPen(QColor(30, 130, 60), 1.3));
        QPainterPath path(QPointF(5.5, 8));
        const double ys[] = {4, 12, 5, 11, 8};
        for (int i = 0; i < 5; ++i) path.lineTo(QPointF(6 + i * 1.2, ys[i]));
        p.drawPath(path);
        p.setPen(QPen(QColor(160, 160, 160), 1));
        p.drawLine(QPointF(0.5, 8), QPointF(3.5, 8));
        p.drawLine(QPointF(12.5, 8), QPointF(15.5, 8));
    });
}

QIcon silence() {
    return painted([](QPainter& p) {
        p.setPen(QPen(QColor(30, 130, 60), 1.3));
        p.drawLine(QPointF(0.5, 8), QPointF(15.5, 8));
        p.setPen(QPen(Ink, 1));
        p.drawLine(QPointF(4.5, 3), QPointF(4.5, 13));
        p.drawLine(QPointF(11.5, 3), QPointF(11.5, 13));
    });
}

namespace {
// dir picks the sign drawn after the cone: above zero a green plus, below zero a red minus, zero a
// blue pair of lines.
void volume(QPainter& p, int dir) {
    p.setPen(QPen(Ink, 1));
    p.setBrush(QColor(90, 100, 120));
    QPolygonF cone;
    cone << QPointF(1.5, 6) << QPointF(4.5, 6) << QPointF(8, 2.5) << QPointF(8, 13.5) << QPointF(4.5, 10)
         << QPointF(1.5, 10);
    p.drawPolygon(cone);
    p.setPen(QPen(dir > 0 ? QColor(30, 140, 60) : dir < 0 ? QColor(190, 50, 40) : QColor(60, 90, 170), 1.8));
    p.drawLine(QPointF(10, 8), QPointF(15, 8));
    if (dir > 0) p.drawLine(QPointF(12.5, 5.5), QPointF(12.5, 10.5));
    if (dir == 0) p.drawLine(QPointF(10, 11), QPointF(15, 11));
}
}  // namespace

QIcon volumeUp() { return painted([](QPainter& p) { volume(p, 1); }); }
QIcon volumeDown() { return painted([](QPainter& p) { volume(p, -1); }); }
QIcon volumeReset() { return painted([](QPainter& p) { volume(p, 0); }); }

// Both arrows start at the centre and point outward to the two bounds.
QIcon wholeRange() {
    return painted([](QPainter& p) {
        p.setPen(QPen(Ink, 1));
        p.drawLine(QPointF(1.5, 3), QPointF(1.5, 13));
        p.drawLine(QPointF(14.5, 3), QPointF(14.5, 13));
        arrow(p, QPointF(8, 8), QPointF(3, 8), QColor(60, 90, 170));
        arrow(p, QPointF(8, 8), QPointF(13, 8), QColor(60, 90, 170));
    });
}

}  // namespace qbox::gui::icons
