#include <gtest/gtest.h>

#include <vector>

#include "cardfs/check_bytes.h"
#include "cardfs/raw_block.h"

using namespace qbox;

TEST(CheckBytes, PageCheckByteIsXorPlusOne) {
    EXPECT_EQ(pageCheckByte(std::vector<uint8_t>(512, 0xFF)), 0x01);  // even number of 0xFF bytes
    EXPECT_EQ(pageCheckByte(std::vector<uint8_t>(511, 0xFF)), 0x00);  // 0xFF + 1 wraps
    std::vector<uint8_t> page(2048, 0x00);
    page[7] = 0x5A;
    page[2000] = 0x0F;
    EXPECT_EQ(pageCheckByte(page), 0x56);  // 0x5A ^ 0x0F = 0x55, + 1
}

TEST(CheckBytes, SpareImageCarriesOneCheckBytePerPageAndVerifies) {
    for (uint8_t code : {0x73, 0xAC}) {
        const auto g = *InitializeFlash(code);
        SCOPED_TRACE(g.PageSize);
        std::vector<uint8_t> data(g.BlockDataSize);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 300);
        std::vector<uint8_t> spare(g.spareImageSize(), 0x11);
        GetCheckSum(g, data, spare);
        for (uint32_t p = 0; p < g.PagesPerBlock; ++p) {
            EXPECT_EQ(spare[p * g.SpareSize], pageCheckByte(std::span(data).subspan(p * g.PageSize, g.PageSize)));
            for (uint32_t k = 1; k < g.SpareSize; ++k) ASSERT_EQ(spare[p * g.SpareSize + k], 0xFF);
        }

        std::vector<uint8_t> raw(g.RawBlockSize);
        composeRawBlock(g, data, spare, raw);
        EXPECT_TRUE(CheckCheckSum(g, raw, g.PagesPerBlock - 1));
        // A flipped data bit in page 3 is seen only when page 3 is checked.
        raw[3 * g.rawPageSize() + 100] ^= 0x10;
        EXPECT_TRUE(CheckCheckSum(g, raw, 2));
        EXPECT_FALSE(CheckCheckSum(g, raw, 3));
        raw[3 * g.rawPageSize() + 100] ^= 0x10;
        // Spare bytes other than byte 0 (the pending-job record lives there) do not matter.
        raw[rawSpareOffset(g, 0, g.SpareSize - 5)] = 0x31;
        EXPECT_TRUE(CheckCheckSum(g, raw, g.PagesPerBlock - 1));
        // A page beyond the block, or a short image, is never valid.
        EXPECT_FALSE(CheckCheckSum(g, raw, g.PagesPerBlock));
        EXPECT_FALSE(CheckCheckSum(g, std::span(raw).first(g.rawPageSize() * 2), 2));
    }
}

TEST(RawBlock, DataAndSpareViewsRoundTrip) {
    const auto g = *InitializeFlash(0x73);
    std::vector<uint8_t> data(g.BlockDataSize), spare(g.spareImageSize()), raw(g.RawBlockSize);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    for (size_t i = 0; i < spare.size(); ++i) spare[i] = uint8_t(0x80 + i);
    composeRawBlock(g, data, spare, raw);
    // Page 1's data starts right after page 0's 16 spare bytes.
    EXPECT_EQ(raw[528], data[512]);
    EXPECT_EQ(raw[512 + 3], spare[3]);
    EXPECT_EQ(raw[rawSpareOffset(g, 31, 15)], spare[31 * 16 + 15]);
    std::vector<uint8_t> data2(data.size()), spare2(spare.size());
    rawBlockData(g, raw, data2);
    rawSpareImage(g, raw, spare2);
    EXPECT_EQ(data2, data);
    EXPECT_EQ(spare2, spare);
    composeRawBlock(g, data, {}, raw);  // no spare image: 0xFF spares
    rawSpareImage(g, raw, spare2);
    EXPECT_EQ(spare2, std::vector<uint8_t>(spare.size(), 0xFF));
}
