#pragma once
// A voice file's frame stream played as PCM: records are read where they lie (a PC file, or
// the blocks of a card file, read only when needed), decoded one frame at a time, and a silence
// run plays as every silent frame it stands for. Positions are counted in frames of 160
// samples; a seek lands on a record boundary (or inside a silence run, which is silence
// throughout) and the position reported after it is the true one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "voice/frame_stream.h"
#include "voice/quality_mode.h"
#include "voice/voice_codec.h"

namespace qbox {

// Random access to the bytes of a frame stream (what follows the 256-byte header).
class StreamBytes {
public:
    virtual ~StreamBytes() = default;
    virtual uint64_t size() const = 0;
    // Copies up to n bytes at offset; fewer only at the end of the data or when reading failed.
    virtual size_t readAt(uint64_t offset, uint8_t* dst, size_t n) = 0;
    // Reading failed (a file that went away, a card that was pulled).
    virtual bool failed() const = 0;
    // Whether reading everything up front is cheap (a PC file: yes; a card: no).
    virtual bool cheapToScan() const = 0;
};

// The frame stream of a PC voice file, read through a window of a few kilobytes.
class PcFileBytes : public StreamBytes {
public:
    // Nothing when the file cannot be opened.
    static std::unique_ptr<PcFileBytes> open(const std::filesystem::path& path, uint64_t dataOffset,
                                             uint64_t dataSize);
    ~PcFileBytes() override;
    uint64_t size() const override { return size_; }
    size_t readAt(uint64_t offset, uint8_t* dst, size_t n) override;
    bool failed() const override { return failed_; }
    bool cheapToScan() const override { return true; }

private:
    PcFileBytes() = default;
    int fd_ = -1;
    uint64_t dataOffset_ = 0, size_ = 0;
    std::vector<uint8_t> window_;
    uint64_t windowStart_ = 0;
    size_t windowLength_ = 0;
    bool failed_ = false;
};

// Reads one data block of a card file: the block reader's result (-2: not read, the card is
// gone or failed; otherwise the byte count of the last page, which matters for the last block).
class CardBlockSource {
public:
    virtual ~CardBlockSource() = default;
    virtual int readFileBlock(uint32_t block, std::span<uint8_t> data) = 0;
};

// Where a card file lies: its blocks in chain order, its page count and the card's page and
// block sizes. Page 0 of the first block holds the header; the frames follow from page 1.
struct CardFileLayout {
    std::vector<uint32_t> blocks;
    uint32_t pageCount = 0;
    uint32_t pageSize = 0;
    uint32_t pagesPerBlock = 0;
};

// The frame stream of a card file, read block by block as playing reaches each block.
class CardFileBytes : public StreamBytes {
public:
    // Reads the file's last block to learn its length. Nothing when the layout is unusable;
    // readFailed set when that first read failed.
    static std::unique_ptr<CardFileBytes> open(CardBlockSource& source, CardFileLayout layout, bool* readFailed);
    uint64_t size() const override { return size_; }
    size_t readAt(uint64_t offset, uint8_t* dst, size_t n) override;
    bool failed() const override { return failed_; }
    bool cheapToScan() const override { return false; }
    // Blocks read from the card so far (the last block at open counts).
    uint64_t blockReads() const { return blockReads_; }

private:
    CardFileBytes(CardBlockSource& source, CardFileLayout layout) : source_(source), layout_(std::move(layout)) {}
    bool load(size_t index);
    CardBlockSource& source_;
    CardFileLayout layout_;
    uint64_t size_ = 0;
    std::vector<uint8_t> block_;
    size_t loaded_ = SIZE_MAX;
    uint64_t blockReads_ = 0;
    bool failed_ = false;
};

class VoiceStream {
public:
    static constexpr size_t FrameSamples = VoiceCodec::FrameSamples;

    VoiceStream(std::unique_ptr<StreamBytes> bytes, const QualityMode& mode);

    const QualityMode& mode() const { return mode_; }
    StreamBytes& bytes() { return *bytes_; }

    // Decodes into samples; returns how many were written, fewer only at the end of the stream
    // (a cut last record ends it) or when reading failed.
    size_t read(std::span<int16_t> samples);
    bool atEnd() const { return ended_; }
    bool readFailed() const { return bytes_->failed(); }

    // Samples handed out so far, counted from the start of the file (silence runs in full).
    uint64_t positionSamples() const { return samplesOut_; }
    // Frames the whole stream plays: exact once the stream was read to its end (a PC file is
    // read through at construction); until then the nominal estimate from the data size.
    uint64_t totalFrames() const;
    bool totalExact() const { return scannedToEnd_; }

    // Moves to the frame `frame` (clamped to the end) and starts the decoder afresh there. Lands
    // on the start of the record that holds the frame; inside a silence run it lands on the
    // frame itself. Returns the frame landed on.
    uint64_t seekFrame(uint64_t frame);

    // Byte offset of the next record to read (for tests: always a record boundary).
    uint64_t recordOffset() const { return offset_; }

private:
    struct Checkpoint {
        uint64_t offset;
        uint64_t frame;
    };
    bool readRecord(uint64_t offset, FrameRecord& record);
    void noteRecord(uint64_t offset, uint64_t frame, uint32_t frames, uint8_t length);
    bool decodeNextFrame();
    void scanTo(uint64_t frame);

    std::unique_ptr<StreamBytes> bytes_;
    QualityMode mode_;
    VoiceCodec codec_;

    uint64_t offset_ = 0;       // next record
    uint64_t nextFrame_ = 0;    // frame number the next decoded frame has
    uint32_t silentLeft_ = 0;   // frames of the current silence run still to decode
    std::array<int16_t, FrameSamples> pcm_{};
    size_t pcmPos_ = FrameSamples;  // samples of pcm_ already handed out
    uint64_t samplesOut_ = 0;
    bool ended_ = false;

    // Every 64th record's offset and frame, for seeking; the stream is known up to scanned*.
    std::vector<Checkpoint> checkpoints_;
    uint64_t scannedOffset_ = 0, scannedFrames_ = 0, scannedRecords_ = 0;
    bool scannedToEnd_ = false;
};

}  // namespace qbox
