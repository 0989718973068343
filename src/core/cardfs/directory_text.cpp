/*
 * Turns card counts, page sizes and file records into the fixed-width texts of the directory list.
 * Sizes pass through formatThousands, which rounds once and then groups the whole part, and
 * padLeft aligns the columns; fileRow combines the column helpers for one file entry.
 */
#include "cardfs/directory_text.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "text/codepage.h"

namespace qbox {
namespace {

std::string padLeft(std::string s, size_t width) {
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

// printf with a small fixed buffer, for the integer formats of the list.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
    char buf[64];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

}  // namespace

std::string formatThousands(double value, int decimals) {
    const bool negative = value < 0;
    const double scale = std::pow(10.0, decimals);
    // Rounding before the split keeps carries right: 9.996 with 2 decimals scales to 1000, so
    // whole 10 and fraction 0, giving "10.00".
    const long long scaled = std::llround(std::fabs(value) * scale);  // half away from zero
    const long long whole = scaled / (long long)scale;
    const long long fraction = scaled % (long long)scale;
    std::string digits = std::to_string(whole);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma precedes each digit whose remaining digit count is a multiple of three: "14336"
        // gets one before index 2, giving "14,336".
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    if (decimals > 0) {
        std::string f = std::to_string(fraction);
        grouped += '.' + std::string(size_t(decimals) - f.size(), '0') + f;
    }
    // A value that rounds to zero gets no minus sign: -0.004 with 2 decimals gives "0.00".
    return negative && scaled != 0 ? "-" + grouped : grouped;
}

// Out-of-range numbers clamp: 0 gives "A", 30 gives "Z".
std::string folderLetter(int folder) { return std::string(1, char('A' + std::clamp(folder, 1, 26) - 1)); }

std::string folderNodeName(int folder) { return folderLetter(folder) + " Folder"; }

std::string folderNodeText(int folder, uint32_t fileCount, uint64_t pages, uint32_t pageSize) {
    return format("%-3s-#%2.2u/", folderLetter(folder).c_str(), fileCount) +
           padLeft(formatThousands(double(pages) * pageSize / 1024.0, 0), 8) + "K";
}

std::string totalsText(uint32_t files, uint64_t pages, uint32_t pageSize) {
    return format("Total  %u file(s),   ", files) + padLeft(formatThousands(double(pages) * pageSize / 1024.0, 2), 8) +
           " Kbyte(s)";
}

std::string rowCaption(int number, std::string_view nameUtf8) { return format("#%2d/", number) + std::string(nameUtf8); }

std::string sizeText(uint32_t pageCount, uint32_t pageSize, std::string_view ext) {
    std::string upper(ext);
    for (char& c : upper) c = char(std::toupper(uint8_t(c)));
    const uint64_t stored = uint64_t(pageCount) * pageSize;
    const uint64_t header = upper == "ZKA" ? 256 : 512;
    const uint64_t s = stored > header ? stored - header : 0;
    // With 512-byte pages: 4 pages store 2048 bytes, less 512 leaves 1536, which is 1.5K and
    // rounds to "     2K".
    if (s < 1024) return format("%6llu", (unsigned long long)s) + "B";
    return padLeft(formatThousands(double(s) / 1024.0, 0), 6) + "K";
}

std::string recordedText(const std::array<uint8_t, 3>& date, const std::array<uint8_t, 3>& time) {
    const unsigned hour = time[0];
    // Hours 12 and up print PM and the hour modulo 12: 13 gives "PM 1", 12 gives "PM 0".
    return format("%2.2u-%2.2u-%2.2u", unsigned(date[0]), unsigned(date[1]), unsigned(date[2])) +
           format(" %s%2.1u:%2.2u", hour > 11 ? "PM" : "AM", hour % 12, unsigned(time[1]));
}

std::string eraseProtectText(char eraseProtect) { return eraseProtect ? std::string(1, eraseProtect) : std::string(); }

FileRow fileRow(int number, const tFLASHFILEINFO& file, uint32_t pageSize, const char* codePage) {
    FileRow row;
    row.caption = rowCaption(number, decodeToUtf8(file.fileNameBytes(), codePage));
    row.ext = decodeToUtf8(file.fileExtBytes(), codePage);
    row.recMode = file.RecMode;
    // The ZKA test gets the raw extension bytes, not the decoded text.
    row.size = sizeText(file.PageCount, pageSize, file.fileExtBytes());
    row.recorded = recordedText(file.RecDate, file.RecTime);
    row.eraseProtect = eraseProtectText(file.EraseProtect);
    return row;
}

std::string capacityText(const tFLASHGEOMETRY& g) { return std::to_string(g.capacityMiB()) + " M"; }

int memoryGaugePercent(const tFLASHGEOMETRY& g, const tFAT0INFO& image, uint32_t badBlockCount) {
    uint64_t used = 0;
    for (int f = 1; f <= tFAT0INFO::FolderSlotCount; ++f) used += image.folderBlockTotal(f);
    // Example: 1024 blocks, 4 bad and ReservedTail 7 give 1024 - 4 - 8 - 6 = 1006 usable; 503 used
    // blocks then give 50.
    const int64_t usable = int64_t(g.BlockCount) - badBlockCount - (g.ReservedTail + 1) - 6;
    // With no usable blocks the gauge reads full if any block is used and empty otherwise, so the
    // division below never gets a zero or negative divisor.
    if (usable <= 0) return used > 0 ? 100 : 0;
    return int(std::min<uint64_t>(100, used * 100 / uint64_t(usable)));
}

}  // namespace qbox
