#pragma once
// The PC panes: a small file manager. A folder tree and a file list of one PC folder (four view
// styles over one model and one selection), the path box, the filter box, the navigation and
// clipboard buttons and the PC popup menu. The list is filled synchronously, in name order, and
// read again when the folder changes on disk.

#include <QList>
#include <QObject>
#include <QPoint>
#include <QSet>
#include <QStringList>

#include <functional>
#include <utility>

#include "job_ui.h"
#include "pcside/pc_file_ops.h"

class QAbstractItemView;
class QAction;
class QFileSystemModel;
class QKeyEvent;
class QFileSystemWatcher;
class QTimer;
class QStandardItem;
class QStandardItemModel;
class QModelIndex;

namespace qbox::gui {

class GuiJobUi;
class PlaceTreeModel;
struct MainControls;

class PcPanes : public QObject {
    Q_OBJECT
public:
    explicit PcPanes(MainControls& c, QObject* parent = nullptr);

    // Questions and errors of the file operations go through the program's message box.
    void setJobUi(GuiJobUi* ui) { ui_ = ui; }
    // Tested before a delete and by the popup states; set by the transport.
    std::function<bool()> isPlaying = [] { return false; };
    std::function<bool()> isRecording = [] { return false; };

    // The recordings folder, one of the places the tree starts at (with home, the mounted
    // volumes and the file system).
    void setVoiceFolder(const QString& folder);
    // The places, as (name, path), in the order the places box lists them.
    QList<std::pair<QString, QString>> places() const;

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
    QString mask() const { return mask_; }

    // The file list view shown now, and every view that can show the list (the view styles
    // switch between them; they share one model and one selection): drag and drop and key
    // handling go on each of fileListViews().
    QAbstractItemView* fileListView() const;
    QList<QAbstractItemView*> fileListViews() const;
    QAbstractItemView* folderTreeView() const;
    // Full paths of the selected files, in list order.
    QStringList selectedPaths() const;

    // 0 large icons, 1 small icons, 2 list, 3 report.
    int viewStyle() const { return viewStyle_; }
    void setViewStyle(int style);

    // The commands of the PC tool bar, popup menu and keys.
    void OnBtnOneLevelUpClick();
    void OnBtnNewFolderClick();
    void OnBtnFileViewStyleClick();
    void OnBtnFileCopyClick();
    void OnBtnFileCutClick();
    void OnBtnFilePasteClick();
    void OnPupPCOpenClick();
    void OnPupPCAttributeClick();
    void OnPupPCRenameClick();
    void OnPupPCEraseClick();
    void OnPupPCSelectAllClick();
    void OnCbFileFilterChange();
    void OnCbFileFilterKeyDown();
    void OnEtDirectoryPathKeyDown();

    // Copies dropped files and folders into `folder` the way a paste does (on a worker thread, with
    // the progress window and Cancel, each under a hidden name until it is whole), giving a taken
    // name a fresh one instead of asking. Refused (nothing done) while another copy runs.
    pcfiles::PasteResult copyDropped(const QStringList& paths, const QString& folder);
    // Whether a paste or a drop's copy runs now.
    bool transferring() const { return transferring_; }

    // How long a paste runs before its progress window shows (tests show it at once).
    qint64 pasteProgressDelayMs = 300;
    // Tests: called on the copy's worker thread after each piece, with the bytes copied so far.
    std::function<void(qint64 done)> onTransferStep;

    // PasteAvailable: set by Copy and Cut (and when another program puts files on the
    // clipboard), cleared by Paste.
    bool PasteAvailable = false;
    // Where the last mouse press in the file list was (list coordinates).
    QPoint PressPoint;

    // The popup state for the selection now (0 several, 1 one other file, 2 one voice or WAV
    // file, 3 one of those while playing, 4 none or another file while playing), and setting
    // the menu's items for a state.
    int popupState() const;
    void SetPCPopupMenu(int state);

signals:
    // A mouse press in the file list, or the list took the focus: the PC list is now the one the play and drop commands use.
    void fileListPressed();
    void convertRequested();
    // The list shows another folder (the argument ends with a separator).
    void folderChanged(const QString& folder);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool listKey(QKeyEvent* key);
    bool treeKey(QKeyEvent* key);
    void onTreeActivated(const QModelIndex& index);
    void onItemRenamed(QStandardItem* item);
    void revealFolder();
    void makeNewFolder();
    void showPlaces();
    void showPopup(QAbstractItemView* view, const QPoint& pos);
    bool editing() const;
    void deleteSelected();
    void deleteTreeFolder();
    void clipboardSelection(bool cut);
    int ask(const QString& text, Buttons buttons, Icon icon);
    // A text of the catalogue; the English one where the catalogue has none (an older one of the user's).
    QString text(const char* key, const char* english) const;
    // Pastes with the progress window (shown once the paste takes a moment) and its Cancel.
    pcfiles::PasteResult pasteWithProgress(const pcfiles::ClipboardFiles& files);
    pcfiles::PasteResult transfer(const pcfiles::ClipboardFiles& files, const QString& folder,
                                  std::function<pcfiles::Conflict(const QString&)> ask, const QString& title);
    // The catalogue's texts for the reasons of the file operations.
    pcfiles::Texts texts() const;

    MainControls& c_;
    GuiJobUi* ui_ = nullptr;
    QFileSystemModel* folders_;
    PlaceTreeModel* tree_;
    QStandardItemModel* files_;
    QString folder_;
    QString mask_ = QStringLiteral("*.*");
    QString voiceFolder_;
    QFileSystemWatcher* watcher_;
    QTimer* changed_;
    int viewStyle_ = 3;
    bool refreshing_ = false;
    bool transferring_ = false;
    // Folders whose listing the tree's model has delivered. A listing still on its way was read
    // before a folder made meanwhile, and drops that folder's node when it arrives.
    QSet<QString> listed_;
    QString newFolderIn_;  // a new folder waits for this folder's listing
};

}  // namespace qbox::gui
