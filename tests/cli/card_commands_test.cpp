// The qbox card commands run as a program: outputs, messages and exit codes.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cardfs/card_check.h"
#include "cardfs/flash_card.h"
#include "support/card_builder.h"
#include "support/fake_job_ui.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::test;
namespace fs = std::filesystem;

namespace {

// Tests of the qbox card commands run as a separate program through std::system, with stdout and
// stderr sent to files in the temp folder and stdin from /dev/null, so every prompt sees no
// terminal. Each run gives back its exit status and both outputs, and the tests check those texts
// exactly or by substring. Where a command writes a card, the image is checked afterwards with
// checkCardImage, or opened with VirtualReader and FlashCard and compared with the expected index
// and free count. Exit status 0 is success, 1 a refused or failed card, and 2 a usage error.
struct CliRun {
    int status = -1;
    std::string out, err;
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct CardCommands : ::testing::Test {
    TempDir dir;
    fs::path image = dir / "card.img";

    CliRun run(const std::string& args) {
        const std::string cmd = std::string(QBOX_CLI_PATH) + " " + args + " >'" + (dir / "out").string() + "' 2>'" +
                                (dir / "err").string() + "' </dev/null";
        const int w = std::system(cmd.c_str());
        CliRun r;
        // A process that does not exit normally, such as one killed by a signal, gets -1, so it
        // can never pass for an exit code.
        r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
        r.out = slurp(dir / "out");
        r.err = slurp(dir / "err");
        return r;
    }
    // The image path in single quotes, so the shell passes it as one argument; the args given to
    // run are not quoted for the caller.
    std::string img() const { return "'" + image.string() + "'"; }
};

}  // namespace

TEST_F(CardCommands, CreateMakesBlankAndFormattedCards) {
    CliRun r = run("card create " + img() + " --device 0x75 --formatted");
    ASSERT_EQ(r.status, 0) << r.err;
    // The printed summary follows the device and maker codes given on the command line.
    EXPECT_EQ(r.out, image.string() + ": formatted card, device 0x75, maker 0xEC, 2048 blocks of 16384 bytes\n");
    EXPECT_TRUE(checkCardImage(image).empty());
    {
        // What the format leaves: an empty index that mounts, with the default settings.
        VirtualReader reader(image);
        FakeJobUi ui;
        FlashCard card(reader, ui);
        ASSERT_EQ(card.connect(), FlashCard::ConnectResult::Mounted);
        tFAT0INFO expected;
        SetDefaultFAT0Info(card.Geometry, expected, false, {});
        expected.setModelText();
        // Only the first 0x200 bytes of the index are compared: the defaults plus the model text.
        EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.begin() + 0x200, card.FAT0Info.bytes.begin()));
        // Six blocks, the header and five system blocks, and the 129-block reserved tail are not
        // free: 2048 - 6 - 129 = 1913.
        EXPECT_EQ(card.GetFlashAvaliableBlockCount(), 2048 - 6 - 129);
    }

    r = run("card create " + img() + " --device 0x73");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists (use --force"), std::string::npos) << r.err;
    // The file still has the size of the formatted image made above, so the refused create did not
    // rewrite it.
    EXPECT_EQ(fs::file_size(image), 512u + 2048u * 16896u);  // left as it was

    r = run("card create " + img() + " --device 0xDA --maker 0x98 --force");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto header = VirtualReader::readImageHeader(image);
    EXPECT_EQ(header.makerCode, 0x98);
    EXPECT_EQ(header.deviceCode, 0xDA);
    {
        VirtualReader reader(image);
        ASSERT_NE(reader.SSFDCInitialize(0), 0);
        // Without --formatted, block 0 is left erased, all 0xFF.
        EXPECT_EQ(readRawBlock(reader, 0), std::vector<uint8_t>(reader.chip()->rawBlockSize(), 0xFF));
    }
    // No temporary image next to the target is left after the replace.
    EXPECT_FALSE(fs::exists(image.string() + ".new"));

    struct Usage {
        const char* args;
        const char* message;
    };
    const Usage usage[] = {
        {"card create x.img --device 0x5A", "unknown device code 0x5A"},
        {"card create x.img", "no --device"},
        {"card create --device 0x73", "no image"},
        {"card create x.img --device 0x173", "one byte"},
        {"card create x.img --device 0x73 --fast", "unknown option: --fast"},
    };
    for (const auto& u : usage) {
        r = run(u.args);
        // Bad arguments exit 2 and name the problem on stderr.
        EXPECT_EQ(r.status, 2) << u.args;
        EXPECT_NE(r.err.find(u.message), std::string::npos) << r.err;
    }
}

TEST_F(CardCommands, LsListsFoldersWithTheCardListColumns) {
    CardBuilder b(0x73);
    b.file({.folder = 1, .name = "LONG", .contentBytes = 40000});
    // The name's fourth byte is 0xE9, and the listing prints it as the two UTF-8 bytes C3 A9.
    b.file({.folder = 1, .name = std::string("Caf\xE9", 4), .ext = "WAV", .quality = 0xFF, .eraseProtect = 0xAA,
            .when = {5, 1, 2, 0, 7, 0}, .contentBytes = 100});
    b.file({.folder = 3, .name = "X", .quality = 0x55, .contentBytes = 600});
    b.build(image);

    CliRun r = run("card ls " + img());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "QTX-212\n"
              "A  -#02/      41K\n"
              "No/Filename  Ext  RecMode      Size      Recorded      E.P.\n"
              "# 1/LONG     ZKA    SP          40K  04-12-31 PM 1:05  N\n"
              "# 2/Caf\xC3\xA9     WAV    --         512B  05-01-02 AM 0:07  P\n"
              "Total  3 file(s),      42.50 Kbyte(s)\n");

    r = run("card ls " + img() + " --all");
    ASSERT_EQ(r.status, 0) << r.err;
    // Folders without files show their node text only; 1.5K rounds to 2K, 1.25K to 1K.
    EXPECT_NE(r.out.find("P\n\nB  -#00/       0K\n\nC  -#01/       2K\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n# 1/X        ZKA    LP           1K  04-12-31 PM 1:05  N\n\nD  -#00/       0K\n"),
              std::string::npos)
        << r.out;
    // Folder letters are taken in either case.
    EXPECT_EQ(run("card ls " + img() + " c").out, run("card ls " + img() + " C").out);

    const struct {
        const char* args;
        int status;
        const char* err;
    } refusals[] = {
        {" E", 2, "invalid folder: E"},
        {" A B", 2, "one folder or --all"},
        {" --long", 2, "unknown option: --long"},
    };
    for (const auto& c : refusals) {
        r = run("card ls " + img() + c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST_F(CardCommands, RefusedAndUnmountableCardsExitOneWithTheCataloguesMessage) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* err;
    } cases[] = {
        {"missing image", [](const fs::path&) {}, "no such card image"},
        {"not an image", [](const fs::path& p) { writeFile(p, Bytes(600, 'x')); }, "not a card image"},
        {"truncated image",
         [](const fs::path& p) {
             VirtualReader::createBlankImage(p, 0xEC, 0x73);
             fs::resize_file(p, 100000);
         },
         "truncated"},
        {"blank card", [](const fs::path& p) { VirtualReader::createBlankImage(p, 0xEC, 0x73); },
         "Card Error: The card's index cannot be found"},
        {"another model",
         [](const fs::path& p) { CardBuilder().editIndex([](tFAT0INFO& i) { i.setModelText("QTX-313"); }).build(p); },
         "Voice-Recorder model doesn't match"},
        {"damaged header",
         [](const fs::path& p) { CardBuilder().editIndex([](tFAT0INFO& i) { i.setFolderFileCount(2, 300); }).build(p); },
         "(folder B lists 300 files (at most 99))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The image is removed first, so the missing-image case finds nothing and each other case
        // starts from a new file.
        fs::remove(image);
        c.make(image);
        for (const char* command : {"card ls ", "card info "}) {
            // ls and info both mount the card, so each malformed image makes both exit 1 with the
            // same message.
            const CliRun r = run(command + img());
            EXPECT_EQ(r.status, 1) << command;
            EXPECT_NE(r.err.find(c.err), std::string::npos) << command << r.err;
        }
    }
}

TEST_F(CardCommands, InfoAndCheck) {
    CardBuilder b(0x73);
    // Bad blocks 3 and 700, three files in folder 2 and a deletion of its third file left pending.
    b.badBlocks({3, 700}).files(2, 3, 20000).pendingJob(PendingJob::deleteFile(2, 3));
    b.build(image);
    CliRun r = run("card info " + img());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* line : {
             "  flash ID        maker 0xEC, device 0x73\n",
             "  capacity        16 M\n",
             "  reserved tail   blocks 895..1023\n",
             "  pending job     delete file 3 of folder B\n",
             "  model           QTX-212\n",
             "  system blocks   header 0, chain table 1, header copy 2, chain-table copy 4, further 5 and 6\n",
             "  bad blocks      2: 3, 700\n",
             "                  B  -#03/      62K  (6 blocks)\n",
             "  free space      881 blocks (14,096 Kbyte(s)), 0% used\n",
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;

    // The job that was cut short is a finding of its own.
    const std::string pending = image.string() + ": pending-job record (delete file 3 of folder B): a job was cut short; "
                                "the next mount that changes or copies files finishes it\n";
    // A pending record alone makes check exit 1 and print it as a finding.
    r = run("card check " + img());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, pending);

    {
        VirtualReader reader(image);
        ASSERT_NE(reader.SSFDCInitialize(0), 0);
        // Byte 513 is the low byte of page 0's big-endian spare link in the second file's first
        // block, so the link reads 0x000B while the table says 0x000A.
        editBlock(reader, b.built()[1].blocks[0], [](std::vector<uint8_t>& raw) { raw[513] = 0x0B; });
    }
    r = run("card check " + img());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, image.string() + ": file B#2: block 9: spare link 0x000B, chain table says 0x000A\n" + pending);
    // A missing image exits 1, while a missing argument is a usage error and exits 2.
    EXPECT_EQ(run("card check " + (dir / "none.img").string()).status, 1);
    EXPECT_EQ(run("card check").status, 2);
}

TEST_F(CardCommands, TheCardGroupHasItsOwnHelp) {
    CliRun r = run("card --help");
    EXPECT_EQ(r.status, 0) << r.err;
    // The card group's help lists its own commands and leaves out the program's other commands.
    for (const char* command : {"card ls ", "card recover ", "card rm "})
        EXPECT_NE(r.out.find(command), std::string::npos) << command << r.out;
    EXPECT_EQ(r.out.find("convert "), std::string::npos) << r.out;
    r = run("card");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("card ls "), std::string::npos) << r.err;
    r = run("card lsx");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("unknown command: card lsx"), std::string::npos) << r.err;
}

TEST_F(CardCommands, FileNumbersPastTheFolderAreRefusedAlike) {
    CardBuilder().files(4, 2, 100).build(image);
    for (const char* n : {"3", "999", "1000", "65537"}) {
        // Numbers just past the last file, and ones past the 16-bit range such as 65537, all get
        // the same message naming the folder's file count.
        const CliRun r = run("card order " + img() + " D 1 " + n);
        EXPECT_EQ(r.status, 1) << n;
        EXPECT_NE(r.err.find(std::string("folder D has no file ") + n + " (it holds 2)"), std::string::npos) << r.err;
    }
}

TEST_F(CardCommands, InfoShowsTheFlashIdOfAnUnsupportedCard) {
    VirtualReader::createBlankImage(image, 0x98, 0x73);
    {
        std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
        // Byte 11 of the image header is the device code that info reads back.
        f.seekp(11);
        f.put(char(0x5A));  // a device code outside the geometry table
    }
    const CliRun r = run("card info " + img());
    EXPECT_EQ(r.status, 1);
    // Even an unsupported card has its flash ID printed before info exits 1.
    EXPECT_NE(r.out.find("  flash ID        maker 0x98, device 0x5A\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("not supported (device code 0x5A"), std::string::npos) << r.err;
}
