/*
 * Converts between unsigned values and the card's big-endian 16- and 24-bit fields, and trims
 * fixed-width text; the offset readers and writers check bounds, then hand off to the span
 * converters.
 */
#include "cardfs/encoding.h"

#include <algorithm>

namespace qbox {

void DWORDToByteArray(uint32_t value, std::span<uint8_t> destination, int kind) {
    // The size test sits with the kind test, so a destination that is too short falls through and
    // nothing is written.
    if (kind == EncodeBE16 && destination.size() >= 2) {
        destination[0] = uint8_t(value >> 8);
        destination[1] = uint8_t(value);
    } else if (kind == EncodeBE24 && destination.size() >= 3) {
        destination[0] = uint8_t(value >> 16);
        destination[1] = uint8_t(value >> 8);
        destination[2] = uint8_t(value);
    }
}

uint32_t ByteArrayToDWORD(std::span<const uint8_t> bytes) {
    if (bytes.size() == 2) return uint32_t(bytes[0]) << 8 | bytes[1];
    if (bytes.size() == 3) return uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2];
    return 0;
}

std::string ArrayToString(std::span<const uint8_t> bytes, size_t width) {
    size_t n = std::min(width, bytes.size());
    while (n > 0 && (bytes[n - 1] == 0x00 || bytes[n - 1] == 0x20 || bytes[n - 1] == 0xFF)) --n;
    return std::string(bytes.begin(), bytes.begin() + long(n));
}

uint32_t readBE16(std::span<const uint8_t> bytes, size_t offset) {
    // Testing offset > size first keeps size - offset from wrapping around.
    if (offset > bytes.size() || bytes.size() - offset < 2) return 0;
    return ByteArrayToDWORD(bytes.subspan(offset, 2));
}

uint32_t readBE24(std::span<const uint8_t> bytes, size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 3) return 0;
    return ByteArrayToDWORD(bytes.subspan(offset, 3));
}

void writeBE16(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
    // An offset equal to the size passes and gives an empty span, which DWORDToByteArray then
    // leaves untouched.
    if (offset > bytes.size()) return;
    DWORDToByteArray(value, bytes.subspan(offset), EncodeBE16);
}

void writeBE24(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
    if (offset > bytes.size()) return;
    DWORDToByteArray(value, bytes.subspan(offset), EncodeBE24);
}

}  // namespace qbox
