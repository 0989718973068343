/*
 * Helpers that place top-level windows and shut the main and editor windows to input while job
 * windows are shown. Both centring functions move a frame rectangle and then place the window by
 * its top-left corner. centreOnWindow falls back to centreOnDesktop when `over` is null or hidden.
 * jobWindowShown keeps its nesting count and remembered focus widgets in function-local statics,
 * so its shown and hidden calls must pair up.
 */
#include "app/window_util.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace qbox::gui {

void centreOnDesktop(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    QRect frame = window->frameGeometry();
    frame.moveCenter(area.center());
    window->move(frame.topLeft());
}

void centreOnWindow(QWidget* window, const QWidget* over) {
    if (!over || !over->isVisible()) return centreOnDesktop(window);
    QRect frame = window->frameGeometry();
    frame.moveCenter(over->frameGeometry().center());
    if (QScreen* screen = over->screen()) {
        const QRect area = screen->availableGeometry();
        // The right and bottom edges are clamped first and the left and top edges last, so a
        // window larger than the screen area keeps its top-left corner inside that area.
        frame.moveRight(std::min(frame.right(), area.right()));
        frame.moveBottom(std::min(frame.bottom(), area.bottom()));
        frame.moveLeft(std::max(frame.left(), area.left()));
        frame.moveTop(std::max(frame.top(), area.top()));
    }
    window->move(frame.topLeft());
}

void jobWindowShown(QWidget* mainWindow, QWidget* editorWindow, bool shown) {
    static int depth = 0;
    // A disabled window drops its keyboard focus; the control that had it gets it back when the
    // last job window goes, so a keyboard user carries on where the job was started.
    static QPointer<QWidget> mainFocus, editorFocus;
    if (shown && depth == 0) {
        mainFocus = mainWindow ? mainWindow->focusWidget() : nullptr;
        editorFocus = editorWindow ? editorWindow->focusWidget() : nullptr;
    }
    // A hide without a matching show leaves the count at zero rather than letting it go negative.
    depth = shown ? depth + 1 : (depth > 0 ? depth - 1 : 0);
    const bool enabled = depth == 0;
    if (mainWindow) mainWindow->setEnabled(enabled);
    if (editorWindow) editorWindow->setEnabled(enabled);
    if (!enabled) return;
    for (QWidget* w : {mainFocus.data(), editorFocus.data()})
        if (w && w->isEnabled() && w->isVisible() && !w->window()->focusWidget()) w->setFocus(Qt::OtherFocusReason);
    mainFocus = editorFocus = nullptr;
}

}  // namespace qbox::gui
