// The qbox convert and info commands, run as a program: outputs, messages and exit codes.

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "support/wav_fixture.h"

using namespace qbox::test;
namespace fs = std::filesystem;

namespace {

// Result of one CLI run: the exit status and everything the program printed.
struct CliRun {
    int status;
    std::string out;  // stdout and stderr together
};

// Runs the built qbox binary through the shell and collects its whole output, so the tests can
// check messages and exit codes together.
CliRun runQbox(const std::string& args) {
    // Appending 2>&1 merges stderr into the pipe, so warnings and errors show up in out next to
    // normal output.
    const std::string cmd = std::string(QBOX_CLI_PATH) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    CliRun r{-1, {}};
    std::array<char, 512> buf;
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
    const int w = pclose(p);
    // An exit by signal gives status -1, so it never matches the codes 0, 1 or 2 that the tests
    // expect.
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return r;
}

// Wraps a path in single quotes so the shell passes spaces and control characters in file names to
// qbox unchanged.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

TEST(ConvertCommand, ConvertsBothWaysAndReportsWithExitCodes) {
    TempDir dir;
    fs::create_directory(dir / "out");
    writeSoundFile(dir / "memo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, sine(44100, 2, 44100, 440, 0.3));
    writeFile(dir / "notes.txt", Bytes{'x'});

    CliRun r = runQbox("convert -q LP " + q(dir / "memo.wav"));
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(fs::exists(dir / "memo.ZKA"));  // beside the source without -o
    // An LP file should be a 256-byte header followed by whole 11-byte records, so the size minus
    // 256 must divide by 11.
    EXPECT_EQ((fs::file_size(dir / "memo.ZKA") - 256) % 11, 0u);

    r = runQbox("convert -o " + q(dir / "out") + " " + q(dir / "memo.ZKA"));
    EXPECT_EQ(r.status, 0) << r.out;
    // Converting the voice file back to WAV gives 8000 Hz, not the 44100 Hz of the first source.
    EXPECT_EQ(readPcmWav(dir / "out" / "memo.WAV").rate, 8000u);

    // The output exists: skipped with the warning, exit 1; --overwrite replaces it.
    r = runQbox("convert --output=" + q(dir / "out") + " " + q(dir / "memo.ZKA"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("[memo.WAV] "), std::string::npos) << r.out;
    r = runQbox("convert --overwrite -o " + q(dir / "out") + " " + q(dir / "memo.ZKA"));
    EXPECT_EQ(r.status, 0) << r.out;

    // A file that is neither: reported, the others still converted, exit 1.
    r = runQbox("convert --quality=xq -o " + q(dir / "out") + " " + q(dir / "notes.txt") + " " + q(dir / "memo.wav"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("notes.txt : "), std::string::npos) << r.out;
    // One second of XQ is 100 records of 24 bytes after the 256-byte header, which is 2656 bytes.
    EXPECT_EQ(fs::file_size(dir / "out" / "memo.ZKA"), 256u + 100 * 24);  // 1 s of XQ
}

TEST(ConvertCommand, UsageErrors) {
    TempDir dir;
    const struct {
        std::string args;
        int status;
    } cases[] = {
        {"convert", 2},
        {"convert --quality QQ x.wav", 2},
        {"convert -q", 2},
        {"convert --frobnicate x.wav", 2},
        {"convert -o " + q(dir / "nowhere") + " x.wav", 1},
        {"info", 2},
    };
    // Status 2 marks a usage error. An output folder that does not exist gives 1, the same code as
    // a failed file.
    for (const auto& c : cases) EXPECT_EQ(runQbox(c.args).status, c.status) << c.args;
}

TEST(InfoCommand, DescribesVoiceAndWavFiles) {
    TempDir dir;
    Bytes records;
    // One hundred two-byte records that info counts as silent frames.
    for (int i = 0; i < 100; ++i) records.insert(records.end(), {0xE0, 0x00});
    records.insert(records.end(), {0x85, 1, 2});  // cut by the end of the file
    writeFile(dir / "memo.zka", voiceFile(0xBB, records));
    // The data chunk declares 1,000,000 bytes but holds only 400. With 2 channels of 16 bits, a
    // frame is 4 bytes, so 400 bytes are 100 frames.
    writeFile(dir / "lying.wav", RiffBuilder().format(1, 2, 96000, 16).chunkWithSize("data", 1'000'000, Bytes(400, 0)).bytes());
    writeFile(dir / "junk.bin", Bytes(300, 7));

    CliRun r = runQbox("info " + q(dir / "memo.zka") + " " + q(dir / "lying.wav"));
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* expected : {"voice file, HQ", "fixture", "100 (0 coded, 100 silent)", "cut short", "96000 Hz",
                                 "400 bytes at offset 44, 100 frames", "runs past the end"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;

    // One unrecognised input is enough for exit 1, even though the other file is still described.
    r = runQbox("info " + q(dir / "junk.bin") + " " + q(dir / "memo.zka"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("junk.bin: neither"), std::string::npos) << r.out;
}

TEST(InfoCommand, FileNamesAndHeaderTextsReachTheTerminalEscaped) {
    TempDir dir;
    Bytes voice = voiceFile(0xBB, Bytes{0xE0, 0x00});
    // A title made of terminal escape and bell control characters, written into the voice header.
    const std::string title = "\x1b]0;owned\x07";
    std::copy(title.begin(), title.end(), voice.begin() + 112);  // the header's name field
    voice[112 + title.size()] = 0xFF;
    const fs::path file = dir / "a\x1b[2J.zka";
    writeFile(file, voice);
    const CliRun r = runQbox("info " + q(file));
    EXPECT_EQ(r.status, 0) << r.out;
    // No raw ESC or BEL byte may reach the output; both must be printed as \x escapes.
    EXPECT_EQ(r.out.find_first_of("\x1b\x07"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a\\x1b[2J.zka: voice file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("name         \\x1b]0;owned\\x07\n"), std::string::npos) << r.out;
}

TEST(InfoCommand, WarnsOfFramesOfAnotherMode) {
    TempDir dir;
    Bytes records;
    for (int i = 0; i < 4; ++i) {
        records.push_back(0x85);
        // Each record is a 0x85 byte followed by 23 bytes of 0x11, in a file whose header byte is
        // 0x55 instead of the 0xBB used above.
        records.insert(records.end(), 23, 0x11);
    }
    writeFile(dir / "memo.zka", voiceFile(0x55, records));
    const CliRun r = runQbox("info " + q(dir / "memo.zka"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("4 of 4 frames are not LP frames"), std::string::npos) << r.out;
}

TEST(ConvertCommand, RefusesInputsThatAreNoRegularFiles) {
    // A FIFO without a writer would hang both commands; a folder is reported as what it is.
    TempDir dir;
    // FIFOs with no writer: opening one for reading would block, so each command must reject them
    // before opening them.
    ASSERT_EQ(::mkfifo((dir / "pipe.zka").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    fs::create_directory(dir / "dir.zka");
    CliRun r = runQbox("info " + q(dir / "pipe.zka") + " " + q(dir / "pipe.wav") + " " + q(dir / "dir.zka"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("pipe.zka: cannot be read (not a regular file (a FIFO))"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dir.zka: cannot be read (Is a directory)"), std::string::npos) << r.out;
    r = runQbox("convert " + q(dir / "pipe.zka") + " " + q(dir / "pipe.wav") + " " + q(dir / "dir.zka"));
    EXPECT_EQ(r.status, 1);
    // All three inputs count as failures in convert's summary.
    EXPECT_NE(r.out.find("3 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(Is a directory)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("No such file"), std::string::npos) << r.out;
}
