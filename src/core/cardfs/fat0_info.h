#pragma once
// tFAT0INFO: the in-memory image of the card's header page, folder records and chain table, as
// raw bytes, with named offsets and typed accessors. Every accessor checks its index and throws
// std::out_of_range for one outside the image, so damaged card data can never make a read or a
// write leave it; the mount validates what it loads before anything indexes with it.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "cardfs/geometry.h"

namespace qbox {

// Offsets within the header page (the first 512 bytes of the header block).
namespace fat0_offset {
inline constexpr size_t Marker = 0x000;            // "ThisBlockIsIndex", 16 bytes
inline constexpr size_t RecorderSettings = 0x010;  // 64 bytes, the recorder's business
inline constexpr size_t Model = 0x050;             // 8 bytes of 8-bit text
inline constexpr size_t ModelWidth = 8;
inline constexpr size_t FolderCount = 0x058;
inline constexpr size_t MaxFiles = 0x059;
inline constexpr size_t HeaderBlock = 0x060;        // BE16, always 0
inline constexpr size_t ChainBlock = 0x062;         // BE16
inline constexpr size_t HeaderCopyBlock = 0x064;    // BE16
inline constexpr size_t ChainCopyBlock = 0x066;     // BE16
inline constexpr size_t FourthSystemBlock = 0x068;  // BE16
inline constexpr size_t FifthSystemBlock = 0x06A;   // BE16; allocation starts after it
inline constexpr size_t BadBlockCount = 0x070;
inline constexpr size_t BadBlockList = 0x100;  // 128 BE16 entries
}  // namespace fat0_offset

// Offsets within a folder record.
namespace folder_offset {
inline constexpr size_t FileCount = 0;   // BE16
inline constexpr size_t BlockTotal = 2;  // BE24
inline constexpr size_t entry(size_t i) { return 5 + 5 * i; }  // BE16 first block, BE24 page count
}  // namespace folder_offset

inline constexpr std::string_view IndexMarker = "ThisBlockIsIndex";
inline constexpr std::string_view RecorderModel = "QTX-212";
inline constexpr uint8_t DefaultFolderCount = 4;
inline constexpr uint32_t MaxFilesPerFolder = 99;
inline constexpr uint32_t BadBlockListEntries = 128;

// Chain-table entry values; any other value links to the file's next block.
inline constexpr uint16_t ChainFree = 0xFFFF;
inline constexpr uint16_t ChainBad = 0xEEEE;
inline constexpr uint16_t ChainSystem = 0xFAFA;
inline constexpr uint16_t ChainEnd = 0xFAFE;
inline bool isChainLink(uint16_t v) { return v != ChainFree && v != ChainBad && v != ChainSystem && v != ChainEnd; }

struct tFAT0INFO {
    static constexpr size_t HeaderPageOffset = 0x0000;
    static constexpr size_t HeaderPageSize = 512;
    static constexpr size_t FolderSlotOffset = 0x0200;
    static constexpr size_t FolderSlotSize = 500;
    static constexpr int FolderSlotCount = 5;  // slots 1-4 mirror the card; slot 5 never leaves memory
    static constexpr size_t ChainTableOffset = 0x0BC4;
    static constexpr size_t ChainTableEntries = 8192;
    static constexpr size_t Size = ChainTableOffset + ChainTableEntries * 2;  // 19396

    std::array<uint8_t, Size> bytes{};

    std::span<uint8_t, HeaderPageSize> headerPage() { return std::span(bytes).subspan<HeaderPageOffset, HeaderPageSize>(); }
    std::span<const uint8_t, HeaderPageSize> headerPage() const {
        return std::span(bytes).subspan<HeaderPageOffset, HeaderPageSize>();
    }
    // Folder-record slot 1..5.
    std::span<uint8_t, FolderSlotSize> folderSlot(int slot);
    std::span<const uint8_t, FolderSlotSize> folderSlot(int slot) const;
    // The whole chain table (8192 entries; a card uses the first BlockCount).
    std::span<uint8_t> chainTable() { return std::span(bytes).subspan(ChainTableOffset); }
    std::span<const uint8_t> chainTable() const { return std::span(bytes).subspan(ChainTableOffset); }

    // Header page fields (offset within the header page).
    uint8_t headerByte(size_t offset) const;
    void setHeaderByte(size_t offset, uint8_t value);
    uint16_t headerWord(size_t offset) const;  // BE16
    void setHeaderWord(size_t offset, uint16_t value);
    // The model field as stored (8 bytes) and the 7 characters the system writes.
    std::span<const uint8_t, fat0_offset::ModelWidth> modelField() const {
        return headerPage().subspan<fat0_offset::Model, fat0_offset::ModelWidth>();
    }
    void setModelText(std::string_view model = RecorderModel);  // 0x050.. without touching the rest
    uint8_t folderCount() const { return headerByte(fat0_offset::FolderCount); }
    uint8_t maxFiles() const { return headerByte(fat0_offset::MaxFiles); }
    uint8_t badBlockCount() const { return headerByte(fat0_offset::BadBlockCount); }
    // Bad-block list entry 0..127 as stored.
    uint16_t badBlockEntry(size_t i) const;
    void setBadBlockEntry(size_t i, uint16_t block);
    // System block k = 1..5: the blocks named at 0x062, 0x064, 0x066, 0x068, 0x06A.
    uint16_t systemBlock(int k) const;
    uint16_t chainBlock() const { return headerWord(fat0_offset::ChainBlock); }
    uint16_t headerCopyBlock() const { return headerWord(fat0_offset::HeaderCopyBlock); }
    uint16_t chainCopyBlock() const { return headerWord(fat0_offset::ChainCopyBlock); }
    uint16_t fifthSystemBlock() const { return headerWord(fat0_offset::FifthSystemBlock); }

    // Folder records, slot 1..5; file entries i = 0..98.
    uint16_t folderFileCount(int slot) const;
    void setFolderFileCount(int slot, uint16_t count);
    uint32_t folderBlockTotal(int slot) const;  // BE24
    void setFolderBlockTotal(int slot, uint32_t blocks);
    uint16_t fileFirstBlock(int slot, size_t i) const;
    uint32_t filePageCount(int slot, size_t i) const;  // BE24
    void setFileEntry(int slot, size_t i, uint16_t firstBlock, uint32_t pageCount);

    // Chain-table entry of a block 0..8191.
    uint16_t chainEntry(uint32_t block) const;
    void setChainEntry(uint32_t block, uint16_t value);
};

// The model check: the model field without its padding, with blanks and control characters
// trimmed at both ends, must read "QTX-212" exactly (case-sensitive).
bool isRecorderModel(std::span<const uint8_t> modelField);

// Renders the image into the data of the header block (header page, then folder records 1..F in
// pages 1..F, F the folder count, the rest 0xFF) and of the chain-table block (BlockCount BE16
// entries, the rest 0xFF). Both spans hold BlockDataSize bytes.
void SetFAT0InfoToBuffer(const tFLASHGEOMETRY& g, const tFAT0INFO& image, std::span<uint8_t> headerData,
                         std::span<uint8_t> tableData);

// Rebuilds the image for a freshly formatted card. Without a mounted header the header page gets
// the default marker and settings (the model field is left as it is: the format command sets it);
// with one, marker, model and settings stay. Always: the bad-block list from `badBlocks`, four
// empty folder records (slot 5 zeroed too), a chain table that is free except for the bad blocks
// (0xEEEE), block 0, the five system blocks chosen upwards from block 1 past the bad ones, and the
// reserved tail (0xFAFA).
void SetDefaultFAT0Info(const tFLASHGEOMETRY& g, tFAT0INFO& image, bool headerMounted,
                        std::span<const uint32_t> badBlocks);

}  // namespace qbox
