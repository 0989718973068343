/*
 * Reads the frame stream with bounded memory: FrameStreamReader refills a 64 KiB buffer from a
 * ByteSource through ensure, and next cuts one record at a time, its length taken from its type
 * byte. summarizeFrameStream runs a reader to the end and tallies the records.
 */
#include "voice/frame_stream.h"

#include <algorithm>
#include <cstring>

namespace qbox {

size_t MemoryByteSource::read(uint8_t* dst, size_t n) {
    n = std::min(n, bytes_.size() - pos_);
    if (n) std::memcpy(dst, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

FrameStreamReader::FrameStreamReader(ByteSource& source, uint64_t dataSize)
    : source_(source), dataSize_(dataSize), buffer_(64 * 1024) {}

// Makes n bytes available at head_, refilling from the source; false when fewer remain.
bool FrameStreamReader::ensure(size_t n) {
    if (tail_ - head_ >= n) return true;
    // Unread bytes move to the front first, so the buffer only needs room for one record; the loop
    // then reads until n bytes are there, the data is used up or a read falls short.
    std::memmove(buffer_.data(), buffer_.data() + head_, tail_ - head_);
    tail_ -= head_;
    head_ = 0;
    while (tail_ < n && fetched_ < dataSize_ && !readFailed_) {
        const size_t want = size_t(std::min<uint64_t>(buffer_.size() - tail_, dataSize_ - fetched_));
        const size_t got = source_.read(buffer_.data() + tail_, want);
        tail_ += got;
        fetched_ += got;
        // Since want never exceeds the data left, a short read means the source ended early, and
        // readFailed_ stops any further reads.
        if (got < want) readFailed_ = true;
    }
    return tail_ - head_ >= n;
}

bool FrameStreamReader::next(FrameRecord& record) {
    if (cutBytes_ || !ensure(1)) return false;
    const size_t length = recordLength(buffer_[head_]);
    if (!ensure(length)) {
        // Example: 5 bytes left while the type byte says 11; cutBytes_ becomes 5, and every later
        // call returns false at once.
        cutBytes_ = tail_ - head_;
        head_ = tail_;
        return false;
    }
    std::memcpy(record.bytes.data(), buffer_.data() + head_, length);
    record.length = uint8_t(length);
    head_ += length;
    position_ += length;
    return true;
}

FrameStreamSummary summarizeFrameStream(ByteSource& source, uint64_t dataSize) {
    FrameStreamSummary s;
    FrameStreamReader reader(source, dataSize);
    FrameRecord r;
    while (reader.next(r)) {
        ++s.records;
        switch (r.length) {
            case 2: ++s.recordsByLength[0]; break;
            case 4: ++s.recordsByLength[1]; break;
            case 11: ++s.recordsByLength[2]; break;
            case 18: ++s.recordsByLength[3]; break;
            default: ++s.recordsByLength[4]; break;
        }
        if (r.silenceRun()) {
            ++s.silenceRuns;
            s.silentFrames += r.frames();
        } else {
            ++s.codecFrames;
        }
    }
    s.cutBytes = reader.cutBytes();
    s.readFailed = reader.readFailed();
    return s;
}

}  // namespace qbox
