#pragma once
// Builds the main window's controls, top to bottom: menu, transport bar, display panel, PC tool
// bar, PC panes, splitter, card panes, status bar; and keeps the layout rules while the window
// and the splitters are resized.

#include "main/main_controls.h"

class QMainWindow;

namespace qbox::gui {

// Design size of the main window's client area.
inline constexpr int MainDesignWidth = 804;
inline constexpr int MainDesignHeight = 568;

void buildMainWindow(QMainWindow* window, MainControls& c);

}  // namespace qbox::gui
