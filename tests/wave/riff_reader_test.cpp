/*
 * Checks readRiffInfo against RIFF/WAVE images that RiffBuilder assembles in memory, and once
 * against a file on disk. The parse helper feeds each image through a MemoryRiffSource. Three case
 * tables cover the reader: valid layouts, whose format fields and data position must come out
 * exactly; data sizes that disagree with the bytes present, which must be clamped and flagged; and
 * broken files, each of which must map to one RiffError value. A last test reads by path and
 * checks the file size and the ReadError for an absent file.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/wav_fixture.h"
#include "wave/riff_reader.h"

using namespace qbox;
using namespace qbox::test;

namespace {

// Runs the reader over an in-memory image so that no test needs a temporary file.
RiffResult parse(const Bytes& b) {
    MemoryRiffSource source(b);
    return readRiffInfo(source);
}

// Builds a 40-byte extensible fmt body: 16 base bytes, the 2-byte cbSize of 22, then 22 extension
// bytes (valid bits 24, channel mask 3, a 2-byte sub tag and 14 fixed bytes). With standardGuid
// false every fixed byte is XORed with 0x5A, so the sub-format no longer matches and the reader
// must keep the stored tag.
Bytes extensibleFormat(uint16_t subTag, bool standardGuid) {
    // The fifth argument is the block align: 2 channels of 32 bits give 8.
    Bytes b = formatBody(WaveFormatExtensible, 2, 48000, 32, 8);
    putLe16(b, 22);          // cbSize
    putLe16(b, 24);          // valid bits
    putLe32(b, 0x3);         // front left, front right
    putLe16(b, subTag);
    const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    for (uint8_t t : tail) b.push_back(standardGuid ? t : uint8_t(t ^ 0x5A));
    return b;
}

}  // namespace

// Expected data offsets follow from 12 RIFF header bytes plus 8 per chunk header: canonical is 12
// + 8 + 16 + 8 = 44; the 5-byte LIST is padded to 6 and so adds 14, giving 58; an 18-byte fmt
// gives 46; the 40-byte extensible fmt gives 68; data placed before fmt starts at 12 + 8 = 20. The
// 7-byte data chunk keeps its size of 7, without the pad.
TEST(RiffReader, FindsFormatAndDataInValidFiles) {
    const Bytes samples(100, 0x10);
    struct Case {
        const char* what;
        Bytes file;
        uint16_t tag, channels;
        uint32_t rate;
        uint16_t bits;
        uint64_t dataOffset, dataSize;
    } cases[] = {
        {"canonical PCM", RiffBuilder().format(1, 1, 8000, 16).chunk("data", samples).bytes(), 1, 1, 8000, 16, 44, 100},
        {"odd unknown chunk is padded",
         RiffBuilder().chunk("LIST", Bytes(5, 'x')).format(1, 2, 44100, 16).chunk("data", samples).bytes(), 1, 2, 44100, 16,
         44 + 14, 100},
        {"long fmt with cbSize", RiffBuilder().chunk("fmt ", [] { Bytes f = formatBody(3, 1, 96000, 32); putLe16(f, 0); return f; }())
                                     .chunk("data", samples).bytes(), 3, 1, 96000, 32, 46, 100},
        {"extensible float", RiffBuilder().chunk("fmt ", extensibleFormat(3, true)).chunk("data", samples).bytes(), 3, 2, 48000, 32,
         12 + 8 + 40 + 8, 100},
        {"extensible with a foreign GUID keeps the stored tag",
         RiffBuilder().chunk("fmt ", extensibleFormat(1, false)).chunk("data", samples).bytes(), WaveFormatExtensible, 2, 48000, 32,
         68, 100},
        {"data before fmt", RiffBuilder().chunk("data", samples).format(6, 1, 8000, 8).bytes(), 6, 1, 8000, 8, 20, 100},
        {"8-bit mono odd data", RiffBuilder().format(1, 1, 11025, 8).chunk("data", Bytes(7, 0x80)).bytes(), 1, 1, 11025, 8, 44, 7},
    };
    // Every valid case must parse, and none may be marked as cut or unfinished.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RiffResult r = parse(c.file);
        ASSERT_TRUE(r.ok()) << describeRiffError(r.error);
        EXPECT_EQ(r.info.formatTag, c.tag);
        EXPECT_EQ(r.info.channels, c.channels);
        EXPECT_EQ(r.info.sampleRate, c.rate);
        EXPECT_EQ(r.info.bitsPerSample, c.bits);
        EXPECT_EQ(r.info.dataOffset, c.dataOffset);
        EXPECT_EQ(r.info.dataSize, c.dataSize);
        EXPECT_FALSE(r.info.dataSizeCut);
        EXPECT_FALSE(r.info.unfinished);
    }
    // The extension fields are checked only here, because the other cases carry none.
    const RiffResult ext = parse(RiffBuilder().chunk("fmt ", extensibleFormat(3, true)).chunk("data", samples).bytes());
    EXPECT_TRUE(ext.info.extensible);
    EXPECT_EQ(ext.info.validBitsPerSample, 24);
    EXPECT_EQ(ext.info.channelMask, 3u);
}

// The declared data size is checked against the bytes actually present. A size past the end,
// including 0xFFFFFFFF, is clamped to the 2000 bytes there and flagged as cut. A size of 0
// followed by audio is taken as unfinished: the 2003 bytes of stereo 16-bit (block align 4) round
// down to 500 frames, which is 2000 bytes. Real chunks written after such audio are left out of
// it, but chunk names that merely occur inside the samples are not. A smaller declared size is
// used as it stands.
TEST(RiffReader, LyingDataSizes) {
    const Bytes audio(2000, 0x33);
    struct Case {
        const char* what;
        Bytes file;
        uint64_t dataSize;
        bool cut, unfinished;
    } cases[] = {
        {"size past the end is cut", RiffBuilder().format(1, 1, 8000, 16).chunkWithSize("data", 1'000'000, audio).bytes(), 2000, true, false},
        {"0xFFFFFFFF streaming size", RiffBuilder().format(1, 1, 8000, 16).chunkWithSize("data", 0xFFFFFFFF, audio).bytes(), 2000, true, false},
        {"size 0 with audio after it", RiffBuilder().format(1, 2, 8000, 16).chunkWithSize("data", 0, Bytes(2003, 0x33)).bytes(), 2000, false, true},
        {"genuinely empty data then a chunk", RiffBuilder().format(1, 1, 8000, 16).chunk("data", {}).chunk("LIST", Bytes(4, 'a')).bytes(), 0, false, false},
        {"genuinely empty data at the end", RiffBuilder().format(1, 1, 8000, 16).chunk("data", {}).bytes(), 0, false, false},
        // An unfinished recording whose writer still appended its metadata: that is no audio.
        {"size 0, audio, then a LIST chunk", RiffBuilder().format(1, 1, 8000, 16).chunkWithSize("data", 0, audio).chunk("LIST", Bytes(26, 'i')).bytes(), 2000, false, true},
        {"size 0, audio, then LIST and id3 chunks", RiffBuilder().format(1, 1, 8000, 16).chunkWithSize("data", 0, audio).chunk("LIST", Bytes(7, 'i')).chunk("id3 ", Bytes(10, 'x')).bytes(), 2000, false, true},
        {"size 0, audio, then a LIST chunk without its pad byte", RiffBuilder().format(1, 1, 8000, 16).chunkWithSize("data", 0, audio).chunk("LIST", Bytes(7, 'i'), false).bytes(), 2000, false, true},
        {"size 0, audio that holds chunk names", RiffBuilder().format(1, 1, 8000, 16).chunkWithSize("data", 0, [] { Bytes b(2000, 0x33); std::memcpy(&b[100], "LIST\x04\x00\x00\x00", 8); std::memcpy(&b[1990], "LIST\x00\x01\x00\x00", 8); return b; }()).bytes(), 2000, false, true},
        {"smaller size is trusted", RiffBuilder().format(1, 1, 8000, 16).chunkWithSize("data", 200, audio).bytes(), 200, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RiffResult r = parse(c.file);
        ASSERT_TRUE(r.ok()) << describeRiffError(r.error);
        EXPECT_EQ(r.info.dataSize, c.dataSize);
        EXPECT_EQ(r.info.dataSizeCut, c.cut);
        EXPECT_EQ(r.info.unfinished, c.unfinished);
        // Whatever the header claims, the reported data range must stay within the file.
        EXPECT_LE(r.info.dataOffset + r.info.dataSize, c.file.size());
    }
}

TEST(RiffReader, RejectsBrokenFiles) {
    const Bytes good = RiffBuilder().format(1, 1, 8000, 16).chunk("data", Bytes(10, 0)).bytes();
    // 5000 empty junk chunks after a bare header, enough to make the reader stop with
    // TooManyChunks.
    Bytes manyChunks = RiffBuilder().bytes();
    for (int i = 0; i < 5000; ++i) manyChunks.insert(manyChunks.end(), {'j', 'u', 'n', 'k', 0, 0, 0, 0});
    struct Case {
        const char* what;
        Bytes file;
        RiffError error;
    } cases[] = {
        {"empty file", {}, RiffError::NotRiffWave},
        {"cut inside the RIFF header", Bytes(good.begin(), good.begin() + 10), RiffError::NotRiffWave},
        {"RIFX", [&] { Bytes b = good; b[3] = 'X'; return b; }(), RiffError::NotRiffWave},
        {"AVI", [&] { Bytes b = good; b[8] = 'A'; return b; }(), RiffError::NotRiffWave},
        {"cut inside fmt", Bytes(good.begin(), good.begin() + 30), RiffError::NoFormat},
        {"fmt shorter than 16", RiffBuilder().chunk("fmt ", Bytes(14, 1)).chunk("data", Bytes(4, 0)).bytes(), RiffError::NoFormat},
        {"no data", RiffBuilder().format(1, 1, 8000, 16).bytes(), RiffError::NoData},
        {"zero channels", RiffBuilder().format(1, 0, 8000, 16, 2).chunk("data", Bytes(4, 0)).bytes(), RiffError::BadFormat},
        {"zero rate", RiffBuilder().format(1, 1, 0, 16).chunk("data", Bytes(4, 0)).bytes(), RiffError::BadFormat},
        {"absurd rate", RiffBuilder().format(1, 1, 0x7FFFFFFF, 16).chunk("data", Bytes(4, 0)).bytes(), RiffError::BadFormat},
        {"zero block align", RiffBuilder().format(1, 1, 8000, 16, 0xFFFF).chunk("data", Bytes(4, 0)).bytes(), RiffError::BadFormat},
        {"block align too small for PCM", RiffBuilder().format(1, 2, 8000, 16, 2).chunk("data", Bytes(4, 0)).bytes(), RiffError::BadFormat},
        {"too many chunks", manyChunks, RiffError::TooManyChunks},
    };
    // formatBody computes the block align when given 0, so a zero is written by hand here.
    Bytes& zeroAlign = cases[10].file;
    // 12 + 8 skips the RIFF and fmt chunk headers; bytes 12 and 13 of the fmt body are the block
    // align field (after tag 2, channels 2, rate 4, byte rate 4). cases[10] is the zero block
    // align entry, which was built with 0xFFFF because a 0 would have been recomputed.
    zeroAlign[12 + 8 + 12] = 0;
    zeroAlign[12 + 8 + 13] = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parse(c.file).error, c.error);
    }
}

// pcmWav writes 4 int16 samples as 2 channels, so data is 8 bytes and the file is 44 + 8 = 52
// bytes. A path that does not exist must give ReadError rather than a format error.
TEST(RiffReader, ReadsFromAFile) {
    TempDir dir;
    const int16_t s[] = {1, -1, 2, -2};
    writeFile(dir / "a.wav", pcmWav(s, 2, 22050));
    const RiffResult r = readRiffInfo(dir / "a.wav");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.info.channels, 2);
    EXPECT_EQ(r.info.dataSize, 8u);
    EXPECT_EQ(r.info.fileSize, 52u);
    EXPECT_EQ(readRiffInfo(dir / "missing.wav").error, RiffError::ReadError);
}
