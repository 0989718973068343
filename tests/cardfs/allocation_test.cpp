// Block allocation, the free count, bad-block retirement, appending a file to a folder record and
// the order in which the index write-back reaches the card.

#include <gtest/gtest.h>

#include "support/card_builder.h"
#include "support/card_session.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::test;

namespace {

// Each test gets its own temporary folder and a card session on card.img, so no test sees
// another's image.
struct AllocationTest : ::testing::Test {
    TempDir dir;
    CardSession s{dir / "card.img"};

    // Writes the builder's image into the session's file and mounts it, so the tests below act on
    // a card read back the way a real one would be.
    void build(CardBuilder& b) {
        b.build(s.image());
        ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    }
};

}  // namespace

TEST_F(AllocationTest, WritableBlockIsTheLowestFreeOneThatIsNeitherBadNorExcluded) {
    CardBuilder b(0x73);
    b.files(1, 1, 100);  // block 6
    build(b);
    FlashCard& c = s.card();
    // The bad-block list is set in memory only; in the chain table, block 9 is still free.
    c.BadBlockList[0] = 9;
    c.BadBlockCount = 1;  // block 9 is free in the table but known bad
    // 1024 - 128 - 1 = 895 is the lowest block of the reserved tail, the same 129-block tail the
    // free count below leaves out.
    const uint32_t tailStart = 1024 - 128 - 1;

    struct Case {
        const char* what;
        uint32_t start;
        std::vector<uint32_t> exclusions;
        uint32_t expected;
    };
    // Blocks 0 to 5 are system blocks and block 6 holds the file. Starting at 7 with 7 and 8
    // excluded reaches 9, which is bad, so the result is 10. A result of 0 means nothing was
    // found, since block 0 is never writable.
    const Case cases[] = {
        {"after the fifth system block, past the file in block 6", 6, {}, 7},
        {"the file's own blocks are excluded", 7, {7, 8}, 10},
        {"a known bad block is never handed out", 9, {}, 10},
        {"the header block is never writable", 0, {}, 7},
        {"the lowest block of the reserved tail is examined last", tailStart, {}, 0},
        {"nothing above it", tailStart + 5, {}, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(c.GetFlashWriteableBlock(c.FAT0Info, k.start, k.exclusions), k.expected);
    }
    // With every allocatable block taken, only the reserved tail would remain.
    for (uint32_t blk = 7; blk < tailStart; ++blk) c.FAT0Info.setChainEntry(blk, ChainEnd);
    c.FAT0Info.setChainEntry(tailStart, ChainFree);
    EXPECT_EQ(c.GetFlashWriteableBlock(c.FAT0Info, 6, {}), tailStart);  // free only on a damaged card
    // Once the tail block is a system block again, the search finds nothing and returns 0.
    c.FAT0Info.setChainEntry(tailStart, ChainSystem);
    EXPECT_EQ(c.GetFlashWriteableBlock(c.FAT0Info, 6, {}), 0u);
}

TEST_F(AllocationTest, FreeCountLeavesOutSystemBadAndUsedBlocksAndTheWholeReservedTail) {
    CardBuilder empty(0x73);
    build(empty);
    // An empty small card: 1024 - 6 system blocks - 129 tail blocks = 889.
    EXPECT_EQ(s.card().GetFlashAvaliableBlockCount(), 1024 - 6 - 129);  // the reserved tail is 129 blocks

    CardBuilder b(0xA1);
    b.badBlocks({700, 701}).files(2, 3, 200000);  // 2 blocks each on a large-page card
    build(b);
    // On this card kind, the subtraction takes 33 tail blocks, the 2 bad blocks and the 6 blocks
    // of the files.
    EXPECT_EQ(s.card().GetFlashAvaliableBlockCount(), 1024 - 6 - 2 - 33 - 6);
}

TEST_F(AllocationTest, RetiringABlockRecordsItOnTheCardAtOnce) {
    CardBuilder b(0x73);
    b.badBlocks({500});
    build(b);
    FlashCard& c = s.card();
    // Block 40 joins the list after block 500, at index 1. The remount then checks the copy on the
    // card, not the one in memory.
    c.AddFlashBadBlock(c.FAT0Info, 40);

    EXPECT_EQ(c.BadBlockCount, 2u);
    EXPECT_EQ(c.BadBlockList[1], 40u);
    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    const tFAT0INFO& onCard = s.card().FAT0Info;
    EXPECT_EQ(onCard.badBlockCount(), 2);
    EXPECT_EQ(onCard.badBlockEntry(1), 40);
    EXPECT_EQ(onCard.chainEntry(40), ChainBad);
    EXPECT_TRUE(s.cardRecord().empty());
}

TEST_F(AllocationTest, AppendedFileIsLinkedAndCounted) {
    CardBuilder b(0x73);
    b.files(3, 2, 20000);  // two files of 2 blocks each in folder C
    build(b);
    FlashCard& c = s.card();
    const std::vector<uint32_t> blocks = {30, 12, 31};
    // The blocks are linked in the order given, 30, 12, 31, not sorted. The page count is 32 for
    // the last block plus 32 for each full block, giving 96 pages.
    ASSERT_TRUE(c.WriteIndexModify(3, 3, 32, blocks));  // the last block full

    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    const tFAT0INFO& onCard = s.card().FAT0Info;
    EXPECT_EQ(onCard.folderFileCount(3), 3);
    EXPECT_EQ(onCard.folderBlockTotal(3), 2u + 2u + 3u);
    EXPECT_EQ(onCard.fileFirstBlock(3, 2), 30);
    EXPECT_EQ(onCard.filePageCount(3, 2), 2u * 32 + 32);
    EXPECT_EQ(onCard.chainEntry(30), 12);
    EXPECT_EQ(onCard.chainEntry(12), 31);
    EXPECT_EQ(onCard.chainEntry(31), ChainEnd);
    EXPECT_EQ(s.card().fileChain(3, 2), blocks);
}

TEST_F(AllocationTest, WriteBackPutsTheTableBeforeTheHeaderAndTheCopiesLast) {
    CardBuilder b(0x73);
    build(b);
    ASSERT_TRUE(s.card().WriteIndexBack(PendingJob::format()));
    // The table block 1 is written before the header block 0, then the copies: 3, which mirrors 1,
    // and 2, which mirrors 0.
    EXPECT_EQ(s.reader().mutations(), (std::vector<ReaderCall>{writeOf(1), writeOf(0), writeOf(3), writeOf(2)}));
    EXPECT_EQ(s.reader().headerRecords, std::vector<PendingJob>{PendingJob::format()});
    EXPECT_EQ(s.rawBlock(0), s.rawBlock(2));
    EXPECT_EQ(s.rawBlock(1), s.rawBlock(3));

    // Block 0 refusing the write: the copies keep the previous state.
    const auto copyBefore = s.rawBlock(2);
    s.reader().calls.clear();
    // When block 0 refuses the write, the write-back stops. Blocks 2 and 3 keep the earlier index,
    // so the card still holds one whole index.
    s.virtualReader().faults().writeFailures[0] = -1;
    EXPECT_FALSE(s.card().WriteIndexBack());
    EXPECT_EQ(s.reader().mutations(), (std::vector<ReaderCall>{writeOf(1), writeOf(0)}));
    EXPECT_EQ(s.rawBlock(2), copyBefore);
}

TEST_F(AllocationTest, FileChainStopsAtValuesThatAreNoLinksAndAtLoops) {
    struct Case {
        const char* what;
        // The damage gets the table in memory and the file's built blocks, so it can break a
        // chosen link.
        std::function<void(tFAT0INFO&, const std::vector<uint32_t>&)> damage;
        size_t expected;
    };
    const Case cases[] = {
        {"intact", [](tFAT0INFO&, const std::vector<uint32_t>&) {}, 3},
        {"loop back to the first block", [](tFAT0INFO& t, const std::vector<uint32_t>& bl) { t.setChainEntry(bl[1], uint16_t(bl[0])); }, 2},
        {"link past the card", [](tFAT0INFO& t, const std::vector<uint32_t>& bl) { t.setChainEntry(bl[0], 5000); }, 1},
        {"free entry inside the chain", [](tFAT0INFO& t, const std::vector<uint32_t>& bl) { t.setChainEntry(bl[1], ChainFree); }, 2},
        {"page count asks for more blocks than linked", [](tFAT0INFO& t, const std::vector<uint32_t>& bl) { t.setFileEntry(1, 0, uint16_t(bl[0]), 32 * 9); }, 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case builds and reopens a fresh image, so damage from one case never carries into
        // the next.
        CardBuilder b(0x73);
        b.files(1, 1, 40000);  // 3 blocks
        b.build(s.image());
        s.reopen();
        ASSERT_EQ(s.card().connect(), FlashCard::ConnectResult::Mounted);
        k.damage(s.card().FAT0Info, b.built()[0].blocks);
        // A loop stops after 2 blocks, and a link past the card keeps only the first block. A page
        // count asking for 9 blocks still gives the 3 blocks that are linked.
        EXPECT_EQ(s.card().fileChain(1, 0).size(), k.expected);
    }
}
