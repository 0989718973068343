#include "cardfs/geometry.h"

#include "reader/nand_chip.h"

namespace qbox {

std::optional<tFLASHGEOMETRY> InitializeFlash(uint8_t deviceCode, uint8_t makerCode) {
    const auto chip = nandChipForDevice(deviceCode);
    if (!chip) return std::nullopt;
    tFLASHGEOMETRY g;
    g.MakerCode = makerCode;
    g.DeviceCode = deviceCode;
    g.PagesPerBlock = chip->pagesPerBlock;
    g.PageSize = chip->pageSize;
    g.SpareSize = chip->spareSize;
    g.BlockCount = chip->blockCount;
    g.BlockDataSize = g.PageSize * g.PagesPerBlock;
    g.RawBlockSize = (g.PageSize + g.SpareSize) * g.PagesPerBlock;
    // The chain table holds one BE16 entry per block and fills whole pages.
    g.TableLastPage = g.BlockCount * 2 / g.PageSize - 1;
    // Small-page cards keep 128 blocks (plus one) at the top, large-page cards 32.
    g.ReservedTail = chip->largePage() ? 32 : 128;
    return g;
}

}  // namespace qbox
