/*
 * Implements the checked accessors of the tFAT0INFO image and two whole-image operations on it.
 * Most accessors validate their slot, entry, header offset or block index, throwing
 * std::out_of_range, before reading or writing big-endian fields through the encoding helpers.
 * SetDefaultFAT0Info rebuilds header fields, folder records and chain table in the image;
 * SetFAT0InfoToBuffer renders the image into the header and chain-table block buffers.
 */
#include "cardfs/fat0_info.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "cardfs/encoding.h"

namespace qbox {
namespace {

void checkSlot(int slot) {
    if (slot < 1 || slot > tFAT0INFO::FolderSlotCount)
        throw std::out_of_range("folder slot " + std::to_string(slot) + " outside 1..5");
}

void checkEntry(size_t i) {
    if (i >= MaxFilesPerFolder) throw std::out_of_range("folder entry " + std::to_string(i) + " outside 0..98");
}

void checkHeaderField(size_t offset, size_t width) {
    // The field must end within the 512-byte page: a word at 0x1FE passes, one at 0x1FF throws.
    if (offset + width > tFAT0INFO::HeaderPageSize)
        throw std::out_of_range("header offset " + std::to_string(offset) + " outside the header page");
}

// A run of default header bytes.
struct DefaultRun {
    size_t offset;
    std::initializer_list<uint8_t> bytes;
};

// The settings a freshly formatted card gets when no valid header was mounted. Runs not listed
// here (0x010.., the 0xFF fillers) are 0xFF; marker, counts, system blocks and the bad-block list
// are written separately.
const DefaultRun DefaultSettings[] = {
    {0x071, {0x0A, 0x10, 0xAA, 0xFF, 0x00, 0x01, 0xFF, 0x04, 0x03, 0x03}},
    {0x080, {0xFF, 0xFF, 0xFF, 0xAA, 0xAA, 0xFF}},
    {0x088, {0x01, 0x01, 0x01, 0x00, 0x00, 0x0A}},
    {0x090, {0x00, 0x80, 0x80, 0x00, 0x80}},
    {0x098, {0x50, 0x00, 0x30, 0x00, 0x06, 0x00, 0x09, 0x02}},
    {0x0A0, {0xFF, 0x01, 0x01}},
    {0x0A8, {0x01, 0x00}},
    {0x0C0, {0x57, 0x32, 0x08, 0x00, 0x01, 0x57, 0x32, 0x08, 0x00, 0x01, 0x57, 0x32, 0x08, 0x00, 0x01}},
    {0x0D0, {0x57, 0x32, 0x08, 0x00, 0x01}},
    {0x0D8, {0x00, 0x10}},
    {0x0E0, {0x57, 0x32, 0x62, 0x00, 0x08, 0x00, 0x57, 0x32, 0x62, 0x00, 0x08, 0x00, 0x57, 0x32, 0x62, 0x00}},
    {0x0F0, {0x1E, 0xB0, 0x21, 0xF8, 0x25, 0x18, 0x1E, 0xB0, 0x21, 0xF8, 0x25, 0x18, 0x1E, 0xB0, 0x21, 0xF8}},
};

void writeDefaultHeader(tFAT0INFO& image) {
    auto h = image.headerPage();
    // Everything from the settings up to the bad-block list, except the model field, starts 0xFF.
    std::fill(h.begin() + fat0_offset::RecorderSettings, h.begin() + fat0_offset::Model, 0xFF);
    std::fill(h.begin() + fat0_offset::Model + fat0_offset::ModelWidth, h.begin() + fat0_offset::BadBlockList, 0xFF);
    std::copy(IndexMarker.begin(), IndexMarker.end(), h.begin() + fat0_offset::Marker);
    h[fat0_offset::FolderCount] = DefaultFolderCount;
    h[fat0_offset::MaxFiles] = uint8_t(MaxFilesPerFolder);
    for (const auto& run : DefaultSettings) std::copy(run.bytes.begin(), run.bytes.end(), h.begin() + run.offset);
}

}  // namespace

std::span<uint8_t, tFAT0INFO::FolderSlotSize> tFAT0INFO::folderSlot(int slot) {
    checkSlot(slot);
    // Slot n begins at 0x200 + (n - 1) * 500; slot 5 ends at 0xBC4, exactly where the chain table
    // starts.
    return std::span<uint8_t, FolderSlotSize>(bytes.data() + FolderSlotOffset + size_t(slot - 1) * FolderSlotSize,
                                              FolderSlotSize);
}

std::span<const uint8_t, tFAT0INFO::FolderSlotSize> tFAT0INFO::folderSlot(int slot) const {
    checkSlot(slot);
    return std::span<const uint8_t, FolderSlotSize>(
        bytes.data() + FolderSlotOffset + size_t(slot - 1) * FolderSlotSize, FolderSlotSize);
}

uint8_t tFAT0INFO::headerByte(size_t offset) const {
    checkHeaderField(offset, 1);
    return bytes[HeaderPageOffset + offset];
}

void tFAT0INFO::setHeaderByte(size_t offset, uint8_t value) {
    checkHeaderField(offset, 1);
    bytes[HeaderPageOffset + offset] = value;
}

uint16_t tFAT0INFO::headerWord(size_t offset) const {
    // The explicit check throws for a word past the page, where readBE16 alone would return 0.
    checkHeaderField(offset, 2);
    return uint16_t(readBE16(headerPage(), offset));
}

void tFAT0INFO::setHeaderWord(size_t offset, uint16_t value) {
    checkHeaderField(offset, 2);
    writeBE16(headerPage(), offset, value);
}

void tFAT0INFO::setModelText(std::string_view model) {
    // At most 8 bytes are copied and nothing is padded: a 5-character model leaves the field's
    // last 3 bytes as they were.
    const size_t n = std::min(model.size(), fat0_offset::ModelWidth);
    std::copy_n(model.begin(), n, headerPage().begin() + fat0_offset::Model);
}

uint16_t tFAT0INFO::badBlockEntry(size_t i) const {
    if (i >= BadBlockListEntries) throw std::out_of_range("bad-block list entry " + std::to_string(i));
    // Entry i sits at 0x100 + 2i, so entry 127 occupies 0x1FE..0x1FF, the last word of the page.
    return headerWord(fat0_offset::BadBlockList + 2 * i);
}

void tFAT0INFO::setBadBlockEntry(size_t i, uint16_t block) {
    if (i >= BadBlockListEntries) throw std::out_of_range("bad-block list entry " + std::to_string(i));
    setHeaderWord(fat0_offset::BadBlockList + 2 * i, block);
}

uint16_t tFAT0INFO::systemBlock(int k) const {
    if (k < 1 || k > 5) throw std::out_of_range("system block " + std::to_string(k) + " outside 1..5");
    return headerWord(fat0_offset::ChainBlock + 2 * size_t(k - 1));
}

uint16_t tFAT0INFO::folderFileCount(int slot) const { return uint16_t(readBE16(folderSlot(slot), folder_offset::FileCount)); }
void tFAT0INFO::setFolderFileCount(int slot, uint16_t count) { writeBE16(folderSlot(slot), folder_offset::FileCount, count); }
uint32_t tFAT0INFO::folderBlockTotal(int slot) const { return readBE24(folderSlot(slot), folder_offset::BlockTotal); }
void tFAT0INFO::setFolderBlockTotal(int slot, uint32_t blocks) {
    writeBE24(folderSlot(slot), folder_offset::BlockTotal, blocks);
}

uint16_t tFAT0INFO::fileFirstBlock(int slot, size_t i) const {
    checkEntry(i);
    // Entry i starts at 5 + 5i; entry 98 spans bytes 495..499, the end of the 500-byte slot.
    return uint16_t(readBE16(folderSlot(slot), folder_offset::entry(i)));
}

uint32_t tFAT0INFO::filePageCount(int slot, size_t i) const {
    checkEntry(i);
    return readBE24(folderSlot(slot), folder_offset::entry(i) + 2);
}

void tFAT0INFO::setFileEntry(int slot, size_t i, uint16_t firstBlock, uint32_t pageCount) {
    checkEntry(i);
    const auto s = folderSlot(slot);
    writeBE16(s, folder_offset::entry(i), firstBlock);
    writeBE24(s, folder_offset::entry(i) + 2, pageCount);
}

uint16_t tFAT0INFO::chainEntry(uint32_t block) const {
    if (block >= ChainTableEntries) throw std::out_of_range("chain entry " + std::to_string(block));
    return uint16_t(readBE16(chainTable(), size_t(block) * 2));
}

void tFAT0INFO::setChainEntry(uint32_t block, uint16_t value) {
    if (block >= ChainTableEntries) throw std::out_of_range("chain entry " + std::to_string(block));
    writeBE16(chainTable(), size_t(block) * 2, value);
}

bool isRecorderModel(std::span<const uint8_t> modelField) {
    // ArrayToString drops trailing 0x00, 0x20 and 0xFF; the lambda then trims any byte up to 0x20
    // at both ends, so leading spaces or control bytes before the model still pass, while 0xFF
    // counts as padding only at the end.
    std::string s = ArrayToString(modelField, fat0_offset::ModelWidth);
    const auto blank = [](char c) { return uint8_t(c) <= 0x20; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    size_t start = 0;
    while (start < s.size() && blank(s[start])) ++start;
    return s.substr(start) == RecorderModel;
}

void SetFAT0InfoToBuffer(const tFLASHGEOMETRY& g, const tFAT0INFO& image, std::span<uint8_t> headerData,
                         std::span<uint8_t> tableData) {
    // Both buffers must hold a full block because each is filled with 0xFF over BlockDataSize
    // bytes before the copy.
    if (headerData.size() < g.BlockDataSize || tableData.size() < g.BlockDataSize)
        throw std::invalid_argument("block buffers smaller than a block");
    std::fill_n(headerData.begin(), g.BlockDataSize, 0xFF);
    const auto header = image.headerPage();
    std::copy(header.begin(), header.end(), headerData.begin());
    // The card never holds more folder records than the image has slots or the block has pages.
    const int folders = std::min<int>({image.folderCount(), tFAT0INFO::FolderSlotCount, int(g.PagesPerBlock) - 1});
    for (int f = 1; f <= folders; ++f) {
        const auto slot = image.folderSlot(f);
        std::copy(slot.begin(), slot.end(), headerData.begin() + long(size_t(f) * g.PageSize));
    }
    std::fill_n(tableData.begin(), g.BlockDataSize, 0xFF);
    // Only the entries of existing blocks are copied, capped at the table's 8192: a 1024-block
    // card copies 2048 bytes and leaves the rest of the buffer 0xFF.
    const size_t tableBytes = std::min<size_t>(size_t(g.BlockCount) * 2, tFAT0INFO::ChainTableEntries * 2);
    std::copy_n(image.chainTable().begin(), tableBytes, tableData.begin());
}

void SetDefaultFAT0Info(const tFLASHGEOMETRY& g, tFAT0INFO& image, bool headerMounted,
                        std::span<const uint32_t> badBlocks) {
    if (!headerMounted) writeDefaultHeader(image);

    // At most 128 bad blocks fit the list; unused entries get 0xFFFF and the count byte holds the
    // capped number, while the chain table below still marks every bad block under the covered
    // block count.
    const size_t badCount = std::min<size_t>(badBlocks.size(), BadBlockListEntries);
    for (size_t i = 0; i < BadBlockListEntries; ++i)
        image.setBadBlockEntry(i, i < badCount ? uint16_t(badBlocks[i]) : uint16_t(0xFFFF));
    image.setHeaderByte(fat0_offset::BadBlockCount, uint8_t(badCount));

    const int folders = std::min<int>(image.folderCount(), tFAT0INFO::FolderSlotCount);
    // Only the folders the header counts are filled with 0xFF; the next loop zeroes the count and
    // block total of all five slots, including any slot not filled.
    for (int f = 1; f <= folders; ++f) std::ranges::fill(image.folderSlot(f), 0xFF);
    for (int f = 1; f <= tFAT0INFO::FolderSlotCount; ++f) {
        image.setFolderFileCount(f, 0);
        image.setFolderBlockTotal(f, 0);
    }

    const uint32_t blocks = std::min<uint32_t>(g.BlockCount, tFAT0INFO::ChainTableEntries);
    for (uint32_t b = 0; b < blocks; ++b) image.setChainEntry(b, ChainFree);
    // Bad blocks are marked after the whole table is set free, so the search below skips them
    // because they are no longer free.
    for (size_t i = 0; i < badBlocks.size(); ++i)
        if (badBlocks[i] < blocks) image.setChainEntry(badBlocks[i], ChainBad);

    // The five system blocks are the first free blocks upwards from block 1. A search that finds
    // nothing keeps the fallback number and leaves its header field, and so do all after it.
    image.setHeaderWord(fat0_offset::HeaderBlock, 0);
    uint32_t system[5] = {1, 2, 3, 4, 5};
    // The search stops before the reserved tail, so a chosen system block never lies in it; with
    // block 2 bad, the system blocks become 1, 3, 4, 5 and 6.
    const uint32_t end = std::min(g.reservedTailStart(), blocks);
    uint32_t b = 1;
    for (int k = 0; k < 5; ++k) {
        while (b < end && image.chainEntry(b) != ChainFree) ++b;
        if (b >= end) break;
        system[k] = b;
        image.setHeaderWord(fat0_offset::ChainBlock + 2 * size_t(k), uint16_t(b));
        ++b;
    }

    // System marks are written after the search, so they replace any free or bad mark; block 0 is
    // always marked, matching the 0 stored as the header block.
    image.setChainEntry(0, ChainSystem);
    for (uint32_t s : system) image.setChainEntry(s, ChainSystem);
    // The tail runs from reservedTailStart() up to the last block the table covers; a start at or
    // past that count marks nothing.
    for (uint32_t t = g.reservedTailStart(); t < blocks; ++t) image.setChainEntry(t, ChainSystem);
}

}  // namespace qbox
