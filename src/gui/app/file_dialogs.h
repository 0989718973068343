#pragma once
// File and folder choosers with test hooks: a queued "next file name" or "next folder" is taken
// instead of showing a dialog, so GUI tests never block. With the hook enabled and nothing
// queued, the chooser counts as cancelled.

#include <QString>
#include <QStringList>

class QWidget;

namespace qbox::gui {

namespace FileDialogHook {
void enable(bool on);
void setNextFileName(const QString& path);
// Names for the next few file dialogs in turn (before the single next name).
void queueFileNames(const QStringList& paths);
void setNextFolder(const QString& path);
}  // namespace FileDialogHook

// An existing file to open; empty when cancelled.
QString chooseOpenFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
// A file name to save under (the dialog asks before replacing a file and adds
// `defaultSuffix` to a name without one); empty when cancelled.
QString chooseSaveFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                       const QString& defaultSuffix);
// An existing folder; empty when cancelled.
QString chooseFolder(QWidget* parent, const QString& caption, const QString& folder);

}  // namespace qbox::gui
