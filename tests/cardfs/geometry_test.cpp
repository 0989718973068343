/*
 * Checks that each supported NAND device code gives the expected block geometry and derived sizes,
 * and that codes outside the table are refused.
 */
#include <gtest/gtest.h>

#include "cardfs/geometry.h"

using namespace qbox;

TEST(Geometry, EveryDeviceCodeOfTheTable) {
    struct Case {
        uint8_t code;
        uint32_t pagesPerBlock, pageSize, spareSize, blockCount, tableLastPage, reservedTail, mebibytes;
    };
    // Small-page parts have 32 pages of 512+16 bytes and reserve 128 tail blocks. Large-page parts
    // have 64 pages of 2048+64 bytes and reserve 32.
    const Case cases[] = {
        {0x73, 32, 512, 16, 1024, 3, 128, 16},    {0x75, 32, 512, 16, 2048, 7, 128, 32},
        {0x76, 32, 512, 16, 4096, 15, 128, 64},   {0x79, 32, 512, 16, 8192, 31, 128, 128},
        {0xA1, 64, 2048, 64, 1024, 0, 32, 128},   {0xF1, 64, 2048, 64, 1024, 0, 32, 128},
        {0xAA, 64, 2048, 64, 2048, 1, 32, 256},   {0xDA, 64, 2048, 64, 2048, 1, 32, 256},
        {0xAC, 64, 2048, 64, 4096, 3, 32, 512},   {0xDC, 64, 2048, 64, 4096, 3, 32, 512},
        {0xEC, 64, 2048, 64, 4096, 3, 32, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.code));
        // The second argument is the maker code, which is stored as given.
        const auto g = InitializeFlash(c.code, 0x98);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->MakerCode, 0x98u);
        EXPECT_EQ(g->DeviceCode, c.code);
        EXPECT_EQ(g->PagesPerBlock, c.pagesPerBlock);
        EXPECT_EQ(g->PageSize, c.pageSize);
        EXPECT_EQ(g->SpareSize, c.spareSize);
        EXPECT_EQ(g->BlockCount, c.blockCount);
        EXPECT_EQ(g->TableLastPage, c.tableLastPage);
        EXPECT_EQ(g->ReservedTail, c.reservedTail);
        EXPECT_EQ(g->BlockDataSize, c.pageSize * c.pagesPerBlock);
        EXPECT_EQ(g->RawBlockSize, (c.pageSize + c.spareSize) * c.pagesPerBlock);
        // For 0x73, 1024 blocks of 16384 bytes make 16 MiB.
        EXPECT_EQ(g->capacityMiB(), c.mebibytes);
        // The chain table fills pages 0..TableLastPage exactly.
        EXPECT_EQ((g->TableLastPage + 1) * g->PageSize, g->BlockCount * 2);
        // For 0x73, that is 1024 - 128 - 1 = 895.
        EXPECT_EQ(g->reservedTailStart(), c.blockCount - c.reservedTail - 1);
    }
}

TEST(Geometry, UnknownDeviceCodesAreRefused) {
    // Each of these codes gives an empty result, so callers test it before dereferencing.
    for (uint8_t code : {0x00, 0x5A, 0x74, 0xFF}) EXPECT_FALSE(InitializeFlash(code)) << int(code);
}
