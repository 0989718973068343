#pragma once
// The editor's view of a WAV file: the format check with its format names, and the chunked
// writer every edit, copy and save goes through (32 KiB at a time, never a chunk without the
// chunk plus a margin free, progress reported when its percentage changes, cancel honoured there).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qbox::editor {

inline constexpr uint64_t EditChunkBytes = 32768;
inline constexpr uint64_t FreeSpaceMargin = 100000;
// The writer measures the free space again at least after this many bytes.
inline constexpr uint64_t FreeSpaceProbeBytes = 4 << 20;

// Name of a WAV format for the refusal message: "[16K/16Bit]", "[STEREO/44K/16Bit]", "GSM610" ...
// mode: 0 mono, 1 stereo.
std::string Get_Format(uint16_t formatTag, int mode, uint32_t sampleRate, uint16_t bitsPerSample);

struct PcmInfo {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    uint32_t sampleRate = 0;
    uint64_t dataOffset = 0;
    uint64_t dataBytes = 0;
    int64_t samples() const { return static_cast<int64_t>(dataBytes / 2); }
};

enum class FormatCheck { Accepted, Refused, NoData, Unreadable };
// Accepted: PCM, mono, 16 bits, 8000, 11025 or 16000 Hz, with audio data. Refused: formatName
// is Get_Format's name of what it is.
FormatCheck checkFormat(const std::filesystem::path& path, PcmInfo& info, std::string* formatName = nullptr);
// The header of an accepted file, without the rate and data checks; false when unreadable.
bool readPcmInfo(const std::filesystem::path& path, PcmInfo& info);

// Progress in percent; returns false to cancel.
using Progress = std::function<bool(int percent)>;

// Where the writer meets the disk; tests replace parts of it.
struct EditIo {
    // Free bytes on the drive of a folder; default statvfs.
    std::function<uint64_t(const std::filesystem::path&)> freeSpace;
    // Called before each chunk is written with its number (from 0); true makes the write fail.
    std::function<bool(uint64_t chunk)> failWrite;
};

// A range of data bytes of a source file.
struct ByteRange {
    int fd = -1;
    uint64_t offset = 0;
    uint64_t bytes = 0;
};

// Applied to each chunk of samples before it is written; first: sample number of the chunk's
// first sample within its range list (0 for the first byte of the first range).
using SampleFilter = std::function<void(int64_t first, int16_t* samples, size_t count)>;

enum class WriteStatus { Ok, Cancelled, Failed };

// Writes a 16-bit mono PCM WAV file to `outFd` (an empty file) from the ranges in order.
// `folder` is where the free space is measured. Does not close outFd.
WriteStatus writePcmWav(int outFd, const std::filesystem::path& folder, uint32_t sampleRate,
                        const std::vector<ByteRange>& ranges, const EditIo& io, const Progress& progress,
                        const SampleFilter& filter, std::string* why);

// A file opened for reading, closed with the object.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace qbox::editor
