/*
 * Provides the stop-signal guard and the sound server streams. PulseOutput::start opens a playback
 * stream and runs run on a thread: it writes a short silence, then pulls 20 ms slices from the
 * source and writes them, deriving queued_ from the server's latency. It ends after draining an
 * empty source, on a write error, or when stop sets stop_. pause, resume and flush only set flags
 * that the thread reads between slices. PulseInput::start opens a recording stream and hands
 * CaptureThread a read callback and a free callback.
 */
#include "cmd_play_pulse.h"

#include <pulse/error.h>

#include <chrono>
#include <csignal>
#include <vector>

namespace qbox::cli {
namespace {

volatile std::sig_atomic_t stopRequested = 0;
extern "C" void onStopSignal(int) { stopRequested = 1; }

// Always signed 16-bit native-endian samples; the channel count is narrowed to a byte.
pa_sample_spec specOf(const PcmFormat& f) {
    pa_sample_spec ss{};
    ss.format = PA_SAMPLE_S16NE;
    ss.rate = f.sampleRate;
    ss.channels = uint8_t(f.channels);
    return ss;
}

}  // namespace

struct StopOnInterrupt::Saved {
    struct sigaction interrupt {}, terminate {};
};

// Clears any earlier request. There is no SA_RESETHAND here, so while the guard lives every Ctrl-C
// or SIGTERM only sets the flag.
StopOnInterrupt::StopOnInterrupt() : saved_(std::make_unique<Saved>()) {
    stopRequested = 0;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &saved_->interrupt);
    sigaction(SIGTERM, &sa, &saved_->terminate);
}

StopOnInterrupt::~StopOnInterrupt() {
    sigaction(SIGINT, &saved_->interrupt, nullptr);
    sigaction(SIGTERM, &saved_->terminate, nullptr);
}

bool StopOnInterrupt::requested() { return stopRequested != 0; }

bool PulseOutput::start(const PcmFormat& format, PcmSource& source) {
    // A stream already running is stopped and freed first, so start can be called again.
    stop();
    format_ = format;
    const pa_sample_spec ss = specOf(format);
    // About 100 ms queued in the server: quick to start, quick to follow a seek.
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    // About 100 ms in bytes, e.g. 3200 at 16000 Hz mono 16-bit. The -1 values leave the other
    // sizes to the server.
    attr.tlength = uint32_t(pa_usec_to_bytes(100'000, &ss));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int err = 0;
    stream_ = pa_simple_new(nullptr, "qbox", PA_STREAM_PLAYBACK, nullptr, "playback", &ss, nullptr, &attr, &err);
    if (!stream_) {
        error_ = pa_strerror(err);
        return false;
    }
    stop_ = false;
    paused_ = false;
    flush_ = false;
    drained_ = false;
    queued_ = 0;
    // The thread keeps a reference to source, which must outlive it until stop joins it.
    thread_ = std::thread([this, &source] { run(source); });
    return true;
}

void PulseOutput::run(PcmSource& source) {
    // Integer division: 11025 Hz gives 220 frames per slice.
    const size_t slice = size_t(format_.sampleRate / 50) * format_.channels;  // 20 ms
    std::vector<int16_t> buffer(slice);
    int err = 0;
    // A short lead-in of silence: a new stream is mixed in from a moment the server may already
    // have passed on, which would cut the first samples of the file.
    std::vector<int16_t> leadIn(size_t(format_.sampleRate / 1000 * 100) * format_.channels, 0);
    if (pa_simple_write(stream_, leadIn.data(), leadIn.size() * sizeof(int16_t), &err) < 0) {
        error_ = pa_strerror(err);
        drained_ = true;
        return;
    }
    while (!stop_) {
        // exchange clears the request, so each flush() empties the server's queue once.
        if (flush_.exchange(false)) pa_simple_flush(stream_, &err);
        if (paused_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const size_t got = source.pull(buffer);
        if (got == 0) {
            pa_simple_drain(stream_, &err);
            queued_ = 0;
            drained_ = true;
            return;
        }
        if (pa_simple_write(stream_, buffer.data(), got * sizeof(int16_t), &err) < 0) {
            error_ = pa_strerror(err);
            drained_ = true;
            return;
        }
        const pa_usec_t latency = pa_simple_get_latency(stream_, &err);
        // Latency in microseconds becomes frames: 100000 µs at 16000 Hz is 1600 frames. An unknown
        // latency counts as 0.
        queued_ = latency == pa_usec_t(-1) ? 0 : latency * format_.sampleRate / 1'000'000;
    }
}

void PulseOutput::stop() {
    // The thread is joined before the stream is freed, since the thread writes to that stream.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (stream_) {
        pa_simple_free(stream_);
        stream_ = nullptr;
    }
    queued_ = 0;
}

bool PulseInput::start(const PcmFormat& format, PcmSink& sink) {
    stop();
    error_.clear();
    const pa_sample_spec ss = specOf(format);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(pa_usec_to_bytes(20'000, &ss));
    int err = 0;
    pa_simple* stream = pa_simple_new(nullptr, "qbox", PA_STREAM_RECORD, nullptr, "recording", &ss, nullptr, &attr, &err);
    if (!stream) {
        error_ = pa_strerror(err);
        return false;
    }
    // Slices of 20 ms of samples. The read callback blocks until a slice is full, and the stream
    // is closed through the free callback that CaptureThread is given.
    capture_.start(
        size_t(format.sampleRate / 50) * format.channels,
        [stream](std::span<int16_t> slice, std::string& why) {
            int e = 0;
            if (pa_simple_read(stream, slice.data(), slice.size_bytes(), &e) >= 0) return true;
            why = pa_strerror(e);
            return false;
        },
        [stream] { pa_simple_free(stream); }, sink);
    return true;
}

}  // namespace qbox::cli
