#include "cardfs/check_bytes.h"

#include <algorithm>
#include <stdexcept>

namespace qbox {

uint8_t pageCheckByte(std::span<const uint8_t> pageData) {
    uint8_t x = 0;
    for (uint8_t b : pageData) x ^= b;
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
        if (page[g.PageSize] != pageCheckByte(page.first(g.PageSize))) return false;
    }
    return true;
}

}  // namespace qbox
