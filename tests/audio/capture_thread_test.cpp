#include "audio/capture_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace qbox;

namespace {

// A device whose reads give numbered slices; it can be made to hang inside a read (a frozen
// sound server) until released, or to fail.
struct Device {
    std::mutex mutex;
    std::condition_variable cv;
    bool hang = false, released = false, fail = false;
    int16_t next = 0;
    std::atomic<int> closes{0}, readsInside{0};

    bool read(std::span<int16_t> slice, std::string& why) {
        std::unique_lock lock(mutex);
        if (hang) {
            ++readsInside;
            cv.wait(lock, [&] { return released; });
        }
        if (fail) {
            why = "Connection terminated";
            return false;
        }
        std::fill(slice.begin(), slice.end(), next++);
        return true;
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
    CaptureThread::Read reader() {
        return [this](std::span<int16_t> s, std::string& why) { return read(s, why); };
    }
    CaptureThread::Close closer() {
        return [this] { ++closes; };
    }
};

struct Sink : PcmSink {
    std::mutex mutex;
    std::vector<int16_t> firsts;
    std::string failure;
    void deliver(std::span<const int16_t> s) override {
        std::lock_guard lock(mutex);
        firsts.push_back(s[0]);
    }
    void inputFailed(const std::string& why) override {
        std::lock_guard lock(mutex);
        failure = why;
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return firsts.size();
    }
};

void waitFor(const std::function<bool()>& done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

// Every slice arrives in order, the one being read when Stop comes included (it was captured
// before the Stop), and none after stop returns.
TEST(CaptureThread, DeliversEverySliceInOrderUntilStopped) {
    Device device;
    Sink sink;
    CaptureThread capture;
    capture.start(160, device.reader(), device.closer(), sink);
    waitFor([&] { return sink.count() >= 5; });
    {
        std::lock_guard lock(device.mutex);
        device.hang = true;
    }
    waitFor([&] { return device.readsInside > 0; });
    const size_t beforeStop = sink.count();
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        device.release();
    });
    EXPECT_TRUE(capture.stop(std::chrono::seconds(30)));
    late.join();
    const size_t delivered = sink.count();
    EXPECT_EQ(delivered, beforeStop + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sink.count(), delivered);  // nothing after stop
    for (size_t i = 0; i < delivered; ++i) EXPECT_EQ(sink.firsts[i], int16_t(i));
    EXPECT_EQ(device.closes, 1);
    EXPECT_TRUE(capture.stop());  // twice: harmless
    EXPECT_FALSE(capture.failed());
}

// A device that never comes back from a read must not hang whoever stops: stop gives up after
// its wait, the sink (which may be gone by then) hears nothing more, and the device is closed
// once the read does return.
TEST(CaptureThread, StopDoesNotWaitForAReadThatNeverReturns) {
    Device device;
    CaptureThread capture;
    {
        Sink sink;
        capture.start(160, device.reader(), device.closer(), sink);
        waitFor([&] { return sink.count() >= 2; });
        {
            std::lock_guard lock(device.mutex);
            device.hang = true;
        }
        waitFor([&] { return device.readsInside > 0; });
        EXPECT_FALSE(capture.stop(std::chrono::milliseconds(30)));
        EXPECT_EQ(device.closes, 0);
        // What the frozen device still held is lost: the sink and the owner learn it.
        EXPECT_FALSE(sink.failure.empty());
        EXPECT_TRUE(capture.failed());
    }
    device.release();  // the server wakes up after the sink is gone
    waitFor([&] { return device.closes == 1; });

    // The same object records again on a device that answers.
    Device second;
    Sink sink;
    capture.start(160, second.reader(), second.closer(), sink);
    waitFor([&] { return sink.count() >= 1; });
    EXPECT_TRUE(capture.stop());
    EXPECT_FALSE(capture.failed());
    EXPECT_TRUE(sink.failure.empty());
}

TEST(CaptureThread, FailingDeviceTellsTheSinkOnceAndEnds) {
    Device device;
    Sink sink;
    CaptureThread capture;
    capture.start(160, device.reader(), device.closer(), sink);
    waitFor([&] { return sink.count() >= 1; });
    {
        std::lock_guard lock(device.mutex);
        device.fail = true;
    }
    waitFor([&] { return device.closes == 1; });
    EXPECT_EQ(sink.failure, "Connection terminated");
    EXPECT_TRUE(capture.failed());
    EXPECT_TRUE(capture.stop());
    EXPECT_TRUE(capture.failed());  // still readable after stop
    EXPECT_EQ(capture.error(), "Connection terminated");
}
