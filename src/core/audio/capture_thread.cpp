#include "audio/capture_thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qbox {

// Shared by the owner and the thread, so that a thread left inside a read finds it still there.
// `sink` is only touched under `mutex`, and stop clears it under the same lock: a delivery
// under way finishes before stop goes on, and none starts after it.
struct CaptureThread::State {
    std::mutex mutex;
    std::condition_variable ended;
    PcmSink* sink = nullptr;
    Read read;
    Close close;
    std::atomic<bool> paused{false};  // no lock: pausing never waits for a delivery
    bool stopping = false, done = false, failed = false;
    std::string error;
};

void CaptureThread::start(size_t sliceSamples, Read read, Close close, PcmSink& sink) {
    stop();
    auto state = std::make_shared<State>();
    state->sink = &sink;
    state->read = std::move(read);
    state->close = std::move(close);
    state_ = state;
    std::thread(run, std::move(state), sliceSamples).detach();
}

void CaptureThread::run(std::shared_ptr<State> s, size_t sliceSamples) {
    std::vector<int16_t> slice(sliceSamples);
    std::string why;
    for (;;) {
        const bool read = s->read(slice, why);  // may block for as long as the device likes
        std::lock_guard lock(s->mutex);
        if (!read) {
            if (s->stopping) break;
            // The device went away: the sink is told, so that the recording is ended with what
            // it has and the user learns why.
            s->failed = true;
            s->error = why;
            if (s->sink) s->sink->inputFailed(why);
            s->sink = nullptr;
            break;
        }
        // The slice that was being read when delivery was stopped still belongs to it, as long
        // as stop is still waiting for it.
        if (!s->paused && s->sink) s->sink->deliver(slice);
        if (s->stopping) break;
    }
    if (s->close) s->close();
    std::lock_guard lock(s->mutex);
    s->done = true;
    s->ended.notify_all();
}

void CaptureThread::pause() {
    if (state_) state_->paused = true;
}

void CaptureThread::resume() {
    if (state_) state_->paused = false;
}

bool CaptureThread::stop(std::chrono::milliseconds wait) {
    if (!state_) return true;
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    const bool ended = state_->ended.wait_for(lock, wait, [&] { return state_->done; });
    if (!ended && !state_->failed) {
        // The device has not answered for the whole wait (a frozen sound server): whatever it
        // held back since its last slice is lost, and the recording says so rather than
        // passing for complete.
        state_->failed = true;
        state_->error = "the sound input stopped answering";
        if (state_->sink) state_->sink->inputFailed(state_->error);
    }
    state_->sink = nullptr;  // under the lock: a read that returns later delivers nothing
    lock.unlock();
    // The failure stays readable after stop; a thread still inside its read keeps the state.
    auto kept = std::make_shared<State>();
    {
        std::lock_guard again(state_->mutex);
        kept->failed = state_->failed;
        kept->error = state_->error;
    }
    kept->done = true;
    state_ = std::move(kept);
    return ended;
}

bool CaptureThread::failed() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->failed;
}

std::string CaptureThread::error() const {
    if (!state_) return {};
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

}  // namespace qbox
