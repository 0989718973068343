#pragma once
// Display data of a 16-bit PCM WAV document: minimum, maximum and mean square per block of
// samples, per channel, at several block sizes (each level's blocks are LevelFactor times the
// size of the level below). Built in one streaming pass over the file; kept in memory, which
// costs about 9 bytes per 128 samples and channel (4 MB for an hour at 16 kHz mono). Very long
// files get a larger base block, so the finest level never holds more than MaxBaseBlocks blocks
// per channel.
//
// A view of W pixel columns over any sample range is computed in time proportional to W: from
// the coarsest level whose block still fits into one column, or, zoomed in further than the
// base block, from the samples themselves (fewer than W base blocks of them).
//
// The summary keeps its file open, so it always describes and reads the file it was built
// from, even when that name has since been replaced by the next edit's file.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qbox::editor {

// One pixel column, ready to draw: min and max in -1..1 (full scale 32768), rms in 0..1.
struct WaveColumn {
    float min = 0;
    float max = 0;
    float rms = 0;
    bool operator==(const WaveColumn&) const = default;
};

// Told the percentage done (0 .. 100, each value once, rising); returning false cancels.
using SummaryProgress = std::function<bool(int percent)>;

enum class SummaryError {
    None,
    CannotOpen,    // no such file, not a regular file, unreadable
    NotPcm16,      // not a RIFF WAVE file of 16-bit integer PCM
    ReadError,     // the file ended early or a read failed
    Cancelled,
};

class WaveSummary {
public:
    static constexpr uint32_t MinBaseBlock = 128;
    static constexpr uint32_t LevelFactor = 8;
    static constexpr size_t MaxBaseBlocks = size_t(1) << 22;

    struct Result {
        std::unique_ptr<WaveSummary> summary;  // set exactly when error is None
        SummaryError error = SummaryError::None;
        std::string why;  // for a message: the system's reason or what is wrong with the file
    };

    // Reads the whole file once.
    static Result build(const std::filesystem::path& wav, const SummaryProgress& progress = {});

    // Builds the summary of the file an edit wrote, reusing the part of `old` that the edit did
    // not touch: the new file's first `unchangedHead` frames equal the old file's, and so do its
    // last `unchangedTail` frames. Only the frames in between (plus less than a block on either
    // side) are read; where the shift of the tail does not keep it on the block grid, the tail
    // is read as well. Progress counts the frames read.
    static Result rebuildAfterEdit(const WaveSummary& old, const std::filesystem::path& wav, uint64_t unchangedHead,
                                   uint64_t unchangedTail, const SummaryProgress& progress = {});

    ~WaveSummary();
    WaveSummary(const WaveSummary&) = delete;
    WaveSummary& operator=(const WaveSummary&) = delete;

    uint64_t frames() const { return frames_; }
    uint16_t channels() const { return channels_; }
    uint32_t sampleRate() const { return sampleRate_; }
    uint32_t baseBlock() const { return baseBlock_; }
    size_t levelCount() const { return levels_.size(); }
    // Block size of a level in frames.
    uint64_t blockFrames(size_t level) const;
    // Bytes held for the summary's levels.
    size_t memoryBytes() const;

    // Fills every element of `out` with one column of the range [first, last) of `channel`
    // (clamped to the file); columns narrower than a sample repeat the sample under them.
    // False when the range is empty, the channel does not exist or the samples could not be read
    // (then `out` is zeroed).
    bool query(uint64_t first, uint64_t last, uint16_t channel, std::span<WaveColumn> out) const;
    std::vector<WaveColumn> query(uint64_t first, uint64_t last, size_t width, uint16_t channel = 0) const;

    // The level a query of that many frames per column uses; -1: the samples themselves.
    int levelFor(double framesPerColumn) const;

    // The stored block (min, max, mean square) of one level, for checks.
    struct Block {
        int16_t min = 0;
        int16_t max = 0;
        float meanSquare = 0;
    };
    const Block& block(size_t level, uint64_t index, uint16_t channel) const;
    uint64_t blockCount(size_t level) const;

private:
    WaveSummary() = default;
    static Result scan(std::unique_ptr<WaveSummary> s, const WaveSummary* old, uint64_t unchangedHead,
                       uint64_t unchangedTail, const SummaryProgress& progress);
    static Result open(const std::filesystem::path& wav);
    void buildUpperLevels();
    bool readFrames(uint64_t first, uint64_t count, int16_t* dst) const;
    uint64_t blockLength(size_t level, uint64_t index) const;

    std::FILE* file_ = nullptr;
    uint64_t dataOffset_ = 0;
    uint64_t frames_ = 0;
    uint16_t channels_ = 1;
    uint32_t sampleRate_ = 0;
    uint32_t baseBlock_ = MinBaseBlock;
    std::vector<std::vector<Block>> levels_;  // blocks of a level, channels interleaved
};

// The ways this machine can summarise whole blocks of one channel (the fastest is used), for
// tests that hold them against each other.
struct BlockKernel {
    const char* name;
    void (*run)(const int16_t* samples, size_t blocks, uint64_t blockFrames, WaveSummary::Block* out);
};
std::vector<BlockKernel> blockKernels();

}  // namespace qbox::editor
