// The qbox card commands that change or copy files, run as a program: results on the card,
// answers to questions without a terminal, and exit codes.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "cardfs/card_check.h"
#include "support/card_builder.h"
#include "support/card_session.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::test;
namespace fs = std::filesystem;

namespace {

// Runs the command-line program in a shell for each call and keeps only its exit status and the
// text it wrote to stderr.
struct JobCommands : ::testing::Test {
    TempDir dir;
    fs::path image = dir / "card.img";

    struct Run {
        int status;
        std::string err;
    };
    // Standard output is discarded, and standard input comes from /dev/null so the program sees no
    // terminal. A program that did not exit normally, for example one killed by a signal, gives
    // status -1.
    Run qbox(const std::string& args) {
        const std::string cmd = std::string(QBOX_CLI_PATH) + " " + args + " >/dev/null 2>'" + (dir / "err").string() +
                                "' </dev/null";
        const int w = std::system(cmd.c_str());
        const Bytes err = readFileBytes(dir / "err");
        return {WIFEXITED(w) ? WEXITSTATUS(w) : -1, std::string(err.begin(), err.end())};
    }
    // Wraps a path in single quotes so the shell passes it as one argument.
    std::string q(const fs::path& p) const { return "'" + p.string() + "'"; }
    // The names in a folder, read by mounting the card in the test.
    std::vector<std::string> names(int folder) {
        // Mounts the image afresh on each call, so it reads what the separate program wrote to the
        // card.
        CardSession s(image);
        EXPECT_EQ(s.mount(), FlashCard::ConnectResult::Mounted);
        std::vector<std::string> out;
        for (const auto& f : s.card().FlashFolderFiles[folder]) out.emplace_back(f.fileNameBytes());
        return out;
    }
};

using Names = std::vector<std::string>;

}  // namespace

TEST_F(JobCommands, PutThenGetGivesTheFilesBack) {
    // Starts from an empty card. Folder "c" is given in lower case, and the files are listed by
    // name without their extensions.
    CardBuilder(0xA1).build(image);
    const Bytes big = patternBytes(300000, 1), small = patternBytes(17, 2);
    writeFileBytes(dir / "big.bin", big);
    writeFileBytes(dir / "small.txt", small);
    auto r = qbox("card put " + q(image) + " c " + q(dir / "big.bin") + " " + q(dir / "small.txt"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(3), (Names{"big", "small"}));

    fs::create_directories(dir / "out");
    // Files 2 and 1 are fetched together and come back under their original names with their
    // extensions.
    r = qbox("card get " + q(image) + " C 2 1 -o " + q(dir / "out"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFileBytes(dir / "out" / "big.bin"), big);
    EXPECT_EQ(readFileBytes(dir / "out" / "small.txt"), small);

    // Without a terminal an existing file is kept; --yes replaces it.
    writeFileBytes(dir / "out" / "small.txt", Bytes{1});
    // Without a terminal, the question about overwriting counts as no: the existing file stays,
    // the exit status is still 0, and stderr says why.
    r = qbox("card get " + q(image) + " C 2 -o " + q(dir / "out"));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("no terminal"), std::string::npos) << r.err;
    EXPECT_EQ(readFileBytes(dir / "out" / "small.txt"), Bytes{1});
    EXPECT_EQ(qbox("card get " + q(image) + " C 2 -o " + q(dir / "out") + " --yes").status, 0);
    EXPECT_EQ(readFileBytes(dir / "out" / "small.txt"), small);
    EXPECT_TRUE(checkCardImage(image).empty());
}

TEST_F(JobCommands, QuestionsAreNoWithoutATerminalAndYesWithTheOption) {
    CardBuilder b(0x73);
    b.files(1, 3, 100);
    b.build(image);
    // Without a terminal, the deletion is refused with status 1 and all three files remain.
    auto r = qbox("card rm " + q(image) + " A 1 3");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(names(1), (Names{"F01", "F02", "F03"}));
    r = qbox("card rm " + q(image) + " A 1 3 --yes");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(1), (Names{"F02"}));

    EXPECT_EQ(qbox("card format " + q(image)).status, 1);
    EXPECT_EQ(names(1), (Names{"F02"}));
    r = qbox("card format " + q(image) + " --yes");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(1), Names{});
    EXPECT_TRUE(checkCardImage(image).empty());
}

// "order" moves one file to a new position in its folder. "mv" moves the listed files to another
// folder. After the two reorders, file 4 is F03 and file 2 is F02, and they reach folder D in
// their old order.
TEST_F(JobCommands, OrderAndMoveChangeOnlyTheFolderRecords) {
    CardBuilder b(0x73);
    b.files(2, 4, 100);
    b.build(image);
    auto r = qbox("card order " + q(image) + " B 4 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(2), (Names{"F04", "F01", "F02", "F03"}));
    ASSERT_EQ(qbox("card order " + q(image) + " B 1 3").status, 0);
    EXPECT_EQ(names(2), (Names{"F01", "F02", "F04", "F03"}));
    r = qbox("card mv " + q(image) + " B 4 2 d");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names(2), (Names{"F01", "F04"}));
    EXPECT_EQ(names(4), (Names{"F02", "F03"}));
    EXPECT_TRUE(checkCardImage(image).empty());
}

// The card holds an unfinished deletion of A#2. A plain "get" must finish it before doing its own
// work, leaving F01 and F03.
TEST_F(JobCommands, EveryCommandFinishesAnInterruptedJobFirst) {
    CardBuilder b(0x73);
    b.files(1, 3, 100).pendingJob(PendingJob::deleteFile(1, 2));
    b.build(image);
    fs::create_directories(dir / "out");
    ASSERT_EQ(qbox("card get " + q(image) + " A 1 -o " + q(dir / "out")).status, 0);
    EXPECT_EQ(names(1), (Names{"F01", "F03"}));
    EXPECT_TRUE(checkCardImage(image).empty());
}

// These cases expect status 2 for malformed arguments and status 1 for well-formed commands that
// fail at run time, such as a missing input file, a missing file number, a missing output folder
// or a missing image.
TEST_F(JobCommands, ExitCodes) {
    CardBuilder b(0x73);
    b.files(1, 2, 100);
    b.build(image);
    writeFileBytes(dir / "f.dat", Bytes{1, 2});
    struct Case {
        std::string args;
        int status;
    };
    const Case cases[] = {
        {"card put " + q(image) + " E " + q(dir / "f.dat"), 2},
        {"card put " + q(image) + " A", 2},
        {"card put " + q(image) + " A " + q(dir / "missing.dat"), 1},
        {"card get " + q(image) + " A 0", 2},
        {"card get " + q(image) + " A 3", 1},
        {"card get " + q(image) + " A 1 -o " + q(dir / "nowhere"), 1},
        {"card rm " + q(image) + " A x", 2},
        {"card mv " + q(image) + " A 1 A", 2},
        {"card mv " + q(image) + " A 1", 2},
        {"card order " + q(image) + " A 1", 2},
        {"card order " + q(image) + " A 1 5", 1},
        {"card format", 2},
        {"card put " + q(dir / "nothing.img") + " A " + q(dir / "f.dat"), 1},
    };
    for (const auto& k : cases) EXPECT_EQ(qbox(k.args).status, k.status) << k.args;
    // None of the failing commands may have changed folder A.
    EXPECT_EQ(names(1), (Names{"F01", "F02"}));
}
