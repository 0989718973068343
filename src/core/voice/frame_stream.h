#pragma once
// The frame stream after a voice file's header: records whose first byte's top three bits give
// their length. Codec frames decode to 160 samples each; a 2-byte silence run stands for 1 to
// 8192 silent frames, each made by decoding the pair E0 00.

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace qbox {

inline constexpr size_t MaxRecordBytes = 24;
inline constexpr uint32_t MaxSilenceRunFrames = 8192;
inline constexpr std::array<uint8_t, 2> SilentFrameRecord{0xE0, 0x00};

// Record length from the type byte: 11, 18, 24, 4 or 2.
constexpr size_t recordLength(uint8_t typeByte) {
    constexpr uint8_t lengths[8] = {11, 11, 18, 18, 24, 24, 4, 2};
    return lengths[typeByte >> 5];
}
constexpr bool isSilenceRun(uint8_t typeByte) { return typeByte >= 0xE0; }
// Number of silent frames a run stands for: ((first - 0xE0) * 256 + second) + 1.
constexpr uint32_t silenceRunFrames(uint8_t first, uint8_t second) {
    return ((uint32_t(first) - 0xE0) << 8 | second) + 1;
}

struct FrameRecord {
    std::array<uint8_t, MaxRecordBytes> bytes{};
    uint8_t length = 0;

    bool silenceRun() const { return isSilenceRun(bytes[0]); }
    // Frames of 160 samples the record stands for: 1 for a codec frame, n for a silence run.
    uint32_t frames() const { return silenceRun() ? silenceRunFrames(bytes[0], bytes[1]) : 1; }
    std::span<const uint8_t> data() const { return {bytes.data(), length}; }
};

// Where the stream's bytes come from. read returns fewer bytes than asked only at the end or on
// an error.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual size_t read(uint8_t* dst, size_t n) = 0;
};

class MemoryByteSource : public ByteSource {
public:
    explicit MemoryByteSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t read(uint8_t* dst, size_t n) override;

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
};

// Reads from an open stdio file (not owned) at its current position.
class FileByteSource : public ByteSource {
public:
    explicit FileByteSource(std::FILE* file) : file_(file) {}
    size_t read(uint8_t* dst, size_t n) override { return std::fread(dst, 1, n, file_); }

private:
    std::FILE* file_;
};

// Reads whole records from dataSize bytes of a source, with bounded memory.
class FrameStreamReader {
public:
    FrameStreamReader(ByteSource& source, uint64_t dataSize);

    // The next whole record; false at the end of the data. A record cut short by the end of the
    // data is not returned: its bytes count in cutBytes().
    bool next(FrameRecord& record);
    // Bytes of data taken by the records returned so far.
    uint64_t position() const { return position_; }
    uint64_t dataSize() const { return dataSize_; }
    // Bytes of a last record that the end of the data cut short (0 when the stream ends cleanly).
    uint64_t cutBytes() const { return cutBytes_; }
    // The source ended before dataSize bytes were read (a file that shrank, a read error).
    bool readFailed() const { return readFailed_; }

private:
    bool ensure(size_t n);

    ByteSource& source_;
    uint64_t dataSize_;
    uint64_t fetched_ = 0;  // bytes taken from the source so far
    uint64_t position_ = 0;
    uint64_t cutBytes_ = 0;
    bool readFailed_ = false;
    std::vector<uint8_t> buffer_;
    size_t head_ = 0, tail_ = 0;
};

// Totals of a whole frame stream, for sizes, durations and the info command.
struct FrameStreamSummary {
    uint64_t records = 0;
    uint64_t codecFrames = 0;
    uint64_t silenceRuns = 0;
    uint64_t silentFrames = 0;
    uint64_t recordsByLength[5] = {};  // records of 2, 4, 11, 18, 24 bytes
    uint64_t cutBytes = 0;
    bool readFailed = false;

    uint64_t frames() const { return codecFrames + silentFrames; }
};
FrameStreamSummary summarizeFrameStream(ByteSource& source, uint64_t dataSize);

}  // namespace qbox
