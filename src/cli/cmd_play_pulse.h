#pragma once
// The sound ports on the desktop's sound server through its simple blocking client library:
// each stream runs on a thread of its own, which pulls from the playback engine or delivers
// to the recording engine in slices of 20 ms.

#include <pulse/simple.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "audio/audio_port.h"
#include "audio/capture_thread.h"

namespace qbox::cli {

// While it lives, Ctrl-C (and SIGTERM) ask the playing or recording to end instead of ending
// the program.
class StopOnInterrupt {
public:
    StopOnInterrupt();
    ~StopOnInterrupt();
    StopOnInterrupt(const StopOnInterrupt&) = delete;
    StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;
    static bool requested();

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

class PulseOutput : public AudioOutput {
public:
    ~PulseOutput() override { stop(); }
    bool start(const PcmFormat& format, PcmSource& source) override;
    void pause() override { paused_ = true; }
    void resume() override { paused_ = false; }
    void stop() override;
    void flush() override { flush_ = true; }
    uint64_t queuedFrames() const override { return queued_; }
    // The source ended and everything handed over has been played.
    bool drained() const { return drained_; }
    const std::string& error() const { return error_; }

private:
    void run(PcmSource& source);
    pa_simple* stream_ = nullptr;
    PcmFormat format_;
    std::thread thread_;
    std::atomic<bool> stop_{false}, paused_{false}, flush_{false}, drained_{false};
    std::atomic<uint64_t> queued_{0};
    std::string error_;
};

class PulseInput : public AudioInput {
public:
    ~PulseInput() override { stop(); }
    bool start(const PcmFormat& format, PcmSink& sink) override;
    void pause() override { capture_.pause(); }
    void resume() override { capture_.resume(); }
    // Waits for the capture thread only so long: a frozen server does not hang the command.
    void stop() override { capture_.stop(); }
    // Reading from the server failed: nothing more is delivered.
    bool failed() const { return capture_.failed(); }
    std::string error() const { return error_.empty() ? capture_.error() : error_; }

private:
    CaptureThread capture_;
    std::string error_;  // why the stream could not be opened
};

}  // namespace qbox::cli
