#pragma once
// The main window's layout rules: at least 300 x 300 pixels and never less than the controls
// need; both folder trees at least 50 pixels wide and always equally
// wide; the splitter above the card panes at least 100 pixels below the top of the client area
// after it is dragged, and at least 200 after the window is resized (as far as the window's
// height allows).

class QMainWindow;

namespace qbox::gui {

struct MainControls;

void installLayoutRules(QMainWindow* window, MainControls& c);

// Where the splitter handle above the card panes is, in client-area pixels from the top.
int cardSplitterTop(const MainControls& c);

}  // namespace qbox::gui
