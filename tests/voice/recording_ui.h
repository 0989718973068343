#pragma once
// A JobUi for the conversion tests: records every message and progress call, answers OK, and
// can press Cancel from a scripted hook that runs on every pump.

#include <functional>
#include <string>
#include <vector>

#include "job_ui.h"

namespace qbox::test {

struct RecordingProgress : ProgressWindow {
    std::vector<std::string> titles;  // title keys in order
    std::vector<std::string> fileNames, fileCounts;
    std::vector<int> current, total;
    int shows = 0, closes = 0;
    void setTitle(const Message& t) override { titles.push_back(t.textKey); }
    void setDirectory(std::string_view) override {}
    void setFileName(std::string_view t) override { fileNames.emplace_back(t); }
    void setCurrent(int p) override { current.push_back(p); }
    void setWriteByte(std::string_view) override {}
    void setTotal(int p) override { total.push_back(p); }
    void setFileCount(std::string_view t) override { fileCounts.emplace_back(t); }
    void setTotalWriteByte(std::string_view) override {}
    void setCancelVisible(bool) override {}
    void show() override { ++shows; }
    void close() override { ++closes; }
};

struct RecordingUi : JobUi {
    struct Box {
        Message message;
        Icon icon;
        // The rendered text without a catalogue: prefix + key + suffix, enough to check every part.
        std::string text() const { return message.prefix + message.textKey + message.suffix; }
    };
    std::vector<Box> boxes;
    RecordingProgress bar;
    int pumps = 0;
    std::function<void(RecordingUi&)> onPump;  // e.g. set JobCancelled at some point

    int messageBox(const Message& m, Icon icon, Buttons) override {
        boxes.push_back({m, icon});
        return IdOk;
    }
    void showStatus(const Message&) override {}
    void closeStatus() override {}
    ProgressWindow& progress() override { return bar; }
    void pump() override {
        ++pumps;
        if (onPump) onPump(*this);
    }
};

}  // namespace qbox::test
