#pragma once
// The sound input of the desktop application, straight on the sound server's client library
// rather than QAudioSource: a capture thread reads 20 ms slices from a record stream that asks
// the server for 20 ms fragments, and hands each slice to the recording engine. QAudioSource
// (Qt 6.4, PulseAudio) handed over nothing for up to a second and a half after it started and
// dropped what it held at stop, so a recording lost its first second and its last few tenths.

#include "audio/audio_port.h"
#include "audio/capture_thread.h"

namespace qbox::gui {

class PulseInput : public AudioInput {
public:
    ~PulseInput() override { stop(); }
    bool start(const PcmFormat& format, PcmSink& sink) override;
    // While paused, what the server captures is read and dropped, so that the recording goes on
    // with what sounds at resume and not with what sounded during the pause.
    void pause() override { capture_.pause(); }
    void resume() override { capture_.resume(); }
    // Waits for the capture thread only so long: a frozen server does not hang the window.
    void stop() override { capture_.stop(); }

private:
    CaptureThread capture_;
};

}  // namespace qbox::gui
