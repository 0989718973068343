#pragma once
// The editor clipboard on disk ("clip.tmp" and "clipcut.tmp") offered to the edit operations
// through the store they write to.

#include "editor/clipboard.h"
#include "editor/clipboard_store.h"

namespace qbox::gui {

class DiskClipboard : public editor::ClipboardStore {
public:
    explicit DiskClipboard(std::filesystem::path folder) : clip_(std::move(folder)) {}
    std::filesystem::path wavPath() const override { return clip_.wavPath(); }
    const editor::WaveRegion& region() const override { return clip_.region(); }
    bool replace(const std::filesystem::path& staged, const editor::WaveRegion& region, bool writeRegionFile,
                 std::string* why) override {
        return clip_.replace(staged, region, writeRegionFile, why);
    }
    editor::EditorClipboard& files() { return clip_; }

private:
    editor::EditorClipboard clip_;
};

}  // namespace qbox::gui
