// Hostile indexes: a header whose system blocks name a file's blocks, coincide or are not marked
// as system blocks, or whose folder count is not four. Such a card mounts for listing and copying
// only; mounting it and copying from it leave the image byte for byte as it was, every job but the
// format is refused before it writes, and the format makes the card usable again.

#include <gtest/gtest.h>

#include <functional>

#include "support/card_builder.h"
#include "support/card_session.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::test;

namespace {

struct Hostile {
    const char* what;
    std::function<void(tFAT0INFO&)> edit;
    // Damage to apply to the card after it is built (block, page), so the mount looks for a copy.
    std::optional<std::pair<uint32_t, uint32_t>> brokenPage = std::nullopt;
    std::optional<PendingJob> record = std::nullopt;
};

void flipPage(const std::filesystem::path& image, uint32_t block, uint32_t page) {
    VirtualReader r(image);
    ASSERT_NE(r.SSFDCInitialize(0), 0);
    const uint32_t rawPage = r.chip()->pageSize + r.chip()->spareSize;
    editBlock(r, block, [&](std::vector<uint8_t>& raw) { raw[page * rawPage + 9] ^= 0x20; });
}

}  // namespace

TEST(MountSafety, HostileIndexesAreListedAndCopiedButNeverWritten) {
    // A#1 lies in blocks 6, 7, 8; A#2 in 9; B#1 in 10.
    const Hostile cases[] = {
        {"header copy named as A#1's first block",
         [](tFAT0INFO& i) { i.setHeaderWord(fat0_offset::HeaderCopyBlock, 6); }},
        {"header copy named as A#1's first block, marked system there",
         [](tFAT0INFO& i) {
             i.setHeaderWord(fat0_offset::HeaderCopyBlock, 6);
             i.setChainEntry(6, ChainSystem);
         }},
        {"chain-table copy named as the middle of A#1, marked system",
         [](tFAT0INFO& i) {
             i.setHeaderWord(fat0_offset::ChainCopyBlock, 7);
             i.setChainEntry(7, ChainSystem);
         }},
        {"fifth system block inside B#1", [](tFAT0INFO& i) { i.setHeaderWord(fat0_offset::FifthSystemBlock, 10); }},
        {"table and its copy the same block", [](tFAT0INFO& i) { i.setHeaderWord(fat0_offset::ChainCopyBlock, 1); }},
        {"system block not marked in the table", [](tFAT0INFO& i) { i.setChainEntry(4, ChainFree); }},
        {"folder count 0", [](tFAT0INFO& i) { i.setHeaderByte(fat0_offset::FolderCount, 0); }},
        {"folder count 2", [](tFAT0INFO& i) { i.setHeaderByte(fat0_offset::FolderCount, 2); }},
        {"folder count 5", [](tFAT0INFO& i) { i.setHeaderByte(fat0_offset::FolderCount, 5); }},
        // Cross-linked chains: deleting either file would free blocks the other still holds.
        {"A#1 runs on into B#1's block",
         [](tFAT0INFO& i) {
             i.setChainEntry(7, 10);
             i.setChainEntry(8, ChainFree);
         }},
        {"B#1 starts in the middle of A#1", [](tFAT0INFO& i) { i.setFileEntry(2, 0, 7, 1); }},
        {"A#1 comes round to its first block", [](tFAT0INFO& i) { i.setChainEntry(7, 6); }},
        // The table named as a file's block does not verify there; its copy must not be written over it.
        {"chain table named as A#1's first block, the copy found by the search",
         [](tFAT0INFO& i) { i.setHeaderWord(fat0_offset::ChainBlock, 6); }},
        // Block 0 broken: the search finds the (equally hostile) copy and must not write it back.
        {"hostile header repaired from its hostile copy",
         [](tFAT0INFO& i) {
             i.setHeaderWord(fat0_offset::ChainCopyBlock, 8);
             i.setChainEntry(8, ChainSystem);
         },
         std::pair<uint32_t, uint32_t>{0, 1}},
        // A pending job is not finished on such a card either.
        {"pending delete on a two-folder header", [](tFAT0INFO& i) { i.setHeaderByte(fat0_offset::FolderCount, 2); },
         std::nullopt, PendingJob::deleteFile(1, 1)},
        {"pending write over a system block", [](tFAT0INFO& i) { i.setHeaderWord(fat0_offset::FourthSystemBlock, 11); },
         std::nullopt, PendingJob::write(2, 2, 0xAA, 11)},
        // A write to finish does not hide a listed file over free blocks: finishing it would write
        // the index back as sound.
        {"pending write beside A#2 listed over a free block", [](tFAT0INFO& i) { i.setChainEntry(9, ChainFree); },
         std::nullopt, PendingJob::write(1, 3, 0xAA, 30)},
    };
    for (uint8_t device : {0x73, 0xA1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " on device " + std::to_string(device));
            TempDir dir;
            CardSession s(dir / "card.img");
            // A#1 takes three blocks whatever the page size.
            const tFLASHGEOMETRY g = *InitializeFlash(device);
            const uint32_t bds = g.BlockDataSize, ps = g.PageSize;
            CardBuilder b(device);
            b.file({.folder = 1, .name = "LONG", .contentBytes = 3 * bds - ps - 100})
                .file({.folder = 1, .name = "SHORT", .contentBytes = 300})
                .file({.folder = 2, .name = "OTHER", .contentBytes = 300})
                .editIndex(c.edit);
            if (c.record) b.pendingJob(*c.record);
            b.build(s.image());
            ASSERT_EQ(b.built()[0].blocks, (std::vector<uint32_t>{6, 7, 8}));
            if (c.brokenPage) flipPage(s.image(), c.brokenPage->first, c.brokenPage->second);
            const Bytes before = readFileBytes(s.image());

            ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
            FlashCard& card = s.card();
            ASSERT_TRUE(card.IndexDamage.has_value());
            EXPECT_TRUE(card.LedFlashIndex);
            EXPECT_EQ(readFileBytes(s.image()), before);

            // Listing and copying to the PC work (for what the header lists of folder A, and for
            // A#1 unless the hostile table broke its chain).
            if (card.FlashFolderFileCount[1] == 2) {
                const auto out = dir / "out";
                std::filesystem::create_directory(out);
                const auto& t = card.FAT0Info;
                const bool longReadable = t.chainEntry(6) == 7 && t.chainEntry(7) == 8 && t.chainEntry(8) == ChainEnd;
                // Where the hostile header named A#1's first block as a system block, building the
                // card wrote the index there: the copy must refuse that file, not hand it out.
                const bool overwritten = t.headerCopyBlock() == 6 || t.chainBlock() == 6;
                const std::vector<int> positions = longReadable ? std::vector<int>{0, 1} : std::vector<int>{1};
                EXPECT_EQ(card.UploadFlashFileList(1, positions, out.string()), !(longReadable && overwritten));
                if (longReadable && overwritten) {
                    EXPECT_FALSE(std::filesystem::exists(out / card.pcFileName(card.FlashFolderFiles[1][0])));
                }
                const auto shortName = card.pcFileName(card.FlashFolderFiles[1][1]);
                EXPECT_EQ(std::filesystem::file_size(out / shortName), 256u + 300u);  // card header, then the data
                if (longReadable && !overwritten) {
                    EXPECT_EQ(std::filesystem::file_size(out / card.pcFileName(card.FlashFolderFiles[1][0])),
                              256u + 3 * bds - ps - 100);
                }
            }

            // Every job but the format is refused, before anything is written.
            writeFileBytes(dir / "new.dat", patternBytes(100, 1));
            const std::string paths[] = {(dir / "new.dat").string()};
            const int first[] = {0};
            EXPECT_FALSE(card.WriteFlashFileList(3, paths));
            EXPECT_FALSE(card.DeleteFlashFile(2, first));
            EXPECT_FALSE(card.MoveFlashFilesToFolder(2, first, 3));
            card.UpFlashFileIndex(card.FAT0Info, 1, 1, 0);
            card.DownFlashFileIndex(card.FAT0Info, 1, 0, 1);
            EXPECT_FALSE(card.WriteIndexBack());
            EXPECT_EQ(s.virtualReader().counts().mutating(), 0u);
            EXPECT_EQ(readFileBytes(s.image()), before);
            EXPECT_FALSE(s.ui().boxes().empty());

            // A second mount is just as harmless; the format is the way forward (run on the small
            // card only, where it is quick).
            ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
            EXPECT_EQ(readFileBytes(s.image()), before);
            if (device != 0x73) continue;
            s.ui().answer(IdYes);
            EXPECT_TRUE(s.card().PreFlashFormat());
            EXPECT_FALSE(s.card().IndexDamage.has_value());
            ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
            EXPECT_FALSE(s.card().IndexDamage.has_value());
            EXPECT_EQ(s.card().FAT0Info.headerCopyBlock(), 2);
            EXPECT_TRUE(s.ui().boxes().empty());
        }
    }
}

TEST(MountSafety, SoundCardWithABrokenOriginalIsStillRepairedFromItsCopy) {
    TempDir dir;
    CardSession s(dir / "card.img");
    CardBuilder b(0x73);
    b.files(1, 2, 5000);
    b.build(s.image());
    flipPage(s.image(), 1, 2);  // the chain table

    ASSERT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
    EXPECT_FALSE(s.card().IndexDamage.has_value());
    EXPECT_EQ(s.rawBlock(1), s.rawBlock(3));
    EXPECT_EQ(s.card().FlashFolderFileCount[1], 2u);
}
