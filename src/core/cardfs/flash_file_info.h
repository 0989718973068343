#pragma once
// tFLASHFILEINFO: one file of a card folder as the directory shows it, filled from the folder
// record and the 256-byte header at the start of the file's first block.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qbox {

struct tFLASHFILEINFO {
    int32_t FirstBlock = 0;                 // folder entry, BE16
    std::array<uint8_t, 128> FileName{};    // header bytes 112.. up to the first 0xFF, zero-filled
    std::array<uint8_t, 16> FileExt{};      // header bytes 240.. up to the first 0xFF, zero-filled
    char EraseProtect = 0;                  // 'P' (0xAA), 'N' (0xFF), else 0
    std::array<uint8_t, 3> RecDate{};       // year (two digits), month, day
    std::array<uint8_t, 3> RecTime{};       // hour, minute, second
    uint32_t PageCount = 0;                 // folder entry, BE24
    std::string RecMode;                    // "LP", "SP", "HQ", "XQ" or "--"

    // The name's 8-bit bytes up to its first zero byte (what the list shows).
    std::string_view fileNameBytes() const { return upToZero(FileName); }
    std::string_view fileExtBytes() const { return upToZero(FileExt); }

    // Fills the fields that come from a file's card header (its first 256 bytes).
    void setFromCardHeader(std::span<const uint8_t> header256);

private:
    template <size_t N>
    static std::string_view upToZero(const std::array<uint8_t, N>& a) {
        size_t n = 0;
        while (n < N && a[n] != 0) ++n;
        return std::string_view(reinterpret_cast<const char*>(a.data()), n);
    }
};

}  // namespace qbox
