// Formatting: the question, the journal, the block test with its progress, bad blocks found and
// kept, the new index, and cards without a valid header.

#include <gtest/gtest.h>

#include "cardfs/card_check.h"
#include "support/card_builder.h"
#include "support/card_session.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::test;

namespace {

// Wraps a CardSession on a temporary image. format() queues the answer to the format question and
// runs the format; count() tallies reader calls of one kind.
struct FormatTest : ::testing::Test {
    TempDir dir;
    CardSession s{dir / "card.img"};

    bool format(int answer = IdYes) {
        s.ui().answer(answer);
        return s.card().PreFlashFormat();
    }
    size_t count(ReaderCall::Kind kind) const {
        size_t n = 0;
        // reader() is reached through the session without const, so the cast removes it; the call
        // list is only read.
        for (const auto& c : const_cast<CardSession&>(s).reader().calls) n += c.kind == kind;
        return n;
    }
};

}  // namespace

TEST_F(FormatTest, FormatTestsEveryDataBlockAndWritesAnEmptyIndex) {
    CardBuilder b(0x73);
    // Files in folders 1 and 4 and a changed setting byte show that the format empties the folders
    // but keeps the settings.
    b.files(1, 3, 5000).files(4, 2, 40000).editIndex([](tFAT0INFO& t) { t.setHeaderByte(0x071, 0x55); });
    b.build(s.image());
    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    ASSERT_TRUE(format());

    // Blocks 5 .. 895: one write, one read and one erase each, plus the two write-backs.
    EXPECT_EQ(count(ReaderCall::Kind::WriteBlock), 891u + 8u);
    EXPECT_EQ(count(ReaderCall::Kind::ReadBlock), 891u + 3u);  // and the mount of the new index
    EXPECT_EQ(count(ReaderCall::Kind::Erase), 891u);
    // The chain table is written before anything else.
    EXPECT_EQ(s.reader().calls.front(), writeOf(1));
    // The format record reaches block 0 first and is cleared by the last write-back, so a format
    // cut short is visible on the card.
    EXPECT_EQ(s.reader().headerRecords, (std::vector<PendingJob>{PendingJob::format(), PendingJob{}}));
    for (int f = 1; f <= 4; ++f) EXPECT_EQ(s.card().FlashFolderFileCount[f], 0u);
    EXPECT_TRUE(s.card().LedFlashIndex);
    EXPECT_EQ(s.card().FAT0Info.headerByte(0x071), 0x55);  // the recorder's settings stay
    // 1024 blocks less 6 system blocks and 129 reserved leave 889.
    EXPECT_EQ(s.card().GetFlashAvaliableBlockCount(), 889);
    EXPECT_TRUE(checkCardImage(s.image()).empty());

    FakeJobUi& ui = s.ui();
    EXPECT_EQ(describe(ui.callsOf(UiCall::Kind::ProgressTitle).at(0).message), "FM_Caption_title0");
    EXPECT_EQ(ui.callsOf(UiCall::Kind::ProgressFileName).at(0).text, "FM_Caption_text0");
    EXPECT_EQ(ui.callsOf(UiCall::Kind::ProgressFileCount).at(0).text, "1 of 1 Recorder");
    const auto totals = ui.callsOf(UiCall::Kind::ProgressTotalWriteByte);
    // 14,336 K is 896 blocks of 32 pages of 512 bytes.
    EXPECT_EQ(totals.front().text, "Total  0 / 14,336.00 Kbyte(s)");
    EXPECT_EQ(totals.back().text, "14,336.00 / 14,336.00 Kbyte(s)");
    const auto cancel = ui.callsOf(UiCall::Kind::ProgressCancelVisible);
    ASSERT_EQ(cancel.size(), 2u);
    EXPECT_EQ(cancel[0].value, 0);  // hidden for the whole test
    EXPECT_EQ(cancel[1].value, 1);
    EXPECT_EQ(ui.callsOf(UiCall::Kind::ProgressTotal).back().value, 99);
    EXPECT_EQ(ui.statusTexts(), std::vector<std::string>{"FM_Caption_text2"});
    EXPECT_EQ(ui.boxes().size(), 1u);  // only the question
}

TEST_F(FormatTest, BadBlocksAreKeptFoundAndNeverWritten) {
    CardBuilder b(0x73);
    b.badBlocks({3, 200}).files(1, 1, 100);
    b.build(s.image());
    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    // Block 300 returns one wrong bit and block 400 fails its writes, so the test should find both
    // as new bad blocks.
    s.virtualReader().faults().bitFlips.push_back({300, 5000, 0x04});  // one bit read back wrong
    s.virtualReader().faults().badBlocks.insert(400);                   // writes fail
    ASSERT_TRUE(format());

    // Known-bad block 200 is never written or erased, and the newly found 300 and 400 are not
    // erased after failing.
    for (const auto& c : s.reader().calls) {
        const bool mutating = c.kind == ReaderCall::Kind::WriteBlock || c.kind == ReaderCall::Kind::Erase;
        EXPECT_FALSE(mutating && c.where == 200u);
        EXPECT_FALSE(c.kind == ReaderCall::Kind::Erase && (c.where == 300u || c.where == 400u));
    }
    const FlashCard& c = s.card();
    ASSERT_EQ(c.BadBlockCount, 4u);
    // Old entries stay first and the newly found blocks follow in block order.
    EXPECT_EQ(std::vector<uint32_t>(c.BadBlockList.begin(), c.BadBlockList.begin() + 4),
              (std::vector<uint32_t>{3, 200, 300, 400}));
    // The system blocks skip the bad block 3.
    EXPECT_EQ(c.FAT0Info.chainBlock(), 1);
    // With block 3 bad, the system blocks are 1, 2, 4, 5 and 6.
    EXPECT_EQ(c.FAT0Info.chainCopyBlock(), 4);
    EXPECT_EQ(c.FAT0Info.fifthSystemBlock(), 6);
    EXPECT_EQ(c.FAT0Info.chainEntry(300), ChainBad);
    // Six system blocks, four bad and 129 reserved leave 885.
    EXPECT_EQ(c.GetFlashAvaliableBlockCount(), 1024 - 6 - 4 - 129);
}

TEST_F(FormatTest, NoMeansNothingIsWritten) {
    CardBuilder b(0x73);
    b.files(1, 2, 100);
    b.build(s.image());
    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    EXPECT_FALSE(format(IdNo));
    // Answering No leaves the image untouched, and the second box carries the information icon.
    EXPECT_TRUE(s.reader().mutations().empty());
    const auto boxes = s.ui().boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].message.captionKey, "FM_Caption_title0");
    EXPECT_EQ(boxes[0].message.textKey, "FM_text_pen_errmsg7");
    EXPECT_EQ(boxes[1].message.captionKey, "FM_Caption_title5");
    EXPECT_EQ(boxes[1].message.textKey, "FM_text_pen_errmsg8");
    EXPECT_EQ(boxes[1].icon, Icon::Information);
}

TEST_F(FormatTest, BlankCardGetsTheDefaultHeaderAndTheModelText) {
    // With no index, the image does not mount, yet the format still writes a default header with
    // the model text.
    VirtualReader::createBlankImage(s.image(), 0xEC, 0xA1);
    EXPECT_EQ(s.mount(), FlashCard::ConnectResult::Unmounted);
    ASSERT_TRUE(format());
    EXPECT_EQ(s.card().GetRecorderModel(s.card().FAT0Info.modelField()), "QTX-212");
    EXPECT_EQ(s.card().FAT0Info.headerByte(0x071), 0x0A);
    EXPECT_EQ(s.card().FAT0Info.maxFiles(), 99);
    EXPECT_TRUE(checkCardImage(s.image()).empty());
    EXPECT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
}

TEST_F(FormatTest, TooManyBadBlocksKeepTheOldIndexWithItsFormatRecord) {
    CardBuilder b(0x73);
    std::vector<uint32_t> bad;
    // 120 known bad blocks plus 7 that fail during the test make the format give up.
    for (uint32_t blk = 600; blk < 720; ++blk) bad.push_back(blk);
    b.badBlocks(bad).files(2, 2, 100);
    b.build(s.image());
    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    for (uint32_t blk = 800; blk < 807; ++blk) s.virtualReader().faults().badBlocks.insert(blk);
    EXPECT_FALSE(format());
    EXPECT_EQ(s.ui().boxKeys(), (std::vector<std::string>{"FM_text_pen_errmsg7", "FM_text_pen_errmsg4", "FM_text_pen_errmsg5"}));
    // The new index is never written, so the format record laid down at the start stays on the
    // card.
    EXPECT_EQ(s.cardRecord(), PendingJob::format());
    // The reload mounts the old index that is still on block 0.
    EXPECT_TRUE(s.card().LedFlashIndex);
    EXPECT_EQ(s.card().FlashFolderFileCount[2], 2u);
}
