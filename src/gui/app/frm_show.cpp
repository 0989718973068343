/*
 * Builds the status notice and ties its visibility to jobWindowShown. Showing the notice calls
 * jobWindowShown with true, and hiding it calls jobWindowShown with false, once each per show,
 * tracked by holding_. showMessage is the entry point during a job; it pumps events so the text
 * paints while the job keeps the thread busy.
 */
#include "app/frm_show.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QShowEvent>
#include <QStyle>

#include "app/charset_font.h"
#include "app/window_util.h"

namespace qbox::gui {

// Created without a parent, so it floats as its own top-level window. The main and editor windows
// are kept only to pass to jobWindowShown.
TFrmShow::TFrmShow(int charset, QWidget* mainWindow, QWidget* editorWindow)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      mainWindow_(mainWindow),
      editorWindow_(editorWindow) {
    setObjectName(QStringLiteral("FrmShow"));
    setFixedSize(424, 59);
    setAutoFillBackground(true);
    // Showing the notice leaves keyboard focus where it was.
    setAttribute(Qt::WA_ShowWithoutActivating);

    auto* frame = new QHBoxLayout(this);
    frame->setContentsMargins(14, 8, 14, 8);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    frame->addWidget(icon);
    m_LblMessage = new QLabel(this);
    m_LblMessage->setObjectName(QStringLiteral("m_LblMessage"));
    m_LblMessage->setAlignment(Qt::AlignCenter);
    QFont font = fontForCharset(m_LblMessage->font(), charset);
    font.setBold(true);
    m_LblMessage->setFont(font);
    frame->addWidget(m_LblMessage, 1);
    // Qt style sheets write the namespace separator as "--", so both selectors match this widget.
    setStyleSheet(QStringLiteral("qbox--gui--TFrmShow, #FrmShow { border: 1px solid palette(dark); }"));
}

void TFrmShow::showMessage(const QString& text) {
    m_LblMessage->setText(text);
    // A new use comes up in the middle of the desktop; a running one only changes its text.
    if (!isVisible()) {
        centreOnDesktop(this);
        show();
        raise();
    }
    // Without this call, the label would not repaint until the job returned to the event loop.
    QApplication::processEvents();
}

void TFrmShow::closeMessage() {
    centreOnDesktop(this);
    hide();
}

TFrmShow::~TFrmShow() {
    // If the window is destroyed while still counted as shown, the earlier true call is matched
    // with false here.
    if (holding_) jobWindowShown(mainWindow_, editorWindow_, false);
}

void TFrmShow::showEvent(QShowEvent* event) {
    // A show after a spontaneous hide arrives with holding_ still true, so it is not counted
    // twice.
    if (!holding_) jobWindowShown(mainWindow_, editorWindow_, true);
    holding_ = true;
    QWidget::showEvent(event);
}

void TFrmShow::hideEvent(QHideEvent* event) {
    // Hides made by the window system on its own, such as minimising, do not end the hold; only
    // hide() or closeMessage does.
    if (holding_ && !event->spontaneous()) {
        holding_ = false;
        jobWindowShown(mainWindow_, editorWindow_, false);
    }
    QWidget::hideEvent(event);
}

}  // namespace qbox::gui
