#pragma once
// Field encodings of the card: every number on the card is big-endian, 16 (BE16) or 24 (BE24)
// bits wide; texts are 8-bit characters in fixed-width fields. None of these operations fails:
// an unsupported kind or length writes nothing or yields 0, and nothing is read or written
// outside the given span.

#include <cstdint>
#include <span>
#include <string>

namespace qbox {

inline constexpr int EncodeBE16 = 1;
inline constexpr int EncodeBE24 = 2;

// Stores `value` at the start of `destination`: kind 1 as BE16, kind 2 as BE24. Any other kind,
// or a destination too short for the kind, writes nothing.
void DWORDToByteArray(uint32_t value, std::span<uint8_t> destination, int kind);
// A 2-byte span read as BE16, a 3-byte span as BE24; any other length yields 0.
uint32_t ByteArrayToDWORD(std::span<const uint8_t> bytes);
// high * 256 + low.
inline uint16_t CharToWord(uint8_t high, uint8_t low) { return uint16_t((high << 8) | low); }
// The first `width` bytes of a fixed-width text field (fewer when the span is shorter), without
// the trailing bytes 0x00, 0x20 and 0xFF; such bytes inside the text stay. The result is the
// field's 8-bit bytes as they are (decode them for display).
std::string ArrayToString(std::span<const uint8_t> bytes, size_t width);

// Bounds-checked reads and writes at an offset: a field that does not fit reads as 0 and is not
// written.
uint32_t readBE16(std::span<const uint8_t> bytes, size_t offset);
uint32_t readBE24(std::span<const uint8_t> bytes, size_t offset);
void writeBE16(std::span<uint8_t> bytes, size_t offset, uint32_t value);
void writeBE24(std::span<uint8_t> bytes, size_t offset, uint32_t value);

}  // namespace qbox
