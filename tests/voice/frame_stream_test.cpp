/*
 * Tests the low-level voice-file pieces. recordLength and silenceRunFrames tell a record's size
 * and frame count from its first bytes. FrameStreamReader and summarizeFrameStream walk a byte
 * source record by record up to a promised data size. The Tzka_info helpers turn a quality code
 * and a data size into a PCM size and a duration. Streams are built in memory and read through
 * MemoryByteSource, so each end-of-data case can be set up exactly.
 */
#include <gtest/gtest.h>

#include "support/wav_fixture.h"
#include "voice/frame_stream.h"
#include "voice/zka_info.h"

using namespace qbox;
using qbox::test::Bytes;

namespace {

// A record of the given length whose type byte has the matching top bits.
Bytes record(size_t length, uint8_t fill = 0x11) {
    // Picks a type byte inside each length's range: 0x05 for 11, 0x45 for 18, 0x85 for 24, 0xC5
    // for 4, and the silence byte 0xE0 for any other length. The fill byte lets a reader test
    // check contents as well as lengths.
    const uint8_t type = length == 11 ? 0x05 : length == 18 ? 0x45 : length == 24 ? 0x85 : length == 4 ? 0xC5 : 0xE0;
    Bytes r(length, fill);
    r[0] = type;
    return r;
}

}  // namespace

TEST(FrameStream, RecordLengthsAndSilenceRuns) {
    struct Case {
        uint8_t first;
        size_t length;
    } lengths[] = {{0x00, 11}, {0x3F, 11}, {0x40, 18}, {0x7F, 18}, {0x80, 24}, {0xBF, 24},
                   {0xC0, 4},  {0xDF, 4},  {0xE0, 2},  {0xFF, 2}};
    // The range of the first byte alone picks the length: 0x00-0x3F gives 11, 0x40-0x7F 18,
    // 0x80-0xBF 24, 0xC0-0xDF 4, and 0xE0-0xFF a 2-byte silence record.
    for (const auto& c : lengths) EXPECT_EQ(recordLength(c.first), c.length) << int(c.first);

    // The three cases fit a count of the first byte's low five bits times 256, plus the second
    // byte, plus one: 0xF0 0x10 gives 16 * 256 + 16 + 1 = 4113, and 0xFF 0xFF gives the maximum of
    // 8192.
    EXPECT_EQ(silenceRunFrames(0xE0, 0x00), 1u);
    EXPECT_EQ(silenceRunFrames(0xFF, 0xFF), 8192u);
    EXPECT_EQ(silenceRunFrames(0xF0, 0x10), 4113u);
}

TEST(FrameStream, ReadsEveryRecordTypeAcrossBufferRefills) {
    // More than one 64 KiB buffer of mixed records, so records straddle refills.
    Bytes stream;
    std::vector<size_t> expected;
    const size_t pattern[] = {11, 24, 2, 18, 4, 24, 24, 11};
    // Appends records in the repeating length pattern until past 150000 bytes. Record i carries
    // fill byte i, so its second byte identifies it, and each silence record is replaced by the
    // longest run.
    for (size_t i = 0; stream.size() < 150'000; ++i) {
        const size_t len = pattern[i % std::size(pattern)];
        Bytes r = record(len, uint8_t(i));
        if (len == 2) r = {0xFF, 0xFF};
        stream.insert(stream.end(), r.begin(), r.end());
        expected.push_back(len);
    }
    MemoryByteSource source(stream);
    FrameStreamReader reader(source, stream.size());
    FrameRecord r;
    size_t n = 0;
    while (reader.next(r)) {
        ASSERT_LT(n, expected.size());
        ASSERT_EQ(r.length, expected[n]) << "record " << n;
        if (r.length == 2) EXPECT_EQ(r.frames(), 8192u);
        else EXPECT_EQ(r.bytes[1], uint8_t(n));  // the right bytes, not only the right length
        ++n;
    }
    EXPECT_EQ(n, expected.size());
    // After the last record the reader sits exactly at the end, with no cut bytes and no read
    // failure.
    EXPECT_EQ(reader.position(), stream.size());
    EXPECT_EQ(reader.cutBytes(), 0u);
    EXPECT_FALSE(reader.readFailed());
}

TEST(FrameStream, EndOfDataCases) {
    struct Case {
        const char* what;
        Bytes stream;
        uint64_t dataSize;  // what the reader is told
        size_t records;
        uint64_t cut;
        bool readFailed;
    } cases[] = {
        {"empty", {}, 0, 0, 0, false},
        {"record cut at the end", [] { Bytes b = record(24); b.resize(30, 0x85); return b; }(), 30, 1, 6, false},
        {"lone silence type byte", {0xE0}, 1, 0, 1, false},
        {"data size stops inside a record", record(11), 5, 0, 5, false},
        {"source shorter than promised", [] { Bytes b = record(11); b.push_back(0xE1); b.push_back(0x00); return b; }(), 100, 2, 0, true},
        {"bytes beyond the data are not read", [] { Bytes b = record(4); b.push_back(0xE0); return b; }(), 4, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryByteSource source(c.stream);
        // dataSize is what the reader is told, and it can be less or more than the source holds. A
        // record that does not fit in the remaining data counts as cut bytes. A source that ends
        // before dataSize counts as a read failure; for example, 13 real bytes under a promised
        // 100 give 2 records and nothing cut.
        const FrameStreamSummary s = summarizeFrameStream(source, c.dataSize);
        EXPECT_EQ(s.records, c.records);
        EXPECT_EQ(s.cutBytes, c.cut);
        EXPECT_EQ(s.readFailed, c.readFailed);
    }
}

TEST(FrameStream, SummaryCountsFramesOfEachKind) {
    Bytes stream;
    // Two 11-byte records, a 4113-frame silence run, a 4-byte record, an 18-byte record and a
    // one-frame silence run, giving 4 codec frames plus 4114 silent ones.
    for (const Bytes& r : {record(11), record(11), Bytes{0xF0, 0x10}, record(4), record(18), Bytes{0xE0, 0x00}}) stream.insert(stream.end(), r.begin(), r.end());
    MemoryByteSource source(stream);
    const auto s = summarizeFrameStream(source, stream.size());
    EXPECT_EQ(s.codecFrames, 4u);
    EXPECT_EQ(s.silenceRuns, 2u);
    EXPECT_EQ(s.silentFrames, 4114u);
    EXPECT_EQ(s.frames(), 4118u);
    EXPECT_EQ(s.recordsByLength[0], 2u);
    EXPECT_EQ(s.recordsByLength[1], 1u);
    EXPECT_EQ(s.recordsByLength[2], 2u);
    EXPECT_EQ(s.recordsByLength[3], 1u);
}

TEST(ZkaInfo, SizesAndDurationsFromTheNominalFrameSize) {
    struct Case {
        uint8_t quality;
        int64_t dataSize;
        int64_t pcmSize;
        int64_t seconds;
    } cases[] = {
        {0x55, 11 * 50 * 3661, 320LL * 50 * 3661, 3661},  // 1 h 1 min 1 s of LP
        {0xAA, 1200 * 90, 320LL * 50 * 90, 90},
        {0xBB, 24 * 1000, 320000, 14},                      // 160000 samples at 11025 Hz
        {0xCC, 2400 * 10 + 23, 320306, 10},           // a partial frame adds less than one frame
        {0x55, 10, 290, 0},                                 // 320 / 11 * 10 truncated
    };
    // PcmSize is DataSize * 320 over the mode's nominal frame size, truncated. For 0xCC, 24023 *
    // 320 / 24 = 320306.67 becomes 320306, so a partial frame adds only part of a frame, and the
    // seconds are truncated as well.
    for (const auto& c : cases) {
        Tzka_info info;
        info.DataSize = c.dataSize;
        ASSERT_TRUE(setZkaMode(info, c.quality));
        EXPECT_EQ(info.PcmSize, c.pcmSize) << int(c.quality);
        EXPECT_EQ(zkaTotalSeconds(info.PcmSize, info.BitsPerSample, info.SampleRate), c.seconds);
    }
    // splitSeconds breaks 3661 s into 1 h 1 min 1 s, and an unknown quality code is refused.
    const Duration d = splitSeconds(3661);
    EXPECT_EQ(d.hours, 1);
    EXPECT_EQ(d.minutes, 1);
    EXPECT_EQ(d.seconds, 1);
    Tzka_info untouched;
    EXPECT_FALSE(setZkaMode(untouched, 0x12));
    EXPECT_EQ(cardDataSize(3, 512, 100), 512 + 100);
    EXPECT_EQ(cardDataSize(0, 512, 0), 0);
}

// A PC file needs a valid header and at least one data byte. DataSize counts the bytes after the
// 256-byte header, and FilePos points at the first of them.
TEST(ZkaInfo, PcFileNeedsAVoiceHeaderAndData) {
    test::TempDir dir;
    const Bytes good = test::voiceFile(0xBB, record(24));
    Bytes headerOnly(good.begin(), good.begin() + 256);
    Bytes badHeader = good;
    badHeader[4] = 0;
    test::writeFile(dir / "good.zka", good);
    test::writeFile(dir / "header.zka", headerOnly);
    test::writeFile(dir / "bad.zka", badHeader);

    Tzka_info info;
    ASSERT_TRUE(zkaInfoForPcFile(dir / "good.zka", info));
    EXPECT_EQ(info.DataSize, 24);
    EXPECT_EQ(info.SampleRate, 11025u);
    EXPECT_EQ(info.FilePos, 256);
    EXPECT_FALSE(zkaInfoForPcFile(dir / "header.zka", info));
    EXPECT_FALSE(zkaInfoForPcFile(dir / "bad.zka", info));
    EXPECT_FALSE(zkaInfoForPcFile(dir / "missing.zka", info));
    EXPECT_EQ(info.DataSize, 24);  // a failed look-up leaves the record as it was
}
