#pragma once
// What the windows share for the whole run: the working folders, the message catalogue and the
// card reader's slot folder.

#include <QString>

#include "app/app_folders.h"
#include "text/catalogue.h"

namespace qbox::gui {

struct AppContext {
    AppFolders folders;
    Catalogue catalogue;  // loaded once by the main window at start-up
    QString slotFolder;   // the virtual reader's slot ($QUILLBOX_READER_SLOT or the default)
};

}  // namespace qbox::gui
