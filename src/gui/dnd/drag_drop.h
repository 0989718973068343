#pragma once
// Dragging files between the PC panes, the card panes and other programs. PC files dropped on the
// card folder tree or the card file list are written to the card; card files dropped on the PC
// file list or a PC folder are copied to the PC; card files dropped on another card folder move
// there, and one card file dropped on another row of its list moves to that position. Files from
// a file manager are written to the card or copied into the PC folder; card files dropped on a
// file manager or the desktop are copied off the card when that program asks for them. Drops are
// ignored while something plays or records, and drops on the card panes need a mounted card.

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QAbstractItemView;
class QDrag;
class QMimeData;
class QMouseEvent;

namespace qbox::gui {

class CardCommands;
class CardSession;
class GuiJobUi;
class PcPanes;
struct MainControls;

// Tests run the drag in place of Qt's drag loop: the hook gets the drag, ready to run, and
// returns the action its drop took.
namespace DragHook {
void set(std::function<Qt::DropAction(QDrag&)> run);
void clear();
}  // namespace DragHook

class DragDrop : public QObject {
    Q_OBJECT
public:
    // `tempFolder` holds the private folders that card files dragged to other programs are copied
    // into; those left from an earlier run are removed here.
    DragDrop(MainControls& c, CardSession& session, CardCommands& commands, PcPanes& pc, GuiJobUi& jobUi,
             QString tempFolder, QObject* parent = nullptr);
    ~DragDrop() override;

    // The PC file list views (one per view style, sharing one selection) and the folder tree
    // that drags start from and drop on.
    void attachPcViews(const QList<QAbstractItemView*>& fileLists, QAbstractItemView* folderTree);

    // Whether something plays or records.
    std::function<bool()> isBusyWithAudio = [] { return false; };

    // One entry of the transfer selection: a list position and its caption.
    struct TransferEntry {
        int index;
        QString caption;
    };
    // The drag under way (at most 500 entries); emptied by the drop.
    QList<TransferEntry> TransferSelection;
    // 0 when the last drag started in the PC file list, 1..4 in the card file list.
    int DragSourceFolder = 0;
    // The card folder shown when the drag started; shown again after a drop on the card tree.
    int DragRefreshFolder = 1;

    // The data of a drag of the card files at `positions` (0-based) of `folder`.
    QMimeData* cardDragData(int folder, const QList<int>& positions);
    // Copies card files into a new private folder for another program; their addresses, in list
    // order (only the files that were copied completely).
    QList<QUrl> exportCardFiles(int folder, const QList<int>& positions);

    // What a drop delivered, read from the drag's data at the moment of the drop.
    struct Dropped {
        int cardFolder = 0;     // 1..4: card files of that folder (at `positions`)
        QList<int> positions;
        bool fromPcList = false;  // Quillbox's own PC file list
        QStringList paths;      // the local files (at most 500); none for card files
    };
    static Dropped dropped(const QMimeData* data);

    // The drop handlers. Qt's drop events reach them after the drop has been accepted, so the
    // program the files came from is not kept waiting while a card job runs.
    void OnUOTFlashFolderTargetDragOver(const QPoint& pos);
    void OnUOTFlashFolderTargetDrop(const Dropped& d, const QPoint& pos);
    void OnUOTFlashFileTargetDrop(const Dropped& d, const QPoint& pos);
    void OnUOTPCFileTargetDrop(const Dropped& d);
    void OnUOTPCFolderTargetDrop(const Dropped& d, const QPoint& pos);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool pcListMouse(QAbstractItemView* view, QMouseEvent* event);
    QAbstractItemView* pcListOf(QObject* viewport) const;
    bool cardListMouse(QMouseEvent* event);
    void OnLvPCFileListMouseMove(QAbstractItemView* view);
    void OnLvFlashFileListMouseMove(const QPoint& pos);
    bool dragEnter(QObject* target, const QMimeData* data, const QPoint& pos);
    void drop(QObject* target, const QMimeData* data, const QPoint& pos);
    Qt::DropAction runDrag(QDrag* drag);
    QString pcFolderAt(const QPoint& pos) const;
    int cardFolderAt(const QPoint& pos) const;
    // The local files a drop carries (at most 500); empty for a drag of card files.
    static QStringList droppedPaths(const QMimeData* data);
    void copyDroppedFiles(const QStringList& paths, const QString& folder);
    void notMounted();
    // Something plays or records, or a copy of PC files runs.
    bool busy() const;

    MainControls& c_;
    CardSession& session_;
    CardCommands& commands_;
    PcPanes& pc_;
    GuiJobUi& jobUi_;
    QString exportRoot_;
    QStringList exports_;
    // The views and their viewports, kept apart: events still reach a viewport while its view is
    // being destroyed, when the view can no longer be asked for it.
    QList<QPointer<QAbstractItemView>> pcLists_;
    QList<QPointer<QObject>> pcListViewports_;
    QPointer<QAbstractItemView> pcTree_;
    QPointer<QObject> pcTreeViewport_;
    QPointer<QObject> cardTreeViewport_;
    QPointer<QObject> cardListViewport_;
    QPoint PressPoint;
    bool pcPressOnItem_ = false;
    bool cardPressOnItem_ = false;
    bool dragging_ = false;
};

}  // namespace qbox::gui
