// Writing PC files into a card folder: the stored form, the exact reader calls, the journal, the
// refusals, cancel with rollback, and bad blocks retired while writing.

#include <gtest/gtest.h>

#include <algorithm>

#include "cardfs/encoding.h"
#include "cardfs/raw_block.h"
#include "support/card_builder.h"
#include "support/card_session.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::test;

namespace {

// Tests of writing PC files into a card folder through WriteFlashFileList, each run against a card
// image that CardBuilder lays out and CardSession mounts; the session records every reader call
// and every UI call the job makes. A test builds and mounts a card, writes its PC files into the
// temp folder with pcFile, calls put, and then checks the exact erase and write order, the
// pending-job records, the spare links read back from raw blocks, the folder list and what a fresh
// mount finds. build has to come before put, because put works on the mounted card. kbytesOf turns
// the progress labels back into numbers.
struct WriteJobTest : ::testing::Test {
    TempDir dir;
    CardSession s{dir / "card.img"};

    // Lays the builder's card into the session's image and mounts it; the ASSERT inside this void
    // helper returns only from the helper, so a failed mount is reported and the test goes on.
    void build(CardBuilder& b) {
        b.build(s.image());
        ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    }
    // Writes the bytes under the given name in the temp folder and returns the full path; a second
    // call with the same name replaces the earlier file, which the free-count test relies on.
    std::string pcFile(const std::string& name, const Bytes& bytes) {
        const auto path = dir / name;
        writeFileBytes(path, bytes);
        return path.string();
    }
    // Folder numbers are the indices of FlashFolderFiles, and the result is the job's own success
    // flag.
    bool put(int folder, const std::vector<std::string>& paths) { return s.card().WriteFlashFileList(folder, paths); }
    // The spare link and the last page's byte count of a data block.
    std::pair<uint32_t, uint32_t> links(uint32_t block) {
        const auto raw = s.rawBlock(block);
        // Both words are big-endian. Only the last page of a block holds a byte count, so a full
        // block reads 0xFFFF there and a chain's last block reads its real count.
        return {readBE16(raw, rawSpareOffset(s.g(), 0)), readBE16(raw, rawSpareOffset(s.g(), s.g().PagesPerBlock - 1))};
    }
};

}  // namespace

// Each device is built, mounted and written afresh, so the call list seen for the second device
// starts empty again.
TEST_F(WriteJobTest, PutCostsOneWritePerBlockOneEraseAheadOfEachAndTwoWriteBacks) {
    for (uint8_t device : {0x73, 0xA1}) {
        SCOPED_TRACE(device);
        CardBuilder b(device);
        build(b);
        const uint32_t bds = s.g().BlockDataSize, ps = s.g().PageSize;
        // Page 0 holds the card header, so the card stores 2*bds + 10 bytes: two full blocks and
        // 10 bytes in a third, which is why block 8 later reports 10.
        const auto path = pcFile("three.dat", patternBytes(2 * bds + 10 - ps, 1));  // 3 blocks
        ASSERT_TRUE(put(2, {path}));

        // The first block is erased before the record names it; the table goes before the header,
        // the copies last; each block's successor is erased before the block is written.
        const std::vector<ReaderCall> expected = {
            eraseOf(6),
            writeOf(1), writeOf(0), writeOf(3), writeOf(2),  // the record
            eraseOf(7), writeOf(6), eraseOf(8), writeOf(7), writeOf(8),
            writeOf(1), writeOf(0), writeOf(3), writeOf(2),  // the file recorded, the record cleared
        };
        EXPECT_EQ(s.reader().calls, expected);
        // Two records reach the header: the first names folder 2 and first block 6 while the data
        // is written, and the second, empty, clears it once the file is in the table.
        EXPECT_EQ(s.reader().headerRecords, (std::vector<PendingJob>{PendingJob::write(2, 1, 0xFF, 6), PendingJob{}}));
        EXPECT_EQ(links(6), (std::pair<uint32_t, uint32_t>{7, 0xFFFF}));
        EXPECT_EQ(links(7), (std::pair<uint32_t, uint32_t>{8, 0xFFFF}));
        EXPECT_EQ(links(8), (std::pair<uint32_t, uint32_t>{ChainEnd, 10}));
        // A successful put shows no message box.
        EXPECT_TRUE(s.ui().boxes().empty());
    }
}

TEST_F(WriteJobTest, StoredFormFollowsTheFileKind) {
    struct Case {
        const char* what;
        uint8_t device;
        std::string name;
        Bytes bytes;
        uint32_t pageCount, lastBytes, blocks;
        std::string mode, ext;
    };
    const Case cases[] = {
        // 512 + 744 stored bytes: three pages, 232 bytes in the last.
        {"voice file of 1000 bytes", 0x73, "memo.zka", voiceFileNamed("memo", 0xAA, 744, 1), 3, 232, 1, "SP", "ZKA"},
        {"non-voice file filling one block exactly", 0x73, "full.dat", patternBytes(16384 - 512, 2), 32, 512, 1, "--", "DAT"},
        {"non-voice file one byte over a block", 0x73, "over.DAT", patternBytes(16384 - 512 + 1, 3), 33, 1, 2, "--", "DAT"},
        {"voice file on a large-page card", 0xA1, "talk.ZKA", voiceFileNamed("talk", 0xCC, 5000, 4), 4, 904, 1, "XQ", "ZKA"},
        {"a name without extension", 0x73, "README", patternBytes(10, 5), 2, 10, 1, "--", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        CardBuilder b(k.device);
        build(b);
        ASSERT_TRUE(put(1, {pcFile(k.name, k.bytes)}));
        const tFLASHFILEINFO& info = s.card().FlashFolderFiles[1].at(0);
        EXPECT_EQ(info.PageCount, k.pageCount);
        EXPECT_EQ(info.RecMode, k.mode);
        EXPECT_EQ(info.fileExtBytes(), k.ext);
        // On a fresh card block 6 is the first block a file gets, as the call sequence of the
        // first test also shows.
        EXPECT_EQ(info.FirstBlock, 6);
        EXPECT_EQ(s.card().FAT0Info.folderBlockTotal(1), k.blocks);
        // The byte count sits in the last block of the chain, and the blocks after 6 follow in
        // order on a fresh card.
        EXPECT_EQ(links(6 + k.blocks - 1).second, k.lastBytes);

        // Page 0: the card header with the name, the name in 16-bit characters, then 0xFF.
        const auto raw = s.rawBlock(6);
        // The part before the first dot, or the whole name when it has none.
        const std::string base = k.name.substr(0, k.name.find('.'));
        // At byte 112 of page 0 the base name is stored one byte per character, with 0xFF right
        // after it.
        EXPECT_EQ(std::string(raw.begin() + 112, raw.begin() + 112 + long(base.size())), base);
        EXPECT_EQ(raw[112 + base.size()], 0xFF);
        // From byte 256 each character takes two bytes, low byte first, and a zero follows the
        // last one.
        EXPECT_EQ(raw[256], uint8_t(base[0]));
        EXPECT_EQ(raw[257], 0);
        EXPECT_EQ(raw[256 + 2 * base.size()], 0);
        // On a small-page card this range is empty; on a large-page card it checks that page 0
        // holds nothing after its first 512 bytes.
        EXPECT_TRUE(std::all_of(raw.begin() + 512, raw.begin() + s.g().PageSize, [](uint8_t v) { return v == 0xFF; }));

        // What the next mount reads is what the job put into the folder list.
        const tFLASHFILEINFO written = info;
        ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
        const tFLASHFILEINFO& mounted = s.card().FlashFolderFiles[1].at(0);
        EXPECT_EQ(mounted.fileNameBytes(), written.fileNameBytes());
        EXPECT_EQ(mounted.PageCount, written.PageCount);
        EXPECT_EQ(mounted.RecMode, written.RecMode);
        EXPECT_EQ(mounted.RecDate, written.RecDate);
        EXPECT_EQ(mounted.EraseProtect, written.EraseProtect);
    }
}

// Each refusal has to come before any erase or write: the card gets no call that changes it and
// the progress window never opens.
TEST_F(WriteJobTest, RefusalsLeaveTheCardUntouched) {
    struct Case {
        const char* what;
        std::function<void(CardBuilder&)> card;
        std::string name;
        Bytes bytes;
        const char* caption;
        const char* key;
    };
    Bytes badVoice = voiceFileNamed("x", 0xAA, 100, 1);
    badVoice[4] = 0;  // not a voice header
    const Case cases[] = {
        {"the 100th file of a folder", [](CardBuilder& b) { b.files(1, 99, 10); }, "a.dat", patternBytes(10, 1),
         "FM_kind_errormsg1", "FM_text_pen_errmsg12"},
        {"a .zka file without a voice header", [](CardBuilder&) {}, "x.Zka", badVoice, "FM_kind_errormsg0",
         "FM_text_system_errmsg3"},
        {"an empty file", [](CardBuilder&) {}, "empty.dat", Bytes{}, "FM_kind_errormsg0", "FM_text_system_errmsg3"},
        {"more than the card holds", [](CardBuilder& b) { b.files(2, 50, 16 * 16384); }, "big.dat",
         patternBytes(60 * 16384, 1), "FM_kind_errormsg1", "FM_text_pen_errmsg0"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        CardBuilder b(0x73);
        k.card(b);
        build(b);
        EXPECT_FALSE(put(1, {pcFile(k.name, k.bytes)}));
        ASSERT_EQ(s.ui().boxes().size(), 1u);
        EXPECT_EQ(s.ui().boxes()[0].message.captionKey, k.caption);
        EXPECT_EQ(s.ui().boxes()[0].message.textKey, k.key);
        EXPECT_EQ(s.ui().boxes()[0].icon, Icon::Error);
        // mutations are the reader calls that change the card, so an empty list means nothing on
        // the card was touched.
        EXPECT_TRUE(s.reader().mutations().empty());
        EXPECT_FALSE(s.ui().progressShown());
    }
}

// The missing second file stops the batch, so the third is never started and only the first stays
// on the card.
TEST_F(WriteJobTest, BatchReportsEachFileAndStopsAtTheFirstFailure) {
    CardBuilder b(0x73);
    build(b);
    const std::vector<std::string> paths = {pcFile("one.dat", patternBytes(3000, 1)), (dir / "missing.dat").string(),
                                            pcFile("three.dat", patternBytes(10, 3))};
    EXPECT_FALSE(put(4, paths));
    EXPECT_EQ(s.card().FlashFolderFileCount[4], 1u);
    // A file that cannot be read gets the same message key as an empty or invalid voice file.
    EXPECT_EQ(s.ui().boxKeys(), std::vector<std::string>{"FM_text_system_errmsg3"});
    std::vector<std::string> counts, names;
    for (const auto& c : s.ui().callsOf(UiCall::Kind::ProgressFileCount)) counts.push_back(c.text);
    for (const auto& c : s.ui().callsOf(UiCall::Kind::ProgressFileName)) names.push_back(c.text);
    EXPECT_EQ(counts, (std::vector<std::string>{"1 of 3 file(s)", "2 of 3 file(s)"}));
    // The name label is cleared once and then shows one.dat; the missing file fails before its
    // name is shown.
    EXPECT_EQ(names, (std::vector<std::string>{"", "one.dat"}));
    EXPECT_EQ(describe(s.ui().callsOf(UiCall::Kind::ProgressTitle).at(0).message), "FM_Caption_title2");
    // The total counts only the files that exist: 3000 + 10 = 3010 bytes, and 3010 / 1024 gives
    // 2.94 Kbyte(s).
    EXPECT_EQ(s.ui().callsOf(UiCall::Kind::ProgressTotalWriteByte).at(0).text, "Total  0.00 / 2.94 Kbyte(s)");
    EXPECT_FALSE(s.ui().progressShown());
}

TEST_F(WriteJobTest, CancelErasesTheWrittenBlocksAndClearsTheRecord) {
    CardBuilder b(0x73);
    // Block 6 is taken by this existing file, so the new file starts at block 7.
    b.files(1, 1, 100);  // block 6
    build(b);
    const auto before = s.rawBlock(1);
    // The UI reports a cancel after its third pump, partway through the data blocks.
    s.ui().cancelAfterPumps(3);
    // 81320 bytes plus page 0 come to 81832, which is just under five 16384-byte blocks.
    EXPECT_FALSE(put(1, {pcFile("five.dat", patternBytes(5 * 16384 - 600, 1))}));  // blocks 7..11

    const auto m = s.reader().mutations();
    // The rollback is the last seven changes: the written blocks are erased newest first, then the
    // record is cleared with the same four writes that set it.
    const std::vector<ReaderCall> rollback(m.end() - 7, m.end());
    EXPECT_EQ(rollback, (std::vector<ReaderCall>{eraseOf(9), eraseOf(8), eraseOf(7), writeOf(1), writeOf(0), writeOf(3),
                                                 writeOf(2)}));
    // Block 10 is in the check too: it was erased ahead of block 9's write and never written, so
    // it is already blank.
    for (uint32_t blk = 7; blk <= 10; ++blk) {
        const auto raw = s.rawBlock(blk);
        EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](uint8_t v) { return v == 0xFF; })) << blk;
    }
    EXPECT_TRUE(s.cardRecord().empty());
    // Clearing the record puts the table back byte for byte, so the cancelled job leaves nothing
    // in it.
    EXPECT_EQ(s.rawBlock(1), before);
    EXPECT_EQ(s.card().FlashFolderFileCount[1], 1u);
    // The last progress title is the cancel caption, and cancelling shows no message box.
    EXPECT_EQ(describe(s.ui().callsOf(UiCall::Kind::ProgressTitle).back().message), "FM_Caption_title4");
    EXPECT_TRUE(s.ui().boxes().empty());
    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    EXPECT_EQ(s.card().FlashFolderFileCount[1], 1u);
}

TEST_F(WriteJobTest, BlockFailingTwiceIsRetiredAndTheFileGoesOnAboveIt) {
    struct Case {
        const char* what;
        uint32_t failing;
        std::vector<uint32_t> chain;
    };
    const Case cases[] = {
        {"a middle block", 7, {6, 8, 9}},
        {"the first block", 6, {7, 8, 9}},
        {"the last block", 8, {6, 7, 9}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        CardBuilder b(0x73);
        build(b);
        // The failing block refuses two writes in a row, which makes the job retire it and go on
        // with the next block above the chain.
        s.virtualReader().faults().writeFailures[k.failing] = 2;
        std::vector<PendingJob> recordsSeen;
        // Each pump stores the card's pending record, so the record can be checked while the file
        // is still being written.
        s.ui().onPump = [&](int) { recordsSeen.push_back(s.cardRecord()); };
        const Bytes data = patternBytes(3 * 16384 - 600, 7);
        ASSERT_TRUE(put(1, {pcFile("f.dat", data)}));

        EXPECT_EQ(s.card().fileChain(1, 0), k.chain);
        EXPECT_EQ(s.card().BadBlockCount, 1u);
        // While the file was written the card kept a record naming its (new) first block.
        ASSERT_FALSE(recordsSeen.empty());
        // When block 6 is the one retired, the record names block 7, the block that actually
        // begins the file.
        EXPECT_EQ(recordsSeen[0], PendingJob::write(1, 1, 0xFF, uint16_t(k.chain[0])));
        // The spare links describe the same chain as the table.
        EXPECT_EQ(links(k.chain[0]).first, k.chain[1]);
        EXPECT_EQ(links(k.chain[1]).first, k.chain[2]);
        ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
        // After a remount the table marks the retired block bad and the bad-block list holds it as
        // its first entry.
        EXPECT_EQ(s.card().FAT0Info.chainEntry(k.failing), ChainBad);
        EXPECT_EQ(s.card().FAT0Info.badBlockEntry(0), k.failing);
        const auto out = dir / k.what;
        std::filesystem::create_directories(out);
        // Reading the file back over the new chain has to give the same bytes that were put.
        ASSERT_TRUE(s.card().UploadFlashFileList(1, std::vector<int>{0}, out.string()));
        EXPECT_EQ(readFileBytes(out / "f.dat"), data);
    }
}

TEST_F(WriteJobTest, BlockFailingOnceIsWrittenAgainAndKept) {
    CardBuilder b(0x73);
    build(b);
    // A single failure is followed by a second write of the same block, which succeeds, so the
    // block stays in the chain and nothing is marked bad.
    s.virtualReader().faults().writeFailures[7] = 1;
    ASSERT_TRUE(put(1, {pcFile("f.dat", patternBytes(3 * 16384 - 600, 1))}));
    EXPECT_EQ(s.card().fileChain(1, 0), (std::vector<uint32_t>{6, 7, 8}));
    EXPECT_EQ(s.card().BadBlockCount, 0u);
    const auto m = s.reader().calls;
    EXPECT_EQ(std::count(m.begin(), m.end(), writeOf(7)), 2);
}

TEST_F(WriteJobTest, RetirementBeyond127BadBlocksDisconnects) {
    CardBuilder b(0x73);
    std::vector<uint32_t> bad;
    // 127 bad blocks, 700 through 826, fill the list before the write begins.
    for (uint32_t blk = 700; blk < 827; ++blk) bad.push_back(blk);
    b.badBlocks(bad);
    build(b);
    // Block 6 never takes a write, so the job tries to retire it as a 128th bad block.
    s.virtualReader().faults().writeFailures[6] = -1;
    EXPECT_FALSE(put(1, {pcFile("f.dat", patternBytes(100, 1))}));
    EXPECT_EQ(s.ui().boxKeys(), std::vector<std::string>{"FM_text_pen_errmsg4"});
    // Both flags false means the card was disconnected after the error box.
    EXPECT_FALSE(s.card().LedUSBConnect);
    EXPECT_FALSE(s.card().LedFlashIndex);
}

TEST_F(WriteJobTest, FreeCountIsExactlyWhatAPutCanUse) {
    // A fresh small-page card (889 blocks between the fifth system block and the 129 blocks of
    // the reserved tail), and a large-page card whose fifth system block lies 40 blocks below the
    // tail, as a card formatted elsewhere may have it, so only 39 blocks are left for files.
    struct Case {
        uint8_t device;
        int32_t free;
        bool highFifth;
    };
    for (const Case& k : {Case{0x73, 889, false}, Case{0xA1, 39, true}}) {
        SCOPED_TRACE(int(k.device));
        // The geometry of the device, read straight from the table so the byte sizes below match
        // the card.
        const tFLASHGEOMETRY g = *InitializeFlash(k.device);
        const auto card = [&] {
            CardBuilder b(k.device);
            if (k.highFifth)
                b.editIndex([fifth = g.reservedTailStart() - 40](tFAT0INFO& t) {
                    t.setChainEntry(t.fifthSystemBlock(), ChainFree);
                    t.setHeaderWord(fat0_offset::FifthSystemBlock, uint16_t(fifth));
                    t.setChainEntry(fifth, ChainSystem);
                });
            build(b);
        };
        // One file of exactly the free blocks (its first page holds the card header) fits; one
        // byte more is refused before anything is written.
        const size_t fits = size_t(k.free) * g.BlockDataSize - g.PageSize;
        card();
        ASSERT_EQ(s.card().GetFlashAvaliableBlockCount(), k.free);
        EXPECT_FALSE(put(1, {pcFile("over.dat", patternBytes(fits + 1, 2))}));
        EXPECT_EQ(s.ui().boxKeys(), std::vector<std::string>{"FM_text_pen_errmsg0"});
        EXPECT_TRUE(s.reader().mutations().empty());
        ASSERT_TRUE(put(1, {pcFile("exact.dat", patternBytes(fits, 1))}));
        // The exact file uses the last free block and leaves no pending record.
        EXPECT_EQ(s.card().GetFlashAvaliableBlockCount(), 0);
        EXPECT_TRUE(s.cardRecord().empty());

        // A batch is counted file by file: a voice file stores its header once, in page 0.
        const size_t voiceFrames = size_t(k.free - 3) * g.BlockDataSize - g.PageSize;
        const std::vector<std::string> batch = {pcFile("v.ZKA", voiceFileNamed("v", 0xAA, voiceFrames, 3)),
                                                pcFile("a.dat", patternBytes(g.BlockDataSize - g.PageSize, 4)),
                                                pcFile("b.dat", patternBytes(2 * g.BlockDataSize - g.PageSize, 5))};
        // The card is built again, which throws away the file written above.
        card();
        // One byte more in the third file makes the batch too large, and the whole batch is
        // refused before its first file is written.
        writeFileBytes(batch[2], patternBytes(2 * g.BlockDataSize - g.PageSize + 1, 5));
        EXPECT_FALSE(put(2, batch));
        EXPECT_EQ(s.ui().boxKeys(), std::vector<std::string>{"FM_text_pen_errmsg0"});
        EXPECT_TRUE(s.reader().mutations().empty());
        writeFileBytes(batch[2], patternBytes(2 * g.BlockDataSize - g.PageSize, 5));
        ASSERT_TRUE(put(2, batch));
        EXPECT_EQ(s.card().FlashFolderFileCount[2], 3u);
        EXPECT_EQ(s.card().GetFlashAvaliableBlockCount(), 0);
    }
}

namespace {

// "done / total Kbyte(s)" of a progress label, with or without its "Total" prefix.
std::pair<double, double> kbytesOf(std::string text) {
    // Commas are thousands separators and stod would stop at them.
    std::erase(text, ',');
    const size_t slash = text.find(" / ");
    // The number before the slash begins after the last space in front of it, so "Total  0.00 /
    // 2.94 Kbyte(s)" gives 0.00; stod reads 2.94 and ignores the text after it.
    const size_t start = text.find_last_of(' ', slash - 1) + 1;
    return {std::stod(text.substr(start, slash - start)), std::stod(text.substr(slash + 3))};
}

}  // namespace

// The byte counts are the PC files' bytes: they start at zero for each file, end at its size, and
// never run past it, whatever page 0 and a voice file's header take on the card.
TEST_F(WriteJobTest, ByteCountsFollowThePcFilesAndStartAgainForEachFile) {
    CardBuilder b(0x73);
    build(b);
    const uint32_t bds = s.g().BlockDataSize;
    // A voice file bigger than two blocks, so its bytes cross block boundaries on the card.
    const Bytes voice = voiceFileNamed("talk", 0xAA, 2 * bds + 300, 5);
    const std::vector<std::string> paths = {pcFile("talk.ZKA", voice), pcFile("data.bin", patternBytes(bds + 1, 2))};
    ASSERT_TRUE(put(1, paths));
    // Expected sizes in Kbyte(s), taken from the PC files and not from what is stored on the card.
    const double sizes[] = {double(voice.size()) / 1024, double(bds + 1) / 1024};
    const double total = sizes[0] + sizes[1];

    std::vector<std::pair<double, double>> perFile;
    for (const auto& c : s.ui().callsOf(UiCall::Kind::ProgressWriteByte)) perFile.push_back(kbytesOf(c.text));
    ASSERT_FALSE(perFile.empty());
    int file = -1;
    for (const auto& [done, of] : perFile) {
        // A reading of zero starts a new file, so the count of zeros has to match the number of
        // files.
        if (done == 0) ++file;  // a new file starts from zero
        ASSERT_GE(file, 0);
        ASSERT_LT(file, 2);
        EXPECT_NEAR(of, sizes[file], 0.01);
        // The 0.005 margin only allows for the two decimal places in the labels.
        EXPECT_LE(done, of + 0.005);
    }
    // Exactly two files were counted, and the last reading of the second reaches its full size.
    EXPECT_EQ(file, 1);
    EXPECT_NEAR(perFile.back().first, sizes[1], 0.01);
    for (const auto& c : s.ui().callsOf(UiCall::Kind::ProgressTotalWriteByte)) {
        const auto [done, of] = kbytesOf(c.text);
        EXPECT_NEAR(of, total, 0.01);
        EXPECT_LE(done, of + 0.005);
    }
    // The final total reading equals the sum of both PC files.
    EXPECT_NEAR(kbytesOf(s.ui().callsOf(UiCall::Kind::ProgressTotalWriteByte).back().text).first, total, 0.01);
}
