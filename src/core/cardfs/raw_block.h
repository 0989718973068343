#pragma once
// Raw block images as the reader moves them (page 0 data, page 0 spare, page 1 data, ...) and
// their two views: the block's data (all data parts) and its spare image (all spare parts).

#include <cstdint>
#include <span>

#include "cardfs/geometry.h"

namespace qbox {

// Builds a raw image from block data and a spare image; an empty spare image gives 0xFF spares.
void composeRawBlock(const tFLASHGEOMETRY& g, std::span<const uint8_t> data, std::span<const uint8_t> spare,
                     std::span<uint8_t> raw);
// Copies the data parts of a raw image into `data` (BlockDataSize bytes).
void rawBlockData(const tFLASHGEOMETRY& g, std::span<const uint8_t> raw, std::span<uint8_t> data);
// Copies the spare parts of a raw image into `spare` (PagesPerBlock * SpareSize bytes).
void rawSpareImage(const tFLASHGEOMETRY& g, std::span<const uint8_t> raw, std::span<uint8_t> spare);
// Offset of spare byte k of page p within a raw image.
inline size_t rawSpareOffset(const tFLASHGEOMETRY& g, uint32_t page, uint32_t k = 0) {
    return size_t(page) * g.rawPageSize() + g.PageSize + k;
}

}  // namespace qbox
