/*
 * Runs the PC side of a file manager: a folder tree over a QFileSystemModel wrapped by
 * PlaceTreeModel, a place selector, and a file list held in one QStandardItemModel that a report
 * tree and an icon list show through one shared selection model. setFolder is the hub. It
 * normalizes folder_ to an absolute path with a trailing slash, then re-points the watcher, path
 * field, place combo and tree, and rebuilds the list. Other steps read the flags refreshing_,
 * transferring_, listed_ and newFolderIn_ to avoid re-entry or to put work off. Keys and mouse
 * presses arrive through eventFilter, and clipboard, paste, trash and rename work goes through the
 * pcfiles helpers and runTransfer.
 */
#include "pcside/pc_panes.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStorageInfo>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include "app/gui_job_ui.h"
#include "main/main_controls.h"
#include "pcside/pc_file_ops.h"
#include "pcside/pc_properties.h"
#include "pcside/place_tree_model.h"
#include "pcside/pc_transfer.h"
#include "text/catalogue.h"

namespace qbox::gui {

namespace {

// Holds the file's name as it is on disk. The item text can be changed by an in-place edit, so
// selection, rename and paths all read this role instead of the text.
constexpr int OldNameRole = Qt::UserRole + 1;

// Appends a slash only when one is missing: "/home/u" becomes "/home/u/", while "/" stays "/".
// Prefix tests use it so that "/home/user2" is not taken to lie inside "/home/user".
QString withSeparator(QString path) {
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

// Sizes under 1024 bytes are shown in bytes; larger ones are shown as whole kilobytes in the
// user's locale, so 3000 bytes gives 2.93, shown as "3 KB".
QString sizeText(qint64 bytes) {
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    return QLocale().toString(double(bytes) / 1024.0, 'f', 0) + QStringLiteral(" KB");
}

// "*.*" stands for every file, with or without an extension, as on the recorder's home system.
QStringList maskPatterns(const QString& mask) {
    // Parts are split on ';', trimmed, and empty ones skipped. "*.wav; *.zka" gives ["*.wav",
    // "*.zka"], while any "*.*" part makes the whole result ["*"]. An empty mask, or one made only
    // of separators, also gives ["*"].
    QStringList patterns;
    for (const QString& part : mask.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString p = part.trimmed();
        if (p == QLatin1String("*.*")) return {QStringLiteral("*")};
        if (!p.isEmpty()) patterns << p;
    }
    return patterns.isEmpty() ? QStringList{QStringLiteral("*")} : patterns;
}

// An in-place editor is a child of the view's viewport while it is open; a closed one is
// hidden at once and deleted later.
bool editorOpen(const QAbstractItemView* view) {
    // Only direct children are checked, so any other visible widget placed directly on the
    // viewport would also count as an open editor.
    for (const QWidget* child : view->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isHidden()) return true;
    return false;
}

// In the icon styles every name keeps to its cell of the grid: one too long for it is shortened
// with an ellipsis instead of being drawn over its neighbour.
class GridCellDelegate : public QStyledItemDelegate {
public:
    explicit GridCellDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {}

    // The hint is capped to the grid cell so the middle elision set on the view applies. Style 2
    // clears the grid size, and then hints pass through unchanged.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QSize hint = QStyledItemDelegate::sizeHint(option, index);
        return view_->gridSize().isValid() ? hint.boundedTo(view_->gridSize()) : hint;
    }

private:
    // The view whose grid size caps each hint; the delegate is also parented to it.
    QListView* view_;
};

}  // namespace

PcPanes::PcPanes(MainControls& c, QObject* parent) : QObject(parent), c_(c) {
    folders_ = new QFileSystemModel(this);
    // Only folders and drives: files are listed separately in files_ by refresh.
    folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    folders_->setReadOnly(false);  // new folders are named, and folders renamed, in the tree
    // Loading starts at the file system root; the row shown as the tree's top is chosen later by
    // showPlaces.
    folders_->setRootPath(QDir::rootPath());
    tree_ = new PlaceTreeModel(folders_, this);
    QTreeView* tree = c_.m_TvPCFolderList;
    tree->setModel(tree_);
    // Only the name column is shown in the tree.
    for (int col = 1; col < folders_->columnCount(); ++col) tree->hideColumn(col);
    // Names in the tree are edited only by the edit key or by the explicit edit() call in
    // makeNewFolder.
    tree->setEditTriggers(QAbstractItemView::EditKeyPressed);
    // Focus is taken first, so that later arrow-key moves also pass the hasFocus test in the
    // currentChanged handler below.
    connect(tree, &QTreeView::clicked, this, [this, tree](const QModelIndex& index) {
        tree->setFocus();
        onTreeActivated(index);
    });
    connect(tree, &QTreeView::activated, this, &PcPanes::onTreeActivated);
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        // Only keyboard moves in the focused tree open folders. Current-index changes made by
        // revealFolder while focus is elsewhere do not call setFolder back.
        if (c_.m_TvPCFolderList->hasFocus()) onTreeActivated(index);
    });
    // The model reads folders in the background: show the current one once its parent is read.
    connect(folders_, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
        // listed_ records every folder whose listing has arrived; OnBtnNewFolderClick consults it.
        const QString clean = QDir::cleanPath(path);
        listed_.insert(clean);
        // A new-folder request that was waiting for this listing is served here. The folder is
        // made only if the user is still in that folder.
        if (!newFolderIn_.isEmpty() && newFolderIn_ == clean) {
            newFolderIn_.clear();
            if (QDir::cleanPath(folder_) == clean) makeNewFolder();
            return;
        }
        // The test also matches the loaded folder itself, since folder_ carries a trailing slash.
        // Each loaded ancestor lets revealFolder open one level deeper.
        if (folder_.startsWith(withSeparator(path))) revealFolder();
    });
    // The end of an in-place edit in the tree: the list follows a folder renamed under it.
    connect(folders_, &QFileSystemModel::fileRenamed, this, [this](const QString& path, const QString& oldName, const QString& newName) {
        // With path "/home/u", old name "Docs", new name "Papers" and folder_ "/home/u/Docs/sub/",
        // before is "/home/u/Docs/", and the list moves to "/home/u/Papers/sub/".
        const QString before = withSeparator(path) + oldName + QLatin1Char('/');
        if (folder_.startsWith(before)) setFolder(withSeparator(path) + newName + QLatin1Char('/') + folder_.mid(before.size()));
    });
    // The tree's key presses go to treeKey, which handles Delete and F5.
    tree->installEventFilter(this);

    files_ = new QStandardItemModel(this);
    // Four fixed columns; refresh fills them in this order, and the loop below assumes there are
    // four.
    files_->setHorizontalHeaderLabels({text("FM_pc_column_name", "Name"), text("FM_pc_column_size", "Size"),
                                       text("FM_pc_column_type", "Type"), text("FM_pc_column_modified", "Modified")});
    QTreeView* report = c_.m_LvPCFileList;
    report->setModel(files_);
    report->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    report->header()->setStretchLastSection(false);
    for (int col = 1; col < 4; ++col) report->header()->setSectionResizeMode(col, QHeaderView::ResizeToContents);
    QListView* icons = c_.m_LvPCFileIcons;
    icons->setModel(files_);
    // Both views share one selection model. GetSelectedFileList and select read and write the
    // report's model, and in doing so they serve the icon list too.
    icons->setSelectionModel(report->selectionModel());
    // Each name gets the room it needs (a uniform size would be that of the first name); one too
    // long for the grid keeps its start and its extension.
    icons->setUniformItemSizes(false);
    icons->setTextElideMode(Qt::ElideMiddle);
    icons->setItemDelegate(new GridCellDelegate(icons));
    icons->setMovement(QListView::Static);
    icons->setResizeMode(QListView::Adjust);
    // Both views take edits only by key. The viewport filter catches mouse presses and the view
    // filter catches focus and keys. The popup position is relative to the viewport.
    for (QAbstractItemView* view : fileListViews()) {
        view->setEditTriggers(QAbstractItemView::EditKeyPressed);
        view->viewport()->installEventFilter(this);
        view->installEventFilter(this);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) { showPopup(view, pos); });
    }
    // itemChanged fires on any data change. onItemRenamed skips those made while refreshing_ is
    // set and those outside the name column.
    connect(files_, &QStandardItemModel::itemChanged, this, &PcPanes::onItemRenamed);

    // Files added, removed or renamed by other programs show without Refresh. A burst of
    // changes (a copy in progress) is read once, shortly after it settles.
    watcher_ = new QFileSystemWatcher(this);
    changed_ = new QTimer(this);
    // Each directoryChanged restarts the single-shot timer, so the list is read 250 ms after the
    // last change in a burst. Only the current folder is watched.
    changed_->setSingleShot(true);
    changed_->setInterval(250);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, changed_, qOverload<>(&QTimer::start));
    connect(changed_, &QTimer::timeout, this, [this] {
        // A name being edited is not swept away: the list is read once the edit ends.
        if (editing()) changed_->start();
        else refresh();
    });

    connect(c_.m_BtnOneLevelUp, &QToolButton::clicked, this, &PcPanes::OnBtnOneLevelUpClick);
    connect(c_.m_BtnNewFolder, &QToolButton::clicked, this, &PcPanes::OnBtnNewFolderClick);
    connect(c_.m_BtnFileViewStyle, &QToolButton::clicked, this, &PcPanes::OnBtnFileViewStyleClick);
    connect(c_.m_BtnFileCopy, &QToolButton::clicked, this, &PcPanes::OnBtnFileCopyClick);
    connect(c_.m_BtnFileCut, &QToolButton::clicked, this, &PcPanes::OnBtnFileCutClick);
    connect(c_.m_BtnFilePaste, &QToolButton::clicked, this, &PcPanes::OnBtnFilePasteClick);
    connect(c_.m_EtDirectoryPath, &QLineEdit::returnPressed, this, &PcPanes::OnEtDirectoryPathKeyDown);
    connect(c_.m_CbPCPlaces, &QComboBox::activated, this, [this](int index) {
        setFolder(c_.m_CbPCPlaces->itemData(index).toString());
    });
    connect(c_.m_CbFileFilter, &QComboBox::textActivated, this, &PcPanes::OnCbFileFilterChange);
    connect(c_.m_CbFileFilter->lineEdit(), &QLineEdit::returnPressed, this, &PcPanes::OnCbFileFilterKeyDown);

    connect(c_.m_PupPCCopy, &QAction::triggered, this, &PcPanes::OnBtnFileCopyClick);
    connect(c_.m_PupPCCut, &QAction::triggered, this, &PcPanes::OnBtnFileCutClick);
    connect(c_.m_PupPCPaste, &QAction::triggered, this, &PcPanes::OnBtnFilePasteClick);
    connect(c_.m_PupPCSelectAll, &QAction::triggered, this, &PcPanes::OnPupPCSelectAllClick);
    connect(c_.m_PupPCRefresh, &QAction::triggered, this, &PcPanes::applyFilterAndRefresh);
    connect(c_.m_PupPCConvert, &QAction::triggered, this, &PcPanes::convertRequested);
    connect(c_.m_PupPCOpen, &QAction::triggered, this, &PcPanes::OnPupPCOpenClick);
    connect(c_.m_PupPCAttribute, &QAction::triggered, this, &PcPanes::OnPupPCAttributeClick);
    connect(c_.m_PupPCRename, &QAction::triggered, this, &PcPanes::OnPupPCRenameClick);
    connect(c_.m_PupPCErase, &QAction::triggered, this, &PcPanes::OnPupPCEraseClick);
    // The wave editor is not built yet: its item stays unavailable.

    // Files put on the clipboard by a file manager can be pasted here as well.
    QClipboard* clipboard = QGuiApplication::clipboard();
    // PasteAvailable is true while the clipboard holds data readClipboardData accepts. It is
    // evaluated once now so that the initial state is right.
    auto follow = [this, clipboard] { PasteAvailable = pcfiles::readClipboardData(clipboard->mimeData()).has_value(); };
    connect(clipboard, &QClipboard::dataChanged, this, follow);
    follow();
}

void PcPanes::setVoiceFolder(const QString& folder) {
    // A relative path is resolved against the working directory, then cleaned and given a trailing
    // slash. This makes it comparable with folder_ in the prefix tests.
    voiceFolder_ = withSeparator(QDir::cleanPath(QDir(folder).absolutePath()));
    showPlaces();
}

// The order is Home, Recordings (only when set), then ready volumes under /media, /run/media or
// /mnt, and "/" last. showPlaces relies on "/" being last.
QList<std::pair<QString, QString>> PcPanes::places() const {
    QList<std::pair<QString, QString>> list;
    list.append({text("FM_pc_place_home", "Home"), withSeparator(QDir::homePath())});
    if (!voiceFolder_.isEmpty()) list.append({text("FM_pc_place_voice", "Recordings"), voiceFolder_});
    // Volumes the desktop mounts for the user (USB sticks, card readers, other disks).
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        if (!volume.isValid() || !volume.isReady() || root == QLatin1String("/")) continue;
        if (!root.startsWith(QLatin1String("/media/")) && !root.startsWith(QLatin1String("/run/media/")) &&
            !root.startsWith(QLatin1String("/mnt/")))
            continue;
        list.append({volume.displayName(), withSeparator(root)});
    }
    list.append({text("FM_pc_place_root", "File system"), QStringLiteral("/")});
    return list;
}

void PcPanes::showPlaces() {
    // The tree starts at the innermost place that holds the folder shown.
    const auto list = places();
    // The default is the last entry, the root. The longest matching prefix wins. With Home
    // "/home/u/" and Recordings "/home/u/rec/", the folder "/home/u/rec/a/" picks Recordings. "/"
    // matches any folder_ but is only one character long.
    int at = int(list.size()) - 1;
    qsizetype longest = 0;
    for (int i = 0; i < list.size(); ++i)
        if (folder_.startsWith(list[i].second) && list[i].second.size() > longest) {
            at = i;
            longest = list[i].second.size();
        }
    QComboBox* box = c_.m_CbPCPlaces;
    // Signals are blocked while the combo is rebuilt, so clearing and refilling it are not
    // reported as changes.
    const QSignalBlocker quiet(box);
    box->clear();
    for (const auto& [name, path] : list) box->addItem(name, path);
    box->setCurrentIndex(at);
    box->setToolTip(list[at].second);
    // The place is the tree's one top row. A new root lays the tree out afresh, which would drop a
    // name being edited in it.
    tree_->setPlace(list[at].second);
    const QModelIndex root = tree_->rootFor();
    // The root is reset only when it differs, so a rebuild for an unchanged place leaves a tree
    // edit alone.
    if (c_.m_TvPCFolderList->rootIndex() != root) {
        c_.m_TvPCFolderList->setRootIndex(root);
        c_.m_TvPCFolderList->expand(tree_->indexOf(list[at].second));  // its folders show at once
    }
}

// The order matters: revealFolder needs the tree root that showPlaces sets. Refresh runs even when
// the folder is unchanged, so calling this with the current folder reloads the list.
void PcPanes::setFolder(const QString& folder) {
    const QString before = folder_;
    folder_ = withSeparator(QDir::cleanPath(QDir(folder).absolutePath()));
    // The watcher holds only the current folder; the previous one is dropped first.
    if (const QStringList watched = watcher_->directories(); !watched.isEmpty()) watcher_->removePaths(watched);
    watcher_->addPath(QDir::cleanPath(folder_));
    c_.m_EtDirectoryPath->setText(folder_);
    showPlaces();
    revealFolder();
    refresh();
    if (folder_ != before) emit folderChanged(folder_);
}

void PcPanes::revealFolder() {
    // Every folder on the way is opened, so the current one shows however deep it lies.
    QTreeView* tree = c_.m_TvPCFolderList;
    // While a tree name is being edited, nothing is expanded or selected, so the edit is not
    // disturbed.
    if (editorOpen(tree)) return;
    const QString target = QDir::cleanPath(folder_);
    QString path;
    // For "/home/u/a", this expands "/home" and then "/home/u", and stops before the target
    // itself. Folders whose nodes are not loaded yet give invalid indexes and are retried from the
    // directoryLoaded handler.
    for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        if (path == target) break;
        const QModelIndex index = tree_->indexOf(path);
        if (index.isValid() && !tree->isExpanded(index)) tree->expand(index);
    }
    const QModelIndex index = tree_->indexOf(target);
    // If the target is not loaded yet, the tree's current row is left as it is.
    if (!index.isValid()) return;
    tree->setCurrentIndex(index);
    tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void PcPanes::applyFilterAndRefresh() {
    mask_ = c_.m_CbFileFilter->currentText().trimmed();
    refresh();
}

void PcPanes::refresh() {
    // The selection is kept by disk name across the rebuild. refreshing_ keeps onItemRenamed out
    // while rows are removed and added.
    const QStringList selected = GetSelectedFileList();
    refreshing_ = true;
    files_->removeRows(0, files_->rowCount());
    // Filters match regardless of case, as "*.wav" finds MEMO.WAV.
    QFileIconProvider iconProvider;
    // Only files are listed, hidden ones included, with "." and ".." left out, sorted by name
    // without regard to case.
    QDir caseless(folder_, QString(), QDir::Name | QDir::IgnoreCase, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    caseless.setNameFilters(maskPatterns(mask_));
    for (const QFileInfo& info : caseless.entryInfoList()) {
        QList<QStandardItem*> row;
        auto* name = new QStandardItem(iconProvider.icon(info), info.fileName());
        name->setData(info.fileName(), OldNameRole);
        auto* size = new QStandardItem(sizeText(info.size()));
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* type = new QStandardItem(info.suffix().toUpper());
        auto* modified = new QStandardItem(QLocale().toString(info.lastModified(), QLocale::ShortFormat));
        // Only the name column can be edited.
        for (QStandardItem* item : {size, type, modified}) item->setEditable(false);
        row << name << size << type << modified;
        files_->appendRow(row);
    }
    refreshing_ = false;
    select(selected);
}

// Names come back in row order and are read from OldNameRole, so a file whose name is being edited
// still reports its disk name.
QStringList PcPanes::GetSelectedFileList() const {
    QStringList names;
    const QItemSelectionModel* sel = c_.m_LvPCFileList->selectionModel();
    if (!sel) return names;
    // The icon styles select the name column only, the report style whole rows.
    for (int row = 0; row < files_->rowCount(); ++row)
        if (sel->isSelected(files_->index(row, 0))) names << files_->item(row, 0)->data(OldNameRole).toString();
    return names;
}

// The selection is replaced by whole rows whose disk names are in names. The first match becomes
// current without changing the selection. Returns the number matched: names {"a.wav", "x"} with
// only a.wav listed gives 1.
int PcPanes::select(const QStringList& names) {
    QItemSelectionModel* sel = c_.m_LvPCFileList->selectionModel();
    sel->clearSelection();
    int found = 0;
    for (int row = 0; row < files_->rowCount(); ++row) {
        if (!names.contains(files_->item(row, 0)->data(OldNameRole).toString())) continue;
        sel->select(files_->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (found++ == 0) sel->setCurrentIndex(files_->index(row, 0), QItemSelectionModel::NoUpdate);
    }
    return found;
}

int PcPanes::fileCount() const { return files_->rowCount(); }

QAbstractItemView* PcPanes::fileListView() const {
    // Style 3 is the report; styles 0 to 2 all use the icon list.
    return viewStyle_ == 3 ? static_cast<QAbstractItemView*>(c_.m_LvPCFileList) : c_.m_LvPCFileIcons;
}

QList<QAbstractItemView*> PcPanes::fileListViews() const { return {c_.m_LvPCFileList, c_.m_LvPCFileIcons}; }

QAbstractItemView* PcPanes::folderTreeView() const { return c_.m_TvPCFolderList; }

// folder_ ends with a slash, so plain concatenation gives full paths.
QStringList PcPanes::selectedPaths() const {
    QStringList paths;
    for (const QString& name : GetSelectedFileList()) paths << folder_ + name;
    return paths;
}

void PcPanes::setViewStyle(int style) {
    // Styles outside 0 to 3 are ignored. Style 3 leaves the icon list's settings as they were and
    // only switches the page.
    if (style < 0 || style > 3) return;
    // Focus is read before the switch, so it can move to the newly shown view.
    const bool focused = fileListView()->hasFocus();
    viewStyle_ = style;
    QListView* icons = c_.m_LvPCFileIcons;
    switch (style) {
    case 0:  // large icons in rows, names under them
        icons->setViewMode(QListView::IconMode);
        icons->setIconSize(QSize(32, 32));
        icons->setGridSize(QSize(96, 72));
        icons->setFlow(QListView::LeftToRight);
        break;
    case 1:  // small icons in rows, names beside them
        icons->setViewMode(QListView::ListMode);
        icons->setIconSize(QSize(16, 16));
        icons->setGridSize(QSize(180, 22));
        icons->setFlow(QListView::LeftToRight);
        break;
    case 2:  // small icons in columns
        icons->setViewMode(QListView::ListMode);
        icons->setIconSize(QSize(16, 16));
        icons->setGridSize(QSize());
        icons->setFlow(QListView::TopToBottom);
        break;
    default:
        break;
    }
    icons->setWordWrap(style == 0);  // beside a small icon a name has one line
    icons->setWrapping(true);
    icons->setMovement(QListView::Static);
    icons->setResizeMode(QListView::Adjust);
    c_.m_PnlPCFileViews->setCurrentWidget(fileListView());
    if (focused) fileListView()->setFocus();
    // The current index is shared, so the new view scrolls to the item that was current in the old
    // one.
    fileListView()->scrollTo(c_.m_LvPCFileList->selectionModel()->currentIndex());
}

// Cycles 0, 1, 2, 3 and back to 0.
void PcPanes::OnBtnFileViewStyleClick() { setViewStyle((viewStyle_ + 1) % 4); }

void PcPanes::OnBtnOneLevelUpClick() {
    // An in-place edit in the tree ends (and is kept) first.
    if (editorOpen(c_.m_TvPCFolderList)) c_.m_TvPCFolderList->setFocus();
    QDir dir(folder_);
    // At the root cdUp fails and the folder stays.
    if (dir.cdUp()) setFolder(dir.absolutePath());
}

void PcPanes::OnBtnNewFolderClick() {
    // The node of a folder made before the model's listing of its parent arrives would be dropped
    // by that listing, and the name being edited with it: the folder is made once it is there.
    const QString parentPath = QDir::cleanPath(folder_);
    // The folder is made at once when its parent's listing has arrived, or when the model has no
    // node for the parent.
    if (!listed_.contains(parentPath)) {
        const QModelIndex parent = folders_->index(parentPath);
        if (parent.isValid()) {
            newFolderIn_ = parentPath;
            // The directoryLoaded handler picks up newFolderIn_ when this listing arrives.
            if (folders_->canFetchMore(parent)) folders_->fetchMore(parent);
            return;
        }
    }
    makeNewFolder();
}

void PcPanes::makeNewFolder() {
    // The folder is made through the model, so its node exists in the tree at once and can be
    // edited in place. A failure shows an error and leaves everything as it was.
    const QString name = pcfiles::freeFolderName(folder_, text("FM_pc_newfolder", "New Folder"));
    const QModelIndex parent = folders_->index(QDir::cleanPath(folder_));
    const QModelIndex created = parent.isValid() ? folders_->mkdir(parent, name) : QModelIndex();
    if (!created.isValid()) {
        ask(text("FM_text_pc_errmsg0", "The folder could not be created in %1.").arg(folder_), Buttons::Ok, Icon::Error);
        return;
    }
    // The list shows the new folder; its node in the tree is named in place.
    setFolder(folders_->filePath(created));
    QTreeView* tree = c_.m_TvPCFolderList;
    const QModelIndex node = tree_->mapFromSource(created);
    tree->setCurrentIndex(node);
    tree->scrollTo(node);
    tree->setFocus();
    tree->edit(node);
}

void PcPanes::clipboardSelection(bool cut) {
    const QStringList paths = selectedPaths();
    // With nothing selected the clipboard is left untouched.
    if (paths.isEmpty()) return;
    QGuiApplication::clipboard()->setMimeData(
        pcfiles::makeClipboardData(paths, cut ? pcfiles::ClipboardMode::Cut : pcfiles::ClipboardMode::Copy));
    PasteAvailable = true;
}

void PcPanes::OnBtnFileCopyClick() { clipboardSelection(false); }
void PcPanes::OnBtnFileCutClick() { clipboardSelection(true); }

void PcPanes::OnBtnFilePasteClick() {
    // A paste while a transfer is running is ignored.
    if (transferring_) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    const auto files = pcfiles::readClipboardData(clipboard->mimeData());
    if (!files) {
        // Clipboard data that cannot be read turns Paste off.
        PasteAvailable = false;
        return;
    }
    const pcfiles::PasteResult result = pasteWithProgress(*files);
    // Paste stays off after a paste until the clipboard changes again; the dataChanged handler
    // then re-evaluates it.
    PasteAvailable = false;
    // Cut files are no longer where the clipboard says: it is emptied, as file managers do.
    if (files->mode == pcfiles::ClipboardMode::Cut && result.failed.isEmpty() && !result.stopped) clipboard->clear();
    refresh();
    select(result.pasted);
    if (!result.failed.isEmpty())
        ask(text("FM_text_pc_errmsg1", "These items were not pasted:") + QLatin1Char('\n') + result.failed.join(QLatin1Char('\n')), Buttons::Ok, Icon::Warning);
}

void PcPanes::OnPupPCOpenClick() {
    const QStringList paths = selectedPaths();
    // Opens with the desktop's default program, and only for a single selection.
    if (paths.size() == 1) QDesktopServices::openUrl(QUrl::fromLocalFile(paths.first()));
}

void PcPanes::OnPupPCAttributeClick() {
    const QStringList paths = selectedPaths();
    // The dialog covers every selected file and is parented to the main window.
    if (!paths.isEmpty()) showFileProperties(c_.m_LvPCFileList->window(), paths);
}

void PcPanes::OnPupPCRenameClick() {
    QAbstractItemView* view = fileListView();
    const QModelIndex current = view->selectionModel()->currentIndex();
    if (!current.isValid()) return;
    view->setFocus();
    // The edit always opens on the name column; the typed name arrives through itemChanged in
    // onItemRenamed.
    view->edit(current.siblingAtColumn(0));
}

void PcPanes::onItemRenamed(QStandardItem* item) {
    // Changes made while rebuilding or reverting, changes to other columns, and unchanged names
    // are ignored.
    if (refreshing_ || item->column() != 0) return;
    const QString oldName = item->data(OldNameRole).toString();
    const QString newName = item->text();
    if (newName == oldName) return;
    // The revert sets refreshing_ so that its own itemChanged does not come back here.
    auto revert = [this, item, oldName] {
        refreshing_ = true;
        item->setText(oldName);
        refreshing_ = false;
    };
    QString why;
    // The checks run in order and stop at the first failure, so renameFile runs only for a valid
    // name that is not taken.
    if (!pcfiles::validFileName(newName)) why = text("FM_text_pc_errmsg2", "The name \"%1\" cannot be used for a file.").arg(newName);
    else if (const QString taken = pcfiles::takenName(folder_, oldName, newName); !taken.isEmpty())
        why = text("FM_text_pc_errmsg3", "A file named \"%1\" is already in this folder.").arg(taken);
    else if (!pcfiles::renameFile(folder_, oldName, newName))
        why = text("FM_text_pc_errmsg4", "The file \"%1\" could not be renamed.").arg(oldName);
    if (!why.isEmpty()) {
        revert();
        ask(why, Buttons::Ok, Icon::Warning);
        return;
    }
    // OldNameRole is updated under refreshing_ for the same reason: setData emits itemChanged as
    // well.
    refreshing_ = true;
    item->setData(newName, OldNameRole);
    refreshing_ = false;
}

bool PcPanes::editing() const {
    // Only the two file views are checked; the tree's editor is checked separately with
    // editorOpen.
    for (const QAbstractItemView* view : fileListViews())
        if (editorOpen(view)) return true;
    return false;
}

void PcPanes::deleteSelected() {
    // Refused silently while something plays: the file being played may be among them.
    if (isPlaying()) return;
    const QStringList paths = selectedPaths();
    // With nothing selected, or while a name is being edited, nothing happens.
    if (paths.isEmpty() || editing()) return;
    // One file is named in the question; several are counted.
    const QString question = paths.size() == 1
                                 ? text("FM_text_pc_msg1", "Do you want to move \"%1\" to the trash?").arg(QFileInfo(paths.first()).fileName())
                                 : text("FM_text_pc_msg2", "Do you want to move these %1 files to the trash?").arg(paths.size());
    if (ask(question, Buttons::YesNo, Icon::Question) != IdYes) return;
    const QStringList failed = pcfiles::moveToTrash(paths, texts());
    // The list is reread whether or not some files failed.
    refresh();
    if (!failed.isEmpty())
        ask(text("FM_text_pc_errmsg5", "These files could not be moved to the trash:") + QLatin1Char('\n') + failed.join(QLatin1Char('\n')), Buttons::Ok,
            Icon::Warning);
}

void PcPanes::OnPupPCEraseClick() { deleteSelected(); }

void PcPanes::deleteTreeFolder() {
    QTreeView* tree = c_.m_TvPCFolderList;
    // The folder is the tree's current node, not the folder shown in the list.
    const QString path = QDir::cleanPath(tree_->pathOf(tree->currentIndex()));
    if (path.isEmpty()) return;
    // The file system's root, the home folder, the recordings folder and the folders that hold
    // them are not thrown away.
    if (withSeparator(QDir::homePath()).startsWith(withSeparator(path))) return;
    if (!voiceFolder_.isEmpty() && voiceFolder_.startsWith(withSeparator(path))) return;
    if (ask(text("FM_text_pc_msg3", "Do you want to move the folder \"%1\" and all it holds to the trash?").arg(QFileInfo(path).fileName()),
            Buttons::YesNo, Icon::Question) != IdYes)
        return;
    if (const QStringList failed = pcfiles::moveToTrash({path}, texts()); !failed.isEmpty()) {
        ask(text("FM_text_pc_errmsg6", "The folder could not be moved to the trash:") + QLatin1Char('\n') + failed.join(QLatin1Char('\n')), Buttons::Ok,
            Icon::Warning);
        return;
    }
    // If the shown folder was inside the deleted one, the list moves to the deleted folder's
    // parent.
    if (withSeparator(folder_).startsWith(withSeparator(path))) setFolder(QFileInfo(path).absolutePath());
    c_.m_EtDirectoryPath->setText(folder_);
}

// Selects all in the visible view; the selection is shared with the other view.
void PcPanes::OnPupPCSelectAllClick() { fileListView()->selectAll(); }

void PcPanes::OnCbFileFilterChange() {
    QComboBox* box = c_.m_CbFileFilter;
    box->setEditText(box->currentText().trimmed());
    applyFilterAndRefresh();
}

void PcPanes::OnCbFileFilterKeyDown() {
    QComboBox* box = c_.m_CbFileFilter;
    // "" becomes "*.*", "wav" becomes "*.wav", and "*.zka" or the four-letter "flac" are kept as
    // typed.
    QString text = box->currentText().trimmed();
    // A bare extension is a pattern for it ("wav" → "*.wav"); nothing at all is every file.
    if (text.isEmpty()) text = QStringLiteral("*.*");
    else if (text.size() <= 3 && !text.startsWith(QLatin1Char('*'))) text = QStringLiteral("*.") + text;
    // A pattern is added to the dropdown only once, compared exactly and with case.
    if (box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) box->addItem(text);
    box->setEditText(text);
    applyFilterAndRefresh();
}

void PcPanes::OnEtDirectoryPathKeyDown() {
    const QString typed = c_.m_EtDirectoryPath->text().trimmed();
    // A real folder also applies the filter text shown, even if it was not applied before.
    // Anything else puts the current path back in the field.
    if (!typed.isEmpty() && QFileInfo(typed).isDir()) {
        mask_ = c_.m_CbFileFilter->currentText().trimmed();
        setFolder(typed);
    } else {
        c_.m_EtDirectoryPath->setText(folder_);
    }
}

void PcPanes::onTreeActivated(const QModelIndex& index) {
    const QString path = tree_->pathOf(index);
    // Activating the folder already shown does nothing, so it does not reread the list.
    if (!path.isEmpty() && withSeparator(path) != folder_) setFolder(path);
}

int PcPanes::popupState() const {
    // 0 means several selected, 1 one non-audio file, 2 one WAV or ZKA file, 3 the same while
    // playing, 4 nothing selected or one non-audio file while playing. Extensions are compared in
    // upper case, so "memo.wav" counts as audio.
    const QStringList selected = GetSelectedFileList();
    if (selected.size() >= 2) return 0;
    if (selected.isEmpty()) return 4;
    const QString ext = QFileInfo(selected.first()).suffix().toUpper();
    const bool audio = ext == QLatin1String("WAV") || ext == QLatin1String("ZKA");
    if (audio) return isPlaying() ? 3 : 2;
    return isPlaying() ? 4 : 1;
}

void PcPanes::SetPCPopupMenu(int state) {
    // Each action is enabled when the state is in its list. For state 2, play, open, convert,
    // copy, rename and properties are on. Select All is also on in state 4 when the list has rows.
    // Paste follows PasteAvailable alone.
    auto on = [state](std::initializer_list<int> states) { return std::find(states.begin(), states.end(), state) != states.end(); };
    auto set = [](std::initializer_list<QAction*> actions, bool enabled) {
        for (QAction* a : actions) a->setEnabled(enabled);
    };
    set({c_.m_PupPCPlay, c_.m_PupPCPause, c_.m_PupPCStop}, on({2, 3}));
    set({c_.m_PupPCOpen}, on({1, 2}));
    set({c_.m_PupPCConvert, c_.m_PupPCWaveEdit}, on({0, 2}));
    set({c_.m_PupPCEmail, c_.m_PupPCCut, c_.m_PupPCCopy, c_.m_PupPCErase, c_.m_PupPCRefresh}, on({0, 1, 2}));
    set({c_.m_PupPCSelectAll}, on({0, 1, 2, 3}) || files_->rowCount() > 0);
    set({c_.m_PupPCAttribute, c_.m_PupPCRename}, on({1, 2}));
    c_.m_PupPCPaste->setEnabled(PasteAvailable);
}

void PcPanes::showPopup(QAbstractItemView* view, const QPoint& pos) {
    // While recording, no menu opens.
    if (isRecording()) return;
    SetPCPopupMenu(popupState());
    c_.m_PupMuPC->popup(view->viewport()->mapToGlobal(pos));
}

bool PcPanes::listKey(QKeyEvent* key) {
    // Returns true when the key was handled, which makes the event filter consume it. Delete with
    // a modifier passes through.
    if (key->matches(QKeySequence::Copy)) OnBtnFileCopyClick();
    else if (key->matches(QKeySequence::Cut)) OnBtnFileCutClick();
    else if (key->matches(QKeySequence::Paste)) OnBtnFilePasteClick();
    else if (key->key() == Qt::Key_F5) applyFilterAndRefresh();
    else if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
        if (editing()) return false;
        deleteSelected();
    } else
        return false;
    return true;
}

bool PcPanes::treeKey(QKeyEvent* key) {
    QTreeView* tree = c_.m_TvPCFolderList;
    // Delete removes the tree's current folder unless its name is being edited.
    if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier && !editorOpen(tree)) {
        deleteTreeFolder();
        return true;
    }
    if (key->key() == Qt::Key_F5) {
        // The folder may have gone meanwhile: the nearest one that is still there is shown.
        QDir dir(folder_);
        // Climbs toward the root while the folder is missing; setFolder then rereads the list even
        // if the folder is unchanged.
        while (!dir.exists() && dir.cdUp()) {
        }
        setFolder(dir.absolutePath());
        return true;
    }
    return false;
}

bool PcPanes::eventFilter(QObject* watched, QEvent* event) {
    const bool listViewport = watched == c_.m_LvPCFileList->viewport() || watched == c_.m_LvPCFileIcons->viewport();
    const bool list = watched == c_.m_LvPCFileList || watched == c_.m_LvPCFileIcons;
    // During a recording, presses on either list are consumed, so the selection cannot change.
    // Otherwise the press point is kept in viewport coordinates and the press still reaches the
    // view.
    if (listViewport && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        // Nothing happens in the list while a recording runs.
        if (isRecording()) return true;
        PressPoint = static_cast<QMouseEvent*>(event)->position().toPoint();
        emit fileListPressed();
    }
    // Reached by Tab as much as by a click: the PC list is the one the commands use.
    if (list && event->type() == QEvent::FocusIn) emit fileListPressed();
    // Keys in a file view go to listKey only while no name is edited, so Delete and the copy keys
    // reach the editor.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (list && !editing()) return listKey(key);
        if (watched == c_.m_TvPCFolderList) return treeKey(key);
    }
    return false;
}

int PcPanes::ask(const QString& text, Buttons buttons, Icon icon) {
    // With no UI attached no box is shown: a box with only Ok counts as Ok, and any question as
    // No.
    if (!ui_) return buttons == Buttons::Ok ? IdOk : IdNo;
    return ui_->messageBox(Message::plainText(text.toStdString()), icon, buttons);
}

// The catalogue's text is used when it is non-empty; otherwise the English text is used.
QString PcPanes::text(const char* key, const char* english) const {
    if (ui_) {
        const std::string s = ui_->catalogue().text(key);
        if (!s.empty()) return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    return QString::fromUtf8(english);
}

pcfiles::Texts PcPanes::texts() const {
    // The callable captures this, so it must not outlive the panes.
    return [this](const char* key, const char* english) { return text(key, english); };
}

pcfiles::PasteResult PcPanes::transfer(const pcfiles::ClipboardFiles& files, const QString& folder,
                                       std::function<pcfiles::Conflict(const QString&)> ask, const QString& title) {
    // transferring_ covers the whole runTransfer call, so pastes and drops are refused while one
    // runs. The ask parameter hides the member ask here.
    PcTransfer job{files, folder, std::move(ask), texts(), title, pasteProgressDelayMs, onTransferStep};
    transferring_ = true;
    pcfiles::PasteResult result = runTransfer(ui_, job);
    transferring_ = false;
    return result;
}

pcfiles::PasteResult PcPanes::pasteWithProgress(const pcfiles::ClipboardFiles& files) {
    auto askReplace = [this](const QString& name) {
        const int answer = ask(text("FM_text_pc_msg0", "A file named \"%1\" is already in this folder. Replace it?").arg(name),
                               Buttons::YesNoCancel, Icon::Question);
        // Yes replaces, No skips this file, and Cancel or any other answer stops the transfer.
        return answer == IdYes ? pcfiles::Conflict::Replace : answer == IdNo ? pcfiles::Conflict::Skip : pcfiles::Conflict::Stop;
    };
    return transfer(files, folder_, askReplace, text("FM_Caption_pastetitle", "Pasting Files"));
}

pcfiles::PasteResult PcPanes::copyDropped(const QStringList& paths, const QString& folder) {
    // A drop during a transfer returns an empty result. Otherwise dropped files never ask: a name
    // conflict keeps both files.
    if (transferring_) return {};
    const pcfiles::ClipboardFiles files{paths, pcfiles::ClipboardMode::Copy};
    return transfer(files, folder, [](const QString&) { return pcfiles::Conflict::KeepBoth; },
                    text("FM_Caption_droptitle", "Copying Files"));
}

}  // namespace qbox::gui
