/*
 * Builds the shared progress window and feeds it from the ProgressWindow calls a job makes. The
 * constructor lays out a coloured title, folder and file labels, two 0–100 gauges, count labels
 * and Cancel, then takes fonts and the Cancel caption from the catalogue. The setters only write
 * into those widgets, clamping gauge values; show() and close() bracket a job, and close() empties
 * every figure so the next job starts blank. The holding_ flag pairs each jobWindowShown call with
 * true with one call with false, across showing, hiding and destruction. Cancel, Escape and a
 * close request all reach one handler, onCancel_; Escape and close requests do so only while
 * Cancel is visible.
 */
#include "voice/frm_progress.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/charset_font.h"
#include "app/shown_text.h"
#include "app/window_util.h"
#include "text/catalogue.h"

namespace qbox::gui {

namespace {

// Builds the QString from the pointer and the length, so a string_view that is not null-terminated
// is read only up to its size.
QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Defaults to left and vertically centred; the byte-count labels pass right alignment instead.
QLabel* makeLabel(QWidget* parent, const char* name, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(alignment);
    label->setMinimumWidth(1);  // long file names are cut, never widen the window
    return label;
}

// Each gauge counts in percent, 0 to 100, the same range the qBound clamps in setCurrent and
// setTotal keep to, and shows its value as text.
QProgressBar* makeGauge(QWidget* parent, const char* name) {
    auto* gauge = new QProgressBar(parent);
    gauge->setObjectName(QLatin1String(name));
    gauge->setRange(0, 100);
    gauge->setValue(0);
    gauge->setTextVisible(true);
    gauge->setFixedHeight(18);
    return gauge;
}

}  // namespace

// With no parent this is a top-level tool window; mainWindow and editorWindow are kept only for
// jobWindowShown and for giving focus back. editorWindow may be null here and be set later through
// setEditorWindow.
TfrmProgress::TfrmProgress(const Catalogue& catalogue, QWidget* mainWindow, QWidget* editorWindow)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      catalogue_(catalogue),
      mainWindow_(mainWindow),
      editorWindow_(editorWindow) {
    setObjectName(QStringLiteral("frmProgress"));
    // The size is fixed; the labels' one-pixel minimum width keeps long texts from forcing it
    // larger.
    setFixedSize(373, 184);
    setAutoFillBackground(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);
    m_LblTitle = makeLabel(this, "m_LblTitle");
    m_LblTitle->setAutoFillBackground(true);
    m_LblTitle->setFixedHeight(22);
    m_LblTitle->setContentsMargins(8, 0, 8, 0);
    QFont titleFont = m_LblTitle->font();
    titleFont.setBold(true);
    m_LblTitle->setFont(titleFont);
    // Starts in the normal blue; setTitleAlert and setCancelVisible switch it to red.
    setTitleColour(QColor(0, 0, 160));
    outer->addWidget(m_LblTitle);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(10, 6, 10, 8);
    body->setSpacing(3);
    m_LblDirectory = makeLabel(this, "m_LblDirectory");
    m_LblFileName = makeLabel(this, "m_LblFileName");
    m_GagCurrent = makeGauge(this, "m_GagCurrent");
    m_LblWriteByte = makeLabel(this, "m_LblWriteByte", Qt::AlignRight | Qt::AlignVCenter);
    m_GagTotal = makeGauge(this, "m_GagTotal");
    m_LblFileCount = makeLabel(this, "m_LblFileCount");
    m_LblTotalWriteByte = makeLabel(this, "m_LblTotalWriteByte", Qt::AlignRight | Qt::AlignVCenter);
    button_cancel = new QPushButton(this);
    button_cancel->setObjectName(QStringLiteral("button_cancel"));
    connect(button_cancel, &QPushButton::clicked, this, &TfrmProgress::button_cancelClick);

    body->addWidget(m_LblDirectory);
    body->addWidget(m_LblFileName);
    body->addWidget(m_GagCurrent);
    body->addWidget(m_LblWriteByte);
    body->addWidget(m_GagTotal);
    // The file count is short; the byte total takes the rest of the line, as a large batch needs.
    auto* counts = new QHBoxLayout;
    counts->addWidget(m_LblFileCount);
    counts->addWidget(m_LblTotalWriteByte, 1);
    body->addLayout(counts);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(button_cancel);
    buttons->addStretch(1);
    body->addLayout(buttons);
    outer->addLayout(body, 1);
    // The object-name selector limits the 1px border to the window itself, so the child widgets do
    // not each get a border.
    setStyleSheet(QStringLiteral("#frmProgress { border: 1px solid palette(dark); }"));

    // Runs last, after every widget it touches exists.
    getmessage_frominifile();
}

TfrmProgress::~TfrmProgress() {
    // A window destroyed while still counted as shown makes the false call that matches
    // showEvent's true call.
    if (holding_) jobWindowShown(mainWindow_, editorWindow_, false);
}

void TfrmProgress::getmessage_frominifile() {
    // Each label and Cancel gets a font for the catalogue's charset, built from that widget's
    // current font.
    const int charset = catalogue_.charset();
    for (QWidget* w : std::initializer_list<QWidget*>{m_LblTitle, m_LblDirectory, m_LblFileName, m_LblWriteByte,
                                                      m_LblFileCount, m_LblTotalWriteByte, button_cancel})
        w->setFont(fontForCharset(w->font(), charset));
    button_cancel->setText(QString::fromStdString(catalogue_.text("FP_button_cancel")));
}

void TfrmProgress::button_cancelClick() {
    // With no handler set, Cancel does nothing.
    if (onCancel_) onCancel_();
}

void TfrmProgress::setTitleColour(const QColor& colour) {
    QPalette p = m_LblTitle->palette();
    p.setColor(QPalette::Window, colour);
    p.setColor(QPalette::WindowText, Qt::white);
    m_LblTitle->setPalette(p);
}

void TfrmProgress::setTitle(const Message& title) { m_LblTitle->setText(QString::fromStdString(renderText(catalogue_, title))); }
void TfrmProgress::setFileNameMessage(const Message& text) {
    m_LblFileName->setText(QString::fromStdString(renderText(catalogue_, text)));
}

void TfrmProgress::setTitleAlert(bool alert) {
    alert_ = alert;
    // Red when the alert is on or Cancel is hidden. isVisibleTo(this) tests the button's own
    // state, so the colour is right even while the window itself is hidden, when isVisible() would
    // be false.
    setTitleColour(alert_ || !button_cancel->isVisibleTo(this) ? QColor(200, 0, 0) : QColor(0, 0, 160));
}

void TfrmProgress::setDirectory(std::string_view text) { m_LblDirectory->setText(shownText(text)); }
void TfrmProgress::setFileName(std::string_view text) { m_LblFileName->setText(shownText(text)); }
// Values outside 0..100 are clamped: 130 shows as 100 and -5 as 0.
void TfrmProgress::setCurrent(int percent) { m_GagCurrent->setValue(qBound(0, percent, 100)); }
void TfrmProgress::setWriteByte(std::string_view text) { m_LblWriteByte->setText(fromUtf8(text)); }
void TfrmProgress::setTotal(int percent) { m_GagTotal->setValue(qBound(0, percent, 100)); }
void TfrmProgress::setFileCount(std::string_view text) { m_LblFileCount->setText(fromUtf8(text)); }
void TfrmProgress::setTotalWriteByte(std::string_view text) { m_LblTotalWriteByte->setText(fromUtf8(text)); }

void TfrmProgress::setCancelVisible(bool visible) {
    button_cancel->setVisible(visible);
    // Same rule as setTitleAlert: blue only when Cancel shows and no alert is set.
    setTitleColour(visible && !alert_ ? QColor(0, 0, 160) : QColor(200, 0, 0));
    // Focus moves only when the window is on screen; show() gives Cancel the focus otherwise.
    if (visible && isVisible()) button_cancel->setFocus(Qt::OtherFocusReason);
}

void TfrmProgress::clearFigures() {
    // The title is cleared too, so a job must set it again after each close.
    for (QLabel* label : {m_LblTitle, m_LblDirectory, m_LblFileName, m_LblWriteByte, m_LblFileCount, m_LblTotalWriteByte})
        label->clear();
    m_GagCurrent->setValue(0);
    m_GagTotal->setValue(0);
}

void TfrmProgress::show() {
    // Only a hidden window is centred and raised, so repeated show() calls during a job do not
    // move it.
    if (!isVisible()) {
        centreOnDesktop(this);
        QWidget::show();
        raise();
    }
    // The window takes the keyboard, so that the job can be cancelled without the mouse.
    activateWindow();
    if (button_cancel->isVisibleTo(this)) button_cancel->setFocus(Qt::ActiveWindowFocusReason);
    // Handles pending events so the window can paint even when the caller keeps the event loop
    // busy with its job.
    QApplication::processEvents();
}

void TfrmProgress::close() {
    centreOnDesktop(this);
    // Read before hide(), which takes the window out of the active state; the main window gets the
    // keyboard back only if this window had it and the main window is visible.
    const bool hadFocus = isActiveWindow();
    hide();
    clearFigures();
    if (hadFocus && mainWindow_ && mainWindow_->isVisible()) mainWindow_->activateWindow();
}

void TfrmProgress::keyPressEvent(QKeyEvent* event) {
    // Only a bare Escape cancels; the event is accepted even with Cancel hidden, so it is not
    // passed to the base handler.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (button_cancel->isVisible()) button_cancelClick();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfrmProgress::showEvent(QShowEvent* event) {
    // holding_ keeps the true call to one per showing, even if a show event comes again while
    // shown.
    if (!holding_) jobWindowShown(mainWindow_, editorWindow_, true);
    holding_ = true;
    QWidget::showEvent(event);
}

void TfrmProgress::hideEvent(QHideEvent* event) {
    // Hides coming from the window system, such as minimising, leave holding_ as it is; only a
    // hide made by the program releases it.
    if (holding_ && !event->spontaneous()) {
        holding_ = false;
        jobWindowShown(mainWindow_, editorWindow_, false);
    }
    QWidget::hideEvent(event);
}

void TfrmProgress::closeEvent(QCloseEvent* event) {
    // Closing the window (Alt+F4) is a request to cancel; the job closes it when it stops.
    event->ignore();
    if (button_cancel->isVisible()) button_cancelClick();
}

}  // namespace qbox::gui
