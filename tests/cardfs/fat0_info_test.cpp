/*
 * Exercises tFAT0INFO, the in-memory index image. It checks the fixed byte layout and its
 * range-checked accessors, the rendering into the header and chain-table buffers written to the
 * card, and the defaults a format lays down. Those defaults are tested both fresh and while
 * keeping a mounted header's settings. The layout test writes through setters and inspects raw
 * bytes, so moving any offset breaks it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "cardfs/fat0_info.h"

using namespace qbox;

namespace {

// Unused card space is written as 0xFF, so this tells that a region carries no data.
bool allFF(std::span<const uint8_t> s) { return std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0xFF; }); }

}  // namespace

TEST(Fat0Info, LayoutAndBoundsSafeAccessors) {
    // 0xBC4 plus 8192 two-byte chain entries ends exactly at 19396, the image's size.
    static_assert(sizeof(tFAT0INFO) == 19396);
    tFAT0INFO image;
    image.setFileEntry(2, 98, 0x1234, 0xABCDEF);
    image.setFolderFileCount(2, 99);
    image.setFolderBlockTotal(2, 0x010203);
    image.setChainEntry(8191, ChainEnd);
    image.setBadBlockEntry(127, 0x0042);
    // Slot 2 starts at 0x200 + 500; entry 98 at 5 + 490 within it; the chain table at 0xBC4.
    const size_t slot2 = 0x200 + 500;
    // A file entry is a two-byte first block followed by a three-byte page count, both big-endian,
    // so bytes 495 and 499 are its first and last.
    EXPECT_EQ(image.bytes[slot2 + 495], 0x12);
    EXPECT_EQ(image.bytes[slot2 + 499], 0xEF);
    // Byte 1 of a slot is the file count, and the block total is big-endian in bytes 2..4.
    EXPECT_EQ(image.bytes[slot2 + 1], 99);
    EXPECT_EQ(image.bytes[slot2 + 4], 0x03);
    EXPECT_EQ(image.bytes[0xBC4 + 2 * 8191], 0xFA);
    // Bad-block entry 127 ends at 0x1FF, the last header byte, so the 128 two-byte entries finish
    // the 512-byte header.
    EXPECT_EQ(image.bytes[0x1FF], 0x42);
    EXPECT_EQ(image.fileFirstBlock(2, 98), 0x1234);
    EXPECT_EQ(image.filePageCount(2, 98), 0xABCDEFu);

    // Folders run 1..5, files 0..98, chain entries 0..8191, bad-block entries 0..127 and system
    // blocks 1..5. A header word at 511 would cross byte 512, so it throws too.
    EXPECT_THROW(image.folderSlot(0), std::out_of_range);
    EXPECT_THROW(image.folderSlot(6), std::out_of_range);
    EXPECT_THROW(image.fileFirstBlock(1, 99), std::out_of_range);
    EXPECT_THROW(image.setChainEntry(8192, 0), std::out_of_range);
    EXPECT_THROW(image.badBlockEntry(128), std::out_of_range);
    EXPECT_THROW(image.headerWord(511), std::out_of_range);
    EXPECT_THROW(image.systemBlock(6), std::out_of_range);
}

TEST(Fat0Info, RendersHeaderBlockAndChainTable) {
    // One small-page (512-byte) and one large-page (2048-byte) device cover both buffer layouts.
    for (uint8_t code : {0x73, 0xA1}) {
        const auto g = *InitializeFlash(code);
        SCOPED_TRACE(g.PageSize);
        tFAT0INFO image;
        // A pattern taken mod 251 does not repeat along page boundaries, so a shifted copy is
        // caught.
        for (size_t i = 0; i < 512; ++i) image.bytes[i] = uint8_t(i % 251);
        image.setHeaderByte(fat0_offset::FolderCount, 4);
        for (int f = 1; f <= 5; ++f) std::ranges::fill(image.folderSlot(f), uint8_t(0x10 * f));
        for (uint32_t b = 0; b < 8192; ++b) image.setChainEntry(b, uint16_t(b));

        // The header buffer gets the 512-byte header in page 0 and folder slots 1..4 one page
        // each, 0xFF elsewhere. The table buffer gets the first BlockCount chain entries, then
        // 0xFF.
        std::vector<uint8_t> header(g.BlockDataSize, 0), table(g.BlockDataSize, 0);
        SetFAT0InfoToBuffer(g, image, header, table);
        EXPECT_TRUE(std::equal(header.begin(), header.begin() + 512, image.bytes.begin()));
        EXPECT_TRUE(allFF(std::span(header).subspan(512, g.PageSize - 512)));
        for (int f = 1; f <= 4; ++f) {
            const auto page = std::span(header).subspan(f * g.PageSize, g.PageSize);
            EXPECT_TRUE(std::all_of(page.begin(), page.begin() + 500, [f](uint8_t b) { return b == 0x10 * f; }));
            EXPECT_TRUE(allFF(page.subspan(500)));
        }
        EXPECT_TRUE(allFF(std::span(header).subspan(5 * g.PageSize)));  // slot 5 never reaches the card

        // Both devices have 1024 blocks, so 2048 bytes of table are copied.
        EXPECT_TRUE(std::equal(table.begin(), table.begin() + g.BlockCount * 2, image.chainTable().begin()));
        EXPECT_TRUE(allFF(std::span(table).subspan(g.BlockCount * 2)));
    }
}

TEST(Fat0Info, DefaultsForAFreshCard) {
    const auto g = *InitializeFlash(0x73);
    tFAT0INFO image;
    // Prefilling with 0x77 shows which bytes the defaults set and which they leave alone.
    std::ranges::fill(image.bytes, 0x77);  // whatever the previous card left
    const std::vector<uint32_t> bad = {2, 4, 700};
    SetDefaultFAT0Info(g, image, false, bad);

    EXPECT_TRUE(std::equal(IndexMarker.begin(), IndexMarker.end(), image.bytes.begin()));
    EXPECT_TRUE(allFF(std::span(image.bytes).subspan(0x010, 64)));
    EXPECT_EQ(image.modelField()[0], 0x77);  // the model is the format command's business
    EXPECT_EQ(image.folderCount(), 4);
    EXPECT_EQ(image.maxFiles(), 99);
    const uint8_t settings71[] = {0x0A, 0x10, 0xAA, 0xFF, 0x00, 0x01, 0xFF, 0x04, 0x03, 0x03};
    EXPECT_TRUE(std::equal(std::begin(settings71), std::end(settings71), image.bytes.begin() + 0x071));
    EXPECT_EQ(image.headerWord(0x08C), 0x000A);
    EXPECT_EQ(image.headerWord(0x098), 0x5000);
    EXPECT_EQ(image.headerWord(0x09E), 0x0902);
    EXPECT_EQ(image.headerWord(0x0CA), 0x5732);
    EXPECT_EQ(image.headerWord(0x0EE), 0x6200);
    EXPECT_EQ(image.headerWord(0x0FE), 0x21F8);
    EXPECT_TRUE(allFF(std::span(image.bytes).subspan(0x0AA, 22)));

    // The bad-block list, then the system blocks moved past the bad ones.
    EXPECT_EQ(image.badBlockCount(), 3);
    EXPECT_EQ(image.badBlockEntry(0), 2);
    EXPECT_EQ(image.badBlockEntry(2), 700);
    EXPECT_EQ(image.badBlockEntry(3), 0xFFFF);
    EXPECT_EQ(image.badBlockEntry(127), 0xFFFF);
    // The header stays in block 0 whatever is bad.
    EXPECT_EQ(image.headerWord(fat0_offset::HeaderBlock), 0);
    // Blocks 1..5 take the first good blocks after block 0. That gives 1, then 3 (skipping bad 2),
    // then 5 (skipping bad 4), then 6 and 7.
    const uint16_t expectedSystem[] = {1, 3, 5, 6, 7};
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(image.systemBlock(k), expectedSystem[k - 1]);
    // Blocks 895..1023 are the reserved tail, since reservedTailStart is 1024 - 128 - 1 = 895;
    // they are marked system too.
    for (uint32_t b : {0u, 1u, 3u, 5u, 6u, 7u, 895u, 1023u}) EXPECT_EQ(image.chainEntry(b), ChainSystem) << b;
    for (uint32_t b : {2u, 4u, 700u}) EXPECT_EQ(image.chainEntry(b), ChainBad) << b;
    // Block 8 is the first free block after the system blocks, and 894 the last before the tail.
    for (uint32_t b : {8u, 894u}) EXPECT_EQ(image.chainEntry(b), ChainFree) << b;
    EXPECT_EQ(image.chainEntry(1024), 0x7777);  // entries past the card are not touched

    for (int f = 1; f <= 5; ++f) {
        EXPECT_EQ(image.folderFileCount(f), 0);
        EXPECT_EQ(image.folderBlockTotal(f), 0u);
    }
    // Past a slot's five-byte prefix, every file entry is cleared to 0xFF.
    EXPECT_TRUE(allFF(image.folderSlot(4).subspan(5)));
}

TEST(Fat0Info, DefaultsKeepAMountedHeadersSettings) {
    const auto g = *InitializeFlash(0xAC);
    tFAT0INFO image;
    // A first pass builds a valid header for the keep-settings pass to start from.
    SetDefaultFAT0Info(g, image, false, {});
    image.setModelText();
    image.setHeaderByte(0x010, 0x42);  // a recorder setting
    image.setHeaderByte(0x071, 0x0B);
    // With the keep flag set, the settings and model field survive while the block layout is
    // rebuilt.
    SetDefaultFAT0Info(g, image, true, {});
    EXPECT_EQ(image.headerByte(0x010), 0x42);
    EXPECT_EQ(image.headerByte(0x071), 0x0B);
    EXPECT_EQ(std::string(image.modelField().begin(), image.modelField().begin() + 7), "QTX-212");
    EXPECT_EQ(image.chainEntry(4096 - 33), ChainSystem);  // large-page cards reserve 32 + 1 blocks
    // The tail starts at 4096 - 32 - 1 = 4063, so 4062 is the last free block.
    EXPECT_EQ(image.chainEntry(4096 - 34), ChainFree);
}

TEST(Fat0Info, SystemBlockSearchThatFindsNothingKeepsFallbacks) {
    const auto g = *InitializeFlash(0x73);
    tFAT0INFO image;
    SetDefaultFAT0Info(g, image, false, {});
    // Sentinels show whether a search that finds nothing overwrites these two entries.
    image.setHeaderWord(fat0_offset::ChainCopyBlock, 0x0BAD);
    image.setHeaderWord(fat0_offset::FifthSystemBlock, 0x0BAD);
    // Every block below the reserved tail but 10 and 20 is bad.
    std::vector<uint32_t> bad;
    // reservedTailStart is 895 here, so only blocks 10 and 20 stay good below the tail.
    for (uint32_t b = 1; b < g.reservedTailStart(); ++b)
        if (b != 10 && b != 20) bad.push_back(b);
    SetDefaultFAT0Info(g, image, true, bad);
    // The two good blocks are taken in order by the chain table and the header copy, leaving
    // nothing for the last two.
    EXPECT_EQ(image.chainBlock(), 10);
    EXPECT_EQ(image.headerCopyBlock(), 20);
    EXPECT_EQ(image.chainCopyBlock(), 0x0BAD);
    EXPECT_EQ(image.fifthSystemBlock(), 0x0BAD);
    EXPECT_EQ(image.badBlockCount(), 128);  // the list holds 128 entries
    for (uint32_t b : {3u, 4u, 5u, 10u, 20u}) EXPECT_EQ(image.chainEntry(b), ChainSystem) << b;
}
