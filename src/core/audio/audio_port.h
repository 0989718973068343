#pragma once
// The two small ports between the audio engines and a sound device: an output that pulls
// 16-bit PCM from a source on its own thread, and an input that delivers captured 16-bit PCM
// to a sink on its own thread. The engines are tested through fakes of these; the device
// backends (sound server, Qt Multimedia) implement them.

#include <cstdint>
#include <span>
#include <string>

namespace qbox {

// Signed 16-bit native-endian samples, interleaved when there is more than one channel.
struct PcmFormat {
    uint32_t sampleRate = 0;
    uint16_t channels = 1;
    bool operator==(const PcmFormat&) const = default;
};

// What an output pulls from. pull fills the front of `samples` (a whole number of frames) and
// returns the number of samples written; 0 means the source has nothing more and the output
// plays out what it holds. Called on the output's thread.
class PcmSource {
public:
    virtual ~PcmSource() = default;
    virtual size_t pull(std::span<int16_t> samples) = 0;
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Opens the device for the format and starts pulling from the source; false when no device
    // could be opened.
    virtual bool start(const PcmFormat& format, PcmSource& source) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Stops and closes the device. When it returns, no pull runs and none will until the next
    // start. Harmless when nothing runs.
    virtual void stop() = 0;
    // Drops the audio handed over but not yet heard; pulling goes on.
    virtual void flush() {}
    // Sample frames handed over by pulls that are not yet heard.
    virtual uint64_t queuedFrames() const { return 0; }
    // The device stopped taking audio by itself (the sound server went away): no pull will come
    // any more, so the source never plays out. Cleared by the next start.
    virtual bool lost() const { return false; }
};

// What an input delivers to. Called on the input's thread.
class PcmSink {
public:
    virtual ~PcmSink() = default;
    virtual void deliver(std::span<const int16_t> samples) = 0;
    // The input stopped delivering for good (the sound server went away, the device was
    // unplugged); nothing more arrives until the next start. Called on the input's thread.
    virtual void inputFailed(const std::string& why) { (void)why; }
};

class AudioInput {
public:
    virtual ~AudioInput() = default;
    virtual bool start(const PcmFormat& format, PcmSink& sink) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // When it returns, no delivery runs and none will until the next start.
    virtual void stop() = 0;
};

}  // namespace qbox
