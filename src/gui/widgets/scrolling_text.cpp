/*
 * Shows one line of text that scrolls left by one pixel every 60 ms, but only while the widget is
 * visible and the text is wider than the widget less its two 4-pixel margins; otherwise the text
 * stands still at the left. updateTimer makes that choice again after each change of text, size or
 * visibility, and paintEvent draws the still or the scrolling form according to whether the timer
 * runs.
 */
#include "widgets/scrolling_text.h"

#include <QPainter>

namespace qbox::gui {

namespace {
constexpr int Gap = 40;  // pixels between the end of the text and its next start
}

ScrollingText::ScrollingText(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    timer_.setInterval(60);
    connect(&timer_, &QTimer::timeout, this, [this] {
        const int w = fontMetrics().horizontalAdvance(text_) + Gap;
        // The offset wraps at the text width plus the gap, so after w steps the picture repeats.
        offset_ = w > 0 ? (offset_ + 1) % w : 0;
        update();
    });
}

void ScrollingText::setText(const QString& text) {
    text_ = text;
    offset_ = 0;
    updateTimer();
    update();
}

void ScrollingText::updateTimer() {
    // Compares against the width less the two 4-pixel margins that paintEvent clips to.
    const bool scroll = isVisible() && fontMetrics().horizontalAdvance(text_) > width() - 8;
    if (scroll && !timer_.isActive()) timer_.start();
    if (!scroll) {
        timer_.stop();
        // Stopping resets the offset, so a later scroll starts from the beginning.
        offset_ = 0;
    }
}

void ScrollingText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateTimer();
}
void ScrollingText::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateTimer();
}
void ScrollingText::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The offset is kept while hidden; showEvent restarts the timer only if the text still
    // overflows.
    timer_.stop();
}

void ScrollingText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(10, 20, 12));
    p.setPen(QColor(80, 255, 120));
    const QRect area = rect().adjusted(4, 0, -4, 0);
    p.setClipRect(area);
    if (!timer_.isActive()) {
        p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft, text_);
        return;
    }
    const int w = fontMetrics().horizontalAdvance(text_) + Gap;
    // Copies of the text are drawn w pixels apart, starting offset_ pixels left of the area, until
    // past its right edge, so the next copy comes in as the current one goes out.
    for (int x = area.left() - offset_; x < area.right(); x += w)
        p.drawText(QRect(x, 0, w, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

}  // namespace qbox::gui
