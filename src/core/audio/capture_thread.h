#pragma once
// The thread of a sound input that reads fixed slices from a blocking device and delivers each
// to a sink. Stopping waits for the thread only so long: a device that never returns from a read
// (a frozen sound server) would otherwise hang whoever stops the recording. Once stop returns,
// no delivery runs and none will come, even when the stalled read comes back later; the device
// is then closed by the thread itself when its read returns.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "audio/audio_port.h"

namespace qbox {

class CaptureThread {
public:
    // Fills the slice completely and returns true, or returns false with why set when the
    // device failed. Runs on the capture thread.
    using Read = std::function<bool(std::span<int16_t> slice, std::string& why)>;
    // Releases the device; runs on the capture thread once its last read has returned.
    using Close = std::function<void()>;

    static constexpr std::chrono::milliseconds DefaultStopWait{500};

    CaptureThread() = default;
    ~CaptureThread() { stop(); }
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

    // Starts reading slices of `sliceSamples` samples for the sink (stopping what ran before).
    void start(size_t sliceSamples, Read read, Close close, PcmSink& sink);
    // While paused, slices are read and dropped, so that delivery goes on at resume with what
    // sounds then.
    void pause();
    void resume();
    // Ends delivery: the slice being read is still delivered when it comes within `wait`. True
    // when the thread ended within `wait`; false when it was still inside a read and was left to
    // end by itself. Harmless when nothing runs.
    bool stop(std::chrono::milliseconds wait = DefaultStopWait);
    // The device failed and delivery ended; why says how.
    bool failed() const;
    std::string error() const;

private:
    struct State;
    static void run(std::shared_ptr<State> state, size_t sliceSamples);
    std::shared_ptr<State> state_;
};

}  // namespace qbox
