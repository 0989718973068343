#pragma once
// What the edit operations need of the editor clipboard: where its audio lives, what region
// data (markers, envelope) it holds, and an atomic way to fill it.

#include <filesystem>
#include <string>

#include "editor/edit_types.h"

namespace qbox::editor {

class ClipboardStore {
public:
    virtual ~ClipboardStore() = default;

    // The clipboard's WAV file ("clip.tmp" in the editor's folder); it may not exist.
    virtual std::filesystem::path wavPath() const = 0;
    // The region the clipboard holds in memory: its markers and envelope points, start and end.
    virtual const WaveRegion& region() const = 0;

    // Makes the finished WAV file `staged` the clipboard's audio by renaming it over wavPath()
    // and takes `region` (its FileName is set to wavPath()). writeRegionFile: also rewrite
    // "clipcut.tmp" (Copy and Cut do, Insert Blank does not). On failure the old clipboard stays
    // whole and `staged` is left for the caller to delete.
    virtual bool replace(const std::filesystem::path& staged, const WaveRegion& region, bool writeRegionFile,
                         std::string* why) = 0;
};

// A clipboard that keeps its region in memory only; the audio is renamed into place. Serves
// tests and any caller without a region file.
class MemoryClipboard : public ClipboardStore {
public:
    explicit MemoryClipboard(std::filesystem::path wav) : wav_(std::move(wav)) {}
    std::filesystem::path wavPath() const override { return wav_; }
    const WaveRegion& region() const override { return region_; }
    bool replace(const std::filesystem::path& staged, const WaveRegion& region, bool writeRegionFile,
                 std::string* why) override;

    // Test hook: the next replace fails before renaming.
    bool failNextReplace = false;

private:
    std::filesystem::path wav_;
    WaveRegion region_;
};

}  // namespace qbox::editor
