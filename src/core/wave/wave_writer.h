#pragma once
// Writes an integer PCM WAV file (format tag 1, 44-byte header) as data arrives; the sizes in
// the header are completed on close.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace qbox {

inline constexpr size_t WaveHeaderBytes = 44;
// The largest data chunk a RIFF file can describe (with its pad byte).
inline constexpr uint64_t WaveMaxDataBytes = 0xFFFFFFFFull - 37;

class WaveWriter {
public:
    // Creates (or replaces) the file; nothing on failure (why says what went wrong when given).
    // bitsPerSample: 8, 16, 24 or 32.
    static std::unique_ptr<WaveWriter> create(const std::filesystem::path& path, uint32_t sampleRate,
                                              uint16_t bitsPerSample, uint16_t channels, std::string* why = nullptr);
    // The same on a stream opened for writing (owned from here on, closed also on failure).
    static std::unique_ptr<WaveWriter> create(std::FILE* file, uint32_t sampleRate, uint16_t bitsPerSample,
                                              uint16_t channels, std::string* why = nullptr);
    ~WaveWriter();  // closes the file if close() was not called
    WaveWriter(const WaveWriter&) = delete;
    WaveWriter& operator=(const WaveWriter&) = delete;

    // Appends data bytes; false when they cannot be written (disk full, file too large).
    bool append(std::span<const uint8_t> bytes);
    bool appendSamples(std::span<const int16_t> samples);  // 16-bit files only
    uint64_t dataSize() const { return dataSize_; }
    uint32_t sampleRate() const { return sampleRate_; }
    uint16_t bitsPerSample() const { return bits_; }
    uint16_t channels() const { return channels_; }
    // Completes the header and closes the file; false when that fails.
    bool close();
    // The error of the last failed call.
    const std::string& error() const { return error_; }

private:
    WaveWriter() = default;
    bool writeHeader();
    std::FILE* file_ = nullptr;
    uint32_t sampleRate_ = 0;
    uint16_t bits_ = 16, channels_ = 1;
    uint64_t dataSize_ = 0;
    bool failed_ = false;
    std::string error_;
};

}  // namespace qbox
