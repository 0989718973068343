/*
 * Reads the frame stream of a voice file, from a PC file or from a card's blocks, and decodes it
 * into PCM while an index of record offsets grows from what playing, seeking or a background scan
 * have read. The StreamBytes implementations hide where the bytes lie: PcFileBytes serves reads
 * from a window filled by pread, and CardFileBytes keeps one card block loaded. VoiceStream reads
 * each record through readRecord, hands it to the codec and notes it in its Index, and seekFrame
 * walks forward from the nearest checkpoint. A background thread may scan a second reader to the
 * end, but adoptScan takes its index over only once that scan finished complete.
 */
#include "audio/voice_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace qbox {

// --- PC file ----------------------------------------------------------------------------------

std::unique_ptr<PcFileBytes> PcFileBytes::open(const std::filesystem::path& path, uint64_t dataOffset,
                                               uint64_t dataSize) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::unique_ptr<PcFileBytes> b(new PcFileBytes);
    b->fd_ = fd;
    b->dataOffset_ = dataOffset;
    b->size_ = dataSize;
    // Played reads are small and sequential, so the window is refilled only when an offset leaves
    // it.
    b->window_.resize(16 * 1024);
    return b;
}

std::unique_ptr<StreamBytes> PcFileBytes::scanReader() const {
    // pread never moves the shared file offset, so the scan thread and the player do not disturb
    // each other through the duplicated descriptor. The copy starts with an empty window and with
    // failed_ cleared.
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    std::unique_ptr<PcFileBytes> b(new PcFileBytes);
    b->fd_ = fd;
    b->dataOffset_ = dataOffset_;
    b->size_ = size_;
    // A larger window, for reading the whole stream straight through.
    b->window_.resize(64 * 1024);
    return b;
}

PcFileBytes::~PcFileBytes() {
    if (fd_ >= 0) ::close(fd_);
}

size_t PcFileBytes::readAt(uint64_t offset, uint8_t* dst, size_t n) {
    // n is cut to what remains, so reading 10 bytes 3 bytes before size_ returns at most 3.
    if (offset >= size_) return 0;
    n = size_t(std::min<uint64_t>(n, size_ - offset));
    size_t done = 0;
    while (done < n) {
        const uint64_t at = offset + done;
        // Outside the current window, the window is refilled starting exactly at `at`, with as
        // much as it holds or the data has left. After a failure no refill is tried, and the copy
        // stops with what was served so far.
        if (at < windowStart_ || at >= windowStart_ + windowLength_) {
            if (failed_) break;
            windowStart_ = at;
            windowLength_ = 0;
            const size_t want = size_t(std::min<uint64_t>(window_.size(), size_ - at));
            while (windowLength_ < want) {
                const ssize_t got = ::pread(fd_, window_.data() + windowLength_, want - windowLength_,
                                            off_t(dataOffset_ + at + windowLength_));
                if (got < 0 && errno == EINTR) continue;
                // End of file before size_ and read errors both mark the reader failed. Any part
                // of the window already read is still used.
                if (got <= 0) {
                    failed_ = true;  // the file shrank or cannot be read any more
                    break;
                }
                windowLength_ += size_t(got);
            }
            if (windowLength_ == 0) break;
        }
        const size_t from = size_t(at - windowStart_);
        const size_t take = std::min(n - done, windowLength_ - from);
        std::memcpy(dst + done, window_.data() + from, take);
        done += take;
    }
    return done;
}

// --- Card file --------------------------------------------------------------------------------

std::unique_ptr<CardFileBytes> CardFileBytes::open(CardBlockSource& source, CardFileLayout layout, bool* readFailed) {
    if (readFailed) *readFailed = false;
    const uint32_t ppb = layout.pagesPerBlock, ps = layout.pageSize;
    if (ps == 0 || ppb == 0 || layout.pageCount == 0) return nullptr;
    // Example: 70 pages at 32 pages per block need 3 blocks, and a layout listing any other number
    // of blocks is refused.
    const uint64_t blocks = (uint64_t(layout.pageCount) + ppb - 1) / ppb;
    if (layout.blocks.size() != blocks) return nullptr;
    std::unique_ptr<CardFileBytes> b(new CardFileBytes(source, std::move(layout)));
    b->block_.resize(size_t(ps) * ppb);
    // The last block's last-page byte count gives the file's length.
    const size_t last = b->layout_.blocks.size() - 1;
    const int e = source.readFileBlock(b->layout_.blocks[last], b->block_);
    ++b->blockReads_;
    // Any result below -1 is a failed read. A result of -1 counts as zero bytes on the last page,
    // through the max below.
    if (e < -1) {
        if (readFailed) *readFailed = true;
        return nullptr;
    }
    // The last block stays loaded, so a read near the end needs no second card read.
    b->loaded_ = last;
    // A byte count the writer cannot have stored is read as a full page.
    const uint64_t lastBytes = std::min<uint64_t>(uint64_t(std::max(e, 0)), ps);
    // Example: with a page size of 512, 70 pages and 100 bytes on the last page, length is
    // 69*512+100 = 35428, and without the header page the stream holds 34916 bytes. A file of one
    // page or less has an empty stream.
    const uint64_t length = uint64_t(b->layout_.pageCount - 1) * ps + lastBytes;
    b->size_ = length > ps ? length - ps : 0;
    return b;
}

bool CardFileBytes::load(size_t index) {
    if (index == loaded_) return true;
    if (failed_ || index >= layout_.blocks.size()) return false;
    // The block is marked unloaded before reading, so a failed read never leaves a half-written
    // block_ counted as loaded. After a failure every load returns false.
    loaded_ = SIZE_MAX;
    ++blockReads_;
    if (source_.readFileBlock(layout_.blocks[index], block_) < -1) {
        failed_ = true;
        return false;
    }
    loaded_ = index;
    return true;
}

size_t CardFileBytes::readAt(uint64_t offset, uint8_t* dst, size_t n) {
    if (offset >= size_) return 0;
    n = size_t(std::min<uint64_t>(n, size_ - offset));
    const uint64_t blockBytes = block_.size();
    size_t done = 0;
    while (done < n) {
        // Example: with 512-byte pages and 32 pages per block (16384 bytes), stream offset 16000
        // is file byte 16512, which is block 1, 128 bytes in.
        const uint64_t at = offset + done + layout_.pageSize;  // page 0 holds the header
        if (!load(size_t(at / blockBytes))) break;
        const size_t from = size_t(at % blockBytes);
        const size_t take = std::min<size_t>(n - done, size_t(blockBytes) - from);
        std::memcpy(dst + done, block_.data() + from, take);
        done += take;
    }
    return done;
}

// --- Stream ---------------------------------------------------------------------------------

// The scan on a thread of its own: it reads the stream through its own reader and builds its own
// index, which the stream takes over once it is complete. Nothing else is shared.
struct VoiceStream::BackgroundScan {
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;  // the thread has left its loop
    bool complete = false;  // and `index` reaches the end of the stream
    Index index;
    std::thread thread;
};

void VoiceStream::Index::note(uint64_t at, uint32_t recordFrames, uint8_t length) {
    // Only a record at the known frontier extends the index, so records played again after a seek
    // back are not counted twice.
    if (at != offset || toEnd) return;
    // The checkpoint is taken before the record is added, so records 0, 64, 128 and so on each
    // keep their own start offset and first frame.
    if (records % 64 == 0) checkpoints.push_back({offset, frames});
    ++records;
    offset += length;
    frames += recordFrames;
}

VoiceStream::VoiceStream(std::unique_ptr<StreamBytes> bytes, const QualityMode& mode)
    : bytes_(std::move(bytes)), mode_(mode) {
    codec_.vInitDecoder(mode_.quality);
    codec_.vSet_volume(2048, 256);
    // A card gives no reader, and the stream then runs without a background scan.
    auto reader = bytes_->scanReader();
    if (!reader) return;
    auto scan = std::make_unique<BackgroundScan>();
    BackgroundScan* bg = scan.get();
    try {
        scan->thread = std::thread([bg, reader = std::move(reader)] {
            Index index;
            // A target frame of UINT64_MAX scans until the end, a failed read or a cancel.
            scanIndex(*reader, index, UINT64_MAX, &bg->cancel);
            std::lock_guard lock(bg->mutex);
            bg->complete = index.toEnd;  // not when cancelled or when reading failed
            bg->index = std::move(index);
            bg->finished = true;
            bg->done.notify_all();
        });
    } catch (const std::system_error&) {
        return;  // no thread to be had: the stream is learnt as it is played and sought
    }
    background_ = std::move(scan);
}

VoiceStream::~VoiceStream() {
    if (!background_) return;
    // The scan checks cancel before each record, so join waits for at most one more record read.
    background_->cancel = true;
    background_->thread.join();
}

bool VoiceStream::readRecord(StreamBytes& bytes, uint64_t offset, FrameRecord& record) {
    const uint64_t size = bytes.size();
    if (offset >= size || bytes.readAt(offset, record.bytes.data(), 1) != 1) return false;
    // The first byte alone gives the record's length, through recordLength.
    const size_t length = recordLength(record.bytes[0]);
    if (length > size - offset) return false;  // a record cut short by the end of the data
    if (bytes.readAt(offset + 1, record.bytes.data() + 1, length - 1) != length - 1) return false;
    record.length = uint8_t(length);
    return true;
}

void VoiceStream::scanIndex(StreamBytes& bytes, Index& index, uint64_t frame, const std::atomic<bool>* cancel) {
    FrameRecord r;
    // The loop stops once frames passes `frame`, so the record holding that frame is included.
    // With 100 frames known and frame 100, one more record is read.
    while (!index.toEnd && index.frames <= frame) {
        if (cancel && *cancel) return;
        if (!readRecord(bytes, index.offset, r)) {
            // A failing read while the bytes have not failed is the end of the data, or a record
            // cut short by it, which makes the index complete. A real read failure leaves the
            // index open.
            if (!bytes.failed()) index.toEnd = true;
            return;
        }
        index.note(index.offset, r.frames(), r.length);
    }
}

const VoiceStream::Index* VoiceStream::finishedScan() const {
    if (!background_) return nullptr;
    std::lock_guard lock(background_->mutex);
    // Once finished, the thread writes nothing more: the index may be read without the lock.
    return background_->finished && background_->complete ? &background_->index : nullptr;
}

void VoiceStream::adoptScan() {
    if (!background_) return;
    {
        std::lock_guard lock(background_->mutex);
        // An unfinished scan is left running, so the join below never blocks.
        if (!background_->finished) return;
    }
    background_->thread.join();
    // Both indexes are built alike from the start of the stream: the complete one covers the other.
    if (background_->complete && !index_.toEnd) index_ = std::move(background_->index);
    // A scan whose reading failed is discarded as well, leaving index_ to be learnt by playing and
    // seeking.
    background_.reset();
}

void VoiceStream::waitForScan() const {
    if (!background_) return;
    std::unique_lock lock(background_->mutex);
    background_->done.wait(lock, [this] { return background_->finished; });
}

void VoiceStream::finishScan() {
    waitForScan();
    adoptScan();
}

void VoiceStream::scanTo(uint64_t frame) {
    adoptScan();
    scanIndex(*bytes_, index_, frame, nullptr);
}

uint64_t VoiceStream::totalFrames() const {
    if (index_.toEnd) return index_.frames;
    if (const Index* scanned = finishedScan()) return scanned->frames;
    // The estimate is the number of whole nominal frames the data size holds, never below the
    // frames already known; the max with 1 avoids a division by zero. For example, 3300 bytes at
    // 33 bytes a frame gives 100.
    return std::max<uint64_t>(index_.frames, bytes_->size() / std::max<uint16_t>(mode_.frameBytes, 1));
}

bool VoiceStream::totalExact() const { return index_.toEnd || finishedScan() != nullptr; }

bool VoiceStream::decodeNextFrame() {
    if (silentLeft_ > 0) {
        codec_.vDecode(pcm_, SilentFrameRecord);
        --silentLeft_;
    } else {
        FrameRecord r;
        if (!readRecord(*bytes_, offset_, r)) {
            // Only a failed read at the index frontier can mark the end, since a read failing
            // elsewhere says nothing about where the records stop.
            if (!bytes_->failed() && offset_ == index_.offset) index_.toEnd = true;
            ended_ = true;
            return false;
        }
        index_.note(offset_, r.frames(), r.length);
        offset_ += r.length;
        if (r.silenceRun()) {
            // This call decodes the run's first silent frame, so a run of 20 leaves 19 for the
            // calls that follow.
            silentLeft_ = r.frames() - 1;
            codec_.vDecode(pcm_, SilentFrameRecord);
        } else {
            codec_.vDecode(pcm_, r.data());
        }
    }
    ++nextFrame_;
    pcmPos_ = 0;
    return true;
}

size_t VoiceStream::read(std::span<int16_t> samples) {
    size_t done = 0;
    while (done < samples.size()) {
        // pcmPos_ starts at FrameSamples, so the first read decodes a frame before it copies
        // anything.
        if (pcmPos_ == FrameSamples && !decodeNextFrame()) break;
        const size_t take = std::min(samples.size() - done, FrameSamples - pcmPos_);
        std::copy_n(pcm_.begin() + long(pcmPos_), take, samples.begin() + long(done));
        pcmPos_ += take;
        done += take;
    }
    samplesOut_ += done;
    return done;
}

uint64_t VoiceStream::seekFrame(uint64_t frame) {
    scanTo(frame);
    // Walk from the last seek point at or before the frame to the record that holds it.
    uint64_t o = 0, f = 0;
    const auto& checkpoints = index_.checkpoints;
    // upper_bound gives the first checkpoint past the frame. The one before it is the latest start
    // at or before the frame, or the stream start when there is none.
    auto cp = std::upper_bound(checkpoints.begin(), checkpoints.end(), frame,
                               [](uint64_t v, const Checkpoint& c) { return v < c.frame; });
    if (cp != checkpoints.begin()) {
        --cp;
        o = cp->offset;
        f = cp->frame;
    }
    FrameRecord r;
    bool inRun = false;
    uint32_t runLeft = 0;
    while (readRecord(*bytes_, o, r)) {
        const uint32_t frames = r.frames();
        // A target past the end makes readRecord fail, leaving o and f at the end, so the seek is
        // clamped there.
        if (f + frames > frame) {
            if (r.silenceRun() && frame > f) {
                inRun = true;
                // Example: for a run starting at frame 100 with 20 frames and a seek to 105,
                // runLeft is 15 and playing resumes at frame 105.
                runLeft = uint32_t(f + frames - frame);
            }
            break;
        }
        o += r.length;
        f += frames;
    }
    if (inRun) {
        offset_ = o + 2;
        silentLeft_ = runLeft;
        nextFrame_ = frame;
    } else {
        offset_ = o;
        silentLeft_ = 0;
        nextFrame_ = f;
    }
    // Decoding restarts from a fresh decoder state at the landing point, with the same volume the
    // constructor sets.
    codec_.vInitDecoder(mode_.quality);
    codec_.vSet_volume(2048, 256);
    // pcm_ counts as used up, so the next read decodes the landed-on frame, and the position
    // becomes that frame's first sample.
    pcmPos_ = FrameSamples;
    samplesOut_ = nextFrame_ * FrameSamples;
    ended_ = false;
    return nextFrame_;
}

}  // namespace qbox
