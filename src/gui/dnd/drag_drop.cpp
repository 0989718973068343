/*
 * Runs drags and drops for the PC and card panes by filtering the mouse and drag events of their
 * views' viewports. A press on a row followed by a long enough move builds the drag data and runs
 * the drag. PC drags carry file URLs plus a private format; card drags carry a CardDragData whose
 * files are exported into a private temporary folder only when another program asks. On a drop,
 * the event filter accepts the data, reads it into a Dropped value and hands it to the handler for
 * the target view on the next event-loop turn. `TransferSelection`, `DragSourceFolder` and
 * `DragRefreshFolder` carry the drag's state from start to drop.
 */
#include "dnd/drag_drop.h"

#include <QAbstractItemView>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include "app/gui_job_ui.h"
#include "cardfs/card_commands.h"
#include "cardfs/card_panes.h"
#include "cardfs/card_session.h"
#include "cardfs/flash_card.h"
#include "dnd/card_drag_data.h"
#include "main/main_controls.h"
#include "pcside/pc_panes.h"

namespace qbox::gui {

namespace {

// A function-local static hook, empty until DragHook::set. While set, runDrag calls it instead of
// Qt's blocking drag loop.
std::function<Qt::DropAction(QDrag&)>& dragHook() {
    static std::function<Qt::DropAction(QDrag&)> hook;
    return hook;
}

// A drag starts when the mouse has moved this far from the press, across or down.
constexpr int PcDragDistance = 10;
// Card rows start a drag after 2 pixels of movement; PC rows need 10.
constexpr int CardDragDistance = 2;
// Names the export folders, so the constructor can find and remove those left by an earlier run.
const QString ExportPrefix = QStringLiteral("card-drag-");

// Either axis alone is enough: from (0,0) to (3,1) with distance 2 passes, because 3 ≥ 2.
bool farEnough(const QPoint& from, const QPoint& to, int distance) {
    return std::abs(to.x() - from.x()) >= distance || std::abs(to.y() - from.y()) >= distance;
}

// Exactly the left or exactly the right button, and no modifier key.
bool dragButtons(const QMouseEvent* e) {
    // A button combination, or any held modifier key, never starts a drag.
    return (e->buttons() == Qt::LeftButton || e->buttons() == Qt::RightButton) && e->modifiers() == Qt::NoModifier;
}

template <typename T>
QList<T> firstOf(const QList<T>& list) {
    // Caps a list at TransferSelectionLimit entries and returns shorter lists whole. This is how
    // drags, drops and exports bound their size.
    return list.mid(0, TransferSelectionLimit);
}

}  // namespace

namespace DragHook {
void set(std::function<Qt::DropAction(QDrag&)> run) { dragHook() = std::move(run); }
void clear() { dragHook() = nullptr; }
}  // namespace DragHook

DragDrop::DragDrop(MainControls& c, CardSession& session, CardCommands& commands, PcPanes& pc, GuiJobUi& jobUi,
                   QString tempFolder, QObject* parent)
    : QObject(parent), c_(c), session_(session), commands_(commands), pc_(pc), jobUi_(jobUi), exportRoot_(std::move(tempFolder)) {
    // A trailing slash lets ExportPrefix and folder names be appended directly to form paths
    // inside the folder.
    if (!exportRoot_.endsWith(QLatin1Char('/'))) exportRoot_ += QLatin1Char('/');
    // Copies handed to other programs by an earlier run are of no use any more.
    const QDir root(exportRoot_);
    // Hidden directories are matched too. Entries that are symbolic links are left in place rather
    // than emptied.
    for (const QFileInfo& old : root.entryInfoList({ExportPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!old.isSymLink()) QDir(old.filePath()).removeRecursively();

    // The viewports are kept as QPointer so eventFilter can compare `watched` against them safely
    // after a view is gone.
    cardTreeViewport_ = c_.m_TvFlashFolderList->viewport();
    cardListViewport_ = c_.m_LvFlashFileList->viewport();
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(c_.m_TvFlashFolderList), static_cast<QAbstractItemView*>(c_.m_LvFlashFileList)}) {
        view->viewport()->setAcceptDrops(true);
        // Mouse and drag events go to the viewport, not the view itself, so the filter must sit
        // there.
        view->viewport()->installEventFilter(this);
    }
    // Pressing on a selected row keeps the selection, so several rows can be dragged.
    c_.m_LvFlashFileList->setDragEnabled(true);
    // The PC views can be replaced later through attachPcViews.
    attachPcViews(pc_.fileListViews(), pc_.folderTreeView());
}

DragDrop::~DragDrop() {
    // Only the folders this object created are removed. Files handed to other programs disappear
    // with them.
    for (const QString& folder : exports_) QDir(folder).removeRecursively();
}

// The old PC viewports are detached first so they no longer reach this filter. `pcLists_` and
// `pcListViewports_` are filled in step, so the same index refers to a view and its viewport; null
// views are skipped in both.
void DragDrop::attachPcViews(const QList<QAbstractItemView*>& fileLists, QAbstractItemView* folderTree) {
    for (const QPointer<QObject>& old : pcListViewports_)
        if (old) old->removeEventFilter(this);
    if (pcTreeViewport_) pcTreeViewport_->removeEventFilter(this);
    pcLists_.clear();
    pcListViewports_.clear();
    for (QAbstractItemView* view : fileLists) {
        if (!view) continue;
        pcLists_ << view;
        pcListViewports_ << view->viewport();
        view->setDragEnabled(true);
        view->viewport()->setAcceptDrops(true);
        view->viewport()->installEventFilter(this);
    }
    pcTree_ = folderTree;
    pcTreeViewport_ = folderTree ? folderTree->viewport() : nullptr;
    if (folderTree) {
        folderTree->viewport()->setAcceptDrops(true);
        folderTree->viewport()->installEventFilter(this);
    }
}

// Looks up the view by index in the parallel list. It returns null for any other object, and also
// when the view has already been destroyed, since the QPointer then reads null.
QAbstractItemView* DragDrop::pcListOf(QObject* viewport) const {
    if (!viewport) return nullptr;
    for (qsizetype i = 0; i < pcListViewports_.size(); ++i)
        if (pcListViewports_[i] == viewport) return pcLists_[i].data();
    return nullptr;
}

// --- Starting drags ------------------------------------------------------------------------------

bool DragDrop::pcListMouse(QAbstractItemView* view, QMouseEvent* e) {
    // A press records the point and whether it hit a row; it is returned unfiltered so the view
    // still updates its selection. A move after a press on a row is swallowed even before the
    // threshold, so the view cannot start its own drag or selection frame. Clearing the flag when
    // the drag starts limits a press to one drag. Any other event, such as the release, clears the
    // flag.
    const QPoint pos = e->position().toPoint();
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        PressPoint = pos;
        pcPressOnItem_ = view->indexAt(pos).isValid();
        return false;
    case QEvent::MouseMove:
        // A press beside the files draws the selection frame; a press on a file drags.
        if (!pcPressOnItem_ || !dragButtons(e)) return false;
        if (farEnough(PressPoint, pos, PcDragDistance)) {
            pcPressOnItem_ = false;
            OnLvPCFileListMouseMove(view);
        }
        return true;
    default:
        pcPressOnItem_ = false;
        return false;
    }
}

void DragDrop::OnLvPCFileListMouseMove(QAbstractItemView* view) {
    // Each entry's index is its place in the drag, not its row in the list, and its caption is the
    // file name.
    const QStringList paths = firstOf(pc_.selectedPaths());
    if (paths.isEmpty()) return;
    TransferSelection.clear();
    QList<QUrl> urls;
    for (int i = 0; i < paths.size(); ++i) {
        TransferSelection.append({i, QFileInfo(paths[i]).fileName()});
        urls << QUrl::fromLocalFile(paths[i]);
    }
    // 0 marks a drag that came from the PC. DragRefreshFolder changes only while a card folder is
    // selected.
    DragSourceFolder = 0;
    if (const int shown = session_.panes().selectedFolder(); shown > 0) DragRefreshFolder = shown;
    auto* data = new QMimeData;
    data->setUrls(urls);
    // The private format marks the drag as Quillbox's own PC list (read back as `fromPcList`) and
    // carries the PC folder shown, encoded as UTF-8.
    data->setData(pcDragFormat(), pc_.currentFolder().toUtf8());
    auto* drag = new QDrag(view->viewport());
    drag->setMimeData(data);
    runDrag(drag);
}

bool DragDrop::cardListMouse(QMouseEvent* e) {
    QTreeWidget* list = c_.m_LvFlashFileList;
    const QPoint pos = e->position().toPoint();
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        // Nothing while recording or when the list is empty; a press beside the rows draws the
        // selection frame.
        cardPressOnItem_ = list->itemAt(pos) && !busy();
        PressPoint = pos;
        return false;
    case QEvent::MouseMove:
        if (!cardPressOnItem_ || !dragButtons(e)) return false;
        if (farEnough(PressPoint, pos, CardDragDistance) && list->itemAt(pos)) {
            cardPressOnItem_ = false;
            OnLvFlashFileListMouseMove(pos);
        }
        return true;
    default:
        cardPressOnItem_ = false;
        return false;
    }
}

void DragDrop::OnLvFlashFileListMouseMove(const QPoint&) {
    CardPanes& panes = session_.panes();
    const int folder = panes.selectedFolder();
    if (folder < 1) return;
    // A card drag records its folder as the card's current folder, as the source folder and as the
    // folder to refresh after the drop.
    session_.CurrentFlashFolder = DragSourceFolder = DragRefreshFolder = folder;
    const QList<int> rows = firstOf(panes.selectedRows());
    if (rows.isEmpty()) return;
    TransferSelection.clear();
    // The captions are the first-column texts of the selected rows.
    for (int row : rows) TransferSelection.append({row, c_.m_LvFlashFileList->topLevelItem(row)->text(0)});
    auto* drag = new QDrag(c_.m_LvFlashFileList->viewport());
    // The card data defers copying files off the card until another program requests the URL list.
    drag->setMimeData(cardDragData(folder, rows));
    runDrag(drag);
}

Qt::DropAction DragDrop::runDrag(QDrag* drag) {
    // Qt deletes the drag itself once no program can ask for its data any more, which on X11 is
    // some time after the drop: a program that was dropped on asks for the files afterwards.
    dragging_ = true;
    // The test hook runs the drag and then schedules it for deletion. Otherwise exec blocks until
    // the drop and offers copy only. `dragging_` lets eventFilter tell this program's drags from
    // foreign ones entering the card tree.
    Qt::DropAction action;
    if (dragHook()) {
        action = dragHook()(*drag);
        drag->deleteLater();
    } else {
        action = drag->exec(Qt::CopyAction, Qt::CopyAction);
    }
    dragging_ = false;
    return action;
}

QMimeData* DragDrop::cardDragData(int folder, const QList<int>& positions) {
    // The export may run after the drop, or after this object is destroyed. The QPointer then
    // makes it return an empty list instead of using a dead object.
    QPointer<DragDrop> self(this);
    return new CardDragData(folder, positions, [self, folder, positions] {
        return self ? self->exportCardFiles(folder, positions) : QList<QUrl>();
    });
}

QList<QUrl> DragDrop::exportCardFiles(int folder, const QList<int>& positions) {
    // Another program asked for the files: they are copied off the card into a folder of their own
    // under the temporary folder (emptied at the next start), under their card names.
    if (busy() || folder < 1 || folder > 4) return {};
    if (!session_.mounted()) {
        notMounted();
        return {};
    }
    FlashCard& card = session_.flash();
    // The folder number indexes `FlashFolderFiles` directly, so valid folders are 1 to 4.
    const auto& files = card.FlashFolderFiles[size_t(folder)];
    QList<int> valid;
    QStringList names;
    // Out-of-range positions are skipped. `names` keeps the PC file name of each valid position,
    // in the same order.
    for (int p : firstOf(positions)) {
        if (p < 0 || size_t(p) >= files.size()) continue;
        valid << p;
        names << QString::fromStdString(card.pcFileName(files[size_t(p)]));
    }
    if (valid.isEmpty()) return {};
    QDir().mkpath(exportRoot_);
    // QTemporaryDir replaces the XXXXXX with a unique name. Auto-removal is turned off so the
    // copies outlive this call, and the path is recorded for the destructor.
    QTemporaryDir dir(exportRoot_ + ExportPrefix + QStringLiteral("XXXXXX"));
    if (!dir.isValid()) return {};
    dir.setAutoRemove(false);
    exports_ << dir.path();
    const QString into = dir.path() + QLatin1Char('/');
    // Only names that really exist as files afterwards are offered, each once. Two card files that
    // map to the same PC name give one URL.
    commands_.copyFilesToPc(folder, valid, into);
    QList<QUrl> urls;
    for (const QString& name : names)
        if (QFileInfo(into + name).isFile() && !urls.contains(QUrl::fromLocalFile(into + name))) urls << QUrl::fromLocalFile(into + name);
    return urls;
}

// --- Drop targets --------------------------------------------------------------------------------

bool DragDrop::eventFilter(QObject* watched, QEvent* event) {
    // Only mouse and drag events touch the views: other events still arrive while they are destroyed.
    const QEvent::Type type = event->type();
    // Mouse events go to the matching PC list, or to the card list. They pass unfiltered on the
    // card tree and the PC tree.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) {
        if (QAbstractItemView* pcList = pcListOf(watched)) return pcListMouse(pcList, static_cast<QMouseEvent*>(event));
        return watched == cardListViewport_ && cardListMouse(static_cast<QMouseEvent*>(event));
    }

    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        const QPoint pos = e->position().toPoint();
        // On the card tree, a DragEnter while no drag of our own runs comes from another program.
        // Its refresh folder is the selected one, or 1 when none is selected (0 becomes 1 through
        // max).
        if (event->type() == QEvent::DragEnter && watched == cardTreeViewport_ && !dragging_)
            DragRefreshFolder = std::max(1, session_.panes().selectedFolder());  // a drag from another program
        // Rejected drags are ignored and still consumed, so the view's own drop handling never
        // sees them.
        if (!dragEnter(watched, e->mimeData(), pos)) {
            e->ignore();
            return true;
        }
        // Hovering over the card tree selects the folder under the pointer.
        if (watched == cardTreeViewport_) OnUOTFlashFolderTargetDragOver(pos);
        e->setDropAction(Qt::CopyAction);
        e->accept();
        return true;
    }
    case QEvent::DragLeave:
        // DragLeave is consumed; nothing was changed on enter that needs undoing.
        return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        const QPoint pos = e->position().toPoint();
        // The drop is checked again at its own position, which on the PC tree may not be over a
        // folder.
        if (!dragEnter(watched, e->mimeData(), pos)) {
            e->ignore();
            return true;
        }
        e->setDropAction(Qt::CopyAction);
        e->accept();
        // Accepting before handling lets the source's drag finish at once.
        drop(watched, e->mimeData(), pos);
        return true;
    }
    default:
        return false;
    }
}

bool DragDrop::dragEnter(QObject* target, const QMimeData* data, const QPoint& pos) {
    // Card drags and any drag with URLs are accepted. On the PC tree, the pointer must also be
    // over an existing folder.
    const bool files = CardDragData::from(data) || data->hasUrls();
    if (!files) return false;
    if (target == pcTreeViewport_) return !pcFolderAt(pos).isEmpty();
    return true;
}

void DragDrop::drop(QObject* target, const QMimeData* data, const QPoint& pos) {
    // The data is read into a value now, because the handler runs later and holds `d` by copy. A
    // target that matches no view gets no handler.
    const Dropped d = dropped(data);
    std::function<void()> handler;
    if (target == cardTreeViewport_) handler = [this, d, pos] { OnUOTFlashFolderTargetDrop(d, pos); };
    else if (target == cardListViewport_) handler = [this, d, pos] { OnUOTFlashFileTargetDrop(d, pos); };
    else if (pcListOf(target)) handler = [this, d] { OnUOTPCFileTargetDrop(d); };
    else if (target == pcTreeViewport_) handler = [this, d, pos] { OnUOTPCFolderTargetDrop(d, pos); };
    // The zero-delay timer runs the handler after the drop event returns, so a long card job does
    // not hold up the drag source.
    if (handler) QTimer::singleShot(0, this, handler);
}

DragDrop::Dropped DragDrop::dropped(const QMimeData* data) {
    Dropped d;
    // Card drags carry positions only, capped by firstOf; `paths` stays empty.
    if (const CardDragData* card = CardDragData::from(data)) {
        d.cardFolder = card->folder();
        d.positions = firstOf(card->positions());
        return d;
    }
    // Only local, non-empty paths are kept, cleaned and capped at the limit. Other URLs are
    // skipped.
    d.fromPcList = data->hasFormat(pcDragFormat());
    for (const QUrl& url : data->urls()) {
        if (d.paths.size() == TransferSelectionLimit) break;
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) d.paths << QDir::cleanPath(url.toLocalFile());
    }
    return d;
}

void DragDrop::notMounted() {
    jobUi_.messageBox(Message::box("FM_kind_errormsg1", "FM_text_pen_errmsg6"), Icon::Error, Buttons::Ok);
}

int DragDrop::cardFolderAt(const QPoint& pos) const {
    const QTreeWidgetItem* item = c_.m_TvFlashFolderList->itemAt(pos);
    // The root item and the space outside the items both give 0.
    if (!item || !item->parent()) return 0;
    const QString text = item->text(0).trimmed();
    if (text.isEmpty()) return 0;
    // The first letter of the item text picks the folder: "A…" is 1, "C…" is 3. Anything outside
    // 1..4 gives 0.
    const int folder = text.front().unicode() - 'A' + 1;
    return folder >= 1 && folder <= 4 ? folder : 0;
}

QString DragDrop::pcFolderAt(const QPoint& pos) const {
    if (!pcTree_) return {};
    const QModelIndex index = pcTree_->indexAt(pos);
    if (!index.isValid()) return {};
    // The path comes from QFileSystemModel's path role and must be an existing directory. A
    // trailing slash is added so callers can append file names.
    QString path = index.data(QFileSystemModel::FilePathRole).toString();
    if (path.isEmpty() || !QFileInfo(path).isDir()) return {};
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

void DragDrop::OnUOTFlashFolderTargetDragOver(const QPoint& pos) {
    // When no card is mounted, or while busy, hovering leaves the selection alone.
    if (!session_.mounted() || busy()) return;
    c_.m_TvFlashFolderList->setFocus();
    // Hovering a folder chooses it as the one a drop of PC files writes into; the root and the
    // space below the folders choose nothing.
    if (const int folder = cardFolderAt(pos); folder > 0) session_.panes().selectFolderNode(folder);
}

void DragDrop::OnUOTFlashFolderTargetDrop(const Dropped& d, const QPoint& pos) {
    if (busy()) return;
    if (!session_.mounted()) {
        notMounted();
        return;
    }
    const int target = cardFolderAt(pos);
    // A drop on the root or the empty space writes nothing; it only shows DragRefreshFolder again.
    if (target == 0) {
        session_.RefreshFlashFolderInfo(DragRefreshFolder, false);
        return;
    }
    if (d.cardFolder > 0) {
        // Card files dropped on their own folder do nothing, not even a refresh.
        if (target == d.cardFolder) return;
        TransferSelection.clear();
        commands_.moveFilesToFolder(d.cardFolder, d.positions, target);
    } else {
        TransferSelection.clear();
        commands_.writeFilesToCard(target, d.paths);
    }
    // The refresh shows the folder recorded at drag start, not the target folder.
    session_.RefreshFlashFolderInfo(DragRefreshFolder, false);
}

void DragDrop::OnUOTFlashFileTargetDrop(const Dropped& d, const QPoint& pos) {
    if (busy()) return;
    if (!session_.mounted()) {
        notMounted();
        return;
    }
    QTreeWidget* list = c_.m_LvFlashFileList;
    CardPanes& panes = session_.panes();
    // PC files go to the selected folder wherever they land on the list.
    if (d.cardFolder == 0) {
        const int folder = panes.selectedFolder();
        commands_.writeFilesToCard(folder, d.paths);
        TransferSelection.clear();
        session_.RefreshFlashFolderInfo(folder, false);
        list->setFocus();
        return;
    }
    // A card drop off the rows does nothing and leaves TransferSelection as it was.
    QTreeWidgetItem* item = list->itemAt(pos);
    if (!item) return;
    const int p = list->indexOfTopLevelItem(item);
    const bool single = d.positions.size() == 1;
    // Several files dropped on their own list keep their order.
    if (single && d.positions.first() != p) commands_.reorderFile(d.cardFolder, d.positions.first(), p);
    TransferSelection.clear();
    session_.RefreshFlashFolderInfo(d.cardFolder, false);
    list->setFocus();
    // The moved file stays selected at its new position.
    if (single) panes.selectRow(p);
}

void DragDrop::OnUOTPCFileTargetDrop(const Dropped& d) {
    if (busy()) return;
    const QString folder = pc_.currentFolder();
    if (d.cardFolder > 0) {
        commands_.copyFilesToPc(d.cardFolder, d.positions, folder);
        // After card files are copied to the PC, the card's current folder is reset to 0.
        session_.CurrentFlashFolder = 0;
    } else if (!d.paths.isEmpty()) {
        copyDroppedFiles(d.paths, folder);
    }
    TransferSelection.clear();
    pc_.applyFilterAndRefresh();
}

void DragDrop::OnUOTPCFolderTargetDrop(const Dropped& d, const QPoint& pos) {
    if (busy()) return;
    const QString folder = pcFolderAt(pos);
    // A drop that is not over a folder copies nothing.
    if (folder.isEmpty()) return;
    if (d.cardFolder > 0) commands_.copyFilesToPc(d.cardFolder, d.positions, folder);
    else if (!d.paths.isEmpty()) copyDroppedFiles(d.paths, folder);
    TransferSelection.clear();
    pc_.applyFilterAndRefresh();
}

// Covers audio activity and PC copies; drags start and drops act only when neither runs.
bool DragDrop::busy() const { return isBusyWithAudio() || pc_.transferring(); }

void DragDrop::copyDroppedFiles(const QStringList& paths, const QString& folder) {
    const pcfiles::PasteResult result = pc_.copyDropped(paths, folder);
    // Successful copies show nothing; otherwise each failed path is listed on its own line under
    // the message.
    if (result.failed.isEmpty()) return;
    Message m = Message::box("FM_kind_errormsg0", "FM_text_drop_errmsg0");
    m.suffix = "\n" + result.failed.join(QLatin1Char('\n')).toStdString();
    jobUi_.messageBox(m, Icon::Error, Buttons::Ok);
}

}  // namespace qbox::gui
