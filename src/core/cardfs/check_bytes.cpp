/*
 * Computes and verifies the check bytes of system blocks. pageCheckByte gives one page's byte,
 * GetCheckSum fills a spare image from block data, and CheckCheckSum compares the stored byte of
 * each raw page with a fresh computation.
 */
#include "cardfs/check_bytes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qbox {

uint8_t pageCheckByte(std::span<const uint8_t> pageData) {
    // Eight bytes at a time, folded down at the end: the XOR of the bytes is the same.
    uint64_t wide = 0;
    size_t i = 0;
    for (; i + 8 <= pageData.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, pageData.data() + i, 8);
        wide ^= w;
    }
    uint8_t x = 0;
    for (int shift = 0; shift < 64; shift += 8) x ^= uint8_t(wide >> shift);
    for (; i < pageData.size(); ++i) x ^= pageData[i];
    // The +1 wraps modulo 256: a page whose XOR is 0xFF gets 0x00, and an all-zero page gets 0x01.
    return uint8_t(x + 1);
}

void GetCheckSum(const tFLASHGEOMETRY& g, std::span<const uint8_t> blockData, std::span<uint8_t> spareImage) {
    if (blockData.size() < g.BlockDataSize || spareImage.size() < g.spareImageSize())
        throw std::invalid_argument("block data or spare image smaller than a block's");
    std::fill_n(spareImage.begin(), g.spareImageSize(), 0xFF);
    for (uint32_t p = 0; p < g.PagesPerBlock; ++p)
        spareImage[size_t(p) * g.SpareSize] = pageCheckByte(blockData.subspan(size_t(p) * g.PageSize, g.PageSize));
}

bool CheckCheckSum(const tFLASHGEOMETRY& g, std::span<const uint8_t> raw, uint32_t lastPage) {
    if (lastPage >= g.PagesPerBlock || raw.size() < size_t(lastPage + 1) * g.rawPageSize()) return false;
    for (uint32_t p = 0; p <= lastPage; ++p) {
        const auto page = raw.subspan(size_t(p) * g.rawPageSize(), g.rawPageSize());
        // In a raw page the data comes first, so offset PageSize is spare byte 0, the stored check
        // byte.
        if (page[g.PageSize] != pageCheckByte(page.first(g.PageSize))) return false;
    }
    return true;
}

}  // namespace qbox
