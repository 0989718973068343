#pragma once
// What the card-job benchmarks share: a JobUi that stays silent and answers Yes, a freshly
// formatted card image made without the (slow) block test, timing of the best of several runs,
// and running a baseline program such as cp or dd as a process.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cardfs/flash_card.h"
#include "reader/virtual_reader.h"

extern char** environ;

namespace qbox::bench {

class SilentUi : public JobUi, private ProgressWindow {
public:
    int messageBox(const Message& m, Icon, Buttons buttons) override {
        if (buttons == Buttons::Ok) {
            std::fprintf(stderr, "message: %s %s%s%s\n", m.captionKey.c_str(), m.prefix.c_str(), m.textKey.c_str(),
                         m.plain.c_str());
            return IdOk;
        }
        return IdYes;
    }
    void showStatus(const Message&) override {}
    void closeStatus() override {}
    ProgressWindow& progress() override { return *this; }
    void pump() override {}

private:
    void setTitle(const Message&) override {}
    void setDirectory(std::string_view) override {}
    void setFileName(std::string_view) override {}
    void setCurrent(int) override {}
    void setWriteByte(std::string_view) override {}
    void setTotal(int) override {}
    void setFileCount(std::string_view) override {}
    void setTotalWriteByte(std::string_view) override {}
    void setCancelVisible(bool) override {}
    void show() override {}
    void close() override {}
};

inline double secondsOf(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double bestOf(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, secondsOf(work));
    return best;
}

// Runs a program (looked up in PATH) and waits for it; exits the benchmark when it fails.
inline void runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(2);
    }
}

// Writes an empty index over whatever the card holds (the blocks of earlier files stay, as after
// a deletion).
inline void writeEmptyIndex(const std::filesystem::path& image, uint8_t deviceCode) {
    VirtualReader reader(image);
    reader.SSFDCInitialize(0);
    SilentUi ui;
    FlashCard card(reader, ui);
    card.Geometry.DeviceCode = deviceCode;
    card.InitializeFlash(false);
    card.FAT0Info.setModelText();
    card.SetDefaultFAT0Info(card.FAT0Info);
    card.WriteIndexBack();
}

// A blank card image of the device code with an empty index written as a format leaves it (the
// block test is skipped: every block of a blank image is erased already).
inline void makeFormattedCard(const std::filesystem::path& image, uint8_t deviceCode) {
    VirtualReader::createBlankImage(image, 0xEC, deviceCode);
    writeEmptyIndex(image, deviceCode);
}

}  // namespace qbox::bench
