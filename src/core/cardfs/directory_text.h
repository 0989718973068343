#pragma once
// The texts of the card directory: folder node texts, the totals line, the rows of the card file
// list (caption, size, date and time), the capacity text and the space gauge. Pure functions, used
// by `qbox card ls` and the GUI alike.
//
// Numbers with thousands separators ("%n") use the C locale's conventions as the card list always
// has: "," between groups of three digits, "." before the decimals, rounded half away from zero.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "cardfs/fat0_info.h"
#include "cardfs/flash_file_info.h"
#include "cardfs/geometry.h"

namespace qbox {

// A number with thousands separators and `decimals` digits after the point: 14336 -> "14,336.00".
std::string formatThousands(double value, int decimals);

// "A" .. "D" for folders 1..4 (and "E" for the fifth slot).
std::string folderLetter(int folder);
// The folder's node text before the sizes are known: "A Folder".
std::string folderNodeName(int folder);
// The folder's node text with its count and size: "A  -#03/     152K".
std::string folderNodeText(int folder, uint32_t fileCount, uint64_t pages, uint32_t pageSize);
// Status-bar totals: "Total  3 file(s),     152.00 Kbyte(s)".
std::string totalsText(uint32_t files, uint64_t pages, uint32_t pageSize);

// Row caption "#%2d/%s": "# 3/MEMO". nameUtf8 is the decoded FileName.
std::string rowCaption(int number, std::string_view nameUtf8);
// Size column: the stored bytes less the 256-byte header (ZKA, any case) or 512 bytes (other
// files): "%6dB" below 1024, else "%6.0nK". A page count too small for the header shows 0 bytes.
std::string sizeText(uint32_t pageCount, uint32_t pageSize, std::string_view ext);
// Recorded column: "04-12-31 PM 1:05" (hour 0 for midnight and noon).
std::string recordedText(const std::array<uint8_t, 3>& date, const std::array<uint8_t, 3>& time);
// Erase-protection column: "P", "N" or empty.
std::string eraseProtectText(char eraseProtect);

// One row of the card file list.
struct FileRow {
    std::string caption, ext, recMode, size, recorded, eraseProtect;
};
FileRow fileRow(int number, const tFLASHFILEINFO& file, uint32_t pageSize, const char* codePage);

// Status-bar panel 1: whole mebibytes followed by " M" ("16 M").
std::string capacityText(const tFLASHGEOMETRY& g);
// The used share of the card in percent, from the block totals of the five folder slots and the
// usable blocks (BlockCount - bad - the ReservedTail + 1 blocks of the tail - 6); 0..100.
int memoryGaugePercent(const tFLASHGEOMETRY& g, const tFAT0INFO& image, uint32_t badBlockCount);

}  // namespace qbox
