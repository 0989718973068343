/*
 * Checks the text helpers behind a directory listing. They cover folder labels and totals, the
 * columns of a file row, thousands-grouped numbers, capacity labels and the memory gauge. Every
 * expectation is an exact string, so padding, separators and rounding are all part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include "cardfs/directory_text.h"

using namespace qbox;

TEST(DirectoryText, FolderNodesAndTotals) {
    EXPECT_EQ(folderNodeName(1), "A Folder");
    EXPECT_EQ(folderNodeName(4), "D Folder");
    struct Case {
        int folder;
        uint32_t files;
        uint64_t pages;
        uint32_t pageSize;
        const char* node;
        const char* totals;
    };
    // In case 3, three 512-byte pages are 1536 bytes. The totals show that as 1.50 Kbyte, while
    // the node rounds it up to 2K. In case 4, 262144 pages of 2048 bytes come to 524,288K.
    const Case cases[] = {
        {1, 3, 304, 512, "A  -#03/     152K", "Total  3 file(s),     152.00 Kbyte(s)"},
        {2, 0, 0, 512, "B  -#00/       0K", "Total  0 file(s),       0.00 Kbyte(s)"},
        {3, 1, 3, 512, "C  -#01/       2K", "Total  1 file(s),       1.50 Kbyte(s)"},  // 1.5 rounds up
        {4, 99, 262144, 2048, "D  -#99/ 524,288K", "Total  99 file(s),   524,288.00 Kbyte(s)"},
        {1, 12, 28672, 512, "A  -#12/  14,336K", "Total  12 file(s),   14,336.00 Kbyte(s)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderNodeText(c.folder, c.files, c.pages, c.pageSize), c.node);
        EXPECT_EQ(totalsText(c.files, c.pages, c.pageSize), c.totals);
    }
}

TEST(DirectoryText, RowColumns) {
    EXPECT_EQ(rowCaption(3, "MEMO"), "# 3/MEMO");
    EXPECT_EQ(rowCaption(12, "Caf\xC3\xA9"), "#12/Caf\xC3\xA9");

    struct SizeCase {
        uint32_t pages, pageSize;
        const char* ext;
        const char* text;
    };
    // A ZKA file, in any letter case, loses 256 bytes to its header, while WAV loses a whole page.
    // So 2 pages of 512 are 768B as ZKA but 512B as WAV. Below 1024 bytes the size is shown in
    // bytes, above it in rounded K, and it never goes below 0.
    const SizeCase sizes[] = {
        {2, 512, "ZKA", "   768B"},     {2, 512, "WAV", "   512B"},      {3, 512, "zka", "     1K"},
        {3, 512, "DAT", "     1K"},     {2, 512, "Zka", "   768B"},      {1, 512, "ZKA", "   256B"},
        {1, 512, "WAV", "     0B"},     {0, 512, "ZKA", "     0B"},      // no room even for the header
        {262144, 2048, "ZKA", "524,288K"}, {6, 512, "ZKA", "     3K"},   // 2816 bytes: 2.75K rounds to 3
    };
    for (const auto& c : sizes) EXPECT_EQ(sizeText(c.pages, c.pageSize, c.ext), c.text) << c.pages << " " << c.ext;

    struct TimeCase {
        std::array<uint8_t, 3> date, time;
        const char* text;
    };
    // The date is yy-mm-dd with zeros. The hour runs 0..11 after AM/PM and is padded with a space
    // to two places, so 13:05 becomes PM 1:05 and 12:30 becomes PM 0:30. Seconds are dropped.
    const TimeCase times[] = {
        {{4, 12, 31}, {13, 5, 0}, "04-12-31 PM 1:05"},
        {{4, 1, 2}, {12, 30, 0}, "04-01-02 PM 0:30"},
        {{99, 6, 7}, {0, 5, 0}, "99-06-07 AM 0:05"},
        {{10, 10, 10}, {23, 59, 59}, "10-10-10 PM11:59"},
        {{0, 0, 0}, {11, 0, 0}, "00-00-00 AM11:00"},
    };
    for (const auto& c : times) EXPECT_EQ(recordedText(c.date, c.time), c.text);

    tFLASHFILEINFO file;
    std::copy_n("MEMO", 4, file.FileName.begin());
    std::copy_n("ZKA", 3, file.FileExt.begin());
    file.PageCount = 2;
    file.RecMode = "SP";
    file.EraseProtect = 'P';
    file.RecDate = {4, 12, 31};
    file.RecTime = {13, 5, 0};
    // fileRow builds every column of one row from a file record using the helpers checked above.
    const FileRow row = fileRow(1, file, 512, "CP1252");
    EXPECT_EQ(row.caption, "# 1/MEMO");
    EXPECT_EQ(row.ext, "ZKA");
    EXPECT_EQ(row.recMode, "SP");
    EXPECT_EQ(row.size, "   768B");
    EXPECT_EQ(row.recorded, "04-12-31 PM 1:05");
    EXPECT_EQ(row.eraseProtect, "P");
    // A zero protect byte gives an empty column rather than a character.
    EXPECT_EQ(eraseProtectText(0), "");
}

TEST(DirectoryText, NumbersCapacityAndGauge) {
    // Values round to the requested decimals, and the carry can open a new group, as 999.5 becomes
    // 1,000.
    EXPECT_EQ(formatThousands(1234567.891, 2), "1,234,567.89");
    EXPECT_EQ(formatThousands(999.5, 0), "1,000");
    EXPECT_EQ(formatThousands(100, 0), "100");
    EXPECT_EQ(formatThousands(0.25, 1), "0.3");

    // The label is the card's capacity in MiB, derived from the device code.
    EXPECT_EQ(capacityText(*InitializeFlash(0x73)), "16 M");
    EXPECT_EQ(capacityText(*InitializeFlash(0xAC)), "512 M");

    const auto g = *InitializeFlash(0x73);
    tFAT0INFO image;
    image.setFolderBlockTotal(1, 80);
    image.setFolderBlockTotal(4, 9);
    EXPECT_EQ(memoryGaugePercent(g, image, 0), 10);  // 89 of 889 usable blocks
    EXPECT_EQ(memoryGaugePercent(g, image, 1), 10);
    image.setFolderBlockTotal(2, 0xFFFFFF);  // a damaged total never leaves the gauge's range
    EXPECT_EQ(memoryGaugePercent(g, image, 0), 100);
    // However large the stored totals, the percentage is held at 100.
    EXPECT_EQ(memoryGaugePercent(g, image, 2000), 100);
}
