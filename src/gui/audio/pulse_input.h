#pragma once
// The sound input of the desktop application, straight on the sound server's client library
// rather than QAudioSource: a capture thread reads 20 ms slices from a record stream that asks
// the server for 20 ms fragments, and hands each slice to the recording engine. QAudioSource
// (Qt 6.4, PulseAudio) handed over nothing for up to a second and a half after it started and
// dropped what it held at stop, so a recording lost its first second and its last few tenths.

#include <pulse/simple.h>

#include <atomic>
#include <string>
#include <thread>

#include "audio/audio_port.h"

namespace qbox::gui {

class PulseInput : public AudioInput {
public:
    ~PulseInput() override { stop(); }
    bool start(const PcmFormat& format, PcmSink& sink) override;
    // While paused, what the server captures is read and dropped, so that the recording goes on
    // with what sounds at resume and not with what sounded during the pause.
    void pause() override { paused_ = true; }
    void resume() override { paused_ = false; }
    void stop() override;

private:
    void run(PcmSink& sink);
    pa_simple* stream_ = nullptr;
    PcmFormat format_;
    std::thread thread_;
    std::atomic<bool> stop_{false}, paused_{false};
};

}  // namespace qbox::gui
