#pragma once
// The panels of one wave-editor pane, drawn in Qt: the detail and overview wave views, the time
// rulers, the marker strip and the range scroller. They all draw one shared PaneState (the
// document's locator, markers, selection and lists, the visible window and the hover line), so
// they never disagree; what the user does with the mouse comes out as signals in samples, and
// the window decides what follows.

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "editor/editor_engine.h"
#include "editor/wave_summary.h"

namespace qbox::gui {

// What every panel of a pane shows.
struct PaneState {
    const editor::Document* doc = nullptr;  // the pane's document (closed: nothing drawn)
    std::shared_ptr<const editor::WaveSummary> summary;
    int64_t viewFirst = 0, viewLast = 44100;  // visible window of the detail panels
    int64_t hover = -1;                       // hover line; −1 none
    bool active = false;                      // the pane takes input and shows its colours
    bool locked = false;                      // playing or a long operation: no mouse edits

    bool open() const { return doc && doc->open; }
    int64_t rangeMax() const { return open() ? doc->samples() : 44100; }
    uint32_t rate() const { return open() && doc->info.sampleRate ? doc->info.sampleRate : 8000; }
};

// "m:ss.mmm", from one hour on "h:mm:ss.mmm"; samples to milliseconds rounded halves up.
QString sampleTime(int64_t samples, uint32_t rate);

// Base of the panels: the sample ↔ pixel mapping over either the visible window or, for the
// overview panels, the whole document.
class WavePanel : public QWidget {
    Q_OBJECT
public:
    WavePanel(PaneState& state, bool overview, QWidget* parent);
    bool isOverview() const { return overview_; }
    int64_t first() const;
    int64_t last() const;
    // The sample under pixel column x (clamped to the document), and the pixel of a sample.
    int64_t sampleAt(double x) const;
    double xOf(int64_t sample) const;
    // Samples between pixel 0 and pixel 1 (at least 1).
    int64_t step() const;

signals:
    void pressed();  // any mouse press: the pane asks to be active
    void locatorPicked(int64_t sample);
    void hoverMoved(int64_t sample);
    void selecting(int64_t a, int64_t b);
    void selectEnd(int64_t a, int64_t b);
    void zooming(int64_t a, int64_t b);
    void zoomEnd(int64_t a, int64_t b);
    // A popup asked for with the mouse (at the pointer) or the keyboard (at the locator).
    void popupRequested(QPoint globalPos, int64_t sample, bool keyboard);
    void leftPressedWhileLocked(int64_t sample);  // seek and marker drags during playback
    // A left drag that started while the pane was locked (playing) moves on, and ends.
    void seekDragging(int64_t sample);
    void seekDragEnd(int64_t sample);
    // Start and end of any left-button gesture on the panel (a click is one too).
    void trackBegan();
    void trackEnded();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    // Draws the locator and hover lines over what the panel painted.
    void drawCursors(QPainter& p) const;
    QColor background() const;
    // What a left drag does on this panel.
    enum class Drag { None, Select, Zoom };
    virtual Drag dragKind(Qt::KeyboardModifiers mods) const = 0;

    PaneState& s_;
    bool overview_;
    Drag drag_ = Drag::None;
    int64_t anchor_ = 0, dragTo_ = 0;
    bool moved_ = false;
    int pressX_ = 0;
    bool tracking_ = false;    // a left press was reported as a track begin
    bool lockedDrag_ = false;  // the press came while locked: moves seek
    // Helpers for the press/move/release of a drag that started while locked.
    void beginLockedDrag(double x);
    bool moveLockedDrag(double x);
    void endTrack(double x);
};

// Min/max columns with an RMS core, the selection, the play region A..B and the grid.
class WaveView : public WavePanel {
    Q_OBJECT
public:
    WaveView(PaneState& state, bool overview, QWidget* parent);
    QSize sizeHint() const override { return {600, overview_ ? 50 : 120}; }
    // Inner width in pixels: one sample per pixel is the narrowest zoom.
    int innerWidth() const { return width(); }

protected:
    void paintEvent(QPaintEvent* e) override;
    Drag dragKind(Qt::KeyboardModifiers mods) const override;

private:
    void rasterColumns(int w, int h, const QColor& fill, const QColor& core);
    std::vector<editor::WaveColumn> columns_;
    QImage raster_;
};

// Time labels and ticks whose spacing follows the zoom; a drag zooms.
class TimeRuler : public WavePanel {
    Q_OBJECT
public:
    TimeRuler(PaneState& state, bool overview, QWidget* parent);
    QSize sizeHint() const override { return {600, 20}; }
    // Tick spacing in samples for the current zoom (labels at least ~80 px apart).
    int64_t gridSamples() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    Drag dragKind(Qt::KeyboardModifiers) const override { return Drag::Zoom; }
};

// Markers A and B (the play range) and the named markers; a paired marker is drawn with the
// range to its partner. Left drags move A or B when the pointer is on them.
class MarkerStrip : public WavePanel {
    Q_OBJECT
public:
    MarkerStrip(PaneState& state, QWidget* parent);
    QSize sizeHint() const override { return {600, 22}; }
    // The named marker within a few pixels of x (the nearest), −1 none.
    int markerAt(double x) const;
    // 1 on marker A, 2 on marker B, 0 neither.
    int abAt(double x) const;
    // Where the flag of marker A (1) or B (2) and the name of named marker i are drawn. A name
    // goes right of its marker, left of it at the right edge, and never under a flag.
    QRectF flagRect(int which) const;
    QRectF nameRect(size_t i) const;
    // Named markers can be dragged (the edit pane's strip only).
    void setMarkersEditable(bool on) { markersEditable_ = on; }

signals:
    void markerABMoving(int which, int64_t sample);
    void markerABMoved(int which, int64_t sample);
    // A named marker (by its ID) dragged to a sample, and let go there.
    void markerMoving(int32_t id, int64_t sample);
    void markerMoved(int32_t id, int64_t sample);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    Drag dragKind(Qt::KeyboardModifiers) const override { return Drag::None; }

private:
    int draggingAB_ = 0;
    int32_t draggingMarker_ = 0;
    bool markersEditable_ = false;
};

// The pane's volume envelope over the visible window: its points joined by lines, no gain at the
// bottom, unity in the middle, double at the top. A point is dragged with the left button (the
// first and last keep their positions); the window adds and deletes points from its popup.
class EnvelopeView : public WavePanel {
    Q_OBJECT
public:
    EnvelopeView(PaneState& state, QWidget* parent);
    QSize sizeHint() const override { return {600, 56}; }
    // The point within a few pixels of pos, −1 none.
    int pointAt(QPointF pos) const;
    int32_t levelAt(double y) const;
    double yOf(int32_t level) const;

signals:
    // Point i dragged to a position and level, and let go there.
    void pointMoving(int index, int64_t position, int32_t level);
    void pointMoved(int index, int64_t position, int32_t level);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    Drag dragKind(Qt::KeyboardModifiers) const override { return Drag::None; }

private:
    int dragging_ = -1;
};

// The visible window within the document: drag the window to move it, its edges to resize it.
class RangeScroller : public QWidget {
    Q_OBJECT
public:
    RangeScroller(PaneState& state, QWidget* parent);
    QSize sizeHint() const override { return {600, 16}; }
    QString text;  // shown in the window (its length while resizing)

signals:
    void track(int64_t first, int64_t last);
    void trackSize(int64_t first, int64_t last);
    void trackEnd(int64_t first, int64_t last);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    double xOf(int64_t sample) const;
    int64_t sampleAt(double x) const;
    PaneState& s_;
    enum { None, Move, Left, Right } mode_ = None;
    int64_t grabFirst_ = 0, grabLast_ = 0;
    double grabX_ = 0;
};

}  // namespace qbox::gui
