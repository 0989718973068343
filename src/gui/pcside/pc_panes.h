#pragma once
// The PC panes: a folder tree and a file list of one PC folder, with the path edit, the filter
// box and the navigation buttons. Enough to pick files for the card and conversion commands; the
// list is filled synchronously, in name order, and read again when the folder changes on disk.

#include <QList>
#include <QObject>
#include <QStringList>

class QAbstractItemView;
class QFileSystemModel;
class QFileSystemWatcher;
class QTimer;
class QStandardItemModel;
class QModelIndex;

namespace qbox::gui {

struct MainControls;

class PcPanes : public QObject {
    Q_OBJECT
public:
    explicit PcPanes(MainControls& c, QObject* parent = nullptr);

    // Shows a folder in the tree and the list; the path edit gets it with a trailing separator.
    void setFolder(const QString& folder);
    // The folder the list shows, with a trailing separator.
    QString currentFolder() const { return folder_; }
    // The filter box's text becomes the list's mask; then the list is read again.
    void applyFilterAndRefresh();
    void refresh();
    // Captions (file names) of the selected items, in list order (GetSelectedFileList).
    QStringList GetSelectedFileList() const;
    // Selects exactly the items of these names; returns how many were found.
    int select(const QStringList& names);
    int fileCount() const;

    // The file list view shown now, and every view that can show the list (the view styles
    // switch between them; they share one model and one selection): drag and drop and key
    // handling go on each of fileListViews().
    QAbstractItemView* fileListView() const;
    QList<QAbstractItemView*> fileListViews() const;
    QAbstractItemView* folderTreeView() const;
    // Full paths of the selected files, in list order.
    QStringList selectedPaths() const;

signals:
    // The list shows another folder (the argument ends with a separator).
    void folderChanged(const QString& folder);
    // A mouse press in the file list, or the list took the focus: the PC list is now the one the play and drop commands use.
    void fileListPressed();
    void convertRequested();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void onTreeActivated(const QModelIndex& index);
    void revealFolder();
    void showPopup(const QPoint& pos);
    QStringList nameFilters() const;

    MainControls& c_;
    QFileSystemModel* folders_;
    QStandardItemModel* files_;
    QString folder_;
    QFileSystemWatcher* watcher_;
    QTimer* changed_;
};

}  // namespace qbox::gui
