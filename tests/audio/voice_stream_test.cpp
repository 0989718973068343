#include "audio/voice_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "support/audio_fixture.h"

using namespace qbox;
using namespace qbox::test;

namespace {

// A frame stream in memory that counts what the stream itself reads; its scan reader waits at
// a gate before its first read, so that a test decides when the scan in the background ends.
class GatedBytes : public StreamBytes {
public:
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
        void pass() {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return open; });
        }
        void release() {
            std::lock_guard lock(mutex);
            open = true;
            cv.notify_all();
        }
    };
    GatedBytes(std::shared_ptr<const Bytes> data, std::shared_ptr<Gate> gate, bool scanner)
        : data_(std::move(data)), gate_(std::move(gate)), scanner_(scanner) {}
    uint64_t size() const override { return data_->size(); }
    size_t readAt(uint64_t offset, uint8_t* dst, size_t n) override {
        if (scanner_ && !passed_) {
            gate_->pass();
            passed_ = true;
        }
        if (offset >= data_->size()) return 0;
        n = std::min<size_t>(n, size_t(data_->size() - offset));
        std::copy_n(data_->begin() + long(offset), n, dst);
        if (!scanner_) bytesRead += n;
        return n;
    }
    bool failed() const override { return false; }
    std::unique_ptr<StreamBytes> scanReader() const override {
        return scanner_ ? nullptr : std::make_unique<GatedBytes>(data_, gate_, true);
    }
    uint64_t bytesRead = 0;

private:
    std::shared_ptr<const Bytes> data_;
    std::shared_ptr<Gate> gate_;
    bool scanner_;
    bool passed_ = false;
};

// Where a seek to `frame` must land: the start of the record holding it, or the frame itself
// inside a silence run.
std::pair<uint64_t, uint64_t> landing(const std::vector<RecordAt>& layout, uint64_t frame) {
    auto r = layout.begin();
    while (r + 1 != layout.end() && (r + 1)->frame <= frame) ++r;
    if (r->run && frame > r->frame) return {frame, r->offset + 2};
    return {r->frame, r->offset};
}

}  // namespace

// Play starts without reading the file through: the stream reads only what it decodes, shows
// the nominal length until the scan in the background is done, and seeks land exactly on
// record boundaries before and after it; once adopted, the scan's seek points serve seeks.
TEST(VoiceStreamScan, PlayingStartsAtOnceAndSeeksStayExactWhileTheLengthIsLearnt) {
    const Quality q = Quality::SP;
    std::vector<std::pair<size_t, uint32_t>> runs{{100, 500}, {1500, MaxSilenceRunFrames}};
    for (size_t i = 7; i < 3000; i += 13) runs.push_back({i, 2});
    const auto data = std::make_shared<const Bytes>(voiceRecords(q, 3000, runs));
    const auto layout = recordLayout(*data);
    const uint64_t total = layout.back().frame + layout.back().frames;
    const uint64_t nominal = data->size() / 24;
    ASSERT_NE(total, nominal);

    auto gate = std::make_shared<GatedBytes::Gate>();
    auto owned = std::make_unique<GatedBytes>(data, gate, false);
    GatedBytes& bytes = *owned;
    VoiceStream stream(std::move(owned), modeFor(q));
    EXPECT_EQ(bytes.bytesRead, 0u);
    EXPECT_FALSE(stream.totalExact());
    EXPECT_EQ(stream.totalFrames(), nominal);
    std::vector<int16_t> pcm(160);
    EXPECT_EQ(stream.read(pcm), 160u);
    EXPECT_LE(bytes.bytesRead, 2u * 24);

    // Before the scan is done: inside a run, just after the longest one, the last frame.
    const auto longest = std::find_if(layout.begin(), layout.end(), [](const RecordAt& r) { return r.frames > 1000; });
    ASSERT_NE(longest, layout.end());
    for (uint64_t frame : {longest->frame + 300, longest->frame + longest->frames + 1, total - 1}) {
        SCOPED_TRACE(frame);
        const auto [landedFrame, offset] = landing(layout, frame);
        EXPECT_EQ(stream.seekFrame(frame), landedFrame);
        EXPECT_EQ(stream.recordOffset(), offset);
        EXPECT_EQ(stream.positionSamples(), landedFrame * 160);
    }
    EXPECT_FALSE(stream.totalExact());  // the seeks read no further than they needed

    gate->release();
    stream.waitForScan();
    EXPECT_TRUE(stream.totalExact());
    EXPECT_EQ(stream.totalFrames(), total);
    EXPECT_EQ(stream.seekFrame(total + 10), total);
    EXPECT_EQ(stream.read(pcm), 0u);

    // A stream whose scan ended before any seek: a seek near the end reads only from the scan's
    // nearest seek point on, not the file up to there.
    auto fresh = std::make_unique<GatedBytes>(data, gate, false);
    GatedBytes& freshBytes = *fresh;
    VoiceStream scanned(std::move(fresh), modeFor(q));
    scanned.waitForScan();
    const auto [landedFrame, offset] = landing(layout, total - 2);
    EXPECT_EQ(scanned.seekFrame(total - 2), landedFrame);
    EXPECT_EQ(scanned.recordOffset(), offset);
    EXPECT_LT(freshBytes.bytesRead, 66u * 24);
}
