#pragma once
// A paste (or a drop of PC files) run on a worker thread. The GUI thread keeps answering: it
// shows the progress window once the copy takes a moment, passes its Cancel on, and answers the
// worker's "a file of this name is already there" questions. User input waits until the window
// is up, and the window disables the main window, so nothing else starts meanwhile.

#include <QString>

#include <functional>

#include "pcside/pc_file_ops.h"

namespace qbox::gui {

class GuiJobUi;

struct PcTransfer {
    pcfiles::ClipboardFiles files;
    QString folder;
    // Asked on the GUI thread, while the worker waits for the answer.
    std::function<pcfiles::Conflict(const QString& name)> ask;
    pcfiles::Texts texts;  // read on the worker thread
    QString title;         // of the progress window
    qint64 delayMs = 300;  // before the progress window shows
    // Tests: called on the worker thread after each piece, with the bytes copied so far.
    std::function<void(qint64 done)> onStep;
};

// Runs the transfer to its end (or its cancel) and returns what it did. Without a `ui` it runs
// on the calling thread with neither window nor Cancel.
pcfiles::PasteResult runTransfer(GuiJobUi* ui, const PcTransfer& transfer);

}  // namespace qbox::gui
