#pragma once
// The card geometry: the chip's page and block sizes (from the reader's chip table) plus what the
// file system adds: where the chain table ends and how large the reserved tail is.

#include <cstdint>
#include <optional>

namespace qbox {

struct tFLASHGEOMETRY {
    uint32_t MakerCode = 0;      // high byte of the flash ID; kept, not used
    uint32_t DeviceCode = 0;     // low byte of the flash ID; selects everything below
    uint32_t PagesPerBlock = 0;  // pages in one erase block
    uint32_t PageSize = 0;       // data bytes per page
    uint32_t SpareSize = 0;      // spare bytes per page
    uint32_t BlockCount = 0;     // erase blocks on the card
    uint32_t BlockDataSize = 0;  // PageSize * PagesPerBlock
    uint32_t RawBlockSize = 0;   // (PageSize + SpareSize) * PagesPerBlock
    uint32_t TableLastPage = 0;  // last page of a block that holds the chain table
    uint32_t ReservedTail = 0;   // the top ReservedTail + 1 blocks are never allocated

    uint32_t rawPageSize() const { return PageSize + SpareSize; }
    // Bytes of a block's spare image (the spare parts of all pages, concatenated).
    uint32_t spareImageSize() const { return PagesPerBlock * SpareSize; }
    // The lowest block of the reserved tail: the last block any search or allocation examines.
    uint32_t reservedTailStart() const { return BlockCount - ReservedTail - 1; }
    // Whole mebibytes of data the card holds (16 for a 0x73 card).
    uint32_t capacityMiB() const { return uint32_t(uint64_t(BlockDataSize) * BlockCount / 1048576); }
    bool known() const { return BlockCount != 0; }
};

// The geometry of a device code; std::nullopt for a code this system does not support, so the
// caller can refuse the card before touching it.
std::optional<tFLASHGEOMETRY> InitializeFlash(uint8_t deviceCode, uint8_t makerCode = 0);

}  // namespace qbox
