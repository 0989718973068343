#pragma once
// The NAND chips a card can carry, by the device code of their flash ID: the physical facts the
// reader needs to move raw blocks. The file system's geometry builds on these.

#include <cstdint>
#include <optional>

namespace qbox {

struct NandChip {
    uint8_t deviceCode;
    uint32_t pagesPerBlock;
    uint32_t pageSize;   // data bytes per page
    uint32_t spareSize;  // spare bytes per page
    uint32_t blockCount;

    uint32_t rawPageSize() const { return pageSize + spareSize; }
    uint32_t rawBlockSize() const { return rawPageSize() * pagesPerBlock; }
    uint32_t blockDataSize() const { return pageSize * pagesPerBlock; }
    uint64_t rawCardSize() const { return uint64_t(rawBlockSize()) * blockCount; }
    bool largePage() const { return pageSize == 2048; }
};

inline constexpr NandChip KnownNandChips[] = {
    {0x73, 32, 512, 16, 1024},   // 16 MiB
    {0x75, 32, 512, 16, 2048},   // 32 MiB
    {0x76, 32, 512, 16, 4096},   // 64 MiB
    {0x79, 32, 512, 16, 8192},   // 128 MiB
    {0xA1, 64, 2048, 64, 1024},  // 128 MiB
    {0xF1, 64, 2048, 64, 1024},
    {0xAA, 64, 2048, 64, 2048},  // 256 MiB
    {0xDA, 64, 2048, 64, 2048},
    {0xAC, 64, 2048, 64, 4096},  // 512 MiB
    {0xDC, 64, 2048, 64, 4096},
    {0xEC, 64, 2048, 64, 4096},
};

// The chip of a device code; std::nullopt for a code this system does not support.
inline std::optional<NandChip> nandChipForDevice(uint8_t deviceCode) {
    for (const auto& c : KnownNandChips)
        if (c.deviceCode == deviceCode) return c;
    return std::nullopt;
}

}  // namespace qbox
