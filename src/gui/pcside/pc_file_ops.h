#pragma once
// File operations of the PC browser, as a desktop file manager does them: the clipboard formats
// that file managers read and write, pasting with conflict questions (nothing is ever replaced
// without asking, and a replaced file is swapped in whole), the trash, fresh names.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QMimeData;

namespace qbox::gui::pcfiles {

enum class ClipboardMode { Copy, Cut };

struct ClipboardFiles {
    QStringList paths;  // absolute local paths, in the order they were put there
    ClipboardMode mode = ClipboardMode::Copy;
};

// text/uri-list, x-special/gnome-copied-files ("copy"/"cut" then one URI a line),
// application/x-kde-cutselection ("1" for a cut) and the paths as plain text.
QMimeData* makeClipboardData(const QStringList& paths, ClipboardMode mode);
// The local files a clipboard holds, from whichever program put them there; nothing when it
// holds no local file.
std::optional<ClipboardFiles> readClipboardData(const QMimeData* data);

// The answer to "a file of this name is already there". KeepBoth pastes under a fresh name
// ("memo (copy).wav"), as a dropped file is.
enum class Conflict { Replace, Skip, Stop, KeepBoth };

// The texts of the reasons a file was not pasted or trashed: the catalogue's text of `key`, else
// `english`. Called on whichever thread the operation runs on.
using Texts = std::function<QString(const char* key, const char* english)>;

struct PasteResult {
    QStringList pasted;  // names now in the destination folder
    QStringList failed;  // "name: why", one per file that was not pasted
    bool stopped = false;
};

// Told how far a paste has come: the file being copied, bytes copied of all, bytes in all.
// Returning false cancels the paste.
using PasteProgress = std::function<bool(const QString& name, qint64 done, qint64 total)>;

// Pastes into `folder`. A copy into the folder the file already lies in gets a fresh name
// ("memo (copy).wav"); a cut there leaves it alone. Another file of the same name is replaced
// only when `ask` answers Replace (a folder is never replaced). A cut removes a source only
// after the whole of it has reached the destination. A paste that is cancelled or fails midway
// leaves no part of the file it was copying; what was pasted before stays, the rest is untouched
// (`stopped` is set on a cancel).
PasteResult paste(const ClipboardFiles& files, const QString& folder, const std::function<Conflict(const QString& name)>& ask,
                  const PasteProgress& progress = {}, const Texts& texts = {});

// A name not yet used in `folder`: `name` itself, else "base (copy).ext", "base (copy 2).ext", …
QString freeCopyName(const QString& folder, const QString& name);
// "New Folder", "New Folder 2", … whichever is not yet used in `folder`.
QString freeFolderName(const QString& folder, const QString& base);

// Moves each path to the desktop's trash; returns "name: why" for those that stayed.
QStringList moveToTrash(const QStringList& paths, const Texts& texts = {});

// Why a file operation failed with this errno: the catalogue's words for the usual causes (a full
// disk, no permission, a read-only disk), else the system's.
QString systemReason(int error, const Texts& texts = {});

// The name of another file in `folder` that renaming `oldName` to `newName` would meet: `newName`
// itself, or on a disk that ignores case the name as it is written there ("Memo.wav" for
// "MEMO.WAV"); empty when there is none (another case of the file's own name is its own).
QString takenName(const QString& folder, const QString& oldName, const QString& newName);
// Renames a file in `folder` without ever replacing another one.
bool renameFile(const QString& folder, const QString& oldName, const QString& newName);

// A name that a file can be given in place: not empty, not "." or "..", no separator.
bool validFileName(const QString& name);

}  // namespace qbox::gui::pcfiles
