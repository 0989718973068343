#pragma once
// Copying dropped PC files and folders into a PC folder, the way a file manager does: nothing is
// ever replaced; a name that is taken gets " (copy)", " (copy 2)", ... before its extension.

#include <QString>
#include <QStringList>

namespace qbox::gui {

// A name for `name` that is free in `folder` (the name itself when it is).
QString freeNameIn(const QString& folder, const QString& name);

struct PcCopyResult {
    QStringList copied;  // the new paths, in the order of the sources
    QStringList failed;  // the sources that could not be copied (or not completely)
};

// Copies each source (a file, or a folder with everything in it) into `folder`. A folder is not
// copied into itself or into one of its own sub-folders.
PcCopyResult copyIntoFolder(const QStringList& sources, const QString& folder);

}  // namespace qbox::gui
