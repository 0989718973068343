// FlashCard: choosing free blocks, retiring bad blocks and recording a written file in the index.

#include <algorithm>
#include <new>

#include "cardfs/flash_card.h"

namespace qbox {

// Returns the lowest block from max(start, 1) up to the reserved tail start (capped at the chain
// table's last entry) whose chain entry is free, that is not among the first BadBlockCount
// bad-list entries and that is not in exclusions. A result of 0 means none was found, including
// when the geometry is unknown.
uint32_t FlashCard::GetFlashWriteableBlock(const tFAT0INFO& image, uint32_t start,
                                           std::span<const uint32_t> exclusions) const {
    const tFLASHGEOMETRY& g = Geometry;
    if (!g.known()) return 0;
    const uint32_t last = std::min<uint32_t>(g.reservedTailStart(), tFAT0INFO::ChainTableEntries - 1);
    // The end is clamped to the vector's size, so a count above the list's length searches only
    // what the list holds.
    const auto badEnd = BadBlockList.begin() + long(std::min<size_t>(BadBlockCount, BadBlockList.size()));
    for (uint32_t b = std::max<uint32_t>(start, 1); b <= last; ++b) {
        if (image.chainEntry(b) != ChainFree) continue;
        if (std::find(BadBlockList.begin(), badEnd, b) != badEnd) continue;
        if (std::find(exclusions.begin(), exclusions.end(), b) != exclusions.end()) continue;
        return b;
    }
    return 0;
}

// Only an allocation failure becomes an error box (caption "FM_kind_errormsg0", text textKey) and
// a false result; any other exception from WriteIndexBack passes through.
bool FlashCard::indexWriteBack(const std::optional<PendingJob>& job, const char* textKey) {
    try {
        return WriteIndexBack(job);
    } catch (const std::bad_alloc&) {
        ui_.messageBox(Message::box("FM_kind_errormsg0", textKey), Icon::Error, Buttons::Ok);
        return false;
    }
}

void FlashCard::AddFlashBadBlock(tFAT0INFO& image, uint32_t block) {
    // The header's list holds 128 entries; the only caller stops retiring at 127.
    if (BadBlockCount >= BadBlockListEntries || block >= tFAT0INFO::ChainTableEntries) return;
    // The count goes up first, so the new block lands in slot BadBlockCount - 1: with 3 listed it
    // becomes index 3, and the resize keeps that slot inside the vector.
    ++BadBlockCount;
    if (BadBlockList.size() < BadBlockCount) BadBlockList.resize(BadBlockCount, 0);
    BadBlockList[BadBlockCount - 1] = block;
    image.setHeaderByte(fat0_offset::BadBlockCount, uint8_t(BadBlockCount & 0xFF));
    image.setBadBlockEntry(BadBlockCount - 1, uint16_t(block));
    image.setChainEntry(block, ChainBad);
    // A file being written keeps its pending-job record: without it a cut after the retirement
    // would lose the blocks already written instead of making a file of them at the next mount.
    indexWriteBack(activeWriteRecord_, "FM_text_pen_errmsg0");
}

// Appends one file to a folder in slot c and links blocks[0..blockCount) in order, ending with
// ChainEnd; one write-back without a pending-job record stores it all. The page count is
// (blockCount - 1) * PagesPerBlock + lastPages: 3 blocks of 32 pages with 10 in the last give 74.
bool FlashCard::WriteIndexModify(int folder, uint32_t blockCount, uint32_t lastPages, std::span<const uint32_t> blocks) {
    if (folder < 1 || folder > DefaultFolderCount || blockCount == 0 || blocks.size() < blockCount) return false;
    const uint16_t c = FAT0Info.folderFileCount(folder);
    const uint32_t u = FAT0Info.folderBlockTotal(folder);
    if (c >= MaxFilesPerFolder) return false;  // the record has room for 99 entries only
    FAT0Info.setFileEntry(folder, c, uint16_t(blocks[0]), (blockCount - 1) * Geometry.PagesPerBlock + lastPages);
    FAT0Info.setFolderFileCount(folder, uint16_t(c + 1));
    FAT0Info.setFolderBlockTotal(folder, u + blockCount);
    for (uint32_t i = 1; i < blockCount; ++i) FAT0Info.setChainEntry(blocks[i - 1], uint16_t(blocks[i]));
    FAT0Info.setChainEntry(blocks[blockCount - 1], ChainEnd);
    return indexWriteBack(std::nullopt, "FM_text_system_errmsg0");
}

std::vector<uint32_t> FlashCard::fileChain(int folder, size_t index) const {
    return fileChainIn(Geometry, FAT0Info, folder, index);
}

// Walks at most ceil(pages / PagesPerBlock) blocks (70 pages at 32 per block give 3), stopping
// early at block 0, a block past min(BlockCount, table entries), a block already visited or an
// entry that is no link. The result is never longer than the page count needs, but it may be
// shorter.
std::vector<uint32_t> FlashCard::fileChainIn(const tFLASHGEOMETRY& g, const tFAT0INFO& image, int folder, size_t index) {
    std::vector<uint32_t> chain;
    if (!g.known() || g.PagesPerBlock == 0) return chain;
    const uint32_t pages = image.filePageCount(folder, index);
    const uint32_t blocks = (pages + g.PagesPerBlock - 1) / g.PagesPerBlock;
    const uint32_t limit = std::min<uint32_t>(g.BlockCount, tFAT0INFO::ChainTableEntries);
    std::vector<bool> seen(limit, false);
    uint32_t b = image.fileFirstBlock(folder, index);
    while (chain.size() < blocks) {
        if (b == 0 || b >= limit || seen[b]) break;
        seen[b] = true;
        chain.push_back(b);
        // Stopping before the next entry is read means the last block's own entry, normally
        // ChainEnd, is never consulted.
        if (chain.size() == blocks) break;
        const uint16_t next = image.chainEntry(b);
        if (!isChainLink(next)) break;
        b = next;
    }
    return chain;
}

}  // namespace qbox
