#pragma once
// Device-free stand-ins for the sound ports: the test pulls from the engine's source itself,
// or a background thread does, as a device would.

#include <atomic>
#include <mutex>
#include <vector>

#include "audio/audio_port.h"

namespace qbox::test {

class FakeOutput : public AudioOutput {
public:
    bool start(const PcmFormat& format, PcmSource& source) override {
        std::lock_guard lock(mutex_);
        if (refuse) return false;
        format_ = format;
        source_ = &source;
        ++starts;
        return true;
    }
    void pause() override { ++pauses; }
    void resume() override { ++resumes; }
    void stop() override {
        std::lock_guard lock(mutex_);  // waits for a pull in progress, as a device does
        source_ = nullptr;
        ++stops;
    }
    void flush() override { ++flushes; }
    uint64_t queuedFrames() const override { return queued; }
    bool lost() const override { return gone; }

    // One pull of up to `samples` samples; empty when nothing runs or the source is done.
    std::vector<int16_t> pull(size_t samples) {
        std::lock_guard lock(mutex_);
        if (!source_) return {};
        std::vector<int16_t> out(samples);
        out.resize(source_->pull(out));
        return out;
    }
    // Pulls in chunks of `chunk` samples until the source gives nothing more.
    std::vector<int16_t> pullAll(size_t chunk = 1000) {
        std::vector<int16_t> all;
        for (;;) {
            auto part = pull(chunk);
            if (part.empty()) return all;
            all.insert(all.end(), part.begin(), part.end());
        }
    }
    PcmFormat format() const { return format_; }

    bool refuse = false;
    std::atomic<int> starts{0}, stops{0}, pauses{0}, resumes{0}, flushes{0};
    std::atomic<uint64_t> queued{0};
    std::atomic<bool> gone{false};

private:
    std::mutex mutex_;
    PcmFormat format_;
    PcmSource* source_ = nullptr;
};

class FakeInput : public AudioInput {
public:
    bool start(const PcmFormat& f, PcmSink& sink) override {
        if (refuse) return false;
        format = f;
        sink_ = &sink;
        return true;
    }
    void pause() override { ++pauses; }
    void resume() override { ++resumes; }
    void stop() override { sink_ = nullptr; }
    // What the device captured, handed over as one buffer.
    void capture(std::span<const int16_t> samples) {
        if (sink_) sink_->deliver(samples);
    }
    bool running() const { return sink_ != nullptr; }
    // The device went away: the sink is told and nothing more is delivered.
    void fail(const std::string& why) {
        if (sink_) sink_->inputFailed(why);
        sink_ = nullptr;
    }

    bool refuse = false;
    PcmFormat format;
    int pauses = 0, resumes = 0;

private:
    PcmSink* sink_ = nullptr;
};

}  // namespace qbox::test
