#pragma once
// A voice file's frame stream played as PCM: records are read where they lie (a PC file, or
// the blocks of a card file, read only when needed), decoded one frame at a time, and a silence
// run plays as every silent frame it stands for. Positions are counted in frames of 160
// samples; a seek lands on a record boundary (or inside a silence run, which is silence
// throughout) and the position reported after it is the true one.

#include <atomic>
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
    // A second reader of the same bytes, independent of this one, for reading the whole stream
    // through on another thread; nothing where that is not cheap (a card).
    virtual std::unique_ptr<StreamBytes> scanReader() const { return nullptr; }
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
    std::unique_ptr<StreamBytes> scanReader() const override;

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

    // Reads nothing yet: where the bytes offer a scan reader, the stream is read through on a
    // thread of its own for its true length and seek points, while playing starts at once.
    VoiceStream(std::unique_ptr<StreamBytes> bytes, const QualityMode& mode);
    ~VoiceStream();
    VoiceStream(const VoiceStream&) = delete;
    VoiceStream& operator=(const VoiceStream&) = delete;

    const QualityMode& mode() const { return mode_; }
    StreamBytes& bytes() { return *bytes_; }

    // Decodes into samples; returns how many were written, fewer only at the end of the stream
    // (a cut last record ends it) or when reading failed.
    size_t read(std::span<int16_t> samples);
    bool atEnd() const { return ended_; }
    bool readFailed() const { return bytes_->failed(); }

    // Samples handed out so far, counted from the start of the file (silence runs in full).
    uint64_t positionSamples() const { return samplesOut_; }
    // Frames the whole stream plays: exact once the stream was read to its end (by playing or
    // seeking there, or by the scan in the background); until then the nominal estimate from
    // the data size.
    uint64_t totalFrames() const;
    bool totalExact() const;
    // Learns the records up to the one that holds `frame` (or to the end) where they are not
    // known yet, so that totalExact() tells whether the stream goes that far.
    void scanTo(uint64_t frame);
    // Makes the total exact where the scan in the background can: waits for it to finish. A
    // stream without one (a card file) stays as it is.
    void finishScan();
    // Waits for the scan in the background, if there is one, to finish (for tests).
    void waitForScan() const;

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
    struct BackgroundScan;
    // Where the record index of a stream stands: every 64th record's offset and frame, known up
    // to `offset` and `frames`.
    struct Index {
        std::vector<Checkpoint> checkpoints;
        uint64_t offset = 0, frames = 0, records = 0;
        bool toEnd = false;
        void note(uint64_t at, uint32_t recordFrames, uint8_t length);
    };
    static bool readRecord(StreamBytes& bytes, uint64_t offset, FrameRecord& record);
    static void scanIndex(StreamBytes& bytes, Index& index, uint64_t frame, const std::atomic<bool>* cancel);
    // The background scan's index once it has finished, else nothing.
    const Index* finishedScan() const;
    void adoptScan();
    bool decodeNextFrame();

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

    Index index_;  // what playing and seeking here have learnt, or the adopted scan
    std::unique_ptr<BackgroundScan> background_;
};

}  // namespace qbox
