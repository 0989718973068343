#pragma once
// Small helpers the windows share.

class QWidget;

namespace qbox::gui {

// Moves a top-level window to the centre of the screen it is on (the primary screen when none).
void centreOnDesktop(QWidget* window);

// While a job's window (status or progress) is shown, the main window and the editor window
// take no input. Calls nest: the windows are enabled again when the last job window closes.
void jobWindowShown(QWidget* mainWindow, QWidget* editorWindow, bool shown);

}  // namespace qbox::gui
