/*
 * Converts between the interleaved raw layout and the separate data and spare views by walking the
 * pages and copying each page's slice at its stride; each function first checks that every buffer
 * holds a whole block.
 */
#include "cardfs/raw_block.h"

#include <algorithm>
#include <stdexcept>

namespace qbox {

void composeRawBlock(const tFLASHGEOMETRY& g, std::span<const uint8_t> data, std::span<const uint8_t> spare,
                     std::span<uint8_t> raw) {
    if (data.size() < g.BlockDataSize || raw.size() < g.RawBlockSize || (!spare.empty() && spare.size() < g.spareImageSize()))
        throw std::invalid_argument("buffers smaller than a block");
    for (uint32_t p = 0; p < g.PagesPerBlock; ++p) {
        // Each raw page spans PageSize + SpareSize bytes: with 512 and 16, page 2 starts at 1056
        // and its spare at 1568.
        auto out = raw.begin() + long(size_t(p) * g.rawPageSize());
        out = std::copy_n(data.begin() + long(size_t(p) * g.PageSize), g.PageSize, out);
        // An empty spare span passes the size check above and fills each page's spare with 0xFF.
        if (spare.empty())
            std::fill_n(out, g.SpareSize, 0xFF);
        else
            std::copy_n(spare.begin() + long(size_t(p) * g.SpareSize), g.SpareSize, out);
    }
}

void rawBlockData(const tFLASHGEOMETRY& g, std::span<const uint8_t> raw, std::span<uint8_t> data) {
    if (data.size() < g.BlockDataSize || raw.size() < g.RawBlockSize) throw std::invalid_argument("buffers smaller than a block");
    for (uint32_t p = 0; p < g.PagesPerBlock; ++p)
        std::copy_n(raw.begin() + long(size_t(p) * g.rawPageSize()), g.PageSize, data.begin() + long(size_t(p) * g.PageSize));
}

void rawSpareImage(const tFLASHGEOMETRY& g, std::span<const uint8_t> raw, std::span<uint8_t> spare) {
    if (spare.size() < g.spareImageSize() || raw.size() < g.RawBlockSize) throw std::invalid_argument("buffers smaller than a block");
    for (uint32_t p = 0; p < g.PagesPerBlock; ++p)
        std::copy_n(raw.begin() + long(rawSpareOffset(g, p)), g.SpareSize, spare.begin() + long(size_t(p) * g.SpareSize));
}

}  // namespace qbox
