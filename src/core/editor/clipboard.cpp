#include "editor/clipboard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>
#include <optional>

#include "editor/region_file.h"
#include "text/ini_file.h"
#include "wave/file_io.h"
#include "wave/riff_reader.h"

namespace qbox::editor {
namespace {

namespace fs = std::filesystem;

void setWhy(std::string* why, const std::string& text) {
    if (why) *why = text;
}

// Frames of a 16-bit PCM WAV file; 0 when it is missing or anything else.
uint64_t pcm16Frames(const fs::path& p, bool* usable = nullptr) {
    const RiffResult r = readRiffInfo(p);
    const bool ok = r.ok() && r.info.formatTag == WaveFormatPcm && r.info.bitsPerSample == 16 &&
                    r.info.blockAlign == 2 * r.info.channels;
    if (usable) *usable = ok;
    return ok ? r.info.dataSize / r.info.blockAlign : 0;
}

// Flushes a file's data to the disk; false with why when it cannot be opened or synced.
bool syncFile(const fs::path& p, std::string* why) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        setWhy(why, std::strerror(errno));
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) setWhy(why, "not a regular file");
    if (ok && ::fsync(fd) != 0) {
        setWhy(why, std::strerror(errno));
        ok = false;
    }
    ::close(fd);
    return ok;
}

void removeFile(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

constexpr const char* StampSection = "Clipboard";
constexpr const char* StampKey = "Audio";

// What names one audio file: inode, size and modification time. A file renamed keeps all three;
// other audio renamed to the same name (even onto a reused inode) differs in one of them.
std::string audioStamp(const fs::path& audio) {
    struct stat st {};
    if (::stat(audio.c_str(), &st) != 0) return {};
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec);
}

// The region file's text, at most RegionFileMaxBytes; nothing when it cannot be read.
std::optional<std::string> readRegionText(const fs::path& p) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(p.c_str(), "rb"), &std::fclose);
    if (!f) return std::nullopt;
    std::string text;
    char buf[1 << 14];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) {
        text.append(buf, n);
        if (text.size() > RegionFileMaxBytes) return std::nullopt;
    }
    if (std::ferror(f.get())) return std::nullopt;
    return text;
}

}  // namespace

EditorClipboard::EditorClipboard(fs::path folder) : folder_(std::move(folder)) {
    region_.FileName = wavPath().string();
    region_.Markers.emplace();
}

EditorClipboard::FileStamp EditorClipboard::stampOf(const fs::path& p) const {
    FileStamp s;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = uint64_t(st.st_size);
    s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return s;
}

void EditorClipboard::clampRange() {
    const int64_t n = int64_t(frames_);
    region_.StartPos = std::clamp<int64_t>(region_.StartPos, 0, n);
    region_.EndPos = std::clamp<int64_t>(region_.EndPos, region_.StartPos, n);
}

std::string EditorClipboard::regionFileText(const WaveRegion& region, const fs::path& audio) {
    return RegionFileText(region) + "\n[" + StampSection + "]\n" + StampKey + "=" + audioStamp(audio) + "\n";
}

bool EditorClipboard::reload() {
    stamp_ = stampOf(wavPath());
    regionStamp_ = stampOf(regionPath());
    frames_ = pcm16Frames(wavPath());
    WaveRegion r;
    r.Markers.emplace();
    bool ok = true;
    if (regionStamp_.exists) {
        // Only a region file that names this very audio describes it.
        const std::optional<std::string> text = readRegionText(regionPath());
        const std::string audio = audioStamp(wavPath());
        ok = text && !audio.empty() && IniFile::parse(*text).value(StampSection, StampKey) == audio &&
             ParseRegionFile(r, *text, [this](const std::string&) { return int64_t(frames_); });
    }
    if (!ok) {
        r = WaveRegion{};
        r.Markers.emplace();
    }
    if (!ok || !regionStamp_.exists) r.EndPos = int64_t(frames_);
    region_ = std::move(r);
    region_.FileName = wavPath().string();
    region_.Position = 0;
    clampRange();
    return ok;
}

bool EditorClipboard::restore() {
    removeStaleStagedFiles(folder_);
    bool usable = true;
    if (fs::exists(wavPath())) pcm16Frames(wavPath(), &usable);
    if (!usable) {
        // The last run's audio is no clipboard audio: start with an empty clipboard.
        removeFile(wavPath());
        removeFile(regionPath());
        reload();
        return false;
    }
    if (reload()) return true;
    // The region file is damaged or describes other audio: the audio stays, pasted whole.
    removeFile(regionPath());
    reload();
    return false;
}

bool EditorClipboard::refresh() {
    if (stampOf(wavPath()) == stamp_ && stampOf(regionPath()) == regionStamp_) return false;
    reload();
    return true;
}

bool EditorClipboard::replace(const fs::path& staged, const WaveRegion& region, bool writeRegionFile,
                              std::string* why) {
    std::error_code ec;
    if (!fs::equivalent(staged.parent_path().empty() ? fs::path(".") : staged.parent_path(), folder_, ec)) {
        setWhy(why, ec ? ec.message() : "the new clipboard file is not in the clipboard's folder");
        return false;
    }
    if (!syncFile(staged, why)) return false;
    WaveRegion next = region;
    next.FileName = wavPath().string();
    if (!next.Markers) next.Markers.emplace();
    next.Cuts.reset();

    // The region file is written first under a temporary name, so that nothing is replaced
    // until both new files are complete on the disk.
    std::unique_ptr<StagedFile> regionFile;
    if (writeRegionFile) {
        regionFile = StagedFile::create(regionPath(), why);
        if (!regionFile) return false;
        const std::string text = regionFileText(next, staged);
        std::FILE* out = regionFile->openStream(why);
        if (!out) return false;
        const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        const int err = errno;
        if (std::fclose(out) != 0 || !written) {
            setWhy(why, std::strerror(written ? errno : err));
            return false;
        }
    }
    if (::rename(staged.c_str(), wavPath().c_str()) != 0) {
        setWhy(why, std::strerror(errno));
        return false;
    }
    // The audio is in place. A region file that cannot follow it (or is not to be written) must
    // not stay behind describing the old audio.
    if (!regionFile || !regionFile->commit(true, why)) removeFile(regionPath());

    region_ = std::move(next);
    stamp_ = stampOf(wavPath());
    regionStamp_ = stampOf(regionPath());
    frames_ = pcm16Frames(wavPath());
    region_.Position = 0;
    clampRange();
    return true;
}

void EditorClipboard::windowClosed() {
    removeFile(regionPath());
    regionStamp_ = FileStamp{};
}

void EditorClipboard::programEnded(const TempStore* store) {
    if (store && store->otherProgramsRunning()) return;
    removeFile(wavPath());
    removeFile(regionPath());
    frames_ = 0;
    stamp_ = regionStamp_ = FileStamp{};
}

}  // namespace qbox::editor
