#pragma once
// GetMessageFromINIFile of the main window: the catalogue's menu captions and hints applied to
// the controls, and its character set to the fonts that show names.

namespace qbox {
class Catalogue;
}

namespace qbox::gui {

struct MainControls;

void applyMainTexts(MainControls& c, const Catalogue& catalogue);

}  // namespace qbox::gui
