/*
 * Converts a stream of interleaved float chunks in three stages per call. Non-finite samples are
 * replaced into clean_, channels are remixed into mixed_, and only then is the rate changed, so
 * the libsoxr resampler is built for the output channel count. flush drains the resampler once the
 * input has ended, and floatToPcm turns float results into integer bytes.
 */
#include "wave/format_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace qbox {

FormatConverter::FormatConverter(uint32_t inRate, uint16_t inChannels, uint32_t outRate, uint16_t outChannels)
    : inRate_(inRate), outRate_(outRate), inChannels_(inChannels), outChannels_(outChannels) {
    // With equal rates no resampler exists. A failed soxr_create also leaves soxr_ null, which
    // makes process fail for unequal rates while flush still succeeds.
    if (inRate_ != outRate_) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t err = nullptr;
        soxr_ = soxr_create(double(inRate_), double(outRate_), outChannels_, &err, &io, &q, nullptr);
        if (err) soxr_ = nullptr;
    }
}

FormatConverter::~FormatConverter() {
    if (soxr_) soxr_delete(soxr_);
}

bool FormatConverter::process(std::span<const float> in, std::vector<float>& out) {
    // A trailing partial frame is ignored: 7 samples of stereo give 3 frames.
    const size_t frames = in.size() / inChannels_;
    const float* src = in.data();
    // A float file may hold NaN or infinities: they become silence and full scale, so they
    // cannot spread through the resampler's filter.
    if (std::any_of(in.begin(), in.end(), [](float x) { return !std::isfinite(x); })) {
        clean_.assign(in.begin(), in.begin() + long(frames * inChannels_));
        for (float& x : clean_)
            if (std::isnan(x)) x = 0.0f;
            else if (std::isinf(x)) x = x > 0 ? 1.0f : -1.0f;
        src = clean_.data();
    }
    if (inChannels_ != outChannels_) {
        mixed_.assign(frames * outChannels_, 0.0f);
        const size_t N = inChannels_, M = outChannels_;
        for (size_t f = 0; f < frames; ++f) {
            const float* s = src + f * N;
            float* d = mixed_.data() + f * M;
            if (M < N) {
                for (size_t i = 0; i < N; ++i) d[i % M] += s[i];
                // The divisor counts the inputs folded into output j: with 6 inputs and 4 outputs,
                // outputs 0 and 1 take two channels each (6/4 + 1), and outputs 2 and 3 take one
                // each.
                for (size_t j = 0; j < M; ++j) d[j] /= float(N / M + (j < N % M ? 1 : 0));
            } else {
                for (size_t j = 0; j < M; ++j) d[j] = s[j % N];
            }
        }
        src = mixed_.data();
    }
    if (inRate_ == outRate_) {
        out.insert(out.end(), src, src + frames * outChannels_);
        return true;
    }
    return resample(src, frames, out);
}

bool FormatConverter::resample(const float* in, size_t frames, std::vector<float>& out) {
    if (!soxr_) return false;
    const double ratio = double(outRate_) / double(inRate_);
    do {
        // Room is the scaled frame count plus 64 frames of slack. A pass that neither takes input
        // nor yields output ends the loop.
        const size_t room = size_t(double(frames) * ratio) + 64;
        const size_t start = out.size();
        out.resize(start + room * outChannels_);
        size_t used = 0, made = 0;
        if (soxr_process(soxr_, in, frames, &used, out.data() + start, room, &made)) return false;
        out.resize(start + made * outChannels_);
        in += used * outChannels_;
        frames -= used;
        if (used == 0 && made == 0) break;  // nothing more can be taken now
    } while (frames > 0);
    return true;
}

bool FormatConverter::flush(std::vector<float>& out) {
    if (!soxr_) return true;
    for (;;) {
        const size_t room = 4096;
        const size_t start = out.size();
        out.resize(start + room * outChannels_);
        size_t made = 0;
        // Null input tells libsoxr the stream has ended; it is asked until it yields no more
        // frames.
        if (soxr_process(soxr_, nullptr, 0, nullptr, out.data() + start, room, &made)) return false;
        out.resize(start + made * outChannels_);
        if (made == 0) return true;
    }
}

void floatToPcm(std::span<const float> in, uint16_t bitsPerSample, std::vector<uint8_t>& out) {
    const size_t bytes = bitsPerSample / 8;
    const size_t start = out.size();
    out.resize(start + in.size() * bytes);
    uint8_t* d = out.data() + start;
    // For 16 bits the scale is 32768, so 1.0 rounds to 32768 and is clipped to 32767, while -1.0
    // gives -32768; infinities clip to the ends.
    const double scale = std::ldexp(1.0, bitsPerSample - 1);  // 2^(bits-1)
    const double lo = -scale, hi = scale - 1;
    for (float x : in) {
        if (std::isnan(x)) x = 0.0f;
        const double v = std::clamp(std::nearbyint(double(x) * scale), lo, hi);
        const int64_t s = int64_t(v);
        if (bytes == 1) {
            *d++ = uint8_t(s + 128);
        } else {
            // Bytes come from the two's-complement value, lowest first; 8-bit output is instead
            // offset by 128 into the unsigned range.
            for (size_t b = 0; b < bytes; ++b) *d++ = uint8_t(uint64_t(s) >> (8 * b));
        }
    }
}

}  // namespace qbox
