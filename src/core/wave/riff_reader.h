#pragma once
// A small, defensive reader of a RIFF WAVE file's chunk list: format tag, channels, rate, bits
// and where the audio data lies. It never trusts a size: chunks are walked with odd-size
// padding and sanity limits, unknown chunks are skipped, a `fmt ` chunk may be longer than 16
// bytes (WAVE_FORMAT_EXTENSIBLE is resolved to its sub-format), and a data size that runs past
// the end of the file is cut to what is there.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace qbox {

// Format tags.
inline constexpr uint16_t WaveFormatPcm = 0x0001;
inline constexpr uint16_t WaveFormatIeeeFloat = 0x0003;
inline constexpr uint16_t WaveFormatAlaw = 0x0006;
inline constexpr uint16_t WaveFormatMulaw = 0x0007;
inline constexpr uint16_t WaveFormatExtensible = 0xFFFE;

// Sanity limits: anything beyond them is a damaged or hostile header.
inline constexpr uint32_t RiffMaxChunks = 4096;
inline constexpr uint16_t RiffMaxChannels = 1024;
inline constexpr uint32_t RiffMaxSampleRate = 10'000'000;
inline constexpr uint16_t RiffMaxBitsPerSample = 64;

enum class RiffError {
    None,
    NotRiffWave,    // no "RIFF....WAVE" at the start
    NoFormat,       // no usable `fmt ` chunk
    BadFormat,      // `fmt ` values outside the sanity limits
    NoData,         // no `data` chunk
    TooManyChunks,
    ReadError,
};

struct RiffInfo {
    uint16_t formatTag = 0;      // the sub-format's tag for EXTENSIBLE, else the stored tag
    uint16_t storedFormatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    uint16_t validBitsPerSample = 0;  // EXTENSIBLE only
    uint32_t channelMask = 0;         // EXTENSIBLE only
    bool extensible = false;
    uint64_t dataOffset = 0;     // file offset of the first data byte
    uint64_t dataSize = 0;       // data bytes that are really there
    uint32_t declaredDataSize = 0;
    bool dataSizeCut = false;    // the declared size ran past the end of the file
    bool unfinished = false;     // declared size 0 with audio to the end of the file: dataSize is that audio
    uint64_t fileSize = 0;
};

struct RiffResult {
    RiffError error = RiffError::None;
    RiffInfo info;
    bool ok() const { return error == RiffError::None; }
};

// Where the bytes come from: a file or memory, read at any offset.
class RiffSource {
public:
    virtual ~RiffSource() = default;
    virtual uint64_t size() const = 0;
    // Bytes read at offset; fewer than n only at the end or on an error.
    virtual size_t readAt(uint64_t offset, uint8_t* dst, size_t n) = 0;
};

class MemoryRiffSource : public RiffSource {
public:
    explicit MemoryRiffSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    size_t readAt(uint64_t offset, uint8_t* dst, size_t n) override;

private:
    std::span<const uint8_t> bytes_;
};

RiffResult readRiffInfo(RiffSource& source);
// Reads a file's chunk list; a file that cannot be opened gives ReadError.
RiffResult readRiffInfo(const std::filesystem::path& path);

// A short English description of an error, for the command line.
std::string describeRiffError(RiffError error);
// The name of a format tag ("PCM", "IEEE float", "A-law", ...) or its hex value.
std::string formatTagName(uint16_t tag);

}  // namespace qbox
