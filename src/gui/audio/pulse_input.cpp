/*
 * Opens a record stream of signed 16-bit native-endian samples on the default server and source.
 * Reading and freeing the stream are then handed to the capture thread.
 */
#include "audio/pulse_input.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace qbox::gui {

bool PulseInput::start(const PcmFormat& format, PcmSink& sink) {
    stop();
    pa_sample_spec ss{};
    ss.format = PA_SAMPLE_S16NE;
    ss.rate = format.sampleRate;
    ss.channels = uint8_t(format.channels);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(pa_usec_to_bytes(20'000, &ss));
    int err = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Quillbox", PA_STREAM_RECORD, nullptr, "recording", &ss, nullptr, &attr, &err);
    if (!stream) return false;
    // Each slice is sampleRate/50 frames, which is 20 ms: at 48000 Hz stereo, 960 × 2 = 1920
    // samples.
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

}  // namespace qbox::gui
