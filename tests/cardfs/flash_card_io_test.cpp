// The FlashCard's block-level reading and writing that the card jobs build on: file block reads,
// the spare image of a file block, single block writes and the index write-back.

#include <gtest/gtest.h>

#include "cardfs/card_check.h"
#include "cardfs/flash_card.h"
#include "cardfs/raw_block.h"
#include "support/card_builder.h"
#include "support/fake_job_ui.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::test;

namespace {

struct FlashCardIo : ::testing::Test {
    TempDir dir;
    std::filesystem::path image = dir / "card.img";
    CardBuilder builder{0x73};
    std::unique_ptr<VirtualReader> reader;
    FakeJobUi ui;
    std::unique_ptr<FlashCard> card;

    void SetUp() override {
        builder.file({.folder = 2, .contentBytes = 40000});  // blocks 6, 7, 8
        builder.build(image);
        reader = std::make_unique<VirtualReader>(image);
        card = std::make_unique<FlashCard>(*reader, ui);
        ASSERT_EQ(card->connect(), FlashCard::ConnectResult::Mounted);
        reader->resetCounts();
    }
};

}  // namespace

TEST_F(FlashCardIo, BlockReaderKinds) {
    const tFLASHGEOMETRY& g = card->Geometry;
    const BuiltFile& file = builder.built()[0];
    std::vector<uint8_t> data(g.BlockDataSize);
    uint32_t next = 0;
    EXPECT_EQ(card->flash_blockreading(FileBlockKind, file.blocks[0], next, data), 0);
    EXPECT_EQ(next, file.blocks[1]);
    EXPECT_EQ(data[g.PageSize], CardBuilder::contentByte(0, 0));  // the content starts at page 1
    EXPECT_EQ(card->flash_blockreading(FileBlockKind, file.blocks[2], next, data), int(file.lastPageBytes));
    EXPECT_EQ(next, ChainEnd);
    EXPECT_EQ(card->flash_blockreading(HeaderBlockKind, 0, next, data), 0);
    EXPECT_EQ(card->flash_blockreading(ChainBlockKind, 1, next, data), 0);
    EXPECT_EQ(card->flash_blockreading(ChainBlockKind, 0, next, data), BlockNotValid);  // no FA FA signature
    EXPECT_EQ(card->flash_blockreading(HeaderBlockKind, 2, next, data), 0);           // the header copy
    EXPECT_EQ(card->flash_blockreading(HeaderBlockKind, 3, next, data), BlockNotValid);
    EXPECT_EQ(card->flash_blockreading(5, 0, next, data), BlockNotValid);
    EXPECT_EQ(card->flash_blockreading(FileBlockKind, 1024, next, data), BlockNotRead);
    reader->faults().failingBlockReads.insert(7);
    EXPECT_EQ(card->flash_blockreading(FileBlockKind, 7, next, data), BlockNotRead);
    reader->faults().vanishAfterCalls = 0;
    EXPECT_EQ(card->flash_blockreading(FileBlockKind, 6, next, data), BlockNotRead);
}

TEST_F(FlashCardIo, SpareImageOfAFileBlockErasesTheNextBlock) {
    const tFLASHGEOMETRY& g = card->Geometry;
    std::vector<uint8_t> data(g.BlockDataSize, 0x33), spare(g.spareImageSize(), 0);
    ASSERT_EQ(card->WriteFlashBlock(20, data, {}), 0);  // something to erase

    card->GetFlashBlockNextChainInfo(20, spare, -1);
    std::vector<uint8_t> expected(g.spareImageSize(), 0xFF);
    expected[0] = 0x00;
    expected[1] = 20;
    EXPECT_EQ(spare, expected);
    EXPECT_EQ(reader->counts().erase, 1u);
    EXPECT_EQ(readRawBlock(*reader, 20), std::vector<uint8_t>(g.RawBlockSize, 0xFF));

    card->GetFlashBlockNextChainInfo(0, spare, 512);  // the file's last block: end mark and byte count
    expected = std::vector<uint8_t>(g.spareImageSize(), 0xFF);
    expected[0] = 0xFA;
    expected[1] = 0xFE;
    expected[31 * 16] = 0x02;
    expected[31 * 16 + 1] = 0x00;
    EXPECT_EQ(spare, expected);
    EXPECT_EQ(reader->counts().erase, 1u);

    // Written with that spare image, the block reads back as a file's last block.
    ASSERT_EQ(card->WriteFlashBlock(20, data, spare), 0);
    uint32_t next = 0;
    EXPECT_EQ(card->flash_blockreading(FileBlockKind, 20, next, data), 512);
    EXPECT_EQ(next, ChainEnd);
}

TEST_F(FlashCardIo, IndexWriteBackCarriesOrClearsTheJobRecord) {
    const auto job = PendingJob::write(2, 2, 0xAA, 9);
    ASSERT_TRUE(card->WriteIndexBack(job));
    EXPECT_EQ(reader->counts().writeBlock, 4u);
    EXPECT_EQ(card->readPendingJobRecord(), job);
    const auto block0 = readRawBlock(*reader, 0);
    EXPECT_EQ(readRawBlock(*reader, 2), block0);  // the copy carries the same record
    EXPECT_EQ(readRawBlock(*reader, 3), readRawBlock(*reader, 1));
    const auto found = checkCard(*reader);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].text.find("a job was cut short"), std::string::npos);

    ASSERT_TRUE(card->WriteIndexBack());
    EXPECT_TRUE(card->readPendingJobRecord()->empty());
    FlashCard again(*reader, ui);
    EXPECT_EQ(again.connect(), FlashCard::ConnectResult::Mounted);
    EXPECT_EQ(again.FlashFolderFileCount[2], 1u);
    EXPECT_EQ(again.GetFlashAvaliableBlockCount(), int32_t(1024 - 3 - 6 - 129));
}

TEST_F(FlashCardIo, FailedWritesOfTheTableAndTheCopiesAreNotIgnored) {
    // This card's chain table is block 1, the header copy block 2, the table copy block 3.
    struct Case {
        const char* what;
        uint32_t failing;
        bool written;            // whether the index reached block 0
        const char* finding;     // what the checker says afterwards, if anything
    };
    const Case cases[] = {
        {"chain table: block 0 is not written over it", 1, false, nullptr},
        {"header copy: the job stands, the card needs attention", 2, true, "block 2 (header copy): differs from the original"},
        {"table copy: the job stands, the card needs attention", 3, true, "block 3 (chain-table copy): differs from the original"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        builder.build(image);
        reader = std::make_unique<VirtualReader>(image);
        FakeJobUi boxes;
        card = std::make_unique<FlashCard>(*reader, boxes);
        ASSERT_EQ(card->connect(), FlashCard::ConnectResult::Mounted);
        const auto block0 = readRawBlock(*reader, 0);
        reader->faults().writeFailures[c.failing] = -1;
        // Deleting the file changes the header and the table alike, and writes them back.
        EXPECT_EQ(card->DeletingFlashFile(card->FAT0Info, 2, 1), c.written);
        const auto keys = boxes.boxKeys();
        if (!c.written) {
            EXPECT_EQ(readRawBlock(*reader, 0), block0);
            EXPECT_EQ(reader->counts().writeBlock, 1u);
            EXPECT_EQ(card->FAT0Info.folderFileCount(2), 1u);  // reported as not done
            EXPECT_EQ(keys.size(), 1u);
            EXPECT_EQ(std::count(keys.begin(), keys.end(), "FM_text_pen_errmsg15"), 0);
            card.reset();
            continue;
        }
        EXPECT_NE(readRawBlock(*reader, 0), block0);
        ASSERT_EQ(keys, std::vector<std::string>{"FM_text_pen_errmsg15"});
        EXPECT_EQ(boxes.boxes()[0].message.suffix, " " + std::to_string(c.failing) + ".");
        // Said once while the card stays connected, not at every write-back.
        EXPECT_TRUE(card->WriteIndexBack());
        EXPECT_EQ(boxes.boxes().size(), 1u);
        std::vector<std::string> found;
        for (const auto& f : checkCard(*reader)) found.push_back(f.text);
        EXPECT_NE(std::find(found.begin(), found.end(), c.finding), found.end()) << ::testing::PrintToString(found);
        card.reset();
    }
}

TEST_F(FlashCardIo, FailedBlockZeroWriteStopsTheWriteBack) {
    reader->faults().writeFailures[0] = -1;
    EXPECT_FALSE(card->WriteIndexBack(PendingJob::format()));
    EXPECT_EQ(reader->counts().writeBlock, 2u);  // the table (written first), block 0, not the copies
    EXPECT_TRUE(card->readPendingJobRecord()->empty());

    std::vector<uint8_t> data(card->Geometry.BlockDataSize, 0);
    EXPECT_EQ(card->WriteFlashBlock(0, data, {}), -1);
    EXPECT_EQ(card->WriteFlashBlock(5000, data, {}), -1);
    reader->faults().vanishAfterCalls = 0;
    EXPECT_EQ(card->WriteFlashBlock(30, data, {}), -2);
}
