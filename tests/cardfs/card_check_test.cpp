// The consistency checker on good cards and on cards broken in one way each.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "cardfs/card_check.h"
#include "cardfs/encoding.h"
#include "cardfs/raw_block.h"
#include "support/card_builder.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::test;

namespace {

// Each finding's text is followed by a newline, so an empty list gives "" and the number of
// newlines equals the number of findings, which the damage test counts.
std::string joined(const std::vector<Finding>& findings) {
    std::string s;
    for (const auto& f : findings) s += f.text + "\n";
    return s;
}

// Folder A: a three-block file, a one-block file; folder C: one two-block file (small-page card:
// 16 KiB blocks, allocation from block 6).
CardBuilder baseCard() {
    CardBuilder b(0x73);
    // 40000 bytes do not fit in two 16384-byte blocks, so LONG takes three blocks (6, 7, 8). SHORT
    // and TWO then follow in allocation order.
    b.file({.folder = 1, .name = "LONG", .contentBytes = 40000});
    b.file({.folder = 1, .name = "SHORT", .contentBytes = 100});
    b.file({.folder = 3, .name = "TWO", .ext = "WAV", .quality = 0xFF, .contentBytes = 20000});
    return b;
}

}  // namespace

// A well-formed card must give no finding at all, not merely no serious one, so any stray warning
// fails the case.
TEST(CardCheck, GoodCardsHaveNoFindings) {
    TempDir dir;
    const auto image = dir / "card.img";
    struct Case {
        const char* what;
        std::function<CardBuilder()> make;
    };
    // The last case adds 16384 - 512 bytes of content to the extra page the builder writes. That
    // gives exactly 32 pages of 512 bytes, so the file's only block ends on a full page.
    const Case cases[] = {
        {"files in two folders", [] { return baseCard(); }},
        {"empty large-page card", [] { return CardBuilder(0xDA); }},
        {"bad blocks among the system blocks", [] { return CardBuilder(0x76).badBlocks({2, 9}).files(2, 5, 17000); }},
        {"a full page in the last block", [] { return CardBuilder(0x73).files(4, 1, 16384 - 512); }},
    };
    // Every case rebuilds the same image path, so no damage or leftover data carries from one case
    // to the next.
    for (const auto& c : cases) {
        auto b = c.make();
        b.build(image);
        EXPECT_EQ(joined(checkCardImage(image)), "") << c.what;
    }
}

// Each case damages the base card in exactly one way: either through the index before it is built,
// or through raw block bytes after it is built. It then looks for each expected substring in the
// joined findings.
TEST(CardCheck, EachKindOfDamageIsFound) {
    TempDir dir;
    const auto image = dir / "card.img";
    // Blocks of the base card: LONG 6,7,8; SHORT 9; TWO 10,11.
    using IndexEdit = std::function<void(tFAT0INFO&)>;
    using RawEdit = std::function<void(VirtualReader&, const tFLASHGEOMETRY&)>;
    // Overwrites a big-endian 16-bit value in the spare area of one page, such as the spare link
    // in page 0 or the last-page byte count in page 31.
    const auto spare = [](uint32_t block, uint32_t page, uint16_t value) -> RawEdit {
        return [=](VirtualReader& r, const tFLASHGEOMETRY& g) {
            editBlock(r, block, [&](std::vector<uint8_t>& raw) { writeBE16(raw, rawSpareOffset(g, page), value); });
        };
    };
    // Flips the low bit of data byte 5 of a page and leaves its check byte alone, so that page's
    // stored check byte no longer matches its data.
    const auto flip = [](uint32_t block, uint32_t page) -> RawEdit {
        return [=](VirtualReader& r, const tFLASHGEOMETRY& g) {
            editBlock(r, block, [&](std::vector<uint8_t>& raw) { raw[page * g.rawPageSize() + 5] ^= 1; });
        };
    };
    struct Case {
        const char* what;
        IndexEdit index;
        RawEdit raw;
        std::vector<std::string> expected;  // parts of findings
    };
    // Some edits also change a second value so that only the intended fault is reported. In "block
    // shared", folder C's total is set to 1 to match the one-block file. In "page count", folder
    // A's total is set to 5 (3 for LONG plus the 2 that 40 pages of 32 per block need). In "file
    // in a system block", block 9 is freed so it is not also reported as a lost chain.
    const Case cases[] = {
        {"chain loop", [](tFAT0INFO& i) { i.setChainEntry(8, 6); }, {}, {"file A#1: block 6 comes round again"}},
        {"link past the card", [](tFAT0INFO& i) { i.setChainEntry(7, 5000); },
         {}, {"block 7: links to block 5000, past the card", "file A#1: block 5000 lies past the card"}},
        {"block shared by two files", [](tFAT0INFO& i) { i.setFileEntry(3, 0, 9, 1); i.setFolderBlockTotal(3, 1); },
         {}, {"file C#1: block 9 also belongs to file A#2",
          "block 10: starts a whole recording (\"TWO\", 2 blocks) that no folder lists"}},
        {"file block marked free", [](tFAT0INFO& i) { i.setChainEntry(7, ChainFree); },
         {}, {"file A#1: block 7 is marked free in the chain table"}},
        {"file block marked bad", [](tFAT0INFO& i) { i.setChainEntry(9, ChainBad); },
         {}, {"file A#2: block 9 is marked bad", "block 9: marked bad (0xEEEE) but missing from the bad-block list"}},
        {"page count needs more blocks", [](tFAT0INFO& i) { i.setFileEntry(1, 1, 9, 40); i.setFolderBlockTotal(1, 5); },
         {}, {"file A#2: 1 blocks chained, its 40 pages need 2"}},
        {"lost chain", [](tFAT0INFO& i) { i.setChainEntry(600, 601); i.setChainEntry(601, ChainEnd); },
         {}, {"block 600: chained (0x0259) but belongs to no file", "block 601: chained (0xFAFE)"}},
        {"folder block total", [](tFAT0INFO& i) { i.setFolderBlockTotal(3, 7); }, {}, {"folder C: block total 7, but its files need 2"}},
        {"file in a system block", [](tFAT0INFO& i) { i.setFileEntry(1, 1, 3, 1); i.setChainEntry(9, ChainFree); },
         {}, {"file A#2: block 3 is a system block"}},
        {"system mark on a data block", [](tFAT0INFO& i) { i.setChainEntry(500, ChainSystem); },
         {}, {"block 500: marked as a system block (0xFAFA) but is none"}},
        {"reserved tail not marked", [](tFAT0INFO& i) { i.setChainEntry(1000, ChainFree); },
         {}, {"block 1000: a system block, but its chain entry is 0xFFFF"}},
        {"too many files", [](tFAT0INFO& i) { i.setFolderFileCount(2, 150); }, {}, {"folder B: 150 files, above 99"}},
        {"maximum files 0", [](tFAT0INFO& i) { i.setHeaderByte(fat0_offset::MaxFiles, 0); }, {}, {"maximum files per folder 0"}},
        {"spare link differs", {}, spare(7, 0, 9), {"file A#1: block 7: spare link 0x0009, chain table says 0x0008"}},
        {"end mark missing in the spare", {}, spare(11, 0, 0xFFFF), {"file C#1: block 11: spare link 0xFFFF, chain table says 0xFAFE"}},
        {"last-page byte count", {}, spare(9, 31, 0xFFFF), {"file A#2: last block 9 holds last-page byte count 0xFFFF"}},
        {"header check byte", {}, flip(0, 7), {"block 0 (header): check byte of page 7 is wrong", "repair block 0 from the header copy in block 2"}},
        {"chain table check byte", {}, flip(1, 2), {"block 1 (chain table): check byte of page 2 is wrong", "chain table from its copy in block 3"}},
        {"header copy differs", {}, flip(2, 30), {"block 2 (header copy): differs from the original"}},
        {"chain-table copy differs", {}, spare(3, 0, 0x1234), {"block 3 (chain-table copy): differs from the original"}},
        {"model", [](tFAT0INFO& i) { i.setModelText("QTX-313"); }, {}, {"header: the model text \"QTX-313\" is not \"QTX-212\""}},
        {"bad-block entry past the card", [](tFAT0INFO& i) { i.setHeaderByte(fat0_offset::BadBlockCount, 1); i.setBadBlockEntry(0, 9999); },
         {}, {"bad-block list entry 0 names block 9999, past the card"}},
        {"chain table past the card", [](tFAT0INFO& i) { i.setHeaderWord(fat0_offset::ChainBlock, 4000); },
         {}, {"header: system block 1 is block 4000, outside 1..894"}},
    };
    // Starts from a fresh base card each time, so exactly one fault is present per case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto b = baseCard();
        if (c.index) b.editIndex(c.index);
        b.build(image);
        if (c.raw) {
            VirtualReader r(image);
            // A zero return means the reader could not initialize the image, and the raw edit must
            // not run on it.
            ASSERT_NE(r.SSFDCInitialize(0), 0);
            c.raw(r, b.geometry());
        }
        const std::string found = joined(checkCardImage(image));
        for (const auto& e : c.expected) EXPECT_NE(found.find(e), std::string::npos) << "missing: " << e << "\nfound:\n" << found;
        // Allowing at most three lines checks that one fault does not cascade into a flood of
        // follow-on findings.
        EXPECT_LE(std::count(found.begin(), found.end(), '\n'), 3) << "one fault, a few lines:\n" << found;
    }
}

// The jobs are a write of file C#2 into free block 13, a delete of A#2, a format, and an 'R'
// record with its other fields unset. Each fits the base card, so the checker must report it
// exactly once, as an interrupted job and nothing else.
TEST(CardCheck, EveryPendingJobIsReportedAndOnlyOnceWhenItCanBeFinished) {
    TempDir dir;
    const auto image = dir / "card.img";
    const PendingJob jobs[] = {PendingJob::write(3, 2, 0xAA, 13), PendingJob::deleteFile(1, 2), PendingJob::format(),
                               PendingJob{'R', 0xFF, 0xFF, 0xFFFF}};
    for (const auto& job : jobs) {
        auto b = baseCard();
        b.pendingJob(job);
        b.build(image);
        const auto found = checkCardImage(image);
        ASSERT_EQ(found.size(), 1u) << job.describe() << "\n" << joined(found);
        EXPECT_NE(found[0].text.find("a job was cut short"), std::string::npos) << found[0].text;
    }
}

// Each record breaks one rule against the base card. Folder A already holds two files, so a new
// file must be number 3. Block 4 is a system block. Block 7 belongs to LONG. Folder B is empty.
TEST(CardCheck, PendingJobRecordsThatCannotBeValid) {
    TempDir dir;
    const auto image = dir / "card.img";
    const struct {
        PendingJob job;
        const char* expected;
    } cases[] = {
        {PendingJob{0x5A}, "not a job this system knows"},
        {PendingJob::write(1, 7, 0xAA, 20), "the new file's number should be 3"},
        {PendingJob::write(3, 2, 0x12, 20), "unknown quality code"},
        {PendingJob::write(3, 2, 0xAA, 4), "outside the blocks files are written to"},
        {PendingJob::write(3, 2, 0xAA, 7), "the first block is not free"},
        {PendingJob::deleteFile(2, 1), "the folder has no such file"},
        {PendingJob{0xFF, 3, 0xFF, 0xFFFF}, "no job code, but the other bytes are set"},
    };
    for (const auto& c : cases) {
        auto b = baseCard();
        b.pendingJob(c.job);
        b.build(image);
        const std::string found = joined(checkCardImage(image));
        EXPECT_NE(found.find(c.expected), std::string::npos) << c.job.describe() << "\n" << found;
    }
}

// The image path does not exist yet at the first check, so the checker must report that no card is
// present.
TEST(CardCheck, CardsWithoutAnIndexAndChainsOverTheWholeCard) {
    TempDir dir;
    const auto image = dir / "card.img";
    EXPECT_EQ(joined(checkCardImage(image)), "there is no card in the reader\n");
    VirtualReader::createBlankImage(image, 0xEC, 0x75);
    EXPECT_NE(joined(checkCardImage(image)).find("not formatted for the recorder"), std::string::npos);

    // Every free block of the card in one cycle: the walk still ends at once.
    CardBuilder b(0x73);
    b.file({.folder = 1, .contentBytes = 100}).editIndex([](tFAT0INFO& i) {
        const uint32_t first = i.fileFirstBlock(1, 0);
        // Links every block from the file's first block up to 894, then points 894 back to the
        // first block. The resulting loop runs through every allocatable block, and the walk must
        // detect the repeat rather than follow it.
        for (uint32_t blk = first; blk < 894; ++blk) i.setChainEntry(blk, uint16_t(blk + 1));
        i.setChainEntry(894, uint16_t(first));
    });
    b.build(image);
    EXPECT_NE(joined(checkCardImage(image)).find("comes round again"), std::string::npos);
}
