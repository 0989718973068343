/*
 * Tests the fixed-size voice file header: byte-exact building by MakeKestrelFileHeader, the name
 * and extension fields cut from a path in a chosen code page, validation by CheckKestrelfile, and
 * the quality-code table. Every header starts from blankVoiceHeader, whose untouched bytes read
 * 0xFF, and the tests rely on that fill to show which fields a call leaves alone. The quality byte
 * at offset 32 must be set before MakeKestrelFileHeader runs, because the builder does not choose
 * it.
 */
#include <gtest/gtest.h>

#include <string>

#include "voice/quality_mode.h"
#include "voice/voice_header.h"

using namespace qbox;

namespace {

const HeaderDateTime When{2024, 3, 9, 17, 45, 30};

// Sets the quality code first, then builds a 16-bit, 8000 Hz, mono header with the fixed When
// timestamp, so every byte of the result is predictable.
VoiceHeader build(std::string_view path, uint8_t kind, uint8_t quality = 0xAA, const char* codePage = "CP1252") {
    VoiceHeader h = blankVoiceHeader();
    h[header_offset::QualityCode] = quality;
    MakeKestrelFileHeader(h, 16, 8000, 1, path, kind, codePage, When);
    return h;
}

void putText(VoiceHeader& h, size_t at, std::string_view s) {
    for (char c : s) h[at++] = uint8_t(c);
}

}  // namespace

TEST(VoiceHeader, SpVoiceHeaderByteForByte) {
    VoiceHeader expected = blankVoiceHeader();
    putText(expected, 0, "FILE");
    // Voice flag 1, then the When timestamp with the year kept as two digits: 2024 is stored as
    // 24.
    const uint8_t fixed[] = {0x01, 24, 3, 9, 17, 45, 30};
    std::copy(std::begin(fixed), std::end(fixed), expected.begin() + 4);
    // Quality 0xAA, 16 bits as 0x10, and 8000 Hz high byte first (0x1F40), then one channel.
    const uint8_t format[] = {0xAA, 0x10, 0x1F, 0x40, 0x01};
    std::copy(std::begin(format), std::end(format), expected.begin() + 32);
    putText(expected, 80, "Trc");
    putText(expected, 96, "QTX-212");
    putText(expected, 112, "memo");
    putText(expected, 240, "zka");

    // The directory is dropped: only "memo" reaches the name field and "zka" the extension field.
    EXPECT_EQ(build("/home/ann/voice/memo.zka", VoiceHeaderKind), expected);

    uint8_t bits = 0, channels = 0, quality = 0;
    int32_t rate = 0;
    EXPECT_EQ(CheckKestrelfile(expected, bits, rate, channels, quality), VoiceFileResult);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(rate, 8000);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(quality, 0xAA);
}

TEST(VoiceHeader, NonVoiceAndUnknownKinds) {
    // Kind 0: format block 0xFF, no codec or model text, voice flag from bitsPerSample 0xFF.
    VoiceHeader h = blankVoiceHeader();
    // Kind 0 takes all-0xFF format arguments, so the format block reads 0xFF throughout, and byte
    // 4 becomes the voice flag 0.
    MakeKestrelFileHeader(h, 0xFF, 0xFFFF, 0xFF, "/tmp/notes.txt", NonVoiceHeaderKind, "CP1252", When);
    EXPECT_EQ(h[4], 0);
    for (size_t i = 32; i <= 36; ++i) EXPECT_EQ(h[i], 0xFF) << i;
    for (size_t i = 80; i < 112; ++i) EXPECT_EQ(h[i], 0xFF) << i;
    EXPECT_EQ(headerText(h, header_offset::Name, HeaderNameWidth), "notes");
    EXPECT_EQ(headerText(h, header_offset::Extension, HeaderExtensionWidth), "txt");

    // Any other kind leaves the format block as the caller prepared it.
    VoiceHeader other = blankVoiceHeader();
    // A byte the builder would overwrite for a voice header, used as a marker for kind 1.
    other[33] = 0x42;
    MakeKestrelFileHeader(other, 16, 8000, 1, "x.zka", 1, "CP1252", When);
    EXPECT_EQ(other[33], 0x42);
    EXPECT_EQ(other[80], 0xFF);
    EXPECT_EQ(other[96], 0xFF);
}

TEST(VoiceHeader, NameAndExtensionFields) {
    // The name field holds 127 bytes, from offset 112 through 238, so byte 239 stays at its 0xFF
    // fill. A 200-byte name is cut to 127 bytes, and the extension keeps at most 16 characters.
    // Only the last dot splits the name from the extension, and a leading dot does not count as
    // one. Text is converted to the code page: UTF-8 é becomes the single byte 0xE9 in CP1252.
    const std::string n127(127, 'a'), n200(200, 'b');
    struct Case {
        std::string path;
        const char* codePage;
        std::string name, extension;
    } cases[] = {
        {"/x/" + n127 + ".wav", "CP1252", n127, "wav"},
        {"/x/" + n200 + ".wav", "CP1252", n200.substr(0, 127), "wav"},
        {"/x/a.b.zka", "CP1252", "a.b", "zka"},
        {"/x/README", "CP1252", "README", ""},
        {"/x/.hidden", "CP1252", ".hidden", ""},
        {"/x/memo.abcdefghijklmnopqrstuvwxyz", "CP1252", "memo", "abcdefghijklmnop"},
        {"/x/caf\xC3\xA9.wav", "CP1252", "caf\xE9", "wav"},
        // 64 two-byte characters in CP932 are 128 bytes: only 63 whole ones fit in 127.
        {"/x/" + [] { std::string s; for (int i = 0; i < 64; ++i) s += "\xE3\x81\x82"; return s; }() + ".zka", "CP932",
         [] { std::string s; for (int i = 0; i < 63; ++i) s += "\x82\xA0"; return s; }(), "zka"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const VoiceHeader h = build(c.path, VoiceHeaderKind, 0xAA, c.codePage);
        EXPECT_EQ(headerText(h, header_offset::Name, HeaderNameWidth), c.name);
        EXPECT_EQ(h[239], 0xFF);  // the name never reaches the extension field
        EXPECT_EQ(headerText(h, header_offset::Extension, HeaderExtensionWidth), c.extension);
    }
}

// Each case changes one byte of a valid SP header. Qualities 0x55, 0xBB and 0xCC pass, while flag
// values other than 1, unknown quality codes and bytes 0 and 3 of the magic fail.
TEST(VoiceHeader, CheckRejectsWhatIsNoVoiceFile) {
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        bool voice;
    } cases[] = {
        {"valid LP", 32, 0x55, true},       {"valid HQ", 32, 0xBB, true},    {"valid XQ", 32, 0xCC, true},
        {"voice flag 0", 4, 0, false},      {"voice flag 2", 4, 2, false},   {"unknown quality", 32, 0x56, false},
        {"non-voice quality", 32, 0xFF, false}, {"bad magic", 0, 'f', false}, {"bad magic end", 3, 'X', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VoiceHeader h = build("/x/memo.zka", VoiceHeaderKind);
        h[c.offset] = c.value;
        // Sentinel 7s reveal which outputs the check writes.
        uint8_t bits = 7, channels = 7, quality = 7;
        int32_t rate = 7;
        const uint8_t result = CheckKestrelfile(h, bits, rate, channels, quality);
        if (c.voice) {
            EXPECT_EQ(result, 2);
            EXPECT_EQ(quality, h[32]);
            EXPECT_EQ(rate, 8000);
        } else {
            EXPECT_EQ(result, 0);
            // On failure the check still clears quality to 0, but it leaves the other outputs as
            // they were.
            EXPECT_EQ(quality, 0);
            EXPECT_EQ(bits, 7);  // untouched on failure
            EXPECT_EQ(rate, 7);
            EXPECT_EQ(channels, 7);
        }
    }
    // Every kind-0 header fails the check.
    VoiceHeader h = blankVoiceHeader();
    MakeKestrelFileHeader(h, 0xFF, 0xFFFF, 0xFF, "/x/a.zka", NonVoiceHeaderKind, "CP1252", When);
    uint8_t b = 0, c = 0, q = 9;
    int32_t r = 0;
    EXPECT_EQ(CheckKestrelfile(h, b, r, c, q), 0);
}

// The table maps each quality code to its name, sample rate, record size and vEncode mode. Names
// map back case-insensitively, and an unknown code is shown as "--".
TEST(QualityMode, TableAndNames) {
    struct Case {
        uint8_t code;
        const char* name;
        uint32_t rate;
        uint16_t frameBytes;
        int codecMode;
    } cases[] = {{0x55, "LP", 8000, 11, 0}, {0xAA, "SP", 8000, 24, 2}, {0xBB, "HQ", 11025, 24, 2}, {0xCC, "XQ", 16000, 24, 2}};
    for (const auto& c : cases) {
        const auto m = modeForCode(c.code);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->name, c.name);
        EXPECT_EQ(m->sampleRate, c.rate);
        EXPECT_EQ(m->frameBytes, c.frameBytes);
        EXPECT_EQ(m->codecMode, c.codecMode);
        EXPECT_EQ(qualityFromName(std::string(c.name)), m->quality);
    }
    EXPECT_EQ(qualityText(0x12), "--");
    EXPECT_EQ(qualityFromName("xq"), Quality::XQ);
    EXPECT_FALSE(qualityFromName("XQQ"));
}
