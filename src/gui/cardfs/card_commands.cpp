/*
 * Wires the main window's card buttons and menu actions to card jobs, each run through runJob.
 * runJob holds a CardSession::JobGuard for the whole job. It also points the job UI's pump
 * callback at syncList, and a local struct clears that callback whether the job returns or throws.
 * Most commands refuse while isBusyWithAudio is true, and also refuse through requireMounted,
 * which shows the not-mounted error box. Selections are cut to TransferSelectionLimit before a job
 * runs.
 */
#include "cardfs/card_commands.h"

#include <QAction>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

#include "app/gui_job_ui.h"
#include "cardfs/card_panes.h"
#include "cardfs/card_session.h"
#include "cardfs/directory_text.h"
#include "main/main_controls.h"
#include "pcside/pc_panes.h"

namespace qbox::gui {

CardCommands::CardCommands(MainControls& c, CardSession& session, GuiJobUi& jobUi, PcPanes& pc, QObject* parent)
    : QObject(parent), c_(c), session_(session), jobUi_(jobUi), pc_(pc) {
    connect(c_.m_BtnFileToFlash, &QToolButton::clicked, this, &CardCommands::OnBtnFileToFlashClick);
    connect(c_.m_BtnFileToPC, &QToolButton::clicked, this, &CardCommands::OnBtnFileToPCClick);
    connect(c_.m_PupFlashUpload, &QAction::triggered, this, &CardCommands::OnBtnFileToPCClick);
    connect(c_.m_PupFlashErase, &QAction::triggered, this, &CardCommands::DeleteFlashFile);
    connect(c_.m_PupFlashUp, &QAction::triggered, this, &CardCommands::UpFlashFile);
    connect(c_.m_PupFlashDown, &QAction::triggered, this, &CardCommands::DownFlashFile);
    connect(c_.m_MnRecorderFormat, &QAction::triggered, this, &CardCommands::OnMuRecorderFormatClick);
    connect(&session_.panes(), &CardPanes::deleteRequested, this, &CardCommands::DeleteFlashFile);
}

template <typename F>
auto CardCommands::runJob(int folder, F&& job) {
    // `reset` is declared after the guard, so the pump callback is cleared before the guard is
    // released.
    CardSession::JobGuard guard(session_);
    jobUi_.onPump = [this, folder] { syncList(folder); };
    struct Reset {
        GuiJobUi& ui;
        ~Reset() { ui.onPump = nullptr; }
    } reset{jobUi_};
    return job(session_.flash());
}

void CardCommands::syncList(int folder) {
    // While a job lets window events run, the list shows what the card's folder holds so far.
    FlashCard& card = session_.flash();
    CardPanes& panes = session_.panes();
    // The list is only touched for folders 1 to 4, only while that folder is the one shown, and
    // only while the card's LedFlashIndex is set.
    if (folder < 1 || folder > 4 || panes.selectedFolder() != folder || !card.LedFlashIndex) return;
    // The list is redrawn only when the card's file count for the folder differs from the list's
    // row count. For example, the list is redrawn when the third of five written files has landed
    // but the list still shows two rows.
    if (int(card.FlashFolderFiles[folder].size()) == c_.m_LvFlashFileList->topLevelItemCount()) return;
    panes.DisplayFlashFileList(folder);
    panes.DisplayFlashFolderInfo();
}

bool CardCommands::requireMounted() {
    if (session_.mounted()) return true;
    jobUi_.messageBox(Message::box("FM_kind_errormsg1", "FM_text_pen_errmsg6"), Icon::Error, Buttons::Ok);
    return false;
}

void CardCommands::OnBtnFileToFlashClick() {
    if (isBusyWithAudio()) return;
    if (!requireMounted()) return;
    const int folder = session_.panes().selectedFolder();
    QStringList paths;
    for (const QString& name : pc_.GetSelectedFileList()) paths << pc_.currentFolder() + name;
    // This check comes after requireMounted, so without a card the error box shows even when
    // nothing is selected.
    if (paths.isEmpty() || folder < 1) return;
    writeFilesToCard(folder, paths);
    session_.RefreshFlashFolderInfo(folder, false);
}

bool CardCommands::writeFilesToCard(int folder, QStringList paths) {
    if (isBusyWithAudio() || paths.isEmpty() || folder < 1 || folder > 4) return false;
    if (!requireMounted()) return false;
    // The job's own result is dropped: once the job has run, the answer is true.
    if (paths.size() > TransferSelectionLimit) paths = paths.mid(0, TransferSelectionLimit);
    std::vector<std::string> files;
    for (const QString& path : paths) files.push_back(path.toStdString());
    runJob(folder, [&](FlashCard& card) { return card.WriteFlashFileList(folder, files); });
    return true;
}

void CardCommands::OnBtnFileToPCClick() {
    if (isBusyWithAudio()) return;
    const QList<int> rows = session_.panes().selectedRows();
    if (rows.isEmpty()) return;
    if (!requireMounted()) return;
    const int folder = session_.panes().selectedFolder();
    if (folder < 1) return;
    copyFilesToPc(folder, rows, pc_.currentFolder());
    pc_.applyFilterAndRefresh();
}

bool CardCommands::copyFilesToPc(int folder, const QList<int>& positions, const QString& destination) {
    if (isBusyWithAudio() || positions.isEmpty() || folder < 1 || folder > 4) return false;
    if (!requireMounted()) return false;
    // 700 selected rows give the first 500.
    const std::vector<int> chosen(positions.begin(), positions.begin() + std::min<qsizetype>(positions.size(), TransferSelectionLimit));
    const std::string to = destination.toStdString();
    return runJob(folder, [&](FlashCard& card) { return card.UploadFlashFileList(folder, chosen, to); });
}

bool CardCommands::moveFilesToFolder(int source, const QList<int>& positions, int target) {
    if (isBusyWithAudio() || positions.isEmpty()) return false;
    if (!requireMounted()) return false;
    const std::vector<int> chosen(positions.begin(), positions.begin() + std::min<qsizetype>(positions.size(), TransferSelectionLimit));
    return runJob(source, [&](FlashCard& card) { return card.MoveFlashFilesToFolder(source, chosen, target); });
}

bool CardCommands::reorderFile(int folder, int from, int to) {
    if (isBusyWithAudio() || from == to || folder < 1 || folder > 4) return false;
    if (!requireMounted()) return false;
    runJob(folder, [&](FlashCard& card) {
        // Whichever index call runs, the job reports true.
        if (from < to) card.DownFlashFileIndex(card.FAT0Info, folder, from, to);
        else card.UpFlashFileIndex(card.FAT0Info, folder, from, to);
        return true;
    });
    return true;
}

void CardCommands::DeleteFlashFile() {
    const int folder = session_.CurrentFlashFolder;
    // Unlike the transfer commands, which stop at folder 4, Delete accepts folder 5.
    if (folder < 1 || folder > 5 || c_.m_LvFlashFileList->topLevelItemCount() == 0 || isBusyWithAudio()) return;
    if (!requireMounted()) return;
    const QList<int> rows = session_.panes().selectedRows();
    if (rows.isEmpty()) return;
    const std::vector<int> positions(rows.begin(), rows.end());
    const bool asked = runJob(folder, [&](FlashCard& card) { return card.DeleteFlashFile(folder, positions); });
    if (!asked) return;
    session_.RefreshFlashFolderInfo(folder, false);
    // The row after the deleted ones becomes current, so the next Delete needs no mouse.
    const int left = c_.m_LvFlashFileList->topLevelItemCount();
    // For example, deleting rows 4 and 5 of six leaves four rows, and min(4, 3) makes row 3
    // current.
    if (left > 0 && session_.panes().selectedFolder() == folder) session_.panes().selectRow(std::min(rows.first(), left - 1));
}

void CardCommands::UpFlashFile() {
    const int folder = session_.CurrentFlashFolder;
    const QList<int> rows = session_.panes().selectedRows();
    // Only a single selected row moves, and a card that is not mounted is refused without the
    // error box that requireMounted shows.
    if (isBusyWithAudio() || folder < 1 || folder > 4 || rows.size() != 1 || !session_.mounted()) return;
    const int p = rows.first();
    if (!runJob(folder, [&](FlashCard& card) { return card.UpFlashFile(folder, p); })) return;
    session_.RefreshFlashFolderInfo(folder, false);
    session_.panes().selectRow(p - 1);
}

void CardCommands::DownFlashFile() {
    const int folder = session_.CurrentFlashFolder;
    const QList<int> rows = session_.panes().selectedRows();
    if (isBusyWithAudio() || folder < 1 || folder > 4 || rows.size() != 1 || !session_.mounted()) return;
    const int p = rows.first();
    if (!runJob(folder, [&](FlashCard& card) { return card.DownFlashFile(folder, p); })) return;
    session_.RefreshFlashFolderInfo(folder, false);
    session_.panes().selectRow(p + 1);
}

void CardCommands::OnMuRecorderFormatClick() {
    if (isBusyWithAudio() || !session_.connected()) return;
    // Folder 0 makes syncList do nothing during the format. The formatted card is shown afterwards
    // whatever the job returned.
    runJob(0, [](FlashCard& card) { return card.PreFlashFormat(); });
    session_.showFormattedCard();
}

}  // namespace qbox::gui
