#pragma once
// Check bytes of the system blocks (header block, chain-table block and their copies): spare byte
// 0 of every page is the XOR of the page's data bytes plus 1 (modulo 256).

#include <cstdint>
#include <span>

#include "cardfs/geometry.h"

namespace qbox {

// The check byte of one page of data.
uint8_t pageCheckByte(std::span<const uint8_t> pageData);

// Fills a spare image (PagesPerBlock * SpareSize bytes) for a system block from its data
// (BlockDataSize bytes): spare byte 0 of every page the check byte, every other spare byte 0xFF.
void GetCheckSum(const tFLASHGEOMETRY& g, std::span<const uint8_t> blockData, std::span<uint8_t> spareImage);

// True when pages 0..lastPage of a raw block image carry valid check bytes. A raw image shorter
// than those pages, or a lastPage beyond the block, is not valid.
bool CheckCheckSum(const tFLASHGEOMETRY& g, std::span<const uint8_t> raw, uint32_t lastPage);

}  // namespace qbox
