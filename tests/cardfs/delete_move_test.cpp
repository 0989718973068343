// Deleting files (journalled, protected files skipped), reordering within a folder and moving to
// another folder.

#include <gtest/gtest.h>

#include <functional>

#include "support/card_builder.h"
#include "support/card_session.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::test;

namespace {

// Each test builds a small-page card, writes it to the session's image, and then works on it
// through the mounted card.
struct DeleteMoveTest : ::testing::Test {
    TempDir dir;
    CardSession s{dir / "card.img"};
    CardBuilder b{0x73};

    // The ASSERT only ends this helper, so a test that calls it goes on even if the mount failed.
    void build() {
        b.build(s.image());
        ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    }
    // Names of a folder's files, first as the card says after a fresh mount, and checks that the
    // in-memory list said the same before.
    std::vector<std::string> names(int folder) {
        std::vector<std::string> before;
        for (const auto& f : s.card().FlashFolderFiles[folder]) before.emplace_back(f.fileNameBytes());
        // The stored file count must equal the length of the in-memory list before the remount
        // replaces both.
        EXPECT_EQ(s.card().FlashFolderFileCount[folder], before.size());
        EXPECT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
        std::vector<std::string> after;
        for (const auto& f : s.card().FlashFolderFiles[folder]) after.emplace_back(f.fileNameBytes());
        EXPECT_EQ(before, after);
        return after;
    }
    // Raw bytes of the block the index names as the chain table, used to show that a job left the
    // table unchanged.
    std::vector<uint8_t> table() { return s.rawBlock(s.card().FAT0Info.chainBlock()); }
};

using Names = std::vector<std::string>;

}  // namespace

// The builder adds a page to each file, so 2 * 16384 bytes need 65 pages and therefore 3 blocks.
TEST_F(DeleteMoveTest, DeletingFreesTheChainAndClosesTheGap) {
    b.files(1, 3, 2 * 16384);  // 3 blocks each: 6-8, 9-11, 12-14
    build();
    s.ui().answer(IdYes);
    ASSERT_TRUE(s.card().DeleteFlashFile(1, std::vector<int>{1}));

    // The record first, with the unchanged index; then the index without the file.
    EXPECT_EQ(s.reader().headerRecords, (std::vector<PendingJob>{PendingJob::deleteFile(1, 2), PendingJob{}}));
    const tFAT0INFO& t = s.card().FAT0Info;
    EXPECT_EQ(t.folderFileCount(1), 2);
    EXPECT_EQ(t.folderBlockTotal(1), 6u);
    EXPECT_EQ(t.fileFirstBlock(1, 1), 12);
    // The freed last slot in the folder is filled with all-ones values rather than zeros.
    EXPECT_EQ(t.fileFirstBlock(1, 2), 0xFFFF);
    EXPECT_EQ(t.filePageCount(1, 2), 0xFFFFFFu);
    for (uint32_t blk : {9u, 10u, 11u}) EXPECT_EQ(t.chainEntry(blk), ChainFree);
    // Only the deleted file's blocks change: F01's end mark at 8 and F03's link 12 to 13 stay as
    // they were.
    EXPECT_EQ(t.chainEntry(8), ChainEnd);
    EXPECT_EQ(t.chainEntry(12), 13);
    const auto boxes = s.ui().boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(describe(boxes[0].message), "FM_text_pen_errmsg10");
    EXPECT_EQ(boxes[0].message.captionKey, "FM_kind_errormsg2");
    EXPECT_EQ(boxes[0].buttons, Buttons::YesNo);
    EXPECT_EQ(names(1), (Names{"F01", "F03"}));
}

TEST_F(DeleteMoveTest, DeleteShowsBlockProgressAndFreesWhatThePageCountNeeds) {
    b.files(2, 1, 100);                // 1 block
    b.files(2, 1, 70 * 512 - 512);     // 70 pages: 3 blocks
    build();
    s.ui().answer(IdYes);
    // Files are deleted from the highest selected index down, so #2 is shown before #1.
    ASSERT_TRUE(s.card().DeleteFlashFile(2, std::vector<int>{0, 1}));
    EXPECT_EQ(s.card().FAT0Info.folderBlockTotal(2), 0u);
    std::vector<std::string> labels;
    for (const auto& c : s.ui().callsOf(UiCall::Kind::ProgressWriteByte)) labels.push_back(c.text);
    // The one-block file shows no block count.
    EXPECT_EQ(labels, (std::vector<std::string>{"2 / 3 Blocks", "3 / 3 Blocks"}));
    std::vector<std::string> fileNames;
    for (const auto& c : s.ui().callsOf(UiCall::Kind::ProgressFileName)) fileNames.push_back(c.text);
    EXPECT_EQ(fileNames, (std::vector<std::string>{"", "#2 FM_Caption_text1", "#1 FM_Caption_text1"}));
    // Blocks 6 to 9 are freed: 6 is the one-block file, and 7 to 9 are the 70-page file.
    for (uint32_t blk = 6; blk <= 9; ++blk) EXPECT_EQ(s.card().FAT0Info.chainEntry(blk), ChainFree);
}

TEST_F(DeleteMoveTest, ProtectedFilesAreReportedAndKept) {
    b.files(1, 2, 100);
    b.file({.folder = 1, .name = "KEEP", .eraseProtect = 0xAA, .contentBytes = 100});
    b.files(1, 1, 100);
    build();
    s.ui().answer(IdYes);
    // Index 2 is KEEP, which is protected, so it is skipped with a warning that names it #3. The
    // other two files are each deleted under their own record pair.
    ASSERT_TRUE(s.card().DeleteFlashFile(1, std::vector<int>{0, 2, 3}));
    const auto boxes = s.ui().boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(describe(boxes[1].message), "#3 FM_text_pen_errmsg11");
    EXPECT_EQ(boxes[1].icon, Icon::Warning);
    EXPECT_EQ(boxes[1].buttons, Buttons::Ok);
    // File 4 went first, then file 1, each with its own record.
    EXPECT_EQ(s.reader().headerRecords, (std::vector<PendingJob>{PendingJob::deleteFile(1, 4), PendingJob{},
                                                                 PendingJob::deleteFile(1, 1), PendingJob{}}));
    EXPECT_EQ(names(1), (Names{"F02", "KEEP"}));
}

TEST_F(DeleteMoveTest, CancelStopsAfterTheFileBeingDeleted) {
    b.files(1, 3, 2 * 16384);  // 3 blocks each: the block loop lets Cancel be pressed
    build();
    s.ui().answer(IdYes);
    // The pump is called during the block loop. The second call falls inside file 3's deletion,
    // which still completes; file 1 is then never started.
    s.ui().onPump = [&](int n) {
        if (n == 2) s.ui().JobCancelled = true;  // inside the deletion of file 3
    };
    ASSERT_TRUE(s.card().DeleteFlashFile(1, std::vector<int>{0, 2}));
    EXPECT_FALSE(s.ui().progressShown());
    EXPECT_EQ(names(1), (Names{"F01", "F02"}));  // file 3 completely deleted, file 1 kept
}

// Any answer but Yes must return false before anything is written or any progress is shown.
TEST_F(DeleteMoveTest, AnswerOtherThanYesDeletesNothing) {
    b.files(1, 2, 100);
    build();
    s.ui().answer(IdNo);
    EXPECT_FALSE(s.card().DeleteFlashFile(1, std::vector<int>{0}));
    EXPECT_TRUE(s.reader().mutations().empty());
    EXPECT_FALSE(s.ui().progressShown());
}

TEST_F(DeleteMoveTest, ReorderingMovesEntriesOnlyAndLeavesTheTableAlone) {
    b.files(3, 5, 100);
    build();
    const auto tableBefore = table();
    FlashCard& c = s.card();
    // A move that cannot happen is refused without touching the card.
    EXPECT_FALSE(c.UpFlashFile(3, 0));    // the top file cannot go up
    EXPECT_FALSE(c.DownFlashFile(3, 4));  // nor the bottom one down
    EXPECT_TRUE(s.reader().mutations().empty());

    ASSERT_TRUE(c.UpFlashFile(3, 4));
    // The test fixes both the exact set of four block writes and their order for one reorder.
    EXPECT_EQ(s.reader().mutations(), (std::vector<ReaderCall>{writeOf(1), writeOf(0), writeOf(3), writeOf(2)}));
    EXPECT_EQ(names(3), (Names{"F01", "F02", "F03", "F05", "F04"}));
    ASSERT_TRUE(s.card().DownFlashFile(3, 0));
    EXPECT_EQ(names(3), (Names{"F02", "F01", "F03", "F05", "F04"}));
    // Moves the entry at index 0 to index 4, shifting the entries in between up by one. The Up
    // variant moves index 3 to index 1.
    s.card().DownFlashFileIndex(s.card().FAT0Info, 3, 0, 4);
    EXPECT_EQ(names(3), (Names{"F01", "F03", "F05", "F04", "F02"}));
    s.card().UpFlashFileIndex(s.card().FAT0Info, 3, 3, 1);
    EXPECT_EQ(names(3), (Names{"F01", "F04", "F03", "F05", "F02"}));
    // Reordering rewrites folder records only. The chain table and the folder's block total stay
    // the same.
    EXPECT_EQ(table(), tableBefore);
    EXPECT_EQ(s.card().FAT0Info.folderBlockTotal(3), 5u);
}

TEST_F(DeleteMoveTest, MovedFilesArriveAtTheEndOfTheTargetInTheirOldOrder) {
    // F01 to F04 take blocks 6-7, 8-9, 10-11 and 12-13, and THERE takes block 14.
    b.files(1, 4, 20000);  // 2 blocks each
    b.file({.folder = 2, .name = "THERE", .contentBytes = 10});
    build();
    const auto tableBefore = table();
    ASSERT_TRUE(s.card().MoveFlashFilesToFolder(1, std::vector<int>{0, 2, 3}, 2));
    EXPECT_EQ(names(2), (Names{"THERE", "F01", "F03", "F04"}));
    EXPECT_EQ(names(1), (Names{"F02"}));
    EXPECT_EQ(s.card().FAT0Info.folderBlockTotal(1), 2u);
    // Folder 2 now holds THERE's 1 block plus 2 blocks for each of the three moved files, giving
    // 7. The moved files keep their chains, so F01 still lies on blocks 6 and 7.
    EXPECT_EQ(s.card().FAT0Info.folderBlockTotal(2), 7u);
    EXPECT_EQ(table(), tableBefore);
    EXPECT_EQ(s.card().fileChain(2, 1), (std::vector<uint32_t>{6, 7}));
}

TEST_F(DeleteMoveTest, MoveStopsWhenTheTargetHoldsNinetyNineFiles) {
    b.files(1, 3, 10);
    b.files(4, 97, 10);
    build();
    // 97 + 3 is more than 99. Files move from the last selected one backwards, so files 3 and 2 go
    // before the limit stops the move with an error, and file 1 stays.
    EXPECT_FALSE(s.card().MoveFlashFilesToFolder(1, std::vector<int>{0, 1, 2}, 4));
    EXPECT_EQ(s.ui().boxKeys(), std::vector<std::string>{"FM_text_pen_errmsg12"});
    EXPECT_EQ(s.ui().boxes()[0].icon, Icon::Error);
    const Names four = names(4);
    ASSERT_EQ(four.size(), 99u);
    EXPECT_EQ(four[97], "F02");  // files 3 and 2 moved, in their old order; file 1 stayed
    EXPECT_EQ(four[98], "F03");
    EXPECT_EQ(names(1), (Names{"F01"}));
}

TEST_F(DeleteMoveTest, AWriteBackThatFailsIsReportedAndChangesNothingInMemory) {
    // Block 0 takes no write: every job stops at its first write-back, says so, and the lists
    // and the index stay as the card's header has them.
    b.files(1, 3, 100).files(2, 1, 100);
    // Each job runs on a freshly built card, because an earlier job's failure must not affect the
    // next.
    const struct {
        const char* what;
        std::function<bool(FlashCard&)> job;
    } jobs[] = {
        {"delete", [](FlashCard& c) { return c.DeleteFlashFile(1, std::vector<int>{0, 2}); }},
        {"deletion after its record", [](FlashCard& c) { return c.DeletingFlashFile(c.FAT0Info, 1, 2); }},
        {"move", [](FlashCard& c) { return c.MoveFlashFilesToFolder(1, std::vector<int>{0, 1}, 2); }},
        {"up", [](FlashCard& c) { return c.UpFlashFile(1, 2); }},
        {"down", [](FlashCard& c) { return c.DownFlashFile(1, 0); }},
    };
    for (const auto& j : jobs) {
        SCOPED_TRACE(j.what);
        build();
        const tFAT0INFO before = s.card().FAT0Info;
        // Every write to block 0 fails, so each job fails at its first write-back of the index.
        s.virtualReader().faults().writeFailures[0] = -1;
        s.ui().answer(IdYes);
        j.job(s.card());
        // The in-memory index must still match what the header held before the job.
        EXPECT_TRUE(s.card().FAT0Info.bytes == before.bytes);
        const auto boxes = s.ui().boxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().icon, Icon::Error);
        EXPECT_NE(boxes.back().message.plain.find("index could not be written"), std::string::npos);
        // The failures are cleared before remounting, so names() reads the card as it was left on
        // it.
        s.virtualReader().faults().writeFailures.clear();
        EXPECT_EQ(names(1), (Names{"F01", "F02", "F03"}));
        EXPECT_EQ(names(2), (Names{"F01"}));
    }
}
