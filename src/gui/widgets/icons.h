#pragma once
// The tool bar icons, drawn in code so that they look the same on every desktop (an icon theme
// is used when the desktop has one for the purpose).

#include <QIcon>

namespace qbox::gui::icons {

QIcon record(const QString& mode);  // a red lamp with the quality mode under it
QIcon play();
QIcon pause();
QIcon stop();
QIcon oneLevelUp();
QIcon newFolder();
QIcon viewStyle();
QIcon copy();
QIcon cut();
QIcon paste();
QIcon toCard();  // PC files to the card
QIcon toPc();    // card files to the PC
QIcon convert();
QIcon waveEdit();
QIcon email();
QIcon cardRoot();
QIcon cardFolder();

// The wave editor's title-bar buttons.
QIcon openFile();
QIcon closeFile();
QIcon saveAs();
QIcon saveBlock();
QIcon trim();
QIcon silence();
QIcon volumeUp();
QIcon volumeDown();
QIcon volumeReset();
QIcon wholeRange();
}  // namespace qbox::gui::icons
