#pragma once
// The editor clipboard on disk: its audio "clip.tmp" and the region file "clipcut.tmp" (its
// positions, envelope points and markers) in the editor's temporary folder, and the clipboard
// region held in memory.
//
// Filling the clipboard never costs the old one: the new audio is a finished file that is
// flushed to the disk and renamed over "clip.tmp", and the new region file is written the same
// way. The two renames are not one step, so the region file names the audio it describes (its
// inode, size and modification time, in a [Clipboard] section the region-file reader passes
// over): a region file that does not name the audio beside it (a kill between the renames, an
// older program, another program's audio) is not used, and the audio is pasted whole without
// markers, never under markers of other audio. The clipboard's audio is always "clip.tmp" of
// its own folder, whatever file name a region file names, so the clipboard never reads, and the
// editor never deletes, a file outside that folder.

#include <cstdint>
#include <filesystem>
#include <string>

#include "editor/clipboard_store.h"
#include "editor/edit_types.h"
#include "editor/temp_store.h"

namespace qbox::editor {

inline constexpr const char* ClipWavName = "clip.tmp";
inline constexpr const char* ClipRegionName = "clipcut.tmp";

class EditorClipboard : public ClipboardStore {
public:
    // folder: the editor's temporary folder (it must exist).
    explicit EditorClipboard(std::filesystem::path folder);

    std::filesystem::path wavPath() const override { return folder_ / ClipWavName; }
    std::filesystem::path regionPath() const { return folder_ / ClipRegionName; }
    // The clipboard region: FileName is wavPath(); StartPos..EndPos the audio to paste; its
    // markers and envelope points. It has a marker list and no cut list.
    const WaveRegion& region() const override { return region_; }
    // Frames in the clipboard's audio file when it was last looked at (0: no usable file).
    uint64_t frames() const { return frames_; }

    // The clipboard holds data: its audio file is there and it plays at least one sample.
    bool hasData() const { return frames_ > 0 && region_.EndPos - region_.StartPos >= 1; }

    // At window creation: takes up the clipboard a previous run left behind. A region file that
    // does not load (damaged, another version) or describes other audio is deleted; the audio
    // stays and is pasted whole, without markers or envelope, as it is without a region file.
    // Audio that is no 16-bit PCM WAV is deleted with the region file. Leftover temporary files
    // of an interrupted replace are removed. False when files were deleted as damaged.
    bool restore();

    // The region file's text for `region` describing the audio file `audio` as it is now.
    static std::string regionFileText(const WaveRegion& region, const std::filesystem::path& audio);

    // When the Edit menu opens: true when the audio or the region file changed since the
    // clipboard last looked at it (replaced, deleted, rewritten behind the editor's back); the region is then
    // read again from the region file, or made the whole file without one.
    bool refresh() override;

    // Makes the finished WAV file `staged` (in the clipboard's folder) the clipboard's audio
    // and `region` (FileName set to wavPath()) the clipboard region. With writeRegionFile the
    // region file is rewritten; without it an existing region file, which would describe the old
    // audio, is removed. False (with why) when the staged file or the region file cannot be
    // made durable or renamed: the old clipboard, files and region, then stays as it was, and
    // `staged` is left for the caller to delete.
    bool replace(const std::filesystem::path& staged, const WaveRegion& region, bool writeRegionFile,
                 std::string* why = nullptr) override;

    // When the editor window closes: the region file goes, the audio and the region in memory
    // stay for the next time the window opens.
    void windowClosed();
    // At program end: both files go, unless another program of the same folder (`store`) still
    // runs: the clipboard is shared, and what that program copied or cut may be all it has.
    void programEnded(const TempStore* store = nullptr);

private:
    struct FileStamp {
        bool exists = false;
        uint64_t device = 0, inode = 0, size = 0;
        int64_t mtimeNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    FileStamp stampOf(const std::filesystem::path& p) const;
    // Reads the audio file's length and the region file (or the whole-file region); false
    // when the region file exists but does not load or describes other audio.
    bool reload();
    void clampRange();

    std::filesystem::path folder_;
    WaveRegion region_;
    uint64_t frames_ = 0;
    FileStamp stamp_, regionStamp_;
};

}  // namespace qbox::editor
