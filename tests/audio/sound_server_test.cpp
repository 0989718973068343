// The qbox play and record commands on a real sound server: the test script's private one,
// whose null sink `qnull` (8000 Hz mono) is heard through its monitor and whose default source
// `qmic` records that monitor. Skipped when no sound server answers.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "support/audio_fixture.h"
#include "support/qbox_cli.h"
#include "support/wav_fixture.h"

extern char** environ;

using namespace qbox;
using namespace qbox::test;

namespace {

bool soundServer() { return std::system("pactl info >/dev/null 2>&1") == 0; }

pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

void endProcess(pid_t pid) {
    ::kill(pid, SIGINT);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// What the null sink plays, recorded from its monitor; started once audio is flowing.
class Capture {
public:
    explicit Capture(std::filesystem::path file) : file_(std::move(file)) {
        pid_ = spawn({"parecord", "--device=qnull.monitor", "--rate=8000", "--channels=1", "--format=s16le",
                      "--file-format=wav", "--latency-msec=20", file_.string()});
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            std::error_code ec;
            if (std::filesystem::file_size(file_, ec) > 44 + 1600 && !ec) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::vector<int16_t> stop() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the monitor's latency
        if (pid_ > 0) endProcess(pid_);
        pid_ = -1;
        return readPcmWav(file_).samples;
    }
    ~Capture() {
        if (pid_ > 0) endProcess(pid_);
    }

private:
    std::filesystem::path file_;
    pid_t pid_ = -1;
};

// Where `expected` begins in `heard`, exactly and in full; -1 when it is not there whole.
long findWhole(const std::vector<int16_t>& heard, const std::vector<int16_t>& expected) {
    if (expected.size() > heard.size()) return -1;
    for (size_t s = 0; s + expected.size() <= heard.size(); ++s)
        if (std::equal(expected.begin(), expected.end(), heard.begin() + long(s))) return long(s);
    return -1;
}

}  // namespace

TEST(SoundServer, PlayedFilesAreHeardWholeAndOnce) {
    if (!soundServer()) GTEST_SKIP() << "no sound server";
    TempDir dir;
    // A voice file with silence runs, played from the PC and from a card image.
    writeFile(dir / "memo.zka", voiceFile(uint8_t(Quality::SP), voiceRecords(Quality::SP, 120, {{40, 25}, {80, 3}})));
    const auto expected = decompressed(dir / "memo.zka");
    ASSERT_EQ(runQbox("card create " + quoted(dir / "card.img") + " --device 0x73 --formatted", dir.path()).status, 0);
    ASSERT_EQ(runQbox("card put " + quoted(dir / "card.img") + " A " + quoted(dir / "memo.zka"), dir.path()).status, 0);
    for (const std::string& args : {quoted(dir / "memo.zka"), quoted(dir / "card.img") + " A 1"}) {
        SCOPED_TRACE(args);
        Capture capture(dir / "heard.wav");
        const CliRun run = runQbox("play " + args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const auto heard = capture.stop();
        const long at = findWhole(heard, expected);
        ASSERT_GE(at, 0) << "the file was not heard whole, without a gap";
        // Nothing of it again afterwards, nothing before it.
        EXPECT_TRUE(std::all_of(heard.begin(), heard.begin() + at, [](int16_t v) { return v == 0; }));
        EXPECT_TRUE(std::all_of(heard.begin() + at + long(expected.size()), heard.end(), [](int16_t v) { return v == 0; }));
    }
}

TEST(SoundServer, RecordingTheInputGivesWhatWasPlayed) {
    if (!soundServer()) GTEST_SKIP() << "no sound server";
    TempDir dir;
    const auto tone = toPcm16(sine(8000 * 4, 1, 8000, 440, 0.5));
    writeFile(dir / "tone.wav", pcmWav(tone, 1, 8000));
    const pid_t player = spawn({"paplay", "--device=qnull", (dir / "tone.wav").string()});
    ASSERT_GT(player, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const CliRun run = runQbox("record --quality SP --seconds 1.5 " + quoted(dir / "rec.zka"), dir.path());
    endProcess(player);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto decoded = decompressed(dir / "rec.zka");
    ASSERT_GE(decoded.size(), 8000u * 3 / 2);
    // The middle second: the tone at half its level (the recorder halves what it captures).
    const std::span<const int16_t> middle(decoded.data() + 2000, 8000);
    EXPECT_NEAR(toneFrequency(middle, 8000), 440, 10);
    EXPECT_NEAR(rms(middle) / rms(tone), 0.5, 0.15);
    EXPECT_FALSE(std::filesystem::exists(dir / ".rec.zka.recording"));
}

// "--" ends the options, so that a file whose name starts with "-" can be recorded and played.
// Without a sound server the commands fail for that reason, not as a usage error.
TEST(SoundServer, DoubleDashLetsANameStartWithADash) {
    TempDir dir;
    const bool server = soundServer();
    // The name must reach qbox as it is, so the commands run in its folder.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    struct Back {
        std::filesystem::path to;
        ~Back() { std::filesystem::current_path(to); }
    } back{before};
    const CliRun rec = runQbox("record --quality LP --seconds 0.3 -- -x.ZKA", dir.path());
    EXPECT_EQ(rec.status, server ? 0 : 1) << rec.err;
    if (server) {
        EXPECT_GT(std::filesystem::file_size(dir / "-x.ZKA"), 256u);
    } else {
        writeFile(dir / "-x.ZKA", voiceFile(uint8_t(Quality::LP), voiceRecords(Quality::LP, 10)));
    }
    const CliRun play = runQbox("play -- -x.ZKA", dir.path());
    EXPECT_EQ(play.status, server ? 0 : 1) << play.err;
    EXPECT_EQ(play.err.find("unknown option"), std::string::npos);
    EXPECT_EQ(runQbox("record --quality LP -- -x.ZKA extra.ZKA", dir.path()).status, 2);
}
