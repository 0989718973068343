#pragma once
// The card directory view: the folder tree (the recorder model as root, folders A to D below
// it), the file list of the chosen folder with its six columns, the totals in the status bar and
// the memory gauge, the tree and list events that start no card job, and the card popup menu.
// Everything it shows comes from the mounted FlashCard; it is rebuilt after a connection and
// after every card job, and cleared on disconnection.

#include <QObject>

#include <functional>

namespace qbox {
class FlashCard;
}

class QTreeWidgetItem;

namespace qbox::gui {

struct MainControls;

class CardPanes : public QObject {
    Q_OBJECT
public:
    CardPanes(MainControls& c, FlashCard& card, QObject* parent = nullptr);

    void BuildFlashFolder();
    void ClearFlashFolder();
    void DisplayFlashFolderInfo();
    void DisplayFlashFileList(int folder);
    void Running_write_display_folder(int folder, int number);
    void Running_erase_display_folder(int folder, int row);
    // Shows folder (1..4) in the tree and the list, with the sizes; no card access.
    void showFolder(int folder);

    // The folder the tree has selected (1..4), 0 when none.
    int selectedFolder() const;
    void selectFolderNode(int folder);
    // Positions (0-based) of the selected rows, in list order.
    QList<int> selectedRows() const;
    void selectRow(int row);

    // What "something plays" means to the popup menu; set by playback when it exists.
    std::function<bool()> isPlaying = [] { return false; };

    // Card popup states: 0 several files, 1 one file that cannot play, 2 one voice file,
    // 3 while playing, 4 none selected.
    int popupState() const;
    void applyPopupState(int state);

signals:
    // The tree's chosen folder changed to 1..4 (CurrentFlashFolder follows it).
    void folderChosen(int folder);
    // The card list was pressed (the card list is now the one the commands use).
    void fileListPressed();
    void deleteRequested();
    void playRequested();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void OnTvFlashFolderListMouseDown();
    void FlashFolderListCollapsed(QTreeWidgetItem* item);
    void OnLvFlashFileListMouseDown(Qt::MouseButton button, const QPoint& pos);
    void addRow(int number);
    void popupFromKeyboard();

    MainControls& c_;
    FlashCard& card_;
};

}  // namespace qbox::gui
