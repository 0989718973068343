/*
 * Reads a file's blocks through the card's block reader, answering BlockNotRead whenever
 * card_.LedUSBConnect is false, and builds a folder entry's layout from its page count, the card
 * geometry and its block chain.
 */
#include "audio/card_blocks.h"

namespace qbox {

int FlashCardBlocks::readFileBlock(uint32_t block, std::span<uint8_t> data) {
    if (!card_.LedUSBConnect) return BlockNotRead;
    uint32_t next = 0;
    return card_.flash_blockreading(FileBlockKind, block, next, data);
}

std::optional<CardFileLayout> cardFileLayout(const FlashCard& card, int folder, size_t index) {
    if (folder < 1 || folder > 4 || index >= card.FlashFolderFiles[size_t(folder)].size()) return std::nullopt;
    const tFLASHFILEINFO& info = card.FlashFolderFiles[size_t(folder)][index];
    CardFileLayout layout;
    layout.pageCount = info.PageCount;
    layout.pageSize = card.Geometry.PageSize;
    layout.pagesPerBlock = card.Geometry.PagesPerBlock;
    if (layout.pageSize == 0 || layout.pagesPerBlock == 0 || layout.pageCount == 0) return std::nullopt;
    try {
        layout.blocks = card.fileChain(folder, index);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Whole blocks, rounded up: 10 pages at 4 per block give (10 + 3) / 4 = 3.
    const size_t blocks = (layout.pageCount + layout.pagesPerBlock - 1) / layout.pagesPerBlock;
    // The size check runs first, and pageCount above zero makes blocks at least 1, so front()
    // never sees an empty chain.
    if (layout.blocks.size() != blocks || layout.blocks.front() != uint32_t(info.FirstBlock)) return std::nullopt;
    return layout;
}

}  // namespace qbox
