#pragma once
// Small helpers the windows share.

class QWidget;

namespace qbox::gui {

// Moves a top-level window to the centre of the screen it is on (the primary screen when none).
void centreOnDesktop(QWidget* window);

// Moves a top-level window to the centre of `over` (the main window), kept on that window's
// screen; on the desktop's centre when `over` is not shown.
void centreOnWindow(QWidget* window, const QWidget* over);

// While a job's window (status or progress) is shown, the main window and the editor window
// take no input. Calls nest: the windows are enabled again when the last job window closes.
void jobWindowShown(QWidget* mainWindow, QWidget* editorWindow, bool shown);

}  // namespace qbox::gui
