/*
 * Draws and handles the mouse for the strips of a waveform pane: the wave, a time ruler, a marker
 * strip with A and B flags, a volume envelope and a scroller for the visible window. All of them
 * read one shared PaneState by reference. WavePanel maps pixel x to sample and back, over the
 * whole range for the overview or over viewFirst..viewLast otherwise. Gestures change nothing
 * here: they emit signals carrying sample positions, and a tracked gesture opens with trackBegan
 * and closes through endTrack with trackEnded. The wave is painted from the summary's per-column
 * min, max and RMS values, written into a cached image.
 */
#include "widgets/wave_panels.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qbox::gui {

namespace {

// Compared with distances in pixels by markerAt (under 4.5), abAt, pointAt (under 5.5) and the
// scroller's edge grabs.
constexpr int HitTolerance = 4;  // pixels around a marker that still count as on it

// Each panel picks a colour by s_.active, so an inactive pane is drawn in greys.
const QColor ActiveBack(252, 252, 249);
const QColor InactiveBack(0xC0, 0xC0, 0xC0);
const QColor WaveFill(56, 120, 160);
const QColor WaveCore(18, 62, 96);
const QColor InactiveWave(120, 120, 120);
// Translucent, so the wave stays visible under a selection.
const QColor SelectionFill(60, 130, 255, 70);
const QColor SelectionEdge(30, 90, 220);
const QColor LocatorColour(220, 30, 30);
// Faint black laid over the wave outside the A..B play range.
const QColor OutsideRange(0, 0, 0, 22);
const QColor GridColour(0, 0, 0, 28);

// A marker's colour is stored as 0x00BBGGRR.
QColor markerColour(int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// Tick spacings in milliseconds, from fine to coarse.
constexpr int64_t TickMs[] = {1,     2,     5,     10,     20,     50,     100,     200,     500,     1000,
                              2000,  5000,  10000, 15000,  30000,  60000,  120000,  300000,  600000,  900000,
                              1800000, 3600000, 7200000};

// Returns the first spacing in TickMs, converted to samples, that is at least minPixels wide on
// screen. For example, at 44100 Hz with 441000 samples over 800 px, spp is 551.25: 500 ms gives 40
// px and is too narrow, while 1000 ms gives 44100 samples, exactly 80 px, and is returned. If even
// the coarsest spacing is too narrow, the coarsest is returned anyway.
int64_t tickSamples(const WavePanel& panel, uint32_t rate, double minPixels) {
    // Samples per pixel. The max with 1 keeps a zero-width widget from dividing by zero.
    const double spp = double(panel.last() - panel.first()) / std::max(1, panel.width());
    for (int64_t ms : TickMs) {
        // At a low rate a short spacing rounds down to 0 samples. The floor of 1 keeps the
        // drawGrid loop advancing.
        const int64_t samples = std::max<int64_t>(1, ms * rate / 1000);
        // The tiny floor on spp guards a view whose first and last coincide.
        if (samples / std::max(spp, 1e-9) >= minPixels) return samples;
    }
    return std::max<int64_t>(1, TickMs[std::size(TickMs) - 1] * rate / 1000);
}

// Draws the faint vertical grid lines at least 80 px apart over the given height.
void drawGrid(QPainter& p, const WavePanel& panel, uint32_t rate, int top, int bottom) {
    const int64_t g = tickSamples(panel, rate, 80);
    p.setPen(QPen(GridColour, 1));
    // Starts at the multiple of g at or below first, so the lines fall on round times and keep
    // their places while the view scrolls.
    for (int64_t t = (panel.first() / g) * g; t <= panel.last(); t += g) {
        // Flooring and adding 0.5 puts a 1 px line on the centre of a pixel, so it stays sharp.
        const double x = std::floor(panel.xOf(t)) + 0.5;
        // The first line can lie left of the panel when first is not a multiple of g.
        if (x >= 0) p.drawLine(QPointF(x, top), QPointF(x, bottom));
    }
}

}  // namespace

// Formats a sample count as m:ss.mmm, or h:mm:ss.mmm from one hour up, rounded to the nearest
// millisecond. For example, 90000 samples at 44100 Hz gives (90000000 + 22050) / 44100 = 2041 ms,
// shown as "0:02.041". A zero rate falls back to 8000, and negative counts show as zero.
QString sampleTime(int64_t samples, uint32_t rate) {
    if (rate == 0) rate = 8000;
    const int64_t n = std::max<int64_t>(0, samples);
    const int64_t ms = (n * 1000 + rate / 2) / rate;
    const int64_t h = ms / 3600000, m = (ms / 60000) % 60, sec = (ms / 1000) % 60, milli = ms % 1000;
    if (h > 0)
        return QString::asprintf("%d:%2.2d:%2.2d.%3.3d", int(h), int(m), int(sec), int(milli));
    // Under an hour the minutes are not wrapped, so 3599999 ms shows as "59:59.999".
    return QString::asprintf("%d:%2.2d.%3.3d", int(ms / 60000), int(sec), int(milli));
}

// ---- WavePanel ----

WavePanel::WavePanel(PaneState& state, bool overview, QWidget* parent) : QWidget(parent), s_(state), overview_(overview) {
    // Lets moves without a button reach mouseMoveEvent, which reports the hover position.
    setMouseTracking(true);
    // Each paintEvent fills the whole rect first, so Qt need not clear the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// The overview always spans 0..rangeMax. The detail view's last is kept at least first + 1, so the
// span used by the mappings is never zero.
int64_t WavePanel::first() const { return overview_ ? 0 : s_.viewFirst; }
int64_t WavePanel::last() const { return overview_ ? s_.rangeMax() : std::max(s_.viewLast, s_.viewFirst + 1); }

// Maps x linearly into first..last, rounds it and clamps it to 0..rangeMax. For example, with
// first 1000, last 2000 and width 500, x = 250 gives 1500.
int64_t WavePanel::sampleAt(double x) const {
    const double span = double(last() - first());
    const int64_t v = first() + int64_t(std::llround(x * span / std::max(1, width())));
    return std::clamp<int64_t>(v, 0, s_.rangeMax());
}

// Inverse of sampleAt, without clamping: a sample outside the window gives an x below 0 or beyond
// width, which the callers test.
double WavePanel::xOf(int64_t sample) const {
    const double span = double(std::max<int64_t>(1, last() - first()));
    return double(sample - first()) * width() / span;
}

// How many samples one pixel column covers, at least 1.
int64_t WavePanel::step() const { return std::max<int64_t>(1, sampleAt(1) - sampleAt(0)); }

QColor WavePanel::background() const { return s_.active ? ActiveBack : InactiveBack; }

// pressed goes out before any check, so a click on an inactive, closed or locked pane still
// reports itself. Only the left button starts a gesture.
void WavePanel::mousePressEvent(QMouseEvent* e) {
    emit pressed();
    if (!s_.open() || !s_.active || !isEnabled()) return;
    if (e->button() != Qt::LeftButton) return;
    const int64_t at = sampleAt(e->position().x());
    // tracking_ records that trackBegan was sent, so endTrack sends trackEnded once and only for a
    // tracked press.
    tracking_ = true;
    emit trackBegan();
    // While locked, a drag seeks through the seek signals instead of selecting or zooming.
    if (s_.locked) {
        beginLockedDrag(e->position().x());
        emit leftPressedWhileLocked(at);
        return;
    }
    // The subclass decides from the modifiers whether this drag selects or zooms.
    drag_ = dragKind(e->modifiers());
    // anchor_ stays at the press sample, while dragTo_ follows the mouse.
    anchor_ = dragTo_ = at;
    moved_ = false;
    // Remembered for the 3 px threshold that tells a click from a drag.
    pressX_ = int(e->position().x());
}

void WavePanel::beginLockedDrag(double x) {
    lockedDrag_ = true;
    moved_ = false;
    pressX_ = int(x);
}

// Returns true while a locked drag is active, even inside the 3 px threshold, so callers skip
// their own handling of the move. Once moved_ is set, every further move emits seekDragging.
bool WavePanel::moveLockedDrag(double x) {
    if (!lockedDrag_) return false;
    if (!moved_ && std::abs(int(x) - pressX_) < 3) return true;
    moved_ = true;
    emit seekDragging(sampleAt(x));
    return true;
}

// Closes any locked drag, sending seekDragEnd only if it really moved, and then sends trackEnded
// if the press was tracked. Release handlers call it last.
void WavePanel::endTrack(double x) {
    if (lockedDrag_) {
        lockedDrag_ = false;
        if (moved_) emit seekDragEnd(sampleAt(x));
    }
    if (tracking_) {
        tracking_ = false;
        emit trackEnded();
    }
}

void WavePanel::mouseMoveEvent(QMouseEvent* e) {
    if (!s_.open() || !s_.active) return;
    // A locked drag takes the move before hover and selection handling.
    if ((e->buttons() & Qt::LeftButton) && moveLockedDrag(e->position().x())) return;
    const int64_t at = sampleAt(e->position().x());
    // hoverMoved is sent only when the sample under the mouse changes.
    if (s_.hover != at) emit hoverMoved(at);
    if (drag_ == Drag::None || !(e->buttons() & Qt::LeftButton)) return;
    // A press that wanders less than 3 px still counts as a click, and on release it places the
    // locator.
    if (!moved_ && std::abs(int(e->position().x()) - pressX_) < 3) return;
    moved_ = true;
    dragTo_ = at;
    // A selection is emitted ordered low to high. A zoom passes anchor and mouse as they are and
    // repaints, because drawCursors draws the zoom band.
    if (drag_ == Drag::Select)
        emit selecting(std::min(anchor_, at), std::max(anchor_, at));
    else {
        emit zooming(anchor_, at);
        update();
    }
}

void WavePanel::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // drag_ is cleared before the signals go out, so a repaint they cause no longer draws the zoom
    // band.
    const Drag d = drag_;
    drag_ = Drag::None;
    if (d != Drag::None) {
        // No movement past the threshold means a click, which picks the locator at the press
        // sample.
        if (!moved_)
            emit locatorPicked(anchor_);
        else if (d == Drag::Select)
            emit selectEnd(std::min(anchor_, dragTo_), std::max(anchor_, dragTo_));
        else
            emit zoomEnd(anchor_, dragTo_);  // a zoom drawn to the left arrives with end < start
        update();
    }
    endTrack(e->position().x());
}

void WavePanel::leaveEvent(QEvent*) {
    // -1 clears the dashed hover line. It is sent only when one is shown on an active pane.
    if (s_.hover >= 0 && s_.active) emit hoverMoved(-1);
}

// The last argument tells the receiver whether the popup came from the keyboard (true, at the
// locator) or from the mouse (false, at the pointer).
void WavePanel::contextMenuEvent(QContextMenuEvent* e) {
    if (!s_.open() || !s_.active) return;
    if (e->reason() == QContextMenuEvent::Keyboard) {
        // From the keyboard the popup comes up at the locator.
        const int64_t at = std::clamp<int64_t>(s_.doc->Locator, 0, s_.rangeMax());
        // Clamped into the widget, so the popup appears on the panel even when the locator is
        // scrolled out of view.
        const int x = std::clamp(int(xOf(at)), 0, std::max(0, width() - 1));
        emit popupRequested(mapToGlobal(QPoint(x, height() / 2)), at, true);
        return;
    }
    emit popupRequested(e->globalPos(), sampleAt(e->pos().x()), false);
}

void WavePanel::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    // Also repaints, because drawCursors draws the dotted focus frame only while the panel has
    // focus.
    emit pressed();  // a pane reached with the keyboard becomes the active one
    update();
}

void WavePanel::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}

// Overlays common to all panels, drawn last by each paintEvent: the focus frame, the dashed hover
// line, the locator and the zoom band.
void WavePanel::drawCursors(QPainter& p) const {
    // 1 px lines are drawn without antialiasing, so they stay one pixel wide.
    p.setRenderHint(QPainter::Antialiasing, false);
    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        // Shrunk by one pixel, so the right and bottom edges of the frame fall inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    // The focus frame shows even with no document open.
    if (!s_.open()) return;
    if (s_.hover >= 0 && s_.active) {
        p.setPen(QPen(QColor(90, 90, 90, 160), 1, Qt::DashLine));
        const int x = int(std::floor(xOf(s_.hover)));
        p.drawLine(x, 0, x, height());
    }
    // A negative Locator means there is no locator to draw.
    if (s_.doc->Locator >= 0) {
        const int x = int(std::floor(xOf(s_.doc->Locator)));
        p.setPen(QPen(s_.active ? LocatorColour : QColor(120, 60, 60), 1));
        p.drawLine(x, 0, x, height());
    }
    // The zoom band appears only once the drag has passed the click threshold.
    if (drag_ == Drag::Zoom && moved_) {
        const double a = xOf(anchor_), b = xOf(dragTo_);
        p.fillRect(QRectF(std::min(a, b), 0, std::abs(b - a), height()), QColor(255, 200, 0, 70));
        p.setPen(QPen(QColor(200, 140, 0), 1));
        p.drawRect(QRectF(std::min(a, b), 0, std::abs(b - a), height() - 1));
    }
}

// ---- WaveView ----

WaveView::WaveView(PaneState& state, bool overview, QWidget* parent) : WavePanel(state, overview, parent) {
    setMinimumHeight(overview ? 36 : 50);
}

// A Ctrl-drag zooms, and a plain drag selects.
WavePanel::Drag WaveView::dragKind(Qt::KeyboardModifiers mods) const {
    return (mods & Qt::ControlModifier) ? Drag::Zoom : Drag::Select;
}

// Chooses a drawing by how many existing samples are visible. With no document or summary it draws
// a flat centre line. With fewer samples than pixels it draws an interpolated line with sample
// dots. Otherwise it draws one min/max column per pixel, with gaps between columns joined.
void WaveView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width(), h = height();
    p.fillRect(rect(), background());
    if (!s_.open() || !s_.summary) {
        p.setPen(QPen(GridColour, 1));
        p.drawLine(0, h / 2, w, h / 2);
        drawCursors(p);
        return;
    }
    const editor::Document& d = *s_.doc;
    const uint32_t rate = s_.rate();
    drawGrid(p, *this, rate, 0, h);

    // Outside the play range A..B the view is shaded.
    const double xa = xOf(d.StartPos), xb = xOf(d.EndPos);
    // Both shadings are clipped to the widget, so A or B beyond an edge shades nothing on that
    // side.
    if (xa > 0) p.fillRect(QRectF(0, 0, std::min<double>(xa, w), h), OutsideRange);
    if (xb < w) p.fillRect(QRectF(std::max(0.0, xb), 0, w - std::max(0.0, xb), h), OutsideRange);

    // A value of 1 reaches y = 1, leaving one pixel of margin at the top.
    const double mid = h / 2.0, amp = h / 2.0 - 1;
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.drawLine(QPointF(0, std::floor(mid) + 0.5), QPointF(w, std::floor(mid) + 0.5));

    const int64_t f = first(), l = last();
    const QColor fill = s_.active ? WaveFill : InactiveWave;
    const QColor core = s_.active ? WaveCore : InactiveWave.darker(140);
    const int64_t frames = int64_t(s_.summary->frames());
    // The window may run past the end of the file. Only samples that exist are counted.
    const int64_t visible = std::min<int64_t>(l, frames) - f;
    // One column per pixel, kept between paints to avoid reallocating.
    columns_.resize(size_t(w));
    if (visible > 0 && visible < w) {
        // Fewer samples than pixels: the line through the samples, each column covering the
        // stretch of the line over it, and dots on the samples when they are far apart.
        const int64_t end = std::min<int64_t>(l + 2, frames);
        // At least one entry, so samples.size() - 1 below cannot wrap.
        std::vector<editor::WaveColumn> samples(size_t(std::max<int64_t>(1, end - f)));
        if (s_.summary->query(uint64_t(f), uint64_t(end), 0, samples)) {
            // Below one sample per pixel here. For example, 100 samples over 400 px gives 0.25.
            const double spp = double(l - f) / w;
            // Linear interpolation between neighbouring samples' max values, with pos clamped to
            // the fetched range.
            auto valueAt = [&](double pos) {  // pos in samples from f
                const size_t i = size_t(std::clamp(pos, 0.0, double(samples.size() - 1)));
                const size_t j = std::min(i + 1, samples.size() - 1);
                const double t = std::clamp(pos - double(i), 0.0, 1.0);
                return samples[i].max * (1 - t) + samples[j].max * t;
            };
            for (int x = 0; x < w; ++x) {
                // Each column covers the values the line passes through between its left and right
                // edges, so a steep slope fills in vertically and the line stays connected.
                const double a = valueAt(x * spp), b = valueAt((x + 1) * spp);
                columns_[size_t(x)] = {float(std::min(a, b)), float(std::max(a, b)), 0.f};
            }
            // Passing fill twice makes rasterColumns skip the RMS core.
            rasterColumns(w, h, fill, fill);
            p.drawImage(0, 0, raster_);
            // Dots need at least 6 px per sample. For example, 100 samples over 800 px gives 8 px
            // each, so dots are drawn.
            if (1.0 / spp >= 6) {
                p.setRenderHint(QPainter::Antialiasing, true);
                p.setBrush(core);
                p.setPen(Qt::NoPen);
                for (size_t i = 0; i < samples.size(); ++i)
                    p.drawEllipse(QPointF(xOf(f + int64_t(i)), mid - samples[i].max * amp), 2.2, 2.2);
            }
        }
    } else if (visible > 0 && s_.summary->query(uint64_t(f), uint64_t(l), 0, columns_)) {
        // A few samples a column: a column that does not overlap its neighbour reaches half-way
        // towards it, so the trace stays one line instead of breaking into dashes.
        std::vector<editor::WaveColumn> joined(columns_);
        for (size_t x = 0; x < columns_.size(); ++x) {
            for (size_t n : {x - 1, x + 1}) {
                if (n >= columns_.size()) continue;  // x - 1 wraps at 0
                const editor::WaveColumn& c = columns_[x];
                const editor::WaveColumn& o = columns_[n];
                // Reads from columns_ and writes into joined, so every column is judged against
                // unjoined neighbours. For example, [-0.1, 0.1] beside [0.3, 0.5] gets max 0.2,
                // and the neighbour's min drops to 0.2, so the two meet.
                if (o.min > c.max) joined[x].max = (o.min + c.max) / 2;
                if (o.max < c.min) joined[x].min = (o.max + c.min) / 2;
            }
        }
        columns_.swap(joined);
        rasterColumns(w, h, fill, core);
        p.drawImage(0, 0, raster_);
    }
    p.setRenderHint(QPainter::Antialiasing, false);

    if (d.hasSelection()) {
        // The edges are clamped just beyond the widget, so an edge past a border is drawn
        // off-screen rather than on the border.
        const double a = std::max(-1.0, xOf(d.SelStart)), b = std::min<double>(w + 1, xOf(d.SelEnd));
        if (b >= 0 && a <= w) {
            // At least 1 px wide, so a very short selection stays visible.
            p.fillRect(QRectF(a, 0, std::max(1.0, b - a), h), SelectionFill);
            p.setPen(QPen(SelectionEdge, 1));
            p.drawLine(QPointF(std::floor(a) + 0.5, 0), QPointF(std::floor(a) + 0.5, h));
            p.drawLine(QPointF(std::floor(b) + 0.5, 0), QPointF(std::floor(b) + 0.5, h));
        }
    }
    if (overview_) {
        // The overview frames the detail view's window.
        const double a = xOf(s_.viewFirst), b = xOf(s_.viewLast);
        p.setPen(QPen(QColor(200, 140, 0), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(std::floor(a) + 0.5, 0.5, std::max(1.0, std::floor(b - a)), h - 1));
    }
    drawCursors(p);
}

// Min/max columns with the RMS core, antialiased at their ends: each column is filled from its
// top to its bottom, the pixels it covers in part taking that part of the colour. Written
// straight into an image, which is much faster than filling a polygon of thousands of points.
void WaveView::rasterColumns(int w, int h, const QColor& fill, const QColor& core) {
    // The image is reallocated only when the widget's size changes.
    if (raster_.size() != QSize(w, h)) raster_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
    // Starting transparent means partly covered pixels keep partial alpha, so drawImage blends
    // them onto the background already painted.
    raster_.fill(Qt::transparent);
    const double mid = h / 2.0, amp = h / 2.0 - 1;
    // Premultiplied to match the image format, so blend can mix the channels directly.
    const QRgb solidFill = qPremultiply(fill.rgba()), solidCore = qPremultiply(core.rgba());
    // A pixel covered in part: the colour at that share over what is there.
    auto blend = [](QRgb under, QRgb over, double cover) {
        // Coverage 0..1 becomes a weight out of 256, applied to all four channels. For example, a
        // cover of 0.25 gives 64, and a channel of 200 over 0 becomes 50.
        const int a = int(cover * 256);
        auto ch = [&](int shift) {
            const int o = int((over >> shift) & 0xFF), u = int((under >> shift) & 0xFF);
            return uint32_t((o * a + u * (256 - a)) >> 8) << shift;
        };
        return QRgb(ch(24) | ch(16) | ch(8) | ch(0));
    };
    // The row length in pixels is taken from the image.
    const int stride = int(raster_.bytesPerLine() / 4);
    QRgb* bits = reinterpret_cast<QRgb*>(raster_.bits());
    // Fills column x from top to bottom in fractional pixels. The end pixels take only their
    // covered share, and the pixels between get the solid colour.
    auto span = [&](int x, double top, double bottom, QRgb colour) {
        top = std::clamp(top, 0.0, double(h));
        bottom = std::clamp(bottom, 0.0, double(h));
        if (bottom <= top) return;
        // For example, top 2.3 and bottom 5.6 give y0 = 2 (covered 0.7), solid pixels 3 and 4, and
        // y1 = 5 (covered 0.6).
        const int y0 = int(top), y1 = std::min(h - 1, int(std::ceil(bottom)) - 1);
        // When the span lies within one pixel, that pixel takes coverage bottom - top.
        if (y0 == y1) {
            bits[y0 * stride + x] = blend(bits[y0 * stride + x], colour, bottom - top);
            return;
        }
        bits[y0 * stride + x] = blend(bits[y0 * stride + x], colour, y0 + 1 - top);
        for (int y = y0 + 1; y < y1; ++y) bits[y * stride + x] = colour;
        bits[y1 * stride + x] = blend(bits[y1 * stride + x], colour, std::min(1.0, bottom - y1));
    };
    for (int x = 0; x < w; ++x) {
        const editor::WaveColumn& c = columns_[size_t(x)];
        double top = mid - c.max * amp, bottom = mid - c.min * amp;
        if (bottom - top < 1.2) {  // a thin line keeps a visible width
            const double centre = (top + bottom) / 2;
            top = centre - 0.6;
            bottom = centre + 0.6;
        }
        span(x, top, bottom, solidFill);
        if (c.rms > 0 && core != fill) {
            const double r = c.rms * amp;
            // The RMS core is kept within the column's own min..max span.
            span(x, std::max(top, mid - r), std::min(bottom, mid + r), solidCore);
        }
    }
}

// ---- TimeRuler ----

TimeRuler::TimeRuler(PaneState& state, bool overview, QWidget* parent) : WavePanel(state, overview, parent) {
    setFixedHeight(20);
    setCursor(Qt::SizeHorCursor);
}

// Uses the same 80 px rule as drawGrid, so at equal width the ruler's ticks meet the wave's grid
// lines.
int64_t TimeRuler::gridSamples() const { return tickSamples(*this, s_.rate(), 80); }

void TimeRuler::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width(), h = height();
    p.fillRect(rect(), s_.active ? QColor(236, 238, 242) : QColor(0xC8, 0xC8, 0xC8));
    p.setPen(QColor(150, 150, 150));
    p.drawLine(0, h - 1, w, h - 1);
    if (!s_.open()) return;
    const uint32_t rate = s_.rate();
    const int64_t major = gridSamples();
    // Minor ticks every fifth of a major one. For example, a major spacing of 44100 gives minor
    // ticks every 8820 samples.
    const int64_t minor = std::max<int64_t>(1, major / 5);
    QFont f = font();
    f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1));
    p.setFont(f);
    p.setPen(QColor(60, 60, 60));
    // Starts on a multiple of minor, so every multiple of major inside the window is visited.
    for (int64_t t = (first() / minor) * minor; t <= last(); t += minor) {
        const int x = int(std::floor(xOf(t)));
        if (x < 0) continue;
        const bool isMajor = t % major == 0;
        p.drawLine(x, isMajor ? h - 9 : h - 4, x, h - 1);
        if (isMajor) {
            QString label = sampleTime(t, rate);
            // Whole seconds need no milliseconds; fine grids keep them.
            if (major % rate == 0 && label.endsWith(QStringLiteral(".000"))) label.chop(4);
            // The label sits 3 px right of its tick, in a box 120 px wide.
            p.drawText(QRect(x + 3, 0, 120, h - 6), Qt::AlignLeft | Qt::AlignVCenter, label);
        }
    }
    drawCursors(p);
}

// ---- MarkerStrip ----

MarkerStrip::MarkerStrip(PaneState& state, QWidget* parent) : WavePanel(state, false, parent) { setFixedHeight(22); }

// Returns the index of the marker nearest x and under 4.5 px from it, or -1 if none is. On a tie
// the lower index wins, because the comparison is strict.
int MarkerStrip::markerAt(double x) const {
    if (!s_.open()) return -1;
    int best = -1;
    double bestD = HitTolerance + 0.5;
    const auto& items = s_.doc->Markers.items();
    for (size_t i = 0; i < items.size(); ++i) {
        const double d = std::abs(xOf(items[i].Offset) - x);
        if (d < bestD) {
            bestD = d;
            best = int(i);
        }
    }
    return best;
}

// Flag 1 (A) extends right of StartPos, and flag 2 (B) extends left of EndPos. Their rectangles
// are used to keep marker names clear of them.
QRectF MarkerStrip::flagRect(int which) const {
    if (!s_.open()) return {};
    const double x = xOf(which == 1 ? s_.doc->StartPos : s_.doc->EndPos);
    return which == 1 ? QRectF(x, 0, 13, 15) : QRectF(x - 13, 0, 13, 15);
}

// Places marker i's name 6 px right of the marker, at most 140 px wide, and moves it left at the
// right edge or when it would cover a flag.
QRectF MarkerStrip::nameRect(size_t i) const {
    if (!s_.open() || i >= s_.doc->Markers.size()) return {};
    QFont f = font();
    f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1.5));
    const QFontMetricsF fm(f);
    const double x = xOf(s_.doc->Markers[i].Offset);
    const double tw = std::min(140.0, fm.horizontalAdvance(QString::fromStdString(s_.doc->Markers[i].Name)) + 2);
    const double h = std::min<double>(13, height());
    QRectF r(x + 6, 0, tw, h);
    if (r.right() > width()) r.moveRight(x - 6);  // at the right edge the name goes left
    // A name never lies under the A or B flag: it moves past the flag, away from the marker's
    // other side.
    for (int which : {1, 2}) {
        const QRectF flag = flagRect(which);
        if (!r.intersects(flag)) continue;
        // Past the A flag the name goes right if it fits there, and otherwise left of the flag, as
        // it always does for B.
        if (which == 1 && flag.right() + 2 + tw <= width()) r.moveLeft(flag.right() + 2);
        else r.moveRight(flag.left() - 2);
    }
    return r;
}

// Returns 1 for A, 2 for B, or 0 for neither. When both are in range, the nearer wins, and A wins
// a tie.
int MarkerStrip::abAt(double x) const {
    if (!s_.open()) return 0;
    const double da = std::abs(xOf(s_.doc->StartPos) - x), db = std::abs(xOf(s_.doc->EndPos) - x);
    if (da <= HitTolerance && da <= db) return 1;
    if (db <= HitTolerance) return 2;
    return 0;
}

void MarkerStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width(), h = height();
    p.fillRect(rect(), s_.active ? QColor(228, 231, 236) : QColor(0xC8, 0xC8, 0xC8));
    p.setPen(QColor(150, 150, 150));
    p.drawLine(0, h - 1, w, h - 1);
    if (!s_.open()) return;
    const editor::Document& d = *s_.doc;
    p.setRenderHint(QPainter::Antialiasing, true);

    // The play range as a band between the A and B flags.
    const double xa = xOf(d.StartPos), xb = xOf(d.EndPos);
    // A green band 4 px high along the bottom, from A to B.
    p.fillRect(QRectF(xa, h - 5, xb - xa, 4), QColor(40, 160, 80, 110));
    // With right set, the flag points left of x, so B's flag lies inside the play range like A's.
    auto flag = [&](double x, const QString& label, const QColor& c, bool right) {
        p.setPen(QPen(c.darker(130), 1));
        p.setBrush(c);
        QPolygonF poly;
        const double dir = right ? -1 : 1;
        poly << QPointF(x, 1) << QPointF(x + dir * 12, 1) << QPointF(x + dir * 12, 10) << QPointF(x, 14);
        p.drawPolygon(poly);
        p.setPen(Qt::white);
        QFont f = font();
        f.setBold(true);
        f.setPointSizeF(7);
        p.setFont(f);
        p.drawText(QRectF(right ? x - 12 : x, 1, 12, 10), Qt::AlignCenter, label);
        p.setPen(QPen(c.darker(130), 1));
        p.drawLine(QPointF(x, 0), QPointF(x, h));
    };

    // Named markers: pairs first as ranges, then every marker as a triangle with its name.
    const auto& items = d.Markers.items();
    QFont nameFont = font();
    nameFont.setPointSizeF(std::max(7.0, nameFont.pointSizeF() - 1.5));
    for (size_t i = 0; i < items.size(); ++i) {
        const auto partner = d.Markers.partnerOf(i);
        // Each pair is shaded once, from the member with the lower Offset. The other member is
        // skipped.
        if (!partner || items[*partner].Offset < items[i].Offset) continue;
        const double x1 = xOf(items[i].Offset), x2 = xOf(items[*partner].Offset);
        QColor c = markerColour(items[i].Color);
        c.setAlpha(90);
        p.fillRect(QRectF(x1, 4, x2 - x1, h - 10), c);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const double x = xOf(items[i].Offset);
        // A marker up to 60 px left of the strip is still drawn, so its name, which lies to its
        // right, can show.
        if (x < -60 || x > w + 8) continue;
        const QColor c = markerColour(items[i].Color);
        p.setPen(QPen(c.darker(200), 1));
        p.setBrush(c);
        QPolygonF tri;
        tri << QPointF(x - 5, 3) << QPointF(x + 5, 3) << QPointF(x, 11);
        p.drawPolygon(tri);
        p.drawLine(QPointF(x, 11), QPointF(x, h));
        p.setFont(nameFont);
        p.setPen(QColor(40, 40, 40));
        p.drawText(nameRect(i), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(items[i].Name));
    }
    // The flags are drawn after the markers, so they stay on top.
    flag(xa, QStringLiteral("A"), QColor(30, 150, 70), false);
    flag(xb, QStringLiteral("B"), QColor(200, 60, 40), true);
    drawCursors(p);
}

// A press is tried in order: on an A or B flag it drags the flag, on a locked pane it seeks, on an
// editable non-fixed marker it drags the marker, and otherwise it places the locator.
void MarkerStrip::mousePressEvent(QMouseEvent* e) {
    emit pressed();
    if (!s_.open() || !s_.active || !isEnabled() || e->button() != Qt::LeftButton) return;
    const double x = e->position().x();
    tracking_ = true;
    emit trackBegan();
    // A and B are dragged also during playback: the window restarts playback at the end.
    draggingAB_ = abAt(x);
    if (draggingAB_) return;
    if (s_.locked) {
        beginLockedDrag(x);
        emit leftPressedWhileLocked(sampleAt(x));
        return;
    }
    // With markersEditable_ off, markers are never grabbed, and a press on one places the locator.
    const int m = markersEditable_ ? markerAt(x) : -1;
    if (m >= 0 && !s_.doc->Markers[size_t(m)].Fixed) {
        // The marker is held by ID, and on release it is looked up again with indexOfId.
        draggingMarker_ = s_.doc->Markers[size_t(m)].ID;
        moved_ = false;
        pressX_ = int(x);
        return;
    }
    emit locatorPicked(sampleAt(x));
}

void MarkerStrip::mouseMoveEvent(QMouseEvent* e) {
    if (!s_.open() || !s_.active) return;
    const double x = e->position().x();
    const int64_t at = sampleAt(x);
    if (draggingAB_) {
        // A flag drag has no click threshold: every move is reported.
        emit markerABMoving(draggingAB_, at);
        return;
    }
    if (draggingMarker_) {
        // Moves within 3 px are ignored, so a click on a marker is not taken as a drag.
        if (!moved_ && std::abs(int(x) - pressX_) < 3) return;
        moved_ = true;
        emit markerMoving(draggingMarker_, at);
        return;
    }
    if ((e->buttons() & Qt::LeftButton) && moveLockedDrag(x)) return;
    // The resize cursor marks what a press would drag.
    const bool onMarker = abAt(x) || (markersEditable_ && !s_.locked && markerAt(x) >= 0);
    setCursor(onMarker ? Qt::SizeHorCursor : Qt::ArrowCursor);
    if (s_.hover != at) emit hoverMoved(at);
}

void MarkerStrip::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const double x = e->position().x();
    if (draggingAB_) {
        const int which = draggingAB_;
        draggingAB_ = 0;
        emit markerABMoved(which, sampleAt(x));
    } else if (draggingMarker_) {
        const int32_t id = draggingMarker_;
        draggingMarker_ = 0;
        if (moved_) {
            emit markerMoved(id, sampleAt(x));
        } else if (auto i = s_.doc->Markers.indexOfId(id)) {
            // A click on a marker puts the locator on it.
            emit locatorPicked(s_.doc->Markers[*i].Offset);
        }
    }
    // Runs after any flag or marker drag, so trackEnded closes every tracked press.
    endTrack(x);
}

// ---- EnvelopeView ----

EnvelopeView::EnvelopeView(PaneState& state, QWidget* parent) : WavePanel(state, false, parent) {
    setMinimumHeight(40);
}

// Maps level 0..MaxLevel to y, with 3 px of margin on top and 4 below. For example, at height 47
// the inner height is 40, so MaxLevel is drawn at y 3 and 0 at y 43.
double EnvelopeView::yOf(int32_t level) const {
    const double inner = std::max(1, height() - 7);
    return 3 + inner * (1.0 - double(level) / editor::MaxLevel);
}

int32_t EnvelopeView::levelAt(double y) const {
    const double inner = std::max(1, height() - 7);
    // Inverse of yOf, rounded and clamped to 0..MaxLevel, so dragging past the edges stops at the
    // limits.
    return int32_t(std::clamp<double>(std::lround((1.0 - (y - 3) / inner) * editor::MaxLevel), 0, editor::MaxLevel));
}

// Returns the fade point nearest in straight-line distance and under 5.5 px away, or -1 if none
// is.
int EnvelopeView::pointAt(QPointF pos) const {
    if (!s_.open()) return -1;
    const auto& f = s_.doc->Fades;
    int best = -1;
    double bestD = HitTolerance + 1.5;
    for (size_t i = 0; i < f.size(); ++i) {
        const double d = std::hypot(xOf(f[i].Position) - pos.x(), yOf(f[i].Level) - pos.y());
        if (d < bestD) {
            bestD = d;
            best = int(i);
        }
    }
    return best;
}

void EnvelopeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width(), h = height();
    p.fillRect(rect(), background());
    p.setPen(QPen(GridColour, 1, Qt::DashLine));
    // Dashed line at UnityLevel.
    p.drawLine(QPointF(0, std::floor(yOf(editor::UnityLevel)) + 0.5), QPointF(w, std::floor(yOf(editor::UnityLevel)) + 0.5));
    p.setPen(QColor(150, 150, 150));
    p.drawLine(0, h - 1, w, h - 1);
    if (s_.open() && !s_.doc->Fades.empty()) {
        const auto& f = s_.doc->Fades;
        QPolygonF line;
        // The envelope is continued flat from the left edge to the first point and from the last
        // point to the right edge.
        if (xOf(f.front().Position) > 0) line << QPointF(0, yOf(f.front().Level));
        for (const editor::EnvelopePoint& pt : f) line << QPointF(xOf(pt.Position), yOf(pt.Level));
        if (xOf(f.back().Position) < w) line << QPointF(w, yOf(f.back().Level));
        p.setRenderHint(QPainter::Antialiasing, true);
        const QColor c = s_.active ? QColor(210, 120, 20) : QColor(130, 130, 130);
        p.setPen(QPen(c, 1.5));
        p.drawPolyline(line);
        p.setBrush(c);
        p.setPen(QPen(c.darker(150), 1));
        for (const editor::EnvelopePoint& pt : f) {
            const double x = xOf(pt.Position);
            // Points up to 4 px outside are still drawn, so a square on the border shows in part.
            if (x >= -4 && x <= w + 4) p.drawRect(QRectF(x - 2.5, yOf(pt.Level) - 2.5, 5, 5));
        }
    }
    drawCursors(p);
}

void EnvelopeView::mousePressEvent(QMouseEvent* e) {
    dragging_ = -1;
    if (e->button() == Qt::LeftButton && s_.open() && s_.active && !s_.locked && isEnabled())
        dragging_ = pointAt(e->position());
    if (dragging_ < 0) {
        WavePanel::mousePressEvent(e);
        return;
    }
    emit pressed();
    tracking_ = true;
    emit trackBegan();
    moved_ = false;
    pressX_ = int(e->position().x());
}

void EnvelopeView::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_ < 0) {
        WavePanel::mouseMoveEvent(e);
        // The move cursor shows when a point would be grabbed.
        if (s_.open() && s_.active && !s_.locked) setCursor(pointAt(e->position()) >= 0 ? Qt::SizeAllCursor : Qt::ArrowCursor);
        return;
    }
    // A point drag has no threshold: the first move already counts.
    moved_ = true;
    emit pointMoving(dragging_, sampleAt(e->position().x()), levelAt(e->position().y()));
}

void EnvelopeView::mouseReleaseEvent(QMouseEvent* e) {
    if (dragging_ < 0 || e->button() != Qt::LeftButton) {
        WavePanel::mouseReleaseEvent(e);
        return;
    }
    const int i = dragging_;
    dragging_ = -1;
    // A click on a point without moving emits no pointMoved, only trackEnded through endTrack.
    if (moved_) emit pointMoved(i, sampleAt(e->position().x()), levelAt(e->position().y()));
    endTrack(e->position().x());
}

// ---- RangeScroller ----

RangeScroller::RangeScroller(PaneState& state, QWidget* parent) : QWidget(parent), s_(state) {
    setFixedHeight(16);
    setMouseTracking(true);
}

// The scroller always maps the whole range 0..rangeMax across its width.
double RangeScroller::xOf(int64_t sample) const {
    return double(sample) * width() / double(std::max<int64_t>(1, s_.rangeMax()));
}
int64_t RangeScroller::sampleAt(double x) const {
    return int64_t(std::llround(x * double(s_.rangeMax()) / std::max(1, width())));
}

void RangeScroller::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), s_.active ? QColor(214, 218, 224) : QColor(0xB8, 0xB8, 0xB8));
    if (!s_.open()) return;
    // The thumb is at least 6 px wide, so a tiny window can still be grabbed.
    const double a = xOf(s_.viewFirst), b = std::max(a + 6, xOf(s_.viewLast));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(90, 100, 115), 1));
    p.setBrush(s_.active ? QColor(250, 250, 252) : QColor(210, 210, 210));
    p.drawRoundedRect(QRectF(a + 0.5, 1.5, b - a - 1, height() - 3), 3, 3);
    p.setPen(QColor(110, 120, 135));
    for (double x : {a + 3.0, b - 4.0}) p.drawLine(QPointF(x, 4), QPointF(x, height() - 4));
    // The length set during a resize drag shows only when the thumb is wider than 60 px.
    if (!text.isEmpty() && b - a > 60) {
        p.setPen(QColor(40, 40, 40));
        QFont f = font();
        f.setPointSizeF(std::max(7.0, f.pointSizeF() - 1.5));
        p.setFont(f);
        p.drawText(QRectF(a, 0, b - a, height()), Qt::AlignCenter, text);
    }
}

void RangeScroller::mousePressEvent(QMouseEvent* e) {
    // The pressed window is saved, so each move is measured from the press, not added up step by
    // step.
    if (!s_.open() || !s_.active || s_.locked || e->button() != Qt::LeftButton) return;
    const double x = e->position().x(), a = xOf(s_.viewFirst), b = std::max(a + 6, xOf(s_.viewLast));
    grabFirst_ = s_.viewFirst;
    grabLast_ = s_.viewLast;
    grabX_ = x;
    // The edges are tested before the inside, so a press within 4 px of an edge resizes the window
    // rather than moving it.
    if (std::abs(x - a) <= HitTolerance)
        mode_ = Left;
    else if (std::abs(x - b) <= HitTolerance)
        mode_ = Right;
    else if (x > a && x < b)
        mode_ = Move;
    else {
        // A press beside the window centres it there.
        const int64_t w = grabLast_ - grabFirst_;
        // Keeps the window's length. For example, in a range of 100000 with a window of 10000, a
        // press at 98000 gives 93000, clamped down to 90000.
        int64_t f = std::clamp<int64_t>(sampleAt(x) - w / 2, 0, std::max<int64_t>(0, s_.rangeMax() - w));
        grabFirst_ = f;
        grabLast_ = f + w;
        mode_ = Move;
        emit track(grabFirst_, grabLast_);
    }
}

void RangeScroller::mouseMoveEvent(QMouseEvent* e) {
    const double x = e->position().x();
    if (mode_ == None) {
        if (s_.open() && s_.active) {
            const double a = xOf(s_.viewFirst), b = std::max(a + 6, xOf(s_.viewLast));
            setCursor(std::abs(x - a) <= HitTolerance || std::abs(x - b) <= HitTolerance ? Qt::SizeHorCursor
                                                                                         : Qt::ArrowCursor);
        }
        return;
    }
    // The offset from the press in samples. It is added to the saved window, not to the current
    // one.
    const int64_t delta = sampleAt(x) - sampleAt(grabX_);
    const int64_t max = s_.rangeMax();
    int64_t f = grabFirst_, l = grabLast_;
    if (mode_ == Move) {
        const int64_t w = l - f;
        // The whole window stays inside 0..rangeMax while keeping its length.
        f = std::clamp<int64_t>(f + delta, 0, std::max<int64_t>(0, max - w));
        l = f + w;
        emit track(f, l);
    } else if (mode_ == Left) {
        // The left edge stops one sample before the right, so the window never empties.
        f = std::clamp<int64_t>(f + delta, 0, l - 1);
        text = sampleTime(l - f, s_.rate());
        emit trackSize(f, l);
    } else {
        // Likewise the right edge stays at least one sample past the left and within the range.
        l = std::clamp<int64_t>(l + delta, f + 1, max);
        text = sampleTime(l - f, s_.rate());
        emit trackSize(f, l);
    }
    update();
}

void RangeScroller::mouseReleaseEvent(QMouseEvent*) {
    if (mode_ == None) return;
    mode_ = None;
    // Reports viewFirst..viewLast as the state holds them after the track signals, not the
    // scroller's own grab values.
    emit trackEnd(s_.viewFirst, s_.viewLast);
}

}  // namespace qbox::gui
