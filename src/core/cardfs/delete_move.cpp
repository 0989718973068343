// FlashCard: deleting files, reordering them within a folder and moving them to another folder.
// A deletion is journalled (its record is written with the unchanged index first); reordering
// and moving change only folder records, so one write-back of the header block does them.

#include <algorithm>
#include <functional>

#include "cardfs/flash_card.h"
#include "cardfs/job_text.h"

namespace qbox {
namespace {

// One file entry of a folder record: its first block and its page count.
struct Entry {
    uint16_t first;
    uint32_t pages;
};

Entry entryAt(const tFAT0INFO& image, int folder, size_t i) {
    return {image.fileFirstBlock(folder, i), image.filePageCount(folder, i)};
}

void putEntry(tFAT0INFO& image, int folder, size_t i, Entry e) { image.setFileEntry(folder, i, e.first, e.pages); }

// An entry as a freshly formatted card has it after the last file.
void clearEntry(tFAT0INFO& image, int folder, size_t i) { image.setFileEntry(folder, i, 0xFFFF, 0xFFFFFF); }

// Drops positions outside 0..count-1 and sorts the rest in descending order without duplicates:
// {2, 0, 2, 7} with count 5 gives {2, 0}. Working from the last position keeps the earlier
// positions valid while entries shift down.
std::vector<int> lastToFirst(std::span<const int> positions, size_t count) {
    std::vector<int> order;
    for (int p : positions)
        if (p >= 0 && size_t(p) < count) order.push_back(p);
    std::sort(order.begin(), order.end(), std::greater<>());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    return order;
}

bool validFolder(int f) { return f >= 1 && f <= DefaultFolderCount; }

// "#3 ", the file's number before its message. Built by appending: GCC 12 at -O3 reports a
// false -Wrestrict overlap in `"#" + std::to_string(n)`.
std::string numberPrefix(int number) {
    std::string s = "#";
    s += std::to_string(number);
    s += ' ';
    return s;
}

// A write-back that did not reach block 0: the job stops and says what the card holds.
void reportIndexNotWritten(JobUi& ui, const char* what) {
    // The text is built directly rather than looked up, with the caption key set afterwards.
    Message m = Message::plainText(std::string("The card's index could not be written; ") + what);
    m.captionKey = "FM_kind_errormsg1";
    ui.messageBox(m, Icon::Error, Buttons::Ok);
}

}  // namespace

// Deletes the chosen files after a Yes/No confirmation, working from the last position to the
// first. Each file gets its pending-delete record written first, then the deletion itself.
// Erase-protected files are skipped with a warning but still count toward progress. A failed write
// stops the loop, yet the result is true once the progress window closes.
bool FlashCard::DeleteFlashFile(int folder, std::span<const int> positions) {
    if (!validFolder(folder) || FlashFolderFiles[size_t(folder)].empty() || refuseDamagedCard()) return false;
    const auto order = lastToFirst(positions, FlashFolderFiles[size_t(folder)].size());
    if (order.empty()) return false;
    if (ui_.messageBox(Message::box("FM_kind_errormsg2", "FM_text_pen_errmsg10"), Icon::Warning, Buttons::YesNo) != IdYes)
        return false;

    ProgressWindow& progress = ui_.progress();
    progress.setTitle(Message::key("FM_Caption_title1"));
    progress.setDirectory("");
    progress.setFileName("");
    progress.setCurrent(0);
    progress.setTotal(0);
    progress.show();
    ui_.pump();

    uint64_t total = 0;
    // Progress is in bytes, pages * PageSize: 64 pages of 512 bytes count as 32768 bytes, shown as
    // 32 KB.
    for (int p : order) total += uint64_t(FlashFolderFiles[size_t(folder)][size_t(p)].PageCount) * Geometry.PageSize;
    uint64_t done = 0;
    for (size_t n = 0; n < order.size(); ++n) {
        const int p = order[n];
        const tFLASHFILEINFO& info = FlashFolderFiles[size_t(folder)][size_t(p)];
        const uint64_t size = uint64_t(info.PageCount) * Geometry.PageSize;
        progress.setFileCount(fileCountText(long(n + 1), long(order.size())));
        progress.setTotalWriteByte(totalKbytesText(double(done) / 1024, double(total) / 1024));
        if (info.EraseProtect == 'P') {
            Message m = Message::box("FM_kind_errormsg2", "FM_text_pen_errmsg11");
            m.prefix = numberPrefix(p + 1);
            ui_.messageBox(m, Icon::Warning, Buttons::Ok);
        } else {
            // Positions are 0-based but file numbers 1-based, hence p + 1. The second step runs
            // only after the record has reached the card.
            if (!WritePreDeleteStatus(folder, p + 1) || !DeletingFlashFile(FAT0Info, folder, p + 1)) break;
        }
        done += size;
        progress.setTotal(percentOf(double(done), double(total)));
        progress.setTotalWriteByte(totalKbytesText(double(done) / 1024, double(total) / 1024));
        ui_.pump();
    }
    progress.close();
    return true;
}

bool FlashCard::WritePreDeleteStatus(int folder, int number) {
    // Only the low 8 bits of the number are stored in the record.
    if (indexWriteBack(PendingJob::deleteFile(folder, uint8_t(number & 0xFF)), "FM_text_system_errmsg0")) return true;
    reportIndexNotWritten(ui_, "the file was not deleted.");
    return false;
}

// Frees the file's chain and removes its entry, shifting later entries down one slot. It then
// writes the header back with keepRecord, restores the image on failure and updates the in-memory
// file list only on success. An invalid folder returns true with nothing done; a cancel during the
// progress pump makes the result false.
bool FlashCard::DeletingFlashFile(tFAT0INFO& image, int folder, int number, const std::optional<PendingJob>& keepRecord) {
    if (!validFolder(folder)) return true;
    if (refuseDamagedCard()) return false;
    const uint16_t c = image.folderFileCount(folder);
    const uint32_t u = image.folderBlockTotal(folder);
    // A number above min(count, 99) matches no file, so only a write-back without a record
    // follows.
    if (number < 1 || number > int(std::min<uint32_t>(c, MaxFilesPerFolder))) {
        // Nothing by that number: a record naming it is only cleared.
        indexWriteBack(std::nullopt, "FM_text_system_errmsg0");
        return true;
    }
    const tFAT0INFO before = image;
    const size_t k = size_t(number);
    const uint32_t pages = image.filePageCount(folder, k - 1);
    const uint32_t blocks = (pages + Geometry.PagesPerBlock - 1) / Geometry.PagesPerBlock;

    ProgressWindow& progress = ui_.progress();
    progress.setFileNameMessage(Message::key("FM_Caption_text1", numberPrefix(number)));
    ui_.JobCancelled = false;

    // The chain is followed for at most the blocks the page count needs, and never past a value
    // that is not a link into the card, so a damaged table cannot free beyond it.
    const std::vector<uint32_t> chain = fileChain(folder, k - 1);
    // Frees chain[1] onward while reporting progress; for a 3-block file i runs 2..3 (2 of 3, then
    // 3 of 3), and the head block is freed after the loop.
    for (size_t i = 2; i <= chain.size(); ++i) {
        image.setChainEntry(chain[i - 1], ChainFree);
        progress.setCurrent(percentOf(double(i), double(blocks)));
        progress.setWriteByte(blocksText(long(i), long(blocks)));
        ui_.pump();
    }
    if (!chain.empty()) image.setChainEntry(chain.front(), ChainFree);

    // Each later entry moves down one slot: with 5 files, deleting number 2 moves entries 2, 3 and
    // 4 to slots 1, 2 and 3, and slot 4 is cleared.
    for (size_t j = k; j < c; ++j) putEntry(image, folder, j - 1, entryAt(image, folder, j));
    clearEntry(image, folder, c - 1u);
    image.setFolderFileCount(folder, uint16_t(c - 1));
    // The total is clamped at 0 so a total smaller than the file's blocks cannot wrap.
    image.setFolderBlockTotal(folder, u > blocks ? u - blocks : 0);
    if (!indexWriteBack(keepRecord, "FM_text_system_errmsg0")) {
        // The header on the card still lists the file, with the record that finishes its deletion.
        image = before;
        reportIndexNotWritten(ui_, "the deletion is finished when the card is next connected.");
        return false;
    }

    auto& list = FlashFolderFiles[size_t(folder)];
    if (k - 1 < list.size()) list.erase(list.begin() + long(k - 1));
    if (list.empty()) list.shrink_to_fit();
    if (FlashFolderFileCount[size_t(folder)] > 0) --FlashFolderFileCount[size_t(folder)];
    return !ui_.JobCancelled;
}

bool FlashCard::UpFlashFile(int folder, int position) {
    // Position 0 has nothing above it, so only 1..size-1 can move up one place.
    if (!validFolder(folder) || position < 1 || size_t(position) >= FlashFolderFiles[size_t(folder)].size()) return false;
    UpFlashFileIndex(FAT0Info, folder, position, position - 1);
    return true;
}

bool FlashCard::DownFlashFile(int folder, int position) {
    if (!validFolder(folder) || position < 0 || size_t(position) + 1 >= FlashFolderFiles[size_t(folder)].size()) return false;
    DownFlashFileIndex(FAT0Info, folder, position, position + 1);
    return true;
}

// Moves the entry at source up to target, shifting the entries between them down one slot. With
// source 3 and target 1, entries 1 and 2 go to slots 2 and 3 and the saved entry to slot 1. The
// rotate applies the same move to the in-memory list after a successful write.
void FlashCard::UpFlashFileIndex(tFAT0INFO& image, int folder, int source, int target) {
    if (refuseDamagedCard()) return;
    const int count = validFolder(folder) ? int(image.folderFileCount(folder)) : 0;
    if (target < 0 || target >= source || source >= std::min(count, int(MaxFilesPerFolder))) return;
    const tFAT0INFO before = image;
    const Entry saved = entryAt(image, folder, size_t(source));
    for (int j = source; j > target; --j) putEntry(image, folder, size_t(j), entryAt(image, folder, size_t(j - 1)));
    putEntry(image, folder, size_t(target), saved);
    if (!indexWriteBack(std::nullopt, "FM_text_system_errmsg0")) {
        image = before;
        reportIndexNotWritten(ui_, "the file stays where it was.");
        return;
    }
    auto& list = FlashFolderFiles[size_t(folder)];
    if (size_t(source) < list.size()) std::rotate(list.begin() + target, list.begin() + source, list.begin() + source + 1);
}

// The mirror of UpFlashFileIndex: source 1 and target 3 move entries 2 and 3 up to slots 1 and 2,
// and the saved entry into slot 3.
void FlashCard::DownFlashFileIndex(tFAT0INFO& image, int folder, int source, int target) {
    if (refuseDamagedCard()) return;
    const int count = validFolder(folder) ? int(image.folderFileCount(folder)) : 0;
    if (source < 0 || target <= source || target >= std::min(count, int(MaxFilesPerFolder))) return;
    const tFAT0INFO before = image;
    const Entry saved = entryAt(image, folder, size_t(source));
    for (int j = source; j < target; ++j) putEntry(image, folder, size_t(j), entryAt(image, folder, size_t(j + 1)));
    putEntry(image, folder, size_t(target), saved);
    if (!indexWriteBack(std::nullopt, "FM_text_system_errmsg0")) {
        image = before;
        reportIndexNotWritten(ui_, "the file stays where it was.");
        return;
    }
    auto& list = FlashFolderFiles[size_t(folder)];
    if (size_t(target) < list.size()) std::rotate(list.begin() + source, list.begin() + source + 1, list.begin() + target + 1);
}

// Moves one entry from position p of the source folder to position t of the target folder,
// carrying ceil(pages / PagesPerBlock) blocks between the block totals. The chain table is left
// untouched, so the one header write-back does it all; a failed write restores the image.
void FlashCard::flash_indexmove(tFAT0INFO& image, int sourceFolder, int targetPosition, int sourcePosition,
                                int targetFolder) {
    if (!validFolder(sourceFolder) || !validFolder(targetFolder) || sourceFolder == targetFolder) return;
    if (refuseDamagedCard()) return;
    const int s = sourceFolder, d = targetFolder, p = sourcePosition, t = targetPosition;
    const int c = image.folderFileCount(s);
    const int cd = image.folderFileCount(d);
    // t may equal cd, which appends; the target must still have room below 99 entries.
    if (p < 0 || p >= std::min(c, int(MaxFilesPerFolder)) || t < 0 || t > cd || cd >= int(MaxFilesPerFolder)) return;

    const tFAT0INFO before = image;
    const Entry saved = entryAt(image, s, size_t(p));
    const uint32_t blocks = (saved.pages + Geometry.PagesPerBlock - 1) / Geometry.PagesPerBlock;
    for (int j = p + 1; j < c; ++j) putEntry(image, s, size_t(j - 1), entryAt(image, s, size_t(j)));
    clearEntry(image, s, size_t(c - 1));
    image.setFolderFileCount(s, uint16_t(c - 1));
    const uint32_t us = image.folderBlockTotal(s);
    image.setFolderBlockTotal(s, us > blocks ? us - blocks : 0);

    // Entries from t onward shift up from the back so none is overwritten: with cd 3 and t 1,
    // entry 2 goes to 3, then entry 1 goes to 2.
    for (int j = cd - 1; j >= t; --j) putEntry(image, d, size_t(j + 1), entryAt(image, d, size_t(j)));
    putEntry(image, d, size_t(t), saved);
    image.setFolderFileCount(d, uint16_t(cd + 1));
    image.setFolderBlockTotal(d, image.folderBlockTotal(d) + blocks);
    if (!indexWriteBack(std::nullopt, "FM_text_system_errmsg0")) {
        image = before;
        reportIndexNotWritten(ui_, "the file stays where it was.");
        return;
    }

    auto& from = FlashFolderFiles[size_t(s)];
    auto& to = FlashFolderFiles[size_t(d)];
    if (size_t(p) < from.size()) {
        const tFLASHFILEINFO moved = from[size_t(p)];
        from.erase(from.begin() + p);
        // The insert position is clamped to the list's size in case the list holds fewer entries
        // than the index.
        to.insert(to.begin() + std::min<long>(t, long(to.size())), moved);
        if (FlashFolderFileCount[size_t(s)] > 0) --FlashFolderFileCount[size_t(s)];
        ++FlashFolderFileCount[size_t(d)];
    }
}

bool FlashCard::MoveFlashFilesToFolder(int sourceFolder, std::span<const int> positions, int targetFolder) {
    if (!validFolder(sourceFolder) || !validFolder(targetFolder) || sourceFolder == targetFolder) return false;
    if (refuseDamagedCard()) return false;
    // Every file goes to the position the target's end had before the first move, visited from
    // the last selected to the first, so the files arrive in their old order.
    const int end = int(FAT0Info.folderFileCount(targetFolder));
    // Room is checked before each move, so files moved before the target filled stay moved when
    // the error box appears.
    for (int p : lastToFirst(positions, FlashFolderFiles[size_t(sourceFolder)].size())) {
        if (FAT0Info.folderFileCount(targetFolder) >= MaxFilesPerFolder) {
            ui_.messageBox(Message::box("FM_kind_errormsg1", "FM_text_pen_errmsg12"), Icon::Error, Buttons::Ok);
            return false;
        }
        const uint16_t had = FAT0Info.folderFileCount(targetFolder);
        flash_indexmove(FAT0Info, sourceFolder, end, p, targetFolder);
        // An unchanged count shows the move was not made; earlier moves already on the card
        // remain.
        if (FAT0Info.folderFileCount(targetFolder) == had) return false;  // not written back (reported)
    }
    return true;
}

}  // namespace qbox
