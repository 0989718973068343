// Finishing interrupted card jobs at mount: writes cut at chosen points, delete and delete-all
// records, the format record, damaged chains, and copies brought back in line.

#include <gtest/gtest.h>

#include <algorithm>

#include "cardfs/card_check.h"
#include "cardfs/check_bytes.h"
#include "cardfs/encoding.h"
#include "cardfs/raw_block.h"
#include "support/card_builder.h"
#include "support/card_session.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::test;

namespace {

std::vector<std::string> findings(const std::filesystem::path& image) {
    std::vector<std::string> out;
    for (const auto& f : checkCardImage(image)) out.push_back(f.text);
    return out;
}

struct RecoveryTest : ::testing::Test {
    TempDir dir;
    CardSession s{dir / "card.img"};
    int gets = 0;

    void build(CardBuilder& b) {
        b.build(s.image());
        ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    }
    // Writes a PC file into folder 1 with the power cut after the n-th mutating call (torn: only
    // the first `torn` pages of that call's block reach the card).
    void putCut(const Bytes& bytes, uint64_t n, std::optional<uint32_t> torn = std::nullopt, bool keepOld = false) {
        writeFileBytes(dir / "src.dat", bytes);
        s.virtualReader().faults().powerCutAfter = n;
        s.virtualReader().faults().tornPages = torn;
        s.virtualReader().faults().tornKeepsOldPages = keepOld;
        s.reader().stopAtPowerCut = true;
        EXPECT_THROW(s.card().WriteFlashFileList(1, std::vector<std::string>{(dir / "src.dat").string()}), PowerLost);
    }
    Bytes getFile(int folder, int position) {
        const auto out = dir / ("out" + std::to_string(++gets));
        std::filesystem::create_directories(out);
        EXPECT_TRUE(s.card().UploadFlashFileList(folder, std::vector<int>{position}, out.string()));
        const auto name = s.card().pcFileName(s.card().FlashFolderFiles[folder].at(size_t(position)));
        return readFileBytes(out / name);
    }
    // Writes a data block with the given data and spare link directly (as a cut write leaves it).
    // A file's last block also carries its last page's byte count (`lastBytes`).
    void writeDataBlock(uint32_t block, const Bytes& data, uint16_t link, uint16_t lastBytes = 0xFFFF) {
        const tFLASHGEOMETRY g = *InitializeFlash(VirtualReader::readImageHeader(s.image()).deviceCode);
        std::vector<uint8_t> blockData(g.BlockDataSize, 0xFF), spare(g.spareImageSize(), 0xFF), raw(g.RawBlockSize);
        std::copy(data.begin(), data.end(), blockData.begin());
        writeBE16(spare, 0, link);
        writeBE16(spare, (g.PagesPerBlock - 1) * g.SpareSize, lastBytes);
        composeRawBlock(g, blockData, spare, raw);
        VirtualReader r(s.image());
        ASSERT_NE(r.SSFDCInitialize(0), 0);
        ASSERT_NE(r.SSFDCWriteBlockEx(raw, block, 1), 0);
    }
    Bytes firstPage(const std::string& name) {
        Bytes page(512, 0xFF);
        const auto h = CardBuilder::cardHeader({.name = name, .ext = "DAT", .quality = 0xFF});
        std::copy(h.begin(), h.end(), page.begin());
        std::fill(page.begin() + 256, page.begin() + 512, 0);
        return page;
    }
};

}  // namespace

TEST_F(RecoveryTest, CutWriteBecomesAFileOfTheBlocksThatReachedTheCard) {
    // Calls of a 3-block put on a fresh card: erase 6, the record (4 writes), erase 7, write 6,
    // erase 8, write 7, write 8, the final write-back (4 writes).
    const Bytes source = patternBytes(3 * 16384 - 600, 3);
    struct Case {
        const char* what;
        uint64_t cut;
        std::optional<uint32_t> torn;
        long expected;  // bytes recovered; -1: no file
        bool keepOld = false;  // the pages past the tear keep what they held
    };
    const Case cases[] = {
        {"record written, nothing else", 5, {}, -1},
        {"first block torn inside page 0", 7, 1, 0},  // page 0 holds the header and name only
        {"two blocks written, the third erased", 9, {}, 2 * 16384 - 512},
        {"second block torn after 10 pages", 9, 10, 16384 - 512 + 10 * 512},
        {"every block written, the last one whole", 10, {}, long(source.size())},
        {"table of the final write-back written", 11, {}, long(source.size())},
        {"header of the final write-back torn", 12, 3, long(source.size())},
        // The header page new (no record), folder A's page still without the file: the table
        // chains the file whole and the header copy still holds the write's record.
        {"header of the final write-back torn after its header page, the rest old", 12, 1, long(source.size()), true},
        {"header of the final write-back torn after folder A's page, the rest old", 12, 2, long(source.size()), true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        CardBuilder b(0x73);
        b.files(2, 1, 100);
        build(b);
        putCut(source, k.cut, k.torn, k.keepOld);
        ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
        EXPECT_TRUE(s.cardRecord().empty());
        EXPECT_EQ(findings(s.image()), std::vector<std::string>{});
        if (k.expected < 0) {
            EXPECT_EQ(s.card().FlashFolderFileCount[1], 0u);
            continue;
        }
        ASSERT_EQ(s.card().FlashFolderFileCount[1], 1u);
        EXPECT_EQ(getFile(1, 0), Bytes(source.begin(), source.begin() + k.expected));
    }
}

TEST_F(RecoveryTest, WalkStatusAndMarkOfTheNewEnd) {
    CardBuilder b(0x73);
    build(b);
    putCut(patternBytes(3 * 16384 - 600, 3), 9);
    s.reopen();
    ASSERT_EQ(s.card().connectAndRecover(), FlashCard::ConnectResult::Mounted);
    EXPECT_EQ(s.ui().statusTexts(), std::vector<std::string>{"FM_Caption_text3"});
    EXPECT_FALSE(s.ui().statusOpen());
    // Blocks 6, 7 and the erased 8 were read; block 7 was marked as the end.
    const auto raw = s.rawBlock(7);
    EXPECT_EQ(readBE16(raw, rawSpareOffset(s.g(), 0)), ChainEnd);
    EXPECT_EQ(readBE16(raw, rawSpareOffset(s.g(), 31)), 512u);
    EXPECT_EQ(s.card().FAT0Info.filePageCount(1, 0), 64u);
    EXPECT_EQ(s.card().FAT0Info.chainEntry(8), ChainFree);
}

TEST_F(RecoveryTest, TrailingFFBytesSurviveWhenTheLastBlockWasWrittenWhole) {
    // Two full blocks whose data ends in 0xFF bytes, cut after the last data block was written:
    // erase 6, the record, erase 7, write 6, write 7. The last page's byte count (512) keeps the
    // 0xFF bytes of the last page that holds data; whole pages of 0xFF before it cannot be told
    // from the block's padding.
    struct Case {
        size_t trailing, lost;
    };
    for (const Case k : {Case{100, 0}, Case{512, 512}, Case{700, 512}}) {
        SCOPED_TRACE(k.trailing);
        Bytes source = patternBytes(2 * 16384 - 512, uint32_t(k.trailing));
        std::fill(source.end() - long(k.trailing), source.end(), 0xFF);
        CardBuilder b(0x73);
        build(b);
        putCut(source, 8);
        s.reopen();
        ASSERT_EQ(s.card().connectAndRecover(), FlashCard::ConnectResult::Mounted);
        // The last block already carries its end mark: the recovery leaves it alone, so a cut
        // during the recovery cannot tear a block whose data is complete.
        const auto m = s.reader().mutations();
        EXPECT_EQ(std::count(m.begin(), m.end(), writeOf(7)), 0);
        EXPECT_EQ(getFile(1, 0), Bytes(source.begin(), source.end() - long(k.lost)));
        EXPECT_EQ(findings(s.image()), std::vector<std::string>{});
    }
}

TEST_F(RecoveryTest, StaleBlockOfADeletedFileIsNotTakenForTheCutWrite) {
    CardBuilder b(0x73);
    b.files(1, 1, 3 * 16384);  // blocks 6..9, then deleted below: their data stays
    build(b);
    s.ui().answer(IdYes);
    ASSERT_TRUE(s.card().DeleteFlashFile(1, std::vector<int>{0}));
    putCut(patternBytes(100, 1), 5);  // the new file's record, but none of its data
    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    EXPECT_EQ(s.card().FlashFolderFileCount[1], 0u);
    EXPECT_EQ(findings(s.image()), std::vector<std::string>{});
}

TEST_F(RecoveryTest, RecordsOfOtherJobs) {
    struct Case {
        const char* what;
        PendingJob record;
        std::array<size_t, 4> counts;  // files per folder afterwards
        bool recordStays;
    };
    const Case cases[] = {
        {"delete file 3 of folder B", PendingJob::deleteFile(2, 3), {2, 3, 1, 0}, false},
        {"delete every file of folder B", PendingJob{'R', 0xFF, 0xFF, 0xFFFF}, {2, 0, 1, 0}, false},
        {"delete every file of empty folder D", PendingJob{'T', 0xFF, 0xFF, 0xFFFF}, {2, 4, 1, 0}, false},
        {"a delete record for a file that is not there", PendingJob::deleteFile(3, 9), {2, 4, 1, 0}, false},
        {"an unknown job code", PendingJob{0x5A, 1, 2, 3}, {2, 4, 1, 0}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        CardBuilder b(0x73);
        b.files(1, 2, 100).files(2, 4, 20000).files(3, 1, 100).pendingJob(k.record);
        build(b);
        for (int f = 1; f <= 4; ++f) EXPECT_EQ(s.card().FlashFolderFileCount[f], k.counts[size_t(f - 1)]) << f;
        EXPECT_EQ(s.cardRecord(), k.recordStays ? k.record : PendingJob{});
        if (k.record.kind() == PendingJob::Kind::Delete && k.record.number == 3) {
            std::vector<std::string> names;
            for (const auto& f : s.card().FlashFolderFiles[2]) names.emplace_back(f.fileNameBytes());
            EXPECT_EQ(names, (std::vector<std::string>{"F01", "F02", "F04"}));
        }
        if (!k.recordStays) {
            EXPECT_EQ(findings(s.image()), std::vector<std::string>{});
        }
    }
}

TEST_F(RecoveryTest, FormatRecordFormatsAgain) {
    CardBuilder b(0x73);
    b.files(1, 3, 1000).pendingJob(PendingJob::format());
    build(b);
    for (int f = 1; f <= 4; ++f) EXPECT_EQ(s.card().FlashFolderFileCount[f], 0u);
    EXPECT_TRUE(s.cardRecord().empty());
    EXPECT_EQ(findings(s.image()), std::vector<std::string>{});
}

TEST_F(RecoveryTest, WalkOfADamagedChainEnds) {
    struct Case {
        const char* what;
        uint16_t secondLink;
        size_t blocks;
    };
    const Case cases[] = {
        {"a link back to the first block", 6, 2},
        {"a link past the card", 0x7000, 2},
        {"a link to the header block", 0, 2},
        {"a link into a committed file", 40, 2},
        {"a link to the reserved tail", 1000, 2},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        CardBuilder b(0x73);
        for (int i = 0; i < 34; ++i) b.file({.folder = 4, .contentBytes = 100});  // blocks 6..39
        b.file({.folder = 4, .name = "OWNER", .contentBytes = 100});             // block 40
        b.pendingJob(PendingJob::write(1, 1, 0xFF, 50));
        b.build(s.image());
        writeDataBlock(50, firstPage("CUT"), 51);
        writeDataBlock(51, patternBytes(16384, 2), k.secondLink);
        ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
        ASSERT_EQ(s.card().FlashFolderFileCount[1], 1u);
        EXPECT_EQ(s.card().fileChain(1, 0).size(), k.blocks);
        EXPECT_EQ(findings(s.image()), std::vector<std::string>{});
        EXPECT_EQ(s.card().FlashFolderFileCount[4], 35u);
    }
}

TEST_F(RecoveryTest, UnreadableBlockKeepsTheRecordForTheNextMount) {
    CardBuilder b(0x73);
    build(b);
    putCut(patternBytes(3 * 16384 - 600, 3), 10);
    s.reopen();
    s.virtualReader().faults().failingBlockReads.insert(7);
    ASSERT_EQ(s.card().connectAndRecover(), FlashCard::ConnectResult::Mounted);
    EXPECT_EQ(s.ui().boxKeys(), std::vector<std::string>{"FM_text_pen_errmsg13"});
    EXPECT_EQ(s.cardRecord().kind(), PendingJob::Kind::Write);
    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);  // the block reads again
    EXPECT_EQ(s.card().FlashFolderFileCount[1], 1u);
    EXPECT_TRUE(s.cardRecord().empty());
}

TEST_F(RecoveryTest, CopiesAndBadBlockMarksAreBroughtInLine) {
    CardBuilder b(0x73);
    b.files(1, 2, 100).editIndex([](tFAT0INFO& t) { t.setChainEntry(300, ChainBad); });  // bad in the table only
    b.build(s.image());
    {
        // A stale header copy (as a cut before the copies were written leaves it) and a header
        // whose unused pages lost their check bytes (a torn write of block 0).
        VirtualReader r(s.image());
        ASSERT_NE(r.SSFDCInitialize(0), 0);
        editBlock(r, 2, [](std::vector<uint8_t>& raw) { raw[528 + 10] ^= 0x01; });
        editBlock(r, 0, [](std::vector<uint8_t>& raw) {
            for (uint32_t p = 20; p < 32; ++p) std::fill_n(raw.begin() + p * 528 + 512, 16, 0xFF);
        });
    }
    EXPECT_NE(findings(s.image()), std::vector<std::string>{});
    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    EXPECT_EQ(findings(s.image()), std::vector<std::string>{});
    EXPECT_EQ(s.rawBlock(0), s.rawBlock(2));
    EXPECT_EQ(s.card().BadBlockCount, 1u);
    EXPECT_EQ(s.card().FAT0Info.badBlockEntry(0), 300);
    // A consistent card is left alone.
    s.reopen();
    ASSERT_EQ(s.card().connectAndRecover(), FlashCard::ConnectResult::Mounted);
    EXPECT_EQ(s.virtualReader().counts().mutating(), 0u);
}

TEST_F(RecoveryTest, WriteRecordNamingABlockThatIsNotFreeAddsNoFile) {
    // A#1 lies in blocks 6..8, A#2 in 9. A record whose first block is one of them, a system
    // block or the reserved tail is only cleared: the blocks it names keep what they hold.
    const struct {
        const char* what;
        uint16_t first;
    } cases[] = {{"A#1's first block", 6}, {"the middle of A#1", 7}, {"A#2", 9},
                 {"the header copy", 2}, {"the fifth system block", 5}, {"the reserved tail", 1000}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        CardBuilder b(0x73);
        b.file({.folder = 1, .name = "LONG", .contentBytes = 3 * 16384 - 1000}).file({.folder = 1, .name = "SHORT"});
        b.pendingJob(PendingJob::write(1, 3, 0xAA, k.first));
        b.build(s.image());
        const Bytes before = readFileBytes(s.image());
        ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
        EXPECT_EQ(s.card().FlashFolderFileCount[1], 2u);
        EXPECT_TRUE(s.cardRecord().empty());
        EXPECT_EQ(findings(s.image()), std::vector<std::string>{});
        const Bytes after = readFileBytes(s.image());
        const size_t rawBlock = s.g().RawBlockSize, headerSize = 512;
        for (uint32_t block : {6u, 7u, 8u, 9u, 1000u})
            EXPECT_TRUE(std::equal(after.begin() + long(headerSize + block * rawBlock),
                                   after.begin() + long(headerSize + (block + 1) * rawBlock),
                                   before.begin() + long(headerSize + block * rawBlock)))
                << "block " << block << " changed";
    }
}

TEST_F(RecoveryTest, SyncWritesEachCopyBeforeItsOriginal) {
    // Block 300 is listed bad in the header only, block 301 marked bad in the table only: both the
    // header and the table change, and all four system blocks are written, the copies first.
    CardBuilder b(0x73);
    b.files(1, 2, 100).editIndex([](tFAT0INFO& t) {
        t.setHeaderByte(fat0_offset::BadBlockCount, 1);
        t.setBadBlockEntry(0, 300);
        t.setChainEntry(301, ChainBad);
    });
    b.build(s.image());
    s.reopen();
    ASSERT_EQ(s.card().connectAndRecover(), FlashCard::ConnectResult::Mounted);
    EXPECT_EQ(s.reader().mutations(), (std::vector<ReaderCall>{writeOf(3), writeOf(2), writeOf(1), writeOf(0)}));
    EXPECT_EQ(findings(s.image()), std::vector<std::string>{});
}

TEST_F(RecoveryTest, AnEmptyBadListEntryNamesNoBlock) {
    // A list that counts two entries but holds only one block (the other erased, 0xFFFF): the empty
    // entry marks nothing bad (not block 0, not block 0xFFFF) and costs no free block.
    auto freeBlocksWith = [&](uint8_t count, uint16_t second) {
        CardBuilder b(0x73);
        b.files(1, 2, 100).editIndex([&](tFAT0INFO& t) {
            t.setHeaderByte(fat0_offset::BadBlockCount, count);
            t.setBadBlockEntry(0, 300);
            t.setBadBlockEntry(1, second);
            t.setChainEntry(300, ChainBad);
        });
        b.build(s.image());
        s.reopen();
        EXPECT_EQ(s.card().connectAndRecover(), FlashCard::ConnectResult::Mounted);
        return s.card().GetFlashAvaliableBlockCount();
    };
    const int32_t withOne = freeBlocksWith(1, 0xFFFF);
    const uint16_t blockZero = s.card().FAT0Info.chainEntry(0);
    EXPECT_EQ(freeBlocksWith(2, 0xFFFF), withOne);
    EXPECT_EQ(s.card().FAT0Info.chainEntry(0), blockZero);
    EXPECT_EQ(s.card().FAT0Info.chainEntry(300), ChainBad);
    EXPECT_EQ(s.card().FlashFolderFileCount[1], 2u);
}

TEST_F(RecoveryTest, BlocksChainedToNoFileAreReclaimed) {
    // What a torn table write leaves: a chain (and a lone end mark) that no file reaches.
    CardBuilder b(0x73);
    b.files(1, 2, 100).editIndex([](tFAT0INFO& t) {
        t.setChainEntry(600, 601);
        t.setChainEntry(601, ChainEnd);
        t.setChainEntry(700, ChainEnd);
    });
    b.build(s.image());
    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    for (uint32_t block : {600u, 601u, 700u}) EXPECT_EQ(s.card().FAT0Info.chainEntry(block), ChainFree) << block;
    EXPECT_EQ(s.card().GetFlashAvaliableBlockCount(), 889 - 2);
    EXPECT_EQ(findings(s.image()), std::vector<std::string>{});
    EXPECT_EQ(s.rawBlock(1), s.rawBlock(3));

    // Not while a write is pending: its record is finished first, then the rest is reclaimed.
    CardBuilder p(0x73);
    p.files(1, 1, 100).pendingJob(PendingJob::write(2, 1, 0xFF, 50)).editIndex([](tFAT0INFO& t) {
        t.setChainEntry(600, ChainEnd);
    });
    p.build(s.image());
    writeDataBlock(50, firstPage("CUT"), ChainEnd);
    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    EXPECT_EQ(s.card().FlashFolderFileCount[2], 1u);
    EXPECT_EQ(s.card().FAT0Info.chainEntry(50), ChainEnd);
    EXPECT_EQ(s.card().FAT0Info.chainEntry(600), ChainFree);
    EXPECT_EQ(findings(s.image()), std::vector<std::string>{});
}

TEST_F(RecoveryTest, ATornBlock0GoesBackToItsCopyAndAWholeOneStays) {
    // A job cut while block 0 was written (its copies not yet): whole, or torn after its first
    // pages with the rest still holding what they held. Folders A and B hold files; the header
    // page is page 0 of block 0, folder A's record page 1, B's page 2, D's page 4.
    enum class Job { MoveAToD, MoveBToA, DeleteFromA };
    struct Case {
        const char* what;
        Job job;
        uint64_t cut;  // the block-0 write among the job's mutating calls
        std::optional<uint32_t> torn;
        bool done;  // the state after the job, else the state before it
    };
    const Case cases[] = {
        {"move, whole block 0 and stale copy: kept", Job::MoveAToD, 2, std::nullopt, true},
        {"move, A's record new and D's old: the file in neither", Job::MoveAToD, 2, 2, false},
        {"move, A's record new and B's old: the file in both", Job::MoveBToA, 2, 2, false},
        {"deletion, the header page new (no record) and A's old", Job::DeleteFromA, 6, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardBuilder b(0x73);
        b.files(1, 2, 100).files(2, 1, 100);
        build(b);
        const int from = c.job == Job::MoveBToA ? 2 : 1;
        const int to = c.job == Job::MoveAToD ? 4 : c.job == Job::MoveBToA ? 1 : 0;
        const uint16_t first = s.card().FAT0Info.fileFirstBlock(from, 0);
        s.virtualReader().faults().powerCutAfter = c.cut;
        s.virtualReader().faults().tornPages = c.torn;
        s.virtualReader().faults().tornKeepsOldPages = true;
        s.reader().stopAtPowerCut = true;
        if (c.job == Job::DeleteFromA) {
            s.ui().answer(IdYes);
            EXPECT_THROW(s.card().DeleteFlashFile(1, std::vector<int>{0}), PowerLost);
        } else {
            EXPECT_THROW(s.card().MoveFlashFilesToFolder(from, std::vector<int>{0}, to), PowerLost);
        }

        ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
        EXPECT_TRUE(s.ui().boxes().empty());
        std::vector<int> listedIn;
        for (int f = 1; f <= 4; ++f)
            for (const auto& info : s.card().FlashFolderFiles[size_t(f)])
                if (info.FirstBlock == first) listedIn.push_back(f);
        const std::vector<int> expected = c.done ? (to ? std::vector<int>{to} : std::vector<int>{}) : std::vector<int>{from};
        EXPECT_EQ(listedIn, expected);
        EXPECT_EQ(findings(s.image()), std::vector<std::string>{});
        EXPECT_EQ(s.rawBlock(0), s.rawBlock(s.card().FAT0Info.headerCopyBlock()));
    }
}

TEST_F(RecoveryTest, ABlock0ThatAnotherProgramChangedStandsAndTheFileItDroppedIsListedAgain) {
    // A move torn inside block 0 drops a file from both folders; before the next mount here the
    // recorder, which leaves both copies as they were, records a file (block 0 and the table
    // written). Or the recorder's own deletion is cut between block 0 and the table: the card
    // looks the same. Putting the copy back would lose the recording, so block 0 stands; the
    // dropped file, whose chain the table still holds whole, is listed again at the end of the
    // folder the header copy lists it in, rather than freed.
    struct Case {
        const char* what;
        int recordedInto;  // the folder of the recording made since the copy was written
        int droppedFrom;   // the folder the dropped file was listed in
        bool dropFirst;    // the folder's first file was dropped, else its last
    };
    const Case cases[] = {
        {"recording in A, last file of B dropped", 1, 2, false},
        {"recording in D, first file of A dropped", 4, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardBuilder b(0x73);
        b.files(1, 2, 100).files(c.recordedInto, 1, 300).files(c.droppedFrom, 1, 20000);
        build(b);
        const uint32_t recordedBefore = s.card().FlashFolderFileCount[c.recordedInto];
        const uint32_t headerCopy = s.card().FAT0Info.headerCopyBlock(), tableCopy = s.card().FAT0Info.chainCopyBlock();
        const Bytes oldHeaderCopy = s.rawBlock(headerCopy), oldTableCopy = s.rawBlock(tableCopy);
        const int dropped = c.dropFirst ? 0 : int(s.card().FlashFolderFileCount[c.droppedFrom]) - 1;
        const Bytes droppedBytes = getFile(c.droppedFrom, dropped);

        const Bytes recording = patternBytes(3000, 5);
        writeFileBytes(dir / "REC.DAT", recording);
        ASSERT_TRUE(s.card().WriteFlashFileList(c.recordedInto, std::vector<std::string>{(dir / "REC.DAT").string()}));
        tFAT0INFO& t = s.card().FAT0Info;
        const uint16_t droppedFirst = t.fileFirstBlock(c.droppedFrom, size_t(dropped));
        const uint32_t droppedPages = t.filePageCount(c.droppedFrom, size_t(dropped));
        const uint32_t count = t.folderFileCount(c.droppedFrom);
        for (uint32_t i = uint32_t(dropped) + 1; i < count; ++i)
            t.setFileEntry(c.droppedFrom, i - 1, t.fileFirstBlock(c.droppedFrom, i), t.filePageCount(c.droppedFrom, i));
        t.setFolderFileCount(c.droppedFrom, uint16_t(count - 1));
        t.setFolderBlockTotal(c.droppedFrom, t.folderBlockTotal(c.droppedFrom) - (droppedPages + 31) / 32);
        ASSERT_TRUE(s.card().WriteIndexBack(std::nullopt));  // the table keeps the file's chain
        {
            VirtualReader r(s.image());
            ASSERT_NE(r.SSFDCInitialize(0), 0);
            ASSERT_NE(r.SSFDCWriteBlockEx(oldHeaderCopy, headerCopy, 1), 0);
            ASSERT_NE(r.SSFDCWriteBlockEx(oldTableCopy, tableCopy, 1), 0);
        }
        // The checker names the recording before any mount has listed it again.
        const auto before = findings(s.image());
        const std::string named = "block " + std::to_string(droppedFirst) + ": starts a whole recording";
        EXPECT_TRUE(std::any_of(before.begin(), before.end(), [&](const std::string& f) { return f.starts_with(named); }))
            << ::testing::PrintToString(before);

        s.reopen();
        FlashCard::RecoveryReport report;
        ASSERT_EQ(s.card().connectAndRecover(&report), FlashCard::ConnectResult::Mounted);
        EXPECT_EQ(s.ui().boxKeys(), std::vector<std::string>{"FM_text_pen_errmsg14"});
        EXPECT_EQ(report.relisted, (std::vector<std::pair<int, uint32_t>>{{c.droppedFrom, count}}));
        EXPECT_EQ(s.card().FlashFolderFileCount[c.recordedInto], recordedBefore + 1);
        if (s.card().FlashFolderFileCount[c.recordedInto] == recordedBefore + 1) {
            EXPECT_EQ(getFile(c.recordedInto, int(recordedBefore)), recording);
        }
        ASSERT_EQ(s.card().FlashFolderFileCount[c.droppedFrom], count);
        EXPECT_EQ(s.card().FAT0Info.fileFirstBlock(c.droppedFrom, count - 1), droppedFirst);
        EXPECT_EQ(s.card().FAT0Info.filePageCount(c.droppedFrom, count - 1), droppedPages);
        EXPECT_EQ(getFile(c.droppedFrom, int(count - 1)), droppedBytes);
        EXPECT_EQ(findings(s.image()), std::vector<std::string>{});

        s.reopen();
        ASSERT_EQ(s.card().connectAndRecover(), FlashCard::ConnectResult::Mounted);
        EXPECT_TRUE(s.reader().mutations().empty()) << "a second mount still changed the card";
        EXPECT_TRUE(s.ui().boxes().empty());
    }
}

TEST_F(RecoveryTest, AWholeRecordingNoFolderHasRoomForStaysChainedAndIsNamed) {
    // Every folder holds 99 files: the recording cannot be listed again, and freeing it would
    // lose it. Its blocks stay chained, and the checker names it.
    CardBuilder b(0x73);
    for (int f = 1; f <= 4; ++f) b.files(f, 99, 100);
    b.editIndex([](tFAT0INFO& t) { t.setChainEntry(800, ChainEnd); });
    b.build(s.image());
    writeDataBlock(800, firstPage("LOST"), ChainEnd, 512);
    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    EXPECT_EQ(s.card().FAT0Info.chainEntry(800), ChainEnd);
    for (int f = 1; f <= 4; ++f) EXPECT_EQ(s.card().FlashFolderFileCount[f], 99u);
    const auto found = findings(s.image());
    EXPECT_NE(std::find(found.begin(), found.end(),
                        "block 800: starts a whole recording (\"LOST\", 1 block) that no folder lists; a mount that "
                        "changes or copies files lists it again in a folder with room"),
              found.end())
        << ::testing::PrintToString(found);
}

TEST_F(RecoveryTest, ATornMoveComesBackWhenTheHeaderCopyCannotBeWritten) {
    // The header copy's block fails every write, so the copy still holds the index from before
    // the job's first write-back when its second one tears block 0: A's record new without both
    // moved files, D's record from the first write-back with one of them. The other moved file
    // is in neither folder; the copy brings back the state before the job, nothing lost.
    CardBuilder b(0x73);
    b.files(1, 3, 100);
    build(b);
    std::vector<uint16_t> firstBlocks;
    for (size_t i = 0; i < 3; ++i) firstBlocks.push_back(s.card().FAT0Info.fileFirstBlock(1, i));
    const uint32_t headerCopy = s.card().FAT0Info.headerCopyBlock();
    s.virtualReader().faults().writeFailures[headerCopy] = 1000;
    // Table, block 0, table copy (the failed write counts for no call); table, block 0.
    s.virtualReader().faults().powerCutAfter = 5;
    s.virtualReader().faults().tornPages = 2;
    s.virtualReader().faults().tornKeepsOldPages = true;
    s.reader().stopAtPowerCut = true;
    EXPECT_THROW(s.card().MoveFlashFilesToFolder(1, std::vector<int>{0, 2}, 4), PowerLost);
    ASSERT_EQ(s.reader().mutations().back().where, 0u);

    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    std::vector<uint16_t> listed;
    for (const auto& info : s.card().FlashFolderFiles[1]) listed.push_back(uint16_t(info.FirstBlock));
    EXPECT_EQ(listed, firstBlocks);
    EXPECT_EQ(s.card().FlashFolderFileCount[4], 0u);
    for (uint16_t first : firstBlocks) EXPECT_NE(s.card().FAT0Info.chainEntry(first), ChainFree);
}

TEST_F(RecoveryTest, ATornDeletionWhoseCopyMissedTheRecordIsReportedNotListed) {
    // The header copy's block fails every write, so the deletion's record never reached it; the
    // final write-back frees the file's blocks and tears block 0 after its header page. Block 0
    // and the copy both list the file over free blocks with no job to finish: listed as it is,
    // the next write would take its blocks. The card is reported damaged and nothing is written.
    CardBuilder b(0x73);
    b.files(1, 3, 100);
    build(b);
    s.virtualReader().faults().writeFailures[s.card().FAT0Info.headerCopyBlock()] = 1000;
    // Record write-back: table, block 0, table copy; final write-back: table, block 0 (torn).
    s.virtualReader().faults().powerCutAfter = 5;
    s.virtualReader().faults().tornPages = 1;
    s.virtualReader().faults().tornKeepsOldPages = true;
    s.reader().stopAtPowerCut = true;
    s.ui().answer(IdYes);
    EXPECT_THROW(s.card().DeleteFlashFile(1, std::vector<int>{1}), PowerLost);
    ASSERT_EQ(s.reader().mutations().back(), writeOf(0));
    const Bytes block0 = s.rawBlock(0);

    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    ASSERT_TRUE(s.card().IndexDamage.has_value());
    EXPECT_NE(s.card().IndexDamage->find("A#2 starts in block"), std::string::npos) << *s.card().IndexDamage;
    EXPECT_EQ(s.ui().boxes().size(), 1u);
    EXPECT_TRUE(s.reader().mutations().empty());
    EXPECT_EQ(s.rawBlock(0), block0);
}

TEST_F(RecoveryTest, UnlistedChainsThatCannotBeOneRecordingAreNeitherListedNorFreed) {
    // Chains that start with a file header and run to the end mark, yet are no recording to list:
    // two that run into one common block (listed both, they would cross: the next mount finds the
    // card damaged, and deleting one frees the other's tail), and one whose last block was never
    // written (listed, its erased page plays as hours of silence runs). Neither is listed nor
    // freed, and the checker says why. A separate chain beside them is still listed again.
    const std::string shared = "that no folder lists; it shares blocks with another such chain, so no mount lists it again";
    const std::string unended =
        "that no folder lists; its last block does not end a file (end mark and last-page byte count), so no mount "
        "lists it again";
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint16_t>> links;  // block -> chain entry
        std::vector<std::pair<uint32_t, const char*>> heads;  // blocks that start with a file header
        std::vector<uint32_t> dataBlocks;
        std::vector<std::string> named;
    };
    const Case cases[] = {
        {"two chains share their last block",
         {{600, 602}, {601, 602}, {602, ChainEnd}},
         {{600, "ONE"}, {601, "TWO"}},
         {602},
         {"block 600: starts a whole recording (\"ONE\", 2 blocks) " + shared,
          "block 601: starts a whole recording (\"TWO\", 2 blocks) " + shared}},
        {"the last block is erased", {{600, 601}, {601, ChainEnd}}, {{600, "BLANK"}}, {},
         {"block 600: starts a whole recording (\"BLANK\", 2 blocks) " + unended}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardBuilder b(0x73);
        b.files(1, 2, 100).editIndex([&](tFAT0INFO& t) {
            for (const auto& [block, entry] : c.links) t.setChainEntry(block, entry);
            t.setChainEntry(700, ChainEnd);
        });
        b.build(s.image());
        for (const auto& [block, name] : c.heads) writeDataBlock(block, firstPage(name), c.links.front().second);
        for (uint32_t block : c.dataBlocks) writeDataBlock(block, Bytes(100, 0x11), ChainEnd, 100);
        writeDataBlock(700, firstPage("APART"), ChainEnd, 512);

        s.reopen();
        FlashCard::RecoveryReport report;
        ASSERT_EQ(s.card().connectAndRecover(&report), FlashCard::ConnectResult::Mounted);
        EXPECT_EQ(report.relisted, (std::vector<std::pair<int, uint32_t>>{{1, 3}}));
        ASSERT_EQ(s.card().FlashFolderFileCount[1], 3u);
        EXPECT_EQ(s.card().FAT0Info.fileFirstBlock(1, 2), 700u);
        for (const auto& [block, entry] : c.links) EXPECT_EQ(s.card().FAT0Info.chainEntry(block), entry) << block;
        EXPECT_EQ(findings(s.image()), c.named);

        s.reopen();
        ASSERT_EQ(s.card().connectAndRecover(), FlashCard::ConnectResult::Mounted);
        EXPECT_FALSE(s.card().IndexDamage.has_value());
        EXPECT_TRUE(s.reader().mutations().empty()) << "a second mount still changed the card";
    }
}

TEST_F(RecoveryTest, ARelistingThatDoesNotReachBlock0IsNotReportedAsDone) {
    // Block 0 refuses the write that would list the recording again (a failing block; a
    // read-only image throws instead): nothing is reported as listed again, memory stays with
    // what the card holds, and a later mount that can write lists the recording once.
    CardBuilder b(0x73);
    b.files(1, 2, 100).editIndex([](tFAT0INFO& t) { t.setChainEntry(700, ChainEnd); });
    b.build(s.image());
    writeDataBlock(700, firstPage("BACK"), ChainEnd, 512);

    s.reopen();
    s.virtualReader().faults().writeFailures[0] = 1;
    FlashCard::RecoveryReport report;
    ASSERT_EQ(s.card().connectAndRecover(&report), FlashCard::ConnectResult::Mounted);
    EXPECT_TRUE(report.relisted.empty());
    EXPECT_TRUE(report.indexNotWritten);
    EXPECT_TRUE(s.ui().boxes().empty());
    EXPECT_EQ(s.card().FAT0Info.folderFileCount(1), 2u);
    EXPECT_EQ(s.card().FlashFolderFileCount[1], 2u);

    s.reopen();
    ASSERT_EQ(s.card().connectAndRecover(), FlashCard::ConnectResult::Mounted);
    ASSERT_EQ(s.card().FlashFolderFileCount[1], 3u);
    EXPECT_EQ(s.card().FAT0Info.fileFirstBlock(1, 2), 700u);
    EXPECT_EQ(findings(s.image()), std::vector<std::string>{});
    s.reopen();
    ASSERT_EQ(s.card().connectAndRecover(), FlashCard::ConnectResult::Mounted);
    EXPECT_TRUE(s.reader().mutations().empty()) << "a later mount still changed the card";
}
