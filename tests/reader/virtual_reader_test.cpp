/*
 * Exercises VirtualReader, which emulates a card reader over an image file, and ReaderSlot, a
 * folder whose link decides whether a reader and a card are present. The SmallCard fixture creates
 * a blank image and initialises a reader on it. The tests then check the image's header and size,
 * block and page round trips, range and buffer checks, and the FaultPlan that makes chosen blocks,
 * pages or calls fail. Power cuts are checked by opening a second reader on the same image, since
 * only what reached the file counts. The image tests cover unknown device codes, files that are
 * not or are no longer whole images, and read-only files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "reader/reader_slot.h"
#include "reader/virtual_reader.h"

using namespace qbox;
namespace fs = std::filesystem;

namespace {

// Names the folder after the process id and the test name so runs and tests do not share it, and
// clears any leftover from an earlier run before creating it.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("qbox_reader_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    // Byte i is i*31 plus the seed, wrapping modulo 256, so seed 7 gives 7, 38, 69 and so on, and
    // different seeds give different blocks.
    for (size_t i = 0; i < size; ++i) v[i] = uint8_t(i * 31 + seed);
    return v;
}

// A small-page 16 MiB card inserted into a fresh reader.
struct SmallCard : ::testing::Test {
    TempDir dir;
    fs::path image = dir.path / "card.img";
    std::unique_ptr<VirtualReader> reader;
    uint32_t raw = 0;
    void SetUp() override {
        VirtualReader::createBlankImage(image, 0xEC, 0x73);
        reader = std::make_unique<VirtualReader>(image);
        // Only the low byte of the result is checked; the slot test shows that this byte is zero
        // when no reader is present.
        ASSERT_NE(reader->SSFDCInitialize(0) & 0xFF, 0);
        // For this chip a raw block is 32 pages of 528 bytes, each page's data followed by its
        // spare bytes, as the layout test's size and page offsets show.
        raw = reader->chip()->rawBlockSize();
    }
    std::vector<uint8_t> readBlock(uint32_t b) {
        std::vector<uint8_t> buf(raw);
        EXPECT_NE(reader->SSFDCReadBlockEx(buf, b, 1), 0);
        return buf;
    }
};

}  // namespace

TEST_F(SmallCard, ImageLayoutAndFlashId) {
    // A 512-byte header, then 1024 blocks of 32 pages of 528 bytes: 512 + 17,301,504 = 17,302,016
    // bytes.
    EXPECT_EQ(fs::file_size(image), 512u + 1024u * 32u * 528u);
    std::ifstream in(image, std::ios::binary);
    std::vector<char> h(512);
    in.read(h.data(), 512);
    // The header is an eight-byte magic, two fixed bytes, the two codes passed to
    // createBlankImage, and zeros after that; the flash ID joins the same two codes, so 0xEC and
    // 0x73 give 0xEC73.
    EXPECT_EQ(std::string(h.data(), 8), "QBOXCARD");
    EXPECT_EQ(h[8], 1);
    EXPECT_EQ(h[9], 0);
    EXPECT_EQ(uint8_t(h[10]), 0xEC);
    EXPECT_EQ(uint8_t(h[11]), 0x73);
    EXPECT_TRUE(std::all_of(h.begin() + 12, h.end(), [](char c) { return c == 0; }));
    EXPECT_EQ(reader->SSFDCGetFlashID(), 0xEC73u);
    // 1023 is the last block.
    EXPECT_EQ(readBlock(1023), std::vector<uint8_t>(raw, 0xFF));  // a blank card is erased
}

TEST_F(SmallCard, WriteReadPageEraseRoundTrip) {
    const auto data = pattern(raw, 7);
    ASSERT_NE(reader->SSFDCWriteBlockEx(data, 5, 1), 0);
    EXPECT_EQ(readBlock(5), data);
    // Page 2 of block 5: its data then its spare bytes, from the raw layout.
    std::vector<uint8_t> page(raw, 0);
    // Pages are numbered across the whole card, so page 2 of block 5 is 5*32+2 = 162, and its 528
    // bytes start at offset 2*528 = 1056 of the block.
    ASSERT_NE(reader->SSFDCReadPage(page, 5 * 32 + 2, 1, 0), 0);
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + 528, data.begin() + 2 * 528));
    reader->SSFDCEraseBlock(5, 1);
    // Erasing returns the whole raw block, spare bytes included, to 0xFF.
    EXPECT_EQ(readBlock(5), std::vector<uint8_t>(raw, 0xFF));
    // A new reader on the same image sees what reached the file.
    ASSERT_NE(reader->SSFDCWriteBlockEx(data, 6, 1), 0);
    // A separate reader on the same file keeps its own call counts.
    VirtualReader again(image);
    again.SSFDCInitialize(0);
    std::vector<uint8_t> buf(raw);
    ASSERT_NE(again.SSFDCReadBlockEx(buf, 6, 1), 0);
    EXPECT_EQ(buf, data);
    // The counts belong to the fixture's reader alone: one initialisation from SetUp, writes to
    // blocks 5 and 6, and two reads of block 5 made through readBlock.
    const CallCounts& c = reader->counts();
    EXPECT_EQ(c.initialize, 1u);
    EXPECT_EQ(c.writeBlock, 2u);
    EXPECT_EQ(c.erase, 1u);
    EXPECT_EQ(c.readBlock, 2u);
    EXPECT_EQ(c.readPage, 1u);
}

TEST_F(SmallCard, OutOfRangeAndShortBuffersFail) {
    std::vector<uint8_t> buf(raw), small(raw - 1);
    // Block 1024 and page 1024*32 = 32768 are each one past the last; a buffer one byte short of a
    // raw block fails for reads and writes alike. These failures return 0 rather than throw.
    EXPECT_EQ(reader->SSFDCReadBlockEx(buf, 1024, 1), 0);
    EXPECT_EQ(reader->SSFDCReadBlockEx(small, 0, 1), 0);
    EXPECT_EQ(reader->SSFDCWriteBlockEx(small, 0, 1), 0);
    EXPECT_EQ(reader->SSFDCReadPage(buf, 1024 * 32, 1, 0), 0);
    EXPECT_EQ(reader->SSFDCEraseBlock(4000, 1), 0);
}

TEST_F(SmallCard, InjectedFaults) {
    const auto data = pattern(raw, 1);
    FaultPlan& f = reader->faults();
    f.badBlocks = {3};
    // Each write failure pairs a block with the number of attempts that fail: block 4 fails twice
    // and then succeeds, while -1 makes block 9 fail on every attempt.
    f.writeFailures = {{4, 2}, {9, -1}};
    f.failingBlockReads = {10};
    // Only page 1 of block 11 fails, so page 0 of the same block still reads.
    f.failingPageReads = {11 * 32 + 1};
    // Block 12 reads back with byte 100 XORed with 0x10, whether it is read as a block or through
    // its first page, which holds that byte because 100 < 528.
    f.bitFlips = {{12, 100, 0x10}};

    EXPECT_EQ(reader->SSFDCWriteBlockEx(data, 3, 1), 0);  // factory bad: never written
    EXPECT_EQ(reader->SSFDCWriteBlockEx(data, 4, 1), 0);  // fails twice, then works
    EXPECT_EQ(reader->SSFDCWriteBlockEx(data, 4, 1), 0);
    EXPECT_NE(reader->SSFDCWriteBlockEx(data, 4, 1), 0);
    EXPECT_EQ(readBlock(4), data);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(reader->SSFDCWriteBlockEx(data, 9, 1), 0);

    std::vector<uint8_t> buf(raw);
    EXPECT_EQ(reader->SSFDCReadBlockEx(buf, 10, 1), 0);
    EXPECT_NE(reader->SSFDCReadPage(buf, 11 * 32, 1, 0), 0);
    EXPECT_EQ(reader->SSFDCReadPage(buf, 11 * 32 + 1, 1, 0), 0);

    ASSERT_NE(reader->SSFDCWriteBlockEx(data, 12, 1), 0);
    auto flipped = readBlock(12);
    EXPECT_EQ(flipped[100], data[100] ^ 0x10);
    // Undoing the one flip shows that no other byte changed.
    flipped[100] = data[100];
    EXPECT_EQ(flipped, data);
    std::vector<uint8_t> page(raw);
    ASSERT_NE(reader->SSFDCReadPage(page, 12 * 32, 1, 0), 0);
    EXPECT_EQ(page[100], data[100] ^ 0x10);
}

TEST_F(SmallCard, VanishingReaderThrowsOnEveryLaterCall) {
    // The limit is one more than the calls made so far, so exactly the next call succeeds and
    // every call after it throws ReaderError, initialisation included.
    reader->faults().vanishAfterCalls = reader->counts().total() + 1;
    std::vector<uint8_t> buf(raw);
    EXPECT_NE(reader->SSFDCReadBlockEx(buf, 0, 1), 0);
    EXPECT_THROW(reader->SSFDCReadBlockEx(buf, 0, 1), ReaderError);
    EXPECT_THROW(reader->SSFDCGetFlashID(), ReaderError);
    EXPECT_THROW(reader->SSFDCInitialize(0), ReaderError);
}

TEST_F(SmallCard, PowerCutCleanAndTorn) {
    for (const bool torn : {false, true}) {
        SCOPED_TRACE(torn ? "torn" : "clean");
        // The image is recreated on each pass so the torn pass starts from a blank card, not from
        // the first pass's writes.
        VirtualReader::createBlankImage(image, 0xEC, 0x73);
        VirtualReader r(image);
        r.SSFDCInitialize(0);
        // The second write is the cut; it and every call after it still report success, but only
        // what the cut allows reaches the file, as the fresh reader below shows.
        r.faults().powerCutAfter = 2;
        if (torn) r.faults().tornPages = 3;
        const auto a = pattern(raw, 1), b = pattern(raw, 2), c = pattern(raw, 3);
        EXPECT_NE(r.SSFDCWriteBlockEx(a, 20, 1), 0);
        EXPECT_NE(r.SSFDCWriteBlockEx(b, 21, 1), 0);  // the cut
        EXPECT_TRUE(r.powerCut());
        EXPECT_NE(r.SSFDCWriteBlockEx(c, 22, 1), 0);  // the process goes on, the card does not
        // This erase comes after the cut, so block 20 must still hold a.
        r.SSFDCEraseBlock(20, 1);

        VirtualReader after(image);
        after.SSFDCInitialize(0);
        std::vector<uint8_t> buf(raw);
        after.SSFDCReadBlockEx(buf, 20, 1);
        EXPECT_EQ(buf, a);
        after.SSFDCReadBlockEx(buf, 21, 1);
        if (!torn) {
            EXPECT_EQ(buf, b);
        } else {
            // With tornPages at 3, the first three pages of the cut write, 3*528 = 1584 bytes,
            // reach the file and the rest stays erased.
            const long written = 3 * 528;
            EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + written, b.begin()));
            EXPECT_TRUE(std::all_of(buf.begin() + written, buf.end(), [](uint8_t x) { return x == 0xFF; }));
        }
        after.SSFDCReadBlockEx(buf, 22, 1);
        EXPECT_EQ(buf, std::vector<uint8_t>(raw, 0xFF));
    }
}

TEST(VirtualReaderImages, RefusesUnknownCodesAndNonImages) {
    TempDir dir;
    // An unknown device code throws before anything is left on disk, neither the image nor its
    // .part file.
    EXPECT_THROW(VirtualReader::createBlankImage(dir.path / "x.img", 0xEC, 0x42), ReaderError);
    EXPECT_FALSE(fs::exists(dir.path / "x.img"));
    EXPECT_FALSE(fs::exists(dir.path / "x.img.part"));

    // Every supported chip gives an image of its raw size (the 1024-block chips keep the test small).
    for (const NandChip& chip : KnownNandChips) {
        // Larger chips are skipped only to keep the files small; each image is the 512-byte header
        // plus the chip's raw size, and its header records the device code.
        if (chip.blockCount > 1024) continue;
        const auto p = dir.path / "c.img";
        VirtualReader::createBlankImage(p, 0x98, chip.deviceCode);
        EXPECT_EQ(fs::file_size(p), 512 + chip.rawCardSize());
        EXPECT_EQ(VirtualReader::readImageHeader(p).deviceCode, chip.deviceCode);
    }

    // Not an image, or cut short: the reader answers but reports no card.
    const auto junk = dir.path / "junk.img";
    std::ofstream(junk) << "not a card";
    EXPECT_THROW(VirtualReader::readImageHeader(junk), ReaderError);
    // A file that is not a whole image still gives a working reader, so initialisation succeeds,
    // but the flash ID is 0, as for an empty reader; cutting one byte from a valid image is enough
    // for that.
    VirtualReader r(junk);
    EXPECT_NE(r.SSFDCInitialize(0), 0);
    EXPECT_EQ(r.SSFDCGetFlashID(), 0u);
    const auto cut = dir.path / "cut.img";
    VirtualReader::createBlankImage(cut, 0xEC, 0x73);
    fs::resize_file(cut, fs::file_size(cut) - 1);
    VirtualReader rc(cut);
    rc.SSFDCInitialize(0);
    EXPECT_EQ(rc.SSFDCGetFlashID(), 0u);
}

TEST(VirtualReaderImages, ReadOnlyImageReadsAndRefusesWrites) {
    // Root ignores permission bits, so the write would not be refused.
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
    TempDir dir;
    const auto image = dir.path / "ro.img";
    VirtualReader::createBlankImage(image, 0xEC, 0x73);
    fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    VirtualReader r(image);
    ASSERT_NE(r.SSFDCInitialize(0), 0);
    EXPECT_EQ(r.SSFDCGetFlashID(), 0xEC73u);
    std::vector<uint8_t> buf(r.chip()->rawBlockSize());
    EXPECT_NE(r.SSFDCReadBlockEx(buf, 5, 1), 0);
    // Writing to a read-only image throws instead of returning 0.
    EXPECT_THROW(r.SSFDCWriteBlockEx(buf, 5, 1), ReaderError);
}

TEST(ReaderSlotTest, PresenceInsertAndEject) {
    TempDir dir;
    const auto image = dir.path / "images" / "one.img";
    fs::create_directories(image.parent_path());
    VirtualReader::createBlankImage(image, 0xEC, 0xA1);

    ReaderSlot slot(dir.path / "slot");
    VirtualReader reader(slot);
    // The slot folder does not exist yet, which the reader treats as no reader at all.
    EXPECT_FALSE(slot.readerPresent());
    EXPECT_EQ(reader.SSFDCInitialize(0) & 0xFF, 0);  // no reader

    fs::create_directories(slot.folder());
    EXPECT_TRUE(slot.readerPresent());
    // With the folder present but nothing inserted, the reader answers and reports flash ID 0.
    EXPECT_FALSE(slot.card());
    EXPECT_NE(reader.SSFDCInitialize(0), 0);
    EXPECT_EQ(reader.SSFDCGetFlashID(), 0u);  // reader without card

    slot.insert(image);
    ASSERT_TRUE(slot.card());
    // The card is seen without a new initialisation.
    EXPECT_EQ(reader.SSFDCGetFlashID(), 0xECA1u);  // the card arrived

    slot.eject();
    // Ejecting takes the card out of the slot but leaves the image file in place.
    EXPECT_TRUE(fs::exists(image));
    EXPECT_EQ(reader.SSFDCGetFlashID(), 0u);  // pulled

    // The link points to a file that does not exist, so the slot reports no card.
    slot.insert(dir.path / "images" / "missing.img");  // a dangling link is no card
    EXPECT_FALSE(slot.card());
}
