/*
 * Implements the two ClipboardStore variants. MemoryClipboard renames the staged WAV over its own
 * path and keeps the region only in memory. EditorClipboardStore hands wavPath, region and replace
 * on to its clipboard_ member. Both take the new region only after the audio is in place.
 */
#include "editor/clipboard_store.h"

#include "editor/clipboard.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qbox::editor {

bool MemoryClipboard::replace(const std::filesystem::path& staged, const WaveRegion& region, bool /*writeRegionFile*/,
                              std::string* why) {
    // The hook fires once: it is cleared before failing, so the following replace runs normally.
    if (failNextReplace) {
        failNextReplace = false;
        if (why) *why = "clipboard replace failed";
        return false;
    }
    if (std::rename(staged.c_str(), wav_.c_str()) != 0) {
        if (why) *why = std::string("cannot rename to ") + wav_.string() + ": " + std::strerror(errno);
        return false;
    }
    region_ = region;
    region_.FileName = wav_.string();
    return true;
}

std::filesystem::path EditorClipboardStore::wavPath() const { return clipboard_.wavPath(); }

const WaveRegion& EditorClipboardStore::region() const { return clipboard_.region(); }

bool EditorClipboardStore::replace(const std::filesystem::path& staged, const WaveRegion& region, bool writeRegionFile,
                                   std::string* why) {
    return clipboard_.replace(staged, region, writeRegionFile, why);
}

}  // namespace qbox::editor
