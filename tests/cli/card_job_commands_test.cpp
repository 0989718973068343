// The qbox card commands that run card jobs (put, get, rm, mv, order, format), run as a program:
// what they print, what they leave on the card and on the PC, and their exit codes.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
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

// Tests of the qbox card commands that change a card or copy files off it, run through runQbox
// with IMG and DIR in the arguments replaced by the quoted image and temp-folder paths. After a
// command the tests mount the image afresh to read each folder's files by their first blocks,
// which stay with a file when it is moved or reordered, and check the image with checkCardImage,
// which turns every finding into a failure. The prompts get no terminal, so without --yes they are
// answered no; the tests also cover a pending job finished before a command, an index that cannot
// be written, refusals and names with control characters.
struct CardJobCommands : ::testing::Test {
    TempDir dir;
    fs::path image = dir / "card.img";

    // IMG and DIR in `args` stand for the image and the test's folder.
    CliRun run(std::string args) {
        // regex_replace replaces every occurrence, so IMG and DIR must not appear elsewhere in the
        // arguments.
        args = std::regex_replace(args, std::regex("IMG"), quoted(image));
        args = std::regex_replace(args, std::regex("DIR"), quoted(dir.path()));
        return runQbox(args, dir.path());
    }
    // The first blocks of a folder's files in order, as a fresh mount sees them.
    std::vector<int32_t> firstBlocks(int folder) {
        VirtualReader reader(image);
        FakeJobUi ui;
        FlashCard card(reader, ui);
        // EXPECT is used and not ASSERT, because a gtest ASSERT cannot be used in a function that
        // returns a value.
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

        // The folder letter is accepted in lower case, and the files are numbered in the order
        // given.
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
    // With no terminal the overwrite question is answered no, the file is left as it was, and the
    // skipped copy makes the status 1.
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
    // The first block of the i-th file the builder laid out, in the order it was added.
    const auto first = [&](size_t i) { return int32_t(b.built()[i].blocks[0]); };
    const Bytes before = readFileBytes(image);

    // Without --yes the question gets no, so the image stays byte for byte the same and the status
    // is 1.
    CliRun r = run("card rm IMG A 1");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "Do you want to delete the selected files from the card? [y/N] n")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readFileBytes(image), before);

    // A protected file is refused but the others given are still deleted, and one refusal is
    // enough for status 1.
    r = run("card rm IMG A 3 1 --yes");
    EXPECT_EQ(r.status, 1);  // the protected file was refused
    EXPECT_TRUE(contains(r.err, "#3 This file is protected against erasing")) << r.err;
    EXPECT_EQ(r.out, "A#1 ONE.ZKA deleted\n");
    EXPECT_EQ(firstBlocks(1), (std::vector<int32_t>{first(1), first(2)}));
    expectCardSound();

    // After the first deletion TWO has become A#1.
    r = run("card rm IMG A 1 --yes");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A#1 TWO.ZKA deleted\n");
    EXPECT_EQ(firstBlocks(1), (std::vector<int32_t>{first(2)}));
    expectCardSound();
}

TEST_F(CardJobCommands, MvAndOrderChangeOnlyTheFolderRecords) {
    CardBuilder b(0x73);
    // Four files in folder A and one in folder C, so f(4) is X.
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
    // The steps run one after another on the same image, so each expects the folders the step
    // before left.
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
    // Without --yes the format is refused with its own message and the files stay.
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
    // With no bad block one more block is free: 889 blocks, 14,224 Kbyte(s).
    EXPECT_EQ(r.out, image.string() + ": formatted, 0 bad block(s), 889 blocks free (14,224 Kbyte(s))\n");
    expectCardSound();
}

TEST_F(CardJobCommands, FileNumbersAfterAJobCutShortMeanWhatTheListShowed) {
    // A deletion of A#2 was cut short: the list still shows F01 F02 F03, and finishing the
    // deletion turns F03 into A#2.
    CardBuilder b(0x73);
    // Three files in A and one in B, with a deletion of A#2 left pending.
    b.files(1, 3, 1000).files(2, 1, 1000).pendingJob(PendingJob::deleteFile(1, 2));
    const auto f = [&](size_t i) { return int32_t(b.built()[i].blocks[0]); };

    b.build(image);
    for (const char* command : {"card ls IMG A", "card info IMG"}) {
        const CliRun r = run(command);
        ASSERT_EQ(r.status, 0) << command << r.err;
        EXPECT_TRUE(contains(r.out, "A card job was cut short: delete file 2 of folder A. This shows the card as it is now.\n"
                                    "'qbox card recover " + image.string() + "' finishes the job (file 2 of folder A is deleted"))
            << command << r.out;
    }
    // Listing and info only show a warning; the pending job is still not done and A still has
    // three files.
    EXPECT_EQ(firstBlocks(1), (std::vector<int32_t>{f(0), f(1), f(2)}));  // listing changed nothing

    // Numbers of the folder the job changed are refused after the job is finished; nothing else
    // is done.
    for (const char* command : {"card rm IMG A 2 --yes", "card get IMG A 2 -o DIR", "card mv IMG A 2 C",
                                "card order IMG A 2 1"}) {
        SCOPED_TRACE(command);
        // The image is built afresh for each command, so every command finds the job still
        // pending.
        b.build(image);
        const CliRun r = run(command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, "finishing a card job that was cut short: delete file 2 of folder A")) << r.err;
        EXPECT_TRUE(contains(r.err, "changed folder A, so its file numbers may now name other files; nothing else was "
                                    "done. List again (qbox card ls " + image.string() + " A)"))
            << r.err;
        // Before refusing, the command finishes the job: A#2 is gone, the move did not happen and
        // F03 was not copied.
        EXPECT_EQ(firstBlocks(1), (std::vector<int32_t>{f(0), f(2)}));
        EXPECT_TRUE(firstBlocks(3).empty());
        EXPECT_FALSE(fs::exists(dir / "F03.ZKA"));
        expectCardSound();
    }

    // A job in another folder leaves these numbers alone.
    CardBuilder(0x73).files(1, 3, 1000).files(2, 1, 1000).pendingJob(PendingJob::deleteFile(2, 1)).build(image);
    CliRun r = run("card rm IMG A 2 --yes");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A#2 F02.ZKA deleted\n");
    // Finishing the job in B deleted B's only file.
    EXPECT_TRUE(firstBlocks(2).empty());

    // recover finishes the job and does nothing else.
    b.build(image);
    r = run("card recover IMG");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, image.string() + ": finished: delete file 2 of folder A\n");
    EXPECT_EQ(firstBlocks(1), (std::vector<int32_t>{f(0), f(2)}));
    // recover finishes only the job in A and leaves folder B untouched.
    EXPECT_EQ(firstBlocks(2).size(), 1u);
    expectCardSound();
    r = run("card recover IMG");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, image.string() + ": no card job was cut short\n");
    r = run("card ls IMG A");
    EXPECT_FALSE(contains(r.out, "cut short")) << r.out;
    r = run("card rm IMG A 2 --yes");
    EXPECT_EQ(r.status, 0) << r.err;
    // After the job is finished, A#2 names the file that was A#3.
    EXPECT_EQ(r.out, "A#2 F03.ZKA deleted\n");
}

TEST_F(CardJobCommands, AnIndexThatCannotBeWrittenIsAFailureNotASuccess) {
    CardBuilder(0x73).files(1, 3, 1000).build(image);
    const Bytes before = readFileBytes(image);
    // Every write past the first 512 bytes of a file fails (EFBIG): block 0 of the card included.
    const auto runUnwritable = [&](const std::string& args) {
        // ulimit -f 1 caps a written file at 512 bytes, and ignoring SIGXFSZ makes those writes
        // fail with EFBIG instead of killing the process; exec makes qbox's exit status the
        // shell's.
        const std::string inner = "trap '' XFSZ; ulimit -f 1; exec " + std::string(QBOX_CLI_PATH) + " " +
                                  std::regex_replace(args, std::regex("IMG"), image.string());
        const std::string cmd = "sh -c " + qbox::test::quoted(inner) + " >" + qbox::test::quoted(dir / "out") +
                                " 2>" + qbox::test::quoted(dir / "err") + " </dev/null";
        const int w = std::system(cmd.c_str());
        CliRun r;
        r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
        const Bytes out = readFileBytes(dir / "out"), err = readFileBytes(dir / "err");
        r.out.assign(out.begin(), out.end());
        r.err.assign(err.begin(), err.end());
        return r;
    };
    const struct {
        const char* args;
        const char* err;
    } cases[] = {
        {"card rm IMG A 2 --yes", "The card's index could not be written; the file was not deleted."},
        {"card mv IMG A 1 2 B", "The card's index could not be written; the file stays where it was."},
        {"card order IMG A 3 1", "The card's index could not be written; the file stays where it was."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = runUnwritable(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        // Every refused command leaves the image byte for byte the same.
        EXPECT_EQ(readFileBytes(image), before);
    }
}

TEST_F(CardJobCommands, RefusalsAndUsageErrorsLeaveTheCardAlone) {
    CardBuilder(0x73).files(1, 3, 1000).build(image);
    writeFileBytes(dir / "bad.zka", Bytes(600, 'x'));
    { std::ofstream(dir / "big.dat").put('x'); }
    // The file is grown by resize_file without writing its contents, so it is larger than the free
    // space without filling the disk.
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
    // None of the refusals or usage errors changed the image.
    EXPECT_EQ(readFileBytes(image), before);
}

TEST_F(CardJobCommands, NamesReachTheTerminalWithControlCharactersEscaped) {
    const std::string clear = "\x1b[2J", title = "\x1b]0;owned\x07";
    CardBuilder(0x73).file({.folder = 1, .name = clear}).file({.folder = 1, .name = title, .ext = "Z\x9b"}).build(image);
    // True when the text holds ESC, BEL or a raw 0x9B byte, the bytes that would reach the
    // terminal unescaped.
    const auto raw = [](const std::string& s) {
        return s.find_first_of(std::string("\x1b\x07\x9b", 3)) != std::string::npos;
    };

    CliRun r = run("card ls IMG A");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(raw(r.out)) << r.out;
    EXPECT_TRUE(contains(r.out, "# 1/\\x1b[2J")) << r.out;
    EXPECT_TRUE(contains(r.out, "# 2/\\x1b]0;owned\\x07  Z\u203A")) << r.out;  // 0x9B is a plain character in CP1252

    // PC names with C0, C1 (U+009B, the one-byte CSI) and bytes that are not UTF-8.
    const std::vector<std::string> pcNames = {"a" + clear + ".dat", "c1\xc2\x9b.dat", "raw\x9b.dat"};
    std::string args = "card put IMG B";
    for (const auto& n : pcNames) {
        writeFileBytes(dir / n, Bytes{'x'});
        args += " " + quoted(dir / n);
    }
    r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(raw(r.out)) << r.out;
    EXPECT_TRUE(contains(r.out, "a\\x1b[2J.dat -> B#1\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "c1\\u009b.dat -> B#2\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "raw\\x9b.dat -> B#3\n")) << r.out;

    // Errors and questions name files too.
    r = run("card put IMG B " + quoted(dir / ("gone" + title)));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(raw(r.err)) << r.err;
    EXPECT_TRUE(contains(r.err, "gone\\x1b]0;owned\\x07: no such file")) << r.err;

    fs::create_directory(dir / "out");
    for (const char* command : {"card get IMG A 1 2 -o DIR/out", "card get IMG B 1 2 3 -o DIR/out", "card rm IMG A 1 2 --yes"}) {
        r = run(command);
        EXPECT_EQ(r.status, 0) << command << r.err;
        EXPECT_FALSE(raw(r.out) || raw(r.err)) << command << r.out << r.err;
    }
    // On the PC, control characters of card names became '_'.
    EXPECT_TRUE(fs::exists(dir / "out" / "_[2J.ZKA"));
    EXPECT_TRUE(fs::exists(dir / "out" / "_]0;owned_.Z\u203A"));
    EXPECT_TRUE(fs::exists(dir / "out" / "c1?.dat"));  // U+009B has no place in CP1252
}

TEST_F(CardJobCommands, ACardNameIsListedAndCopiedUnderOneName) {
    // A zero byte ends a name in the list, so the copy ends it there too; "ÿ" would end the name
    // field on the card, so it is stored as "Ÿ".
    CardBuilder(0x73).file({.folder = 1, .name = std::string("ab\0cd", 5)}).build(image);
    writeFileBytes(dir / "caf\u00FF.dat", Bytes{'x', 'y'});
    CliRun r = run("card put IMG A DIR/caf\u00FF.dat");
    ASSERT_EQ(r.status, 0) << r.err;
    r = run("card ls IMG A");
    // The zero byte ends the listed name at "ab".
    EXPECT_TRUE(std::regex_search(r.out, std::regex("# 1/ab +ZKA"))) << r.out;
    // The stored name uses U+0178 in place of U+00FF.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("# 2/caf\u0178 +dat"))) << r.out;
    fs::create_directory(dir / "out");
    r = run("card get IMG A 1 2 -o DIR/out");
    ASSERT_EQ(r.status, 0) << r.err;
    // Both files are copied under the names the list shows, the highest number first.
    EXPECT_EQ(r.out, "A#2 -> " + (dir / "out" / "caf\u0178.dat").string() + "\nA#1 -> " + (dir / "out" / "ab.ZKA").string() + "\n");
    EXPECT_EQ(readFileBytes(dir / "out" / "caf\u0178.dat"), (Bytes{'x', 'y'}));
}
