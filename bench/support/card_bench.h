#pragma once
// What the card-job benchmarks share: a JobUi that answers every question Yes and shows nothing,
// best-of timing, an empty formatted card image, and shell commands and programs for the baselines.

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cardfs/flash_card.h"
#include "reader/virtual_reader.h"
#include "support/timing.h"

extern char** environ;

namespace qbox::bench {

class QuietYesUi : public JobUi, private ProgressWindow {
public:
    int messageBox(const Message&, Icon, Buttons buttons) override { return buttons == Buttons::Ok ? IdOk : IdYes; }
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

// A blank card image with an empty, freshly formatted index (what `qbox card create --formatted`
// writes), without the block test.
inline void makeFormattedCard(const std::filesystem::path& image, uint8_t deviceCode) {
    VirtualReader::createBlankImage(image, 0xEC, deviceCode);
    VirtualReader reader(image);
    QuietYesUi ui;
    FlashCard card(reader, ui);
    if (card.connect() != FlashCard::ConnectResult::Unmounted) throw std::runtime_error("blank card expected");
    card.FAT0Info.setModelText();
    card.SetDefaultFAT0Info(card.FAT0Info);
    card.WriteIndexBack();
}

// Writes an empty index over a formatted card's (the blocks of earlier files keep their bytes, as
// after a deletion); the header's settings stay.
inline void emptyTheCard(const std::filesystem::path& image) {
    VirtualReader reader(image);
    QuietYesUi ui;
    FlashCard card(reader, ui);
    if (card.connect() != FlashCard::ConnectResult::Mounted) throw std::runtime_error("formatted card expected");
    card.SetDefaultFAT0Info(card.FAT0Info);
    card.WriteIndexBack();
}

// Runs a program (looked up in PATH) without a shell in between; throws when it fails.
inline void runProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("failed: " + argv[0]);
}

// Runs a shell command; throws when it fails.
inline void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace qbox::bench
