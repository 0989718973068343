/*
 * Fills and drives the card's folder tree and file list from the FlashCard. BuildFlashFolder makes
 * the tree, DisplayFlashFolderInfo writes the folder sizes and totals, DisplayFlashFileList fills
 * one folder's rows through addRow, and showFolder combines the three. Tree clicks and selection
 * changes go through OnTvFlashFolderListMouseDown, which reports the folder with folderChosen and
 * lists its files. An event filter on the file list turns presses, focus, Delete and context-menu
 * requests into signals or the card popup, whose actions follow popupState. Tree changes made by
 * code run under signal blockers so they do not loop back into the click handler.
 */
#include "cardfs/card_panes.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTreeWidget>

#include "app/shown_text.h"
#include "cardfs/directory_text.h"
#include "cardfs/flash_card.h"
#include "main/main_controls.h"
#include "widgets/icons.h"

namespace qbox::gui {

namespace {
QString utf8(const std::string& s) { return QString::fromStdString(s); }
// Cap on folder nodes and folder indexes; folder numbers run 1..FolderCountLimit and index
// FlashFolderFiles and FlashFolderFileCount directly.
constexpr int FolderCountLimit = 4;
}  // namespace

CardPanes::CardPanes(MainControls& c, FlashCard& card, QObject* parent) : QObject(parent), c_(c), card_(card) {
    // Both a press and a current-item change reach the same handler. A change to null, as when the
    // tree is cleared, is ignored.
    connect(c_.m_TvFlashFolderList, &QTreeWidget::itemCollapsed, this, &CardPanes::FlashFolderListCollapsed);
    connect(c_.m_TvFlashFolderList, &QTreeWidget::itemPressed, this, [this] { OnTvFlashFolderListMouseDown(); });
    connect(c_.m_TvFlashFolderList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now, QTreeWidgetItem*) {
        if (now) OnTvFlashFolderListMouseDown();
    });
    connect(c_.m_LvFlashFileList, &QTreeWidget::itemDoubleClicked, this, [this] { emit playRequested(); });
    connect(c_.m_PupFlashSelectAll, &QAction::triggered, c_.m_LvFlashFileList, &QTreeWidget::selectAll);
    // Mouse presses land on the viewport, while keys, focus and context-menu events go to the
    // widget itself, so both are filtered.
    c_.m_LvFlashFileList->viewport()->installEventFilter(this);
    c_.m_LvFlashFileList->installEventFilter(this);
}

int CardPanes::selectedFolder() const {
    QTreeWidgetItem* item = c_.m_TvFlashFolderList->currentItem();
    // The root (recorder model) or no selection both count as no folder. The first child gives 1
    // and the fourth gives 4.
    if (!item || !item->parent()) return 0;
    return item->parent()->indexOfChild(item) + 1;
}

void CardPanes::selectFolderNode(int folder) {
    QTreeWidgetItem* root = c_.m_TvFlashFolderList->topLevelItem(0);
    if (!root || folder < 1 || folder > root->childCount()) return;
    // Blocked so the selection change does not run OnTvFlashFolderListMouseDown and reload the
    // list.
    QSignalBlocker block(c_.m_TvFlashFolderList);
    c_.m_TvFlashFolderList->setCurrentItem(root->child(folder - 1));
}

void CardPanes::BuildFlashFolder() {
    QTreeWidget* tree = c_.m_TvFlashFolderList;
    QSignalBlocker block(tree);
    tree->clear();
    auto* root = new QTreeWidgetItem(tree, {utf8(card_.GetRecorderModel(card_.FAT0Info.modelField()))});
    root->setIcon(0, icons::cardRoot());
    int folders = card_.FAT0Info.folderCount();
    // A card reporting no folders still gets one node, and more than four are cut to four. For
    // example, a count of 6 builds nodes 1 to 4.
    if (folders == 0) folders = 1;
    folders = std::min(folders, FolderCountLimit);
    for (int i = 1; i <= folders; ++i) {
        auto* node = new QTreeWidgetItem(root, {utf8(folderNodeName(i))});
        node->setIcon(0, icons::cardFolder());
    }
    root->setExpanded(true);
    // The first folder becomes current while signals are still blocked, so building the tree never
    // lists files by itself.
    tree->setCurrentItem(root->child(0));
}

void CardPanes::ClearFlashFolder() {
    // Updates are paused so the clear repaints once. The folder tree is then rebuilt from whatever
    // the card now reports.
    c_.m_LvFlashFileList->setUpdatesEnabled(false);
    c_.m_LvFlashFileList->clear();
    c_.m_LvFlashFileList->setUpdatesEnabled(true);
    BuildFlashFolder();
    c_.m_StatusPanel1->clear();
    c_.m_StatusPanel3->clear();
    c_.m_GagFlashMemory->setValue(0);
}

void CardPanes::DisplayFlashFolderInfo() {
    const tFLASHGEOMETRY& g = card_.Geometry;
    QTreeWidgetItem* root = c_.m_TvFlashFolderList->topLevelItem(0);
    uint32_t files = 0;
    uint64_t pages = 0;
    // Unlike BuildFlashFolder, a folder count of 0 is not raised to 1 here, so the loop is skipped
    // and the totals show 0 files and 0 pages.
    const int folders = std::min<int>(card_.FAT0Info.folderCount(), FolderCountLimit);
    for (int f = 1; f <= folders; ++f) {
        uint64_t folderPages = 0;
        // Page counts are summed from the file records, while the file count comes from the
        // separate per-folder counter.
        for (const tFLASHFILEINFO& file : card_.FlashFolderFiles[f]) folderPages += file.PageCount;
        files += card_.FlashFolderFileCount[f];
        pages += folderPages;
        // Node texts are only set for folders the tree actually has, so a tree built with fewer
        // nodes is left as it is.
        if (root && f <= root->childCount())
            root->child(f - 1)->setText(0, utf8(folderNodeText(f, card_.FlashFolderFileCount[f], folderPages, g.PageSize)));
    }
    c_.m_StatusPanel3->setText(utf8(totalsText(files, pages, g.PageSize)));
    c_.m_GagFlashMemory->setValue(memoryGaugePercent(g, card_.FAT0Info, card_.BadBlockCount));
}

void CardPanes::addRow(int number) {
    // number is 1-based within the folder shown.
    const int folder = selectedFolder();
    // Out-of-range numbers are dropped silently. With three files in the folder, numbers 1 to 3
    // add rows and 4 adds nothing.
    if (folder < 1 || number < 1 || size_t(number) > card_.FlashFolderFiles[folder].size()) return;
    const FileRow row = fileRow(number, card_.FlashFolderFiles[folder][number - 1], card_.Geometry.PageSize,
                                card_.codePage().c_str());
    auto* item = new QTreeWidgetItem(c_.m_LvFlashFileList, {shownText(row.caption), utf8(row.ext), utf8(row.recMode),
                                                            utf8(row.size), utf8(row.recorded), utf8(row.eraseProtect)});
    // Column 2 is centred, column 3 right-aligned and column 4 centred; columns 0, 1 and 5 keep
    // the default alignment.
    item->setTextAlignment(2, Qt::AlignHCenter | Qt::AlignVCenter);
    item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(4, Qt::AlignHCenter | Qt::AlignVCenter);
}

void CardPanes::DisplayFlashFileList(int folder) {
    QTreeWidget* list = c_.m_LvFlashFileList;
    list->setUpdatesEnabled(false);
    list->clear();
    // Must come before addRow, which reads the selected folder from the tree.
    selectFolderNode(folder);
    // Taking the smaller of the counter and the record count keeps addRow inside the vector. A
    // counter of 5 with 3 records lists 3 rows.
    const uint32_t count = std::min<uint32_t>(card_.FlashFolderFileCount[folder], uint32_t(card_.FlashFolderFiles[folder].size()));
    for (uint32_t i = 1; i <= count; ++i) addRow(int(i));
    list->setUpdatesEnabled(true);
}

void CardPanes::Running_write_display_folder(int folder, int number) {
    // `number` is the new file's 1-based position. It is appended only when its folder is the one
    // shown.
    if (selectedFolder() == folder) addRow(number);
}

void CardPanes::Running_erase_display_folder(int folder, int row) {
    // `row` is 0-based. A row index that names no item yields null, and deleting null does
    // nothing. The totals are refreshed whether or not the folder is shown.
    if (selectedFolder() == folder) delete c_.m_LvFlashFileList->takeTopLevelItem(row);
    DisplayFlashFolderInfo();
}

void CardPanes::showFolder(int folder) {
    c_.m_LvFlashFileList->clear();
    // The list was cleared first, so an unmounted card, an out-of-range folder or an empty folder
    // leaves it empty.
    if (card_.LedFlashIndex && folder >= 1 && folder <= FolderCountLimit && card_.FlashFolderFileCount[folder] > 0)
        DisplayFlashFileList(folder);
    try {
        DisplayFlashFolderInfo();
    } catch (const std::exception&) {
        // If reading the sizes throws, the tree is rebuilt from scratch and its node texts stay
        // plain.
        BuildFlashFolder();
    }
    // Selects the folder again, since BuildFlashFolder may have moved the selection to folder 1.
    selectFolderNode(folder);
}

void CardPanes::FlashFolderListCollapsed(QTreeWidgetItem* item) {
    // Folder nodes may collapse freely. Only the root is forced open again.
    if (item->parent()) return;
    // The tree cannot be collapsed: the root comes back at once with its first folder.
    QSignalBlocker block(c_.m_TvFlashFolderList);
    item->setExpanded(true);
    if (item->childCount() > 0) c_.m_TvFlashFolderList->setCurrentItem(item->child(0));
    // Called directly because the blocker suppressed the currentItemChanged signal.
    OnTvFlashFolderListMouseDown();
}

void CardPanes::OnTvFlashFolderListMouseDown() {
    try {
        QTreeWidget* tree = c_.m_TvFlashFolderList;
        QTreeWidgetItem* item = tree->currentItem();
        // A click on the root is treated as a click on the first folder, and the root never stays
        // selected.
        if (item && !item->parent() && item->childCount() > 0) {
            QSignalBlocker block(tree);
            tree->setCurrentItem(item->child(0));
            item = item->child(0);
        }
        // Cleared before any early return, so selecting the root of an empty tree or an unknown
        // node leaves an empty list.
        c_.m_LvFlashFileList->clear();
        if (!item || !item->parent()) return;
        const int k = item->parent()->indexOfChild(item);
        // Nodes past the folder limit are ignored and nothing is emitted for them.
        if (k >= 6 || k >= FolderCountLimit) return;
        emit folderChosen(k + 1);
        // Files are listed only while the card index is loaded and the folder has files.
        // Exceptions from listing are swallowed so a click cannot end the application.
        if (card_.LedFlashIndex && card_.FlashFolderFileCount[k + 1] > 0) DisplayFlashFileList(k + 1);
    } catch (const std::exception&) {
    }
}

QList<int> CardPanes::selectedRows() const {
    QList<int> rows;
    QTreeWidget* list = c_.m_LvFlashFileList;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->isSelected()) rows << i;
    return rows;
}

void CardPanes::selectRow(int row) {
    QTreeWidget* list = c_.m_LvFlashFileList;
    list->clearSelection();
    if (QTreeWidgetItem* item = list->topLevelItem(row)) {
        list->setCurrentItem(item);
        item->setSelected(true);
    }
}

int CardPanes::popupState() const {
    const QList<int> rows = selectedRows();
    // 4 = nothing selected, 0 = several rows, 1 = one row that cannot play, 2 = one playable "ZKA"
    // row, 3 = that row while playing. A "ZKA" row whose column 2 reads "--" is handled like a
    // non-ZKA row. While anything plays, non-playable rows give 4.
    if (rows.isEmpty()) return 4;
    if (rows.size() > 1) return 0;
    const QTreeWidgetItem* item = c_.m_LvFlashFileList->topLevelItem(rows.first());
    const bool playing = isPlaying();
    if (item->text(1).toUpper() != QLatin1String("ZKA")) return playing ? 4 : 1;
    if (item->text(2) != QLatin1String("--")) return playing ? 3 : 2;
    return playing ? 4 : 1;
}

void CardPanes::applyPopupState(int state) {
    // The states map to actions as follows: 2 enables everything, 3 only play, pause and stop, 1
    // move, upload and erase, 0 upload and erase. State 4 enables only Select All, which every
    // state but 3 keeps.
    const bool play = state == 2 || state == 3;
    const bool move = state == 1 || state == 2;
    const bool work = state <= 2;
    for (QAction* a : {c_.m_PupFlashPlay, c_.m_PupFlashPause, c_.m_PupFlashStop}) a->setEnabled(play);
    for (QAction* a : {c_.m_PupFlashUp, c_.m_PupFlashDown}) a->setEnabled(move);
    for (QAction* a : {c_.m_PupFlashUpload, c_.m_PupFlashErase}) a->setEnabled(work);
    c_.m_PupFlashSelectAll->setEnabled(state != 3);
}

void CardPanes::OnLvFlashFileListMouseDown(Qt::MouseButton button, const QPoint& pos) {
    QTreeWidget* list = c_.m_LvFlashFileList;
    // Presses on an empty list do nothing, not even make the card list the active one.
    if (list->topLevelItemCount() == 0) return;
    emit fileListPressed();
    if (button != Qt::RightButton) return;
    // A right-click on an unselected row replaces the selection with that row. A click on a
    // selected row or on empty space keeps the current selection, so several rows can be the
    // popup's target.
    if (QTreeWidgetItem* item = list->itemAt(pos); item && !item->isSelected()) {
        list->clearSelection();
        list->setCurrentItem(item);
        item->setSelected(true);
    }
    applyPopupState(popupState());
    c_.m_PupMuFlash->popup(list->viewport()->mapToGlobal(pos));
}

void CardPanes::popupFromKeyboard() {
    // The Menu key or Shift+F10: the popup opens at the current row, for the selection as it is.
    QTreeWidget* list = c_.m_LvFlashFileList;
    // No empty list, and no second popup while one is already open.
    if (list->topLevelItemCount() == 0 || c_.m_PupMuFlash->isVisible()) return;
    emit fileListPressed();
    QTreeWidgetItem* item = list->currentItem();
    // With nothing selected, the current row becomes the selection, so the popup does not fall
    // into the none-selected state when a row is focused.
    if (item && selectedRows().isEmpty()) item->setSelected(true);
    const QRect row = item ? list->visualItemRect(item) : QRect();
    // The menu opens 16 pixels in from the row's left edge at its bottom. With no current row it
    // opens at the viewport's top-left.
    const QPoint at = row.isValid() ? QPoint(row.left() + 16, row.bottom()) : QPoint(0, 0);
    applyPopupState(popupState());
    c_.m_PupMuFlash->popup(list->viewport()->mapToGlobal(at));
}

bool CardPanes::eventFilter(QObject* watched, QEvent* event) {
    QTreeWidget* list = c_.m_LvFlashFileList;
    if (watched == list->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        OnLvFlashFileListMouseDown(mouse->button(), mouse->position().toPoint());
        // A right press is consumed so the list's own selection handling cannot undo the selection
        // the popup uses. Other buttons pass on normally.
        return mouse->button() == Qt::RightButton;  // the popup has chosen the selection
    }
    if (watched != list) return false;
    if (event->type() == QEvent::FocusIn) {
        // Reached by Tab as much as by a click: the card list is the one the commands use.
        emit fileListPressed();
        return false;
    }
    // A context-menu event from the mouse is left alone, since the right press already opened the
    // popup. Keyboard-caused ones open it at the current row.
    if (event->type() == QEvent::ContextMenu && static_cast<QContextMenuEvent*>(event)->reason() != QContextMenuEvent::Mouse) {
        popupFromKeyboard();
        return true;
    }
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Delete is consumed and only signalled; the list itself never removes rows on the key.
    if (key->key() == Qt::Key_Delete) {
        emit deleteRequested();  // OnLvFlashFileListKeyDown
        return true;
    }
    if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
        popupFromKeyboard();
        return true;
    }
    return false;
}

}  // namespace qbox::gui
