/*
 * Pins down the big-endian byte helpers and the padded-field conversion. It covers writing 16- or
 * 24-bit values into a span and reading them back from two- or three-byte spans. It also covers
 * offset reads and writes that stay inside their span, and trimming trailing padding from
 * fixed-width text fields.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "cardfs/encoding.h"

using namespace qbox;

namespace {

// Copies a string's bytes with any embedded NULs, so fields with padding can be written as
// literals of explicit length.
std::vector<uint8_t> bytesOf(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

TEST(Encoding, NumbersAreBigEndianOfTwoOrThreeBytes) {
    struct Case {
        uint32_t value;
        int kind;
        size_t room;
        std::vector<uint8_t> expected;  // the four-byte destination afterwards
    };
    // Each destination starts as 0xEE, so any byte a call writes shows up. A span too short for
    // the kind is left wholly untouched, never partly written.
    const Case cases[] = {
        {0x1234, EncodeBE16, 4, {0x12, 0x34, 0xEE, 0xEE}},
        {0x12345, EncodeBE16, 4, {0x23, 0x45, 0xEE, 0xEE}},  // only the low 16 bits
        {0x123456, EncodeBE24, 4, {0x12, 0x34, 0x56, 0xEE}},
        {0x123456, 3, 4, {0xEE, 0xEE, 0xEE, 0xEE}},           // unsupported kind writes nothing
        {0x123456, 0, 4, {0xEE, 0xEE, 0xEE, 0xEE}},
        {0x1234, EncodeBE16, 1, {0xEE, 0xEE, 0xEE, 0xEE}},    // no room: nothing written
        {0x123456, EncodeBE24, 2, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> dest(4, 0xEE);
        DWORDToByteArray(c.value, std::span(dest).first(c.room), c.kind);
        EXPECT_EQ(dest, c.expected) << std::hex << c.value << " kind " << c.kind << " room " << c.room;
    }

    // Only spans of exactly two or three bytes are decoded; one or four bytes give 0.
    const uint8_t b[] = {0xFA, 0xFE, 0x01, 0x02};
    EXPECT_EQ(ByteArrayToDWORD(std::span(b, 2)), 0xFAFEu);
    EXPECT_EQ(ByteArrayToDWORD(std::span(b, 3)), 0xFAFE01u);
    EXPECT_EQ(ByteArrayToDWORD(std::span(b, 1)), 0u);
    EXPECT_EQ(ByteArrayToDWORD(std::span(b, 4)), 0u);
    EXPECT_EQ(CharToWord(0xFA, 0xFE), 0xFAFE);

    // Offset forms never leave the span.
    EXPECT_EQ(readBE16(b, 2), 0x0102u);
    // Two bytes at offset 3 of a four-byte span would run past its end, so the read gives 0, as
    // does an offset far outside.
    EXPECT_EQ(readBE16(b, 3), 0u);
    EXPECT_EQ(readBE24(b, 2), 0u);
    EXPECT_EQ(readBE16(b, 100), 0u);
    std::array<uint8_t, 3> small{};
    // Both writes would end beyond the three-byte array (offset 1 plus three bytes, and offset 7),
    // so neither changes it.
    writeBE24(small, 1, 0xABCDEF);
    writeBE16(small, 7, 0xABCD);
    EXPECT_EQ(small, (std::array<uint8_t, 3>{0, 0, 0}));
}

TEST(Encoding, ArrayToStringDropsOnlyTrailingPadding) {
    struct Case {
        std::string field;
        size_t width;
        std::string expected;
    };
    // Trailing NUL, space and 0xFF bytes are stripped in any mix, and the same bytes inside the
    // text survive. The width caps how many bytes are looked at.
    const Case cases[] = {
        {std::string("QTX-212\0", 8), 8, "QTX-212"},
        {"QTX-212 ", 8, "QTX-212"},
        {"QTX-212\xFF", 8, "QTX-212"},
        {"QTX-212X", 8, "QTX-212X"},
        {std::string("QT\0 X\xFF-2", 8), 8, std::string("QT\0 X\xFF-2", 8)},  // inside the text they stay
        {std::string("A \0\xFF \0", 6), 6, "A"},
        {"\xFF\xFF\xFF\xFF", 4, ""},
        {"QTX-212", 3, "QTX"},
        {"QTX", 8, "QTX"},  // a field shorter than the width ends with the span
    };
    for (const auto& c : cases) {
        const auto b = bytesOf(c.field);
        EXPECT_EQ(ArrayToString(b, c.width), c.expected) << c.field;
    }
}
