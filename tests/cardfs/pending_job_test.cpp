/*
 * Checks the five-byte pending-job record: where setPendingJob puts it in page 0's spare bytes and
 * that readPendingJob gives it back, and how each job code decodes to a kind, a folder and a
 * description.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cardfs/pending_job.h"

using namespace qbox;

TEST(PendingJob, LivesInTheLastFiveSpareBytesOfPageZero) {
    // Run once for a small-page and once for a large-page device code.
    for (uint8_t code : {0x73, 0xDA}) {
        const auto g = *InitializeFlash(code);
        std::vector<uint8_t> spare(g.spareImageSize(), 0xFF);
        // A spare area of all 0xFF bytes holds no job.
        EXPECT_TRUE(readPendingJob(g, spare).empty());
        const auto job = PendingJob::write(2, 7, 0xBB, 0x0123);
        setPendingJob(g, spare, job);
        const size_t first = g.SpareSize - 5;  // 11 on small-page cards, 59 on large-page cards
        EXPECT_EQ(first, g.PageSize == 512 ? 11u : 59u);
        const std::vector<uint8_t> record(spare.begin() + first, spare.begin() + first + 5);
        // The code '2' means a write into folder 2, then file 7, quality 0xBB, and first block
        // 0x0123 stored high byte first.
        EXPECT_EQ(record, (std::vector<uint8_t>{'2', 7, 0xBB, 0x01, 0x23}));
        EXPECT_EQ(spare[0], 0xFF);  // the check byte is not touched
        EXPECT_EQ(readPendingJob(g, spare), job);
    }
}

TEST(PendingJob, KindsAndFolders) {
    struct Case {
        PendingJob job;
        PendingJob::Kind kind;
        int folder;
        const char* text;
    };
    // 'Q' to 'T' mean delete-all for folders A to D. Writes use the folder digit, as '4' in
    // write(4, ...), so 0x30, the character '0', names no folder and decodes as unknown, as 0x5A
    // does.
    const Case cases[] = {
        {PendingJob{}, PendingJob::Kind::None, 0, "none"},
        {PendingJob::write(4, 3, 0xAA, 12), PendingJob::Kind::Write, 4, "write into folder D (file 3, SP, first block 12)"},
        {PendingJob::deleteFile(2, 5), PendingJob::Kind::Delete, 2, "delete file 5 of folder B"},
        {PendingJob{'Q'}, PendingJob::Kind::DeleteAll, 1, "delete every file of folder A"},
        {PendingJob{'T'}, PendingJob::Kind::DeleteAll, 4, "delete every file of folder D"},
        {PendingJob::format(), PendingJob::Kind::Format, 0, "format"},
        {PendingJob{0x5A}, PendingJob::Kind::Unknown, 0, "unknown job code 0x5A"},
        {PendingJob{0x30}, PendingJob::Kind::Unknown, 0, "unknown job code 0x30"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.job.kind(), c.kind) << c.text;
        EXPECT_EQ(c.job.folder(), c.folder) << c.text;
        EXPECT_EQ(c.job.describe(), c.text);
    }
    // Single deletes are coded by folder letter, 'A' for folder 1, and a format is 'f'.
    EXPECT_EQ(PendingJob::deleteFile(1, 1).code, 'A');
    EXPECT_EQ(PendingJob::format().code, 'f');
}
