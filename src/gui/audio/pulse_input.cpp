#include "audio/pulse_input.h"

#include <pulse/error.h>

#include <vector>

namespace qbox::gui {

bool PulseInput::start(const PcmFormat& format, PcmSink& sink) {
    stop();
    format_ = format;
    pa_sample_spec ss{};
    ss.format = PA_SAMPLE_S16NE;
    ss.rate = format.sampleRate;
    ss.channels = uint8_t(format.channels);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(pa_usec_to_bytes(20'000, &ss));
    int err = 0;
    stream_ = pa_simple_new(nullptr, "Quillbox", PA_STREAM_RECORD, nullptr, "recording", &ss, nullptr, &attr, &err);
    if (!stream_) return false;
    stop_ = false;
    paused_ = false;
    thread_ = std::thread([this, &sink] { run(sink); });
    return true;
}

void PulseInput::run(PcmSink& sink) {
    std::vector<int16_t> slice(size_t(format_.sampleRate / 50) * format_.channels);
    int err = 0;
    while (!stop_) {
        // A read error (the server went away) ends the delivery: the sink is told, so that the
        // recording is ended with what it has and the user learns why.
        if (pa_simple_read(stream_, slice.data(), slice.size() * sizeof(int16_t), &err) < 0) {
            if (!stop_) sink.inputFailed(pa_strerror(err));
            return;
        }
        if (!paused_) sink.deliver(slice);
    }
}

void PulseInput::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (stream_) {
        pa_simple_free(stream_);
        stream_ = nullptr;
    }
}

}  // namespace qbox::gui
