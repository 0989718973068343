// The qbox card commands that run card jobs (put, get, rm, mv, order, format), run as a program:
// what they print, what they leave on the card and on the PC, and their exit codes.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "cardfs/card_check.h"
#include "cardfs/flash_card.h"
#include "support/card_builder.h"
#include "support/card_session.h"
#include "support/fake_job_ui.h"
#include "support/qbox_cli.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::test;
namespace fs = std::filesystem;

namespace {

struct CardJobCommands : ::testing::Test {
    TempDir dir;
    fs::path image = dir / "card.img";

    // IMG and DIR in `args` stand for the image and the test's folder.
    CliRun run(std::string args) {
        args = std::regex_replace(args, std::regex("IMG"), quoted(image));
        args = std::regex_replace(args, std::regex("DIR"), quoted(dir.path()));
        return runQbox(args, dir.path());
    }
    // The first blocks of a folder's files in order, as a fresh mount sees them.
    std::vector<int32_t> firstBlocks(int folder) {
        VirtualReader reader(image);
        FakeJobUi ui;
        FlashCard card(reader, ui);
        EXPECT_EQ(card.connect(), FlashCard::ConnectResult::Mounted);
        std::vector<int32_t> blocks;
        for (const auto& f : card.FlashFolderFiles[size_t(folder)]) blocks.push_back(f.FirstBlock);
        return blocks;
    }
    void expectCardSound() {
        const auto findings = checkCardImage(image);
        for (const auto& f : findings) ADD_FAILURE() << f.text;
    }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(CardJobCommands, PutThenGetGivesBackTheSameBytes) {
    const fs::path memo = dir / "memo.ZKA", notes = dir / "notes.dat", out = dir / "out";
    writeFileBytes(memo, voiceFileNamed("memo", 0xAA, 20000, 1));
    writeFileBytes(notes, patternBytes(300000, 2));  // several blocks on either card, not a voice file
    for (uint8_t device : {0x73, 0xA1}) {  // small and large pages
        SCOPED_TRACE(device);
        CardBuilder(device).build(image);
        fs::remove_all(out);
        fs::create_directory(out);

        CliRun r = run("card put IMG b DIR/memo.ZKA DIR/notes.dat");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, memo.string() + " -> B#1\n" + notes.string() + " -> B#2\n");
        EXPECT_EQ(r.err, "");
        expectCardSound();

        r = run("card ls IMG B");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "# 1/memo     ZKA    SP")) << r.out;
        EXPECT_TRUE(contains(r.out, "# 2/notes    dat    --")) << r.out;

        r = run("card get IMG B 1 2 -o DIR/out");
        ASSERT_EQ(r.status, 0) << r.err;
        // From the highest number to the lowest.
        EXPECT_EQ(r.out, "B#2 -> " + (out / "notes.dat").string() + "\nB#1 -> " + (out / "memo.ZKA").string() + "\n");
        EXPECT_EQ(readFileBytes(out / "memo.ZKA"), readFileBytes(memo));
        EXPECT_EQ(readFileBytes(out / "notes.dat"), readFileBytes(notes));
    }

    // A file of the same name is replaced only when the question is answered Yes; a file that
    // was not copied makes the exit status 1.
    writeFileBytes(out / "memo.ZKA", Bytes{'x'});
    CliRun r = run("card get IMG B 1 -o DIR/out");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "memo.ZKA : A file of this name already exists")) << r.err;
    EXPECT_TRUE(contains(r.err, "[y/N] n (no terminal; use --yes)")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFileBytes(out / "memo.ZKA"), Bytes{'x'});
    r = run("card get IMG B 1 -o DIR/out --yes");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFileBytes(out / "memo.ZKA"), readFileBytes(memo));
}

TEST_F(CardJobCommands, RmAsksFirstAndKeepsProtectedFiles) {
    CardBuilder b(0x73);
    b.file({.folder = 1, .name = "ONE"}).file({.folder = 1, .name = "TWO"});
    b.file({.folder = 1, .name = "KEEP", .eraseProtect = 0xAA});
    b.build(image);
    const auto first = [&](size_t i) { return int32_t(b.built()[i].blocks[0]); };
    const Bytes before = readFileBytes(image);

    CliRun r = run("card rm IMG A 1");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Do you want to delete the selected files from the card? [y/N] n")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFileBytes(image), before);

    r = run("card rm IMG A 3 1 --yes");
    EXPECT_EQ(r.status, 1);  // the protected file was refused
    EXPECT_TRUE(contains(r.err, "#3 This file is protected against erasing")) << r.err;
    EXPECT_EQ(r.out, "A#1 ONE.ZKA deleted\n");
    EXPECT_EQ(firstBlocks(1), (std::vector<int32_t>{first(1), first(2)}));
    expectCardSound();

    r = run("card rm IMG A 1 --yes");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A#1 TWO.ZKA deleted\n");
    EXPECT_EQ(firstBlocks(1), (std::vector<int32_t>{first(2)}));
    expectCardSound();
}

TEST_F(CardJobCommands, MvAndOrderChangeOnlyTheFolderRecords) {
    CardBuilder b(0x73);
    b.files(1, 4, 20000).file({.folder = 3, .name = "X"});
    b.build(image);
    const auto f = [&](size_t i) { return int32_t(b.built()[i].blocks[0]); };
    const int32_t x = f(4);
    const struct {
        const char* args;
        const char* out;
        std::vector<int32_t> a, c;
    } steps[] = {
        {"card mv IMG a 3 1 c", "A#1 -> C#2\nA#3 -> C#3\n", {f(1), f(3)}, {x, f(0), f(2)}},
        {"card order IMG C 3 1", "C#3 -> C#1\n", {f(1), f(3)}, {f(2), x, f(0)}},
        {"card order IMG C 1 3", "C#1 -> C#3\n", {f(1), f(3)}, {x, f(0), f(2)}},
        {"card order IMG C 2 2", "", {f(1), f(3)}, {x, f(0), f(2)}},
        {"card mv IMG C 1 2 3 A", "C#1 -> A#3\nC#2 -> A#4\nC#3 -> A#5\n", {f(1), f(3), x, f(0), f(2)}, {}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.args);
        const CliRun r = run(s.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, s.out);
        EXPECT_EQ(firstBlocks(1), s.a);
        EXPECT_EQ(firstBlocks(3), s.c);
        expectCardSound();
    }
}

TEST_F(CardJobCommands, FormatAsksThenLeavesAnEmptyCard) {
    CardBuilder(0x73).badBlocks({700}).files(1, 2, 1000).build(image);
    CliRun r = run("card format IMG");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Do you want to format the card now? [y/N] n")) << r.err;
    EXPECT_TRUE(contains(r.err, "The card was not formatted.")) << r.err;
    EXPECT_EQ(firstBlocks(1).size(), 2u);

    r = run("card format IMG --yes");
    ASSERT_EQ(r.status, 0) << r.err;
    // 1024 blocks less the header and five system blocks, the reserved tail and the bad block.
    EXPECT_EQ(r.out, image.string() + ": formatted, 1 bad block(s), 888 blocks free (14,208 Kbyte(s))\n");
    EXPECT_TRUE(firstBlocks(1).empty());
    expectCardSound();

    // A card without an index (as it comes from the factory) can be formatted too.
    fs::remove(image);
    VirtualReader::createBlankImage(image, 0xEC, 0x73);
    r = run("card format IMG --yes");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, image.string() + ": formatted, 0 bad block(s), 889 blocks free (14,224 Kbyte(s))\n");
    expectCardSound();
}

TEST_F(CardJobCommands, AJobCutShortIsFinishedBeforeTheCommandRuns) {
    CardBuilder(0x73).files(2, 3, 20000).pendingJob(PendingJob::deleteFile(2, 3)).build(image);
    const CliRun r = run("card get IMG B 1 -o DIR");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "finishing a card job that was cut short: delete file 3 of folder B")) << r.err;
    EXPECT_EQ(firstBlocks(2).size(), 2u);
    expectCardSound();
}

TEST_F(CardJobCommands, RefusalsAndUsageErrorsLeaveTheCardAlone) {
    CardBuilder(0x73).files(1, 3, 1000).build(image);
    writeFileBytes(dir / "bad.zka", Bytes(600, 'x'));
    { std::ofstream(dir / "big.dat").put('x'); }
    fs::resize_file(dir / "big.dat", 15u << 20);  // more than the 14 MiB the card has free
    const Bytes before = readFileBytes(image);

    const struct {
        const char* args;
        int status;
        const char* err;
    } cases[] = {
        {"card get IMG A 4", 1, "folder A has no file 4 (it holds 3)"},
        {"card order IMG A 1 5", 1, "folder A has no file 5"},
        {"card put DIR/none.img A DIR/bad.zka", 1, "none.img: no such card image"},
        {"card get IMG A 1 -o DIR/none", 1, "none: no such folder"},
        {"card put IMG A DIR/none.wav", 1, "none.wav: no such file"},
        {"card put IMG A DIR", 1, "not a regular file"},
        {"card put IMG A DIR/bad.zka", 1, "is empty or is not a valid voice file"},
        {"card put IMG A DIR/big.dat", 1, "There is not enough free space on the card"},
        {"card put IMG A", 2, "a folder and at least one file"},
        {"card put IMG E DIR/bad.zka", 2, "invalid folder: E"},
        {"card get IMG A one", 2, "invalid file number: one"},
        {"card get IMG A 0", 2, "invalid file number: 0 (files are numbered from 1)"},
        {"card rm IMG A x", 2, "invalid file number: x"},
        {"card get IMG A 1 -o", 2, "-o needs a folder"},
        {"card rm IMG A 1 --force", 2, "unknown option: --force"},
        {"card mv IMG A 1 A", 2, "in folder A already"},
        {"card mv IMG A 1", 2, "a target folder"},
        {"card order IMG A 1", 2, "two file numbers"},
        {"card format", 2, "no image given"},
        {"card format IMG IMG", 2, "one image only"},
    };
    for (const auto& c : cases) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_TRUE(contains(r.err, c.err)) << c.args << "\n" << r.err;
    }
    EXPECT_EQ(readFileBytes(image), before);
}
