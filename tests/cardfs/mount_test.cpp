// Connecting and mounting cards built in code: what is loaded, the exact reader calls, repairs
// from copies, the model check, and damaged or unsupported cards.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "cardfs/check_bytes.h"
#include "cardfs/flash_card.h"
#include "cardfs/raw_block.h"
#include "support/card_builder.h"
#include "support/fake_job_ui.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::test;

namespace {

// Each test gets a fresh fixture, so the image, the reader counts and the UI record all start
// empty. card is declared after reader, so it is destroyed first and never outlives the reader it
// holds by reference.
struct MountTest : ::testing::Test {
    TempDir dir;
    // dir is declared before image, so it exists by the time the path is joined onto it.
    std::filesystem::path image = dir / "card.img";
    std::unique_ptr<VirtualReader> reader;
    FakeJobUi ui;
    std::unique_ptr<FlashCard> card;

    // Builds the card, then opens a fresh reader on it (the builder's writes are not counted).
    void build(CardBuilder& b) {
        b.build(image);
        open();
    }
    // Gives a reader whose call counts start at zero and a card with no connection, both on
    // whatever the image holds now. Tests call it again after changing the image outside the card.
    void open() {
        reader = std::make_unique<VirtualReader>(image);
        card = std::make_unique<FlashCard>(*reader, ui);
    }
    // Changes a block through a reader of its own, so the counts of the card's reader stay clean.
    void damage(uint32_t block, const std::function<void(std::vector<uint8_t>&)>& edit) {
        // A second reader on the same image leaves the card's reader and its counts untouched. The
        // ASSERT ends only this helper: the test is marked failed but goes on.
        VirtualReader r(image);
        ASSERT_NE(r.SSFDCInitialize(0), 0);
        editBlock(r, block, edit);
    }
    std::vector<uint8_t> rawBlock(uint32_t block) {
        VirtualReader r(image);
        // EXPECT, not ASSERT, because gtest's fatal assertions can only be used in functions
        // returning void.
        EXPECT_NE(r.SSFDCInitialize(0), 0);
        return readRawBlock(r, block);
    }
    void setDeviceCode(uint8_t code) {
        // Writes byte 11 of the image file directly, outside any reader, so only readers opened
        // later see it. There is no O_CREAT, so the image must already exist.
        const int fd = ::open(image.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, &code, 1, 11), 1);
        ::close(fd);
    }
};

// Flips one data byte of a page so its check byte no longer matches.
auto flipDataByte(const tFLASHGEOMETRY& g, uint32_t page) {
    // The lambda copies the geometry and the page number, so it stays usable after this function
    // returns. XOR with 0x40 flips one bit of the page's byte 17.
    return [g, page](std::vector<uint8_t>& raw) { raw[page * g.rawPageSize() + 17] ^= 0x40; };
}

}  // namespace

// The header block, its copy (to tell a torn write of block 0) and the chain table.
TEST_F(MountTest, FullCardMountsWithThreeBlockReadsAndOnePageReadPerFile) {
    CardBuilder b(0x73);
    // Four folders of 99 files each, 396 in all. Each file holds 100 bytes and so fits in one
    // block.
    for (int f = 1; f <= 4; ++f) b.files(f, 99, 100);
    build(b);

    EXPECT_EQ(card->connect(), FlashCard::ConnectResult::Mounted);
    EXPECT_TRUE(card->LedUSBConnect);
    EXPECT_TRUE(card->LedFlashIndex);
    const CallCounts& c = reader->counts();
    EXPECT_EQ(c.initialize, 1u);
    EXPECT_EQ(c.selectMode, 1u);
    EXPECT_EQ(c.getFlashId, 1u);
    EXPECT_EQ(c.readBlock, 3u);
    // One page read per file: 4 × 99 = 396.
    EXPECT_EQ(c.readPage, 396u);
    EXPECT_EQ(c.mutating(), 0u);
    EXPECT_TRUE(ui.calls().empty());
    for (int f = 1; f <= 4; ++f) {
        ASSERT_EQ(card->FlashFolderFileCount[f], 99u);
        ASSERT_EQ(card->FlashFolderFiles[f].size(), 99u);
        EXPECT_EQ(card->FlashFolderFiles[f][98].fileNameBytes(), "F99");
    }
    // b.built() lists files in build order, so its last entry is folder 4's 99th file.
    EXPECT_EQ(card->FlashFolderFiles[4][98].FirstBlock, int32_t(b.built().back().blocks[0]));
    // The 396 file blocks come off the 1024-block total, together with a further 6 and 129 blocks.
    EXPECT_EQ(card->GetFlashAvaliableBlockCount(), 1024 - 396 - 6 - 129);
}

TEST_F(MountTest, FileRecordsComeFromTheFolderRecordAndTheFirstPage) {
    CardBuilder b(0xAC);
    // Quality 0xCC and erase protect 0xAA decode below to "XQ" and 'P'. when gives the date and
    // then the time, three bytes each.
    b.file({.folder = 1, .name = "MEMO", .ext = "ZKA", .quality = 0xCC, .eraseProtect = 0xAA,
            .when = {4, 12, 31, 13, 5, 9}, .contentBytes = 300000});
    b.file({.folder = 3, .name = "NOTES", .ext = "dat", .quality = 0xFF, .eraseProtect = 0x12, .contentBytes = 10});
    b.file({.folder = 3, .name = std::string("Caf\xE9", 4), .ext = "ZKA", .quality = 0x55, .contentBytes = 0});
    build(b);

    ASSERT_EQ(card->connect(), FlashCard::ConnectResult::Mounted);
    EXPECT_EQ(reader->counts().readPage, 3u);  // folders without files read no pages
    EXPECT_EQ(card->FlashFolderFileCount[1], 1u);
    EXPECT_EQ(card->FlashFolderFileCount[2], 0u);
    EXPECT_EQ(card->FlashFolderFileCount[3], 2u);
    const tFLASHFILEINFO& memo = card->FlashFolderFiles[1][0];
    EXPECT_EQ(memo.fileNameBytes(), "MEMO");
    EXPECT_EQ(memo.fileExtBytes(), "ZKA");
    EXPECT_EQ(memo.RecMode, "XQ");
    EXPECT_EQ(memo.EraseProtect, 'P');
    EXPECT_EQ(memo.RecDate, (std::array<uint8_t, 3>{4, 12, 31}));
    EXPECT_EQ(memo.RecTime, (std::array<uint8_t, 3>{13, 5, 9}));
    EXPECT_EQ(memo.FirstBlock, int32_t(b.built()[0].blocks[0]));
    EXPECT_EQ(memo.PageCount, b.built()[0].pageCount);
    EXPECT_EQ(b.built()[0].blocks.size(), 3u);  // 2048 + 300000 bytes in 128 KiB blocks
    const tFLASHFILEINFO& notes = card->FlashFolderFiles[3][0];
    // Quality 0xFF gives "--".
    EXPECT_EQ(notes.RecMode, "--");
    EXPECT_EQ(notes.EraseProtect, 0);  // neither 0xAA nor 0xFF
    EXPECT_EQ(notes.fileExtBytes(), "dat");
    // This file leaves eraseProtect at the builder's default, which decodes to 'N'.
    EXPECT_EQ(card->FlashFolderFiles[3][1].EraseProtect, 'N');
    // decodeName turns the Latin-1 byte 0xE9 into its two-byte UTF-8 form, C3 A9.
    EXPECT_EQ(card->decodeName(card->FlashFolderFiles[3][1].fileNameBytes()), "Caf\xC3\xA9");
    EXPECT_EQ(card->GetRecorderModel(card->FAT0Info.modelField()), "QTX-212");
}

TEST_F(MountTest, DamagedHeaderIsRepairedFromItsCopyWithTheCopysJobRecord) {
    CardBuilder b(0x73);
    // The header copy carries a pending write record, so the repair has a job record to carry
    // over.
    b.files(2, 3, 5000).pendingJob(PendingJob::write(2, 4, 0xAA, 40));
    build(b);
    const auto g = b.geometry();
    // One flipped bit in page 3 makes block 0 fail its check, while block 2, its copy, stays
    // valid.
    damage(0, flipDataByte(g, 3));

    ASSERT_EQ(card->connect(), FlashCard::ConnectResult::Mounted);
    EXPECT_EQ(card->FlashFolderFileCount[2], 3u);
    // The search starts at block 1 (the table) and finds the copy in block 2, counting down.
    const std::vector<std::string> status = {"FM_Caption_text4", "FM_Caption_text4 - 895", "FM_Caption_text4 - 894"};
    EXPECT_EQ(ui.statusTexts(), status);
    EXPECT_FALSE(ui.statusOpen());
    EXPECT_TRUE(ui.boxes().empty());
    // Only block 0 is rewritten. The copy keeps its bytes, as the comparison that follows shows.
    EXPECT_EQ(reader->counts().writeBlock, 1u);
    EXPECT_EQ(rawBlock(0), rawBlock(2));
    const auto block0 = rawBlock(0);
    // The record is read from the bytes after page 0's data, in its spare area. It must equal the
    // copy's write job, so the repair took the record over and did not drop it.
    EXPECT_EQ(readPendingJob(g, std::span(block0).subspan(g.PageSize)), PendingJob::write(2, 4, 0xAA, 40));
}

TEST_F(MountTest, DamagedChainTableIsRepairedFromItsCopy) {
    CardBuilder b(0xA1);  // the whole table lies in page 0
    b.files(1, 2, 200000);
    build(b);
    // This card keeps the whole table in page 0, so one flipped bit there spoils the table block.
    damage(1, flipDataByte(b.geometry(), 0));

    ASSERT_EQ(card->connect(), FlashCard::ConnectResult::Mounted);
    // Block 1 (the damaged table) and block 2 (the header copy) are passed over; block 3 is the copy.
    EXPECT_EQ(ui.statusTexts().back(), "FM_Caption_text4 - 989");
    EXPECT_EQ(rawBlock(1), rawBlock(3));
    // The card's loaded table matches the builder's over its first 2048 bytes, so the copy's table
    // was taken in.
    EXPECT_TRUE(std::equal(b.index().chainTable().begin(), b.index().chainTable().begin() + 2048,
                           card->FAT0Info.chainTable().begin()));
    // The 200000-byte file spans two blocks, and the restored table still links the first to the
    // second.
    EXPECT_EQ(card->FAT0Info.chainEntry(b.built()[0].blocks[0]), b.built()[0].blocks[1]);
}

TEST_F(MountTest, FailedHeaderRepairsLeaveTheCardConnectedButUnmounted) {
    struct Case {
        const char* what;
        std::function<void(MountTest&, const tFLASHGEOMETRY&)> setup;
        uint64_t writes;  // blocks the search wrote
    };
    // In the last case nothing is damaged: reading block 0 fails outright, and the search counts
    // one block write before the mount gives up.
    const Case cases[] = {
        {"no valid copy anywhere",
         [](MountTest& t, const tFLASHGEOMETRY& g) {
             t.damage(0, flipDataByte(g, 0));
             t.damage(2, flipDataByte(g, 1));
         },
         0},
        // A page read failure ends the search, although block 2 holds a valid copy.
        {"page read failure before the copy",
         [](MountTest& t, const tFLASHGEOMETRY& g) {
             t.damage(0, flipDataByte(g, 0));
             t.open();
             // The first page of block 1, where the search for a copy begins.
             t.reader->faults().failingPageReads.insert(1 * g.PagesPerBlock);
         },
         0},
        // The copy verifies over pages 0..3 only; a header is checked over pages 0..8, so the
        // copy is not written over block 0 either.
        {"copy valid only up to TableLastPage",
         [](MountTest& t, const tFLASHGEOMETRY& g) {
             t.damage(0, flipDataByte(g, 0));
             t.damage(2, flipDataByte(g, 6));
         },
         0},
        {"block 0 unreadable", [](MountTest& t, const tFLASHGEOMETRY&) { t.reader->faults().failingBlockReads.insert(0); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CardBuilder b(0x73);
        b.files(1, 2, 100);
        build(b);
        // build() opened a fresh reader, but the UI record carries over from case to case, so it
        // is cleared.
        ui.clear();
        // The setup runs after build, so its damage and faults hit the card just built.
        c.setup(*this, b.geometry());
        EXPECT_EQ(card->connect(), FlashCard::ConnectResult::Unmounted);
        EXPECT_TRUE(card->LedUSBConnect);
        EXPECT_FALSE(card->LedFlashIndex);
        EXPECT_EQ(ui.boxKeys(), std::vector<std::string>{"FM_text_pen_errmsg5"});
        EXPECT_EQ(ui.boxes()[0].message.captionKey, "FM_kind_errormsg1");
        EXPECT_EQ(ui.boxes()[0].icon, Icon::Error);
        EXPECT_EQ(reader->counts().writeBlock, c.writes);
        EXPECT_FALSE(ui.statusOpen());
    }
}

TEST_F(MountTest, ModelTextsAcceptedAndRefused) {
    struct Case {
        std::string field;  // 8 bytes
        bool accepted;
    };
    // Accepted: a trailing NUL, space, 0xFF or 0x01, or a leading space. Refused: a change of
    // case, an extra or missing character, or a space in place of the dash.
    const Case cases[] = {
        {std::string("QTX-212\0", 8), true}, {"QTX-212 ", true},  {"QTX-212\xFF", true},
        {" QTX-212", true},                  {"QTX-212\x01", true}, {"qtx-212\0", false},
        {"QTX-2120", false},                 {"QTX-21\0\0", false}, {"QTX 212 ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        CardBuilder b(0x75);
        // Copies eight bytes of the case over the header page's model field before the image is
        // written.
        b.editIndex([&](tFAT0INFO& i) { std::copy_n(c.field.begin(), 8, i.headerPage().begin() + fat0_offset::Model); });
        build(b);
        // Cleared each time so boxes() holds only this connection's messages.
        ui.clear();
        const auto result = card->connect();
        if (c.accepted) {
            EXPECT_EQ(result, FlashCard::ConnectResult::Mounted);
            EXPECT_TRUE(ui.boxes().empty());
        } else {
            EXPECT_EQ(result, FlashCard::ConnectResult::ModelRefused);
            EXPECT_FALSE(card->LedUSBConnect);
            EXPECT_FALSE(card->LedFlashIndex);
            ASSERT_EQ(ui.boxes().size(), 1u);
            EXPECT_EQ(ui.boxes()[0].message.plain, ModelMismatchText);
            EXPECT_TRUE(ui.boxes()[0].message.textKey.empty());
            EXPECT_EQ(reader->counts().readBlock, 1u);  // the chain table is not read
        }
    }
}

TEST_F(MountTest, DamagedCardsAreRefusedWithAClearMessage) {
    struct Case {
        const char* what;
        std::function<void(tFAT0INFO&)> edit;
    };
    const Case cases[] = {
        {"folder count above 99", [](tFAT0INFO& i) { i.setHeaderByte(fat0_offset::FolderCount, 200); }},
        {"max files above 99", [](tFAT0INFO& i) { i.setHeaderByte(fat0_offset::MaxFiles, 100); }},
        {"bad-block count above 128", [](tFAT0INFO& i) { i.setHeaderByte(fat0_offset::BadBlockCount, 129); }},
        {"bad block past the card",
         [](tFAT0INFO& i) {
             i.setHeaderByte(fat0_offset::BadBlockCount, 1);
             // Entry 1024 is one past the last block of this card, which has blocks 0 to 1023.
             i.setBadBlockEntry(0, 1024);
         }},
        {"chain table past the card", [](tFAT0INFO& i) { i.setHeaderWord(fat0_offset::ChainBlock, 0xFFFF); }},
        {"chain table on block 0", [](tFAT0INFO& i) { i.setHeaderWord(fat0_offset::ChainBlock, 0); }},
        {"fifth system block past the card", [](tFAT0INFO& i) { i.setHeaderWord(fat0_offset::FifthSystemBlock, 5000); }},
        {"file count above 99", [](tFAT0INFO& i) { i.setFolderFileCount(2, 100); }},
        {"file count far above 99", [](tFAT0INFO& i) { i.setFolderFileCount(4, 0xFFFF); }},
        {"file starting past the card", [](tFAT0INFO& i) { i.setFileEntry(1, 1, 4000, 3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CardBuilder b(0x73);
        // Each edit is made on an otherwise sound two-file card, so the refusal can come only from
        // the edited field.
        b.files(1, 2, 100).editIndex(c.edit);
        build(b);
        ui.clear();
        EXPECT_EQ(card->connect(), FlashCard::ConnectResult::Unmounted);
        EXPECT_TRUE(card->LedUSBConnect);
        EXPECT_FALSE(card->LedFlashIndex);
        ASSERT_EQ(ui.boxKeys(), std::vector<std::string>{"FM_text_pen_errmsg5"});
        EXPECT_NE(ui.boxes()[0].message.suffix, "");  // says what is wrong
        // The refusal rests on the index alone: no file page is read and nothing is written.
        EXPECT_EQ(reader->counts().readPage, 0u);
        EXPECT_EQ(reader->counts().mutating(), 0u);
    }
}

TEST_F(MountTest, FolderRecordsTheCardDoesNotProvideAreEmpty) {
    // A first card fills every folder; the second names only two folders.
    CardBuilder full(0x73);
    for (int f = 1; f <= 4; ++f) full.files(f, 2, 100);
    build(full);
    ASSERT_EQ(card->connect(), FlashCard::ConnectResult::Mounted);

    CardBuilder two(0x73);
    // Each of the two folders gets one file, and the header's folder count is set to 2.
    two.files(1, 1, 100).files(2, 1, 100).editIndex([](tFAT0INFO& i) { i.setHeaderByte(fat0_offset::FolderCount, 2); });
    two.build(image);
    // Removal followed by arrival makes the same card object load the newly built image.
    card->deviceRemoved();
    ASSERT_EQ(card->deviceArrived(), FlashCard::ConnectResult::Mounted);
    EXPECT_EQ(card->FlashFolderFileCount[1], 1u);
    // Folders 3 and 4 are not named by the second card. They end empty and do not keep the first
    // card's two files each.
    EXPECT_EQ(card->FlashFolderFileCount[3], 0u);
    EXPECT_EQ(card->FlashFolderFileCount[4], 0u);
    EXPECT_EQ(card->FAT0Info.folderBlockTotal(3), 0u);
    // The loaded index still reports four folders.
    EXPECT_EQ(card->FAT0Info.folderCount(), 4);
}

TEST_F(MountTest, UnreadableFirstPageFailsTheMountAndEmptiesTheLists) {
    CardBuilder b(0x73);
    b.files(1, 3, 100).files(3, 1, 100);
    build(b);
    // The first page of the fourth built file, the one in folder 3. The factor 32 is the pages per
    // block this line assumes for the card.
    reader->faults().failingPageReads.insert(b.built()[3].blocks[0] * 32);
    EXPECT_EQ(card->connect(), FlashCard::ConnectResult::Unmounted);
    EXPECT_EQ(ui.boxKeys(), std::vector<std::string>{"FM_text_pen_errmsg6"});
    EXPECT_EQ(ui.boxes()[0].message.captionKey, "FM_kind_errormsg1");
    // Folder 1's pages were read before the failure, yet it too ends empty: a failed mount keeps
    // no partial list.
    for (int f = 1; f <= 4; ++f) {
        EXPECT_TRUE(card->FlashFolderFiles[f].empty());
        EXPECT_EQ(card->FlashFolderFileCount[f], 0u);
    }
    EXPECT_FALSE(card->LedFlashIndex);
}

TEST_F(MountTest, ReaderCardAndDeviceCodeStates) {
    // No reader in the slot: not ready, closed again, nothing shown.
    {
        // A slot path that does not exist.
        VirtualReader slotReader(ReaderSlot(dir / "no-slot"));
        FlashCard c(slotReader, ui);
        EXPECT_EQ(c.connect(), FlashCard::ConnectResult::ReaderNotReady);
        // The reader that is found not ready is closed exactly once.
        EXPECT_EQ(slotReader.counts().close, 1u);
        EXPECT_FALSE(c.LedUSBConnect);
    }
    // A reader without a card.
    open();
    // No card has been built yet, so the image file does not exist.
    EXPECT_EQ(card->connect(), FlashCard::ConnectResult::NoCard);
    EXPECT_FALSE(card->LedUSBConnect);
    EXPECT_TRUE(ui.calls().empty());

    // A blank card: connected, not mounted, after a search of the whole card.
    VirtualReader::createBlankImage(image, 0xEC, 0x73);
    // From here on the image exists but holds no index.
    open();
    EXPECT_EQ(card->connect(), FlashCard::ConnectResult::Unmounted);
    EXPECT_TRUE(card->LedUSBConnect);
    // As the whole card is searched for a copy, the status counts down until it reaches block 1.
    EXPECT_EQ(ui.statusTexts().back(), "FM_Caption_text4 - 1");
    // Connecting a card that is already connected does nothing more.
    EXPECT_EQ(card->connect(), FlashCard::ConnectResult::AlreadyConnected);

    // An unknown device code is refused before any block or page is touched.
    setDeviceCode(0x5A);
    // The new device code takes effect only through this freshly opened reader.
    open();
    ui.clear();
    EXPECT_EQ(card->connect(), FlashCard::ConnectResult::UnsupportedCard);
    EXPECT_FALSE(card->LedUSBConnect);
    ASSERT_EQ(ui.boxes().size(), 1u);
    // The refusal message names the code in hex.
    EXPECT_NE(ui.boxes()[0].message.plain.find("0x5A"), std::string::npos);
    EXPECT_EQ(reader->counts().readBlock + reader->counts().readPage + reader->counts().mutating(), 0u);
}

TEST_F(MountTest, VanishingReaderEndsTheConnectionWithBothFlagsOff) {
    CardBuilder b(0x73);
    b.files(1, 5, 100);
    build(b);
    // The reader vanishes after the given number of its calls. Only the earliest point, during the
    // flash ID, makes connect fail outright. The later points leave the card connected but
    // unmounted.
    for (uint64_t calls : {2u, 4u, 6u}) {  // during the flash ID, the table read, the file pages
        open();
        reader->faults().vanishAfterCalls = calls;
        EXPECT_EQ(card->connect(), calls == 2 ? FlashCard::ConnectResult::Failed : FlashCard::ConnectResult::Unmounted)
            << calls;
        EXPECT_FALSE(card->LedFlashIndex);
    }
}

TEST_F(MountTest, ArrivalAndRemovalFollowTheDeviceHandle) {
    CardBuilder b(0x73);
    build(b);
    ASSERT_EQ(card->deviceArrived(), FlashCard::ConnectResult::Mounted);
    // The handle from the first arrival is still open, so initialize is not called a second time.
    EXPECT_EQ(card->deviceArrived(), FlashCard::ConnectResult::AlreadyConnected);  // a handle is open
    EXPECT_EQ(reader->counts().initialize, 1u);
    card->deviceRemoved();
    EXPECT_FALSE(card->LedUSBConnect);
    EXPECT_FALSE(card->LedFlashIndex);
    // After removal the device handle reads -1.
    EXPECT_EQ(reader->DEVICEGetHandle(), -1);
    EXPECT_EQ(card->GetRecorderModel(card->FAT0Info.modelField()), "QTX-212");  // the tree keeps the model
    card->deviceRemoved();  // no handle open: nothing happens
    // A new arrival after removal mounts the card again.
    EXPECT_EQ(card->deviceArrived(), FlashCard::ConnectResult::Mounted);
}
