/*
 * Streams integer PCM into a WAV file. create checks the format, takes ownership of the stream and
 * writes a 44-byte header with zero sizes, so appended data lands after it. append and
 * appendSamples write at the current end and count the bytes in dataSize_; the first failure stops
 * every later write. close pads an odd data chunk, rewrites the header at offset 0 with the final
 * sizes and closes the stream; the destructor does this when close was not called.
 */
#include "wave/wave_writer.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace qbox {
namespace {

// Little-endian stores, the byte order RIFF headers use.
void le16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Only 8, 16, 24 or 32 bits per sample pass, with a nonzero channel count and sample rate; both
// create overloads check this.
bool supported(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t channels) {
    return (bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32) && channels != 0 &&
           sampleRate != 0;
}

}  // namespace

std::unique_ptr<WaveWriter> WaveWriter::create(const std::filesystem::path& path, uint32_t sampleRate,
                                               uint16_t bitsPerSample, uint16_t channels, std::string* why) {
    // Checked before fopen, so an unsupported format never creates or truncates the file.
    if (!supported(sampleRate, bitsPerSample, channels)) {
        if (why) *why = "unsupported PCM format";
        return nullptr;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (why) *why = std::strerror(errno);
        return nullptr;
    }
    return create(f, sampleRate, bitsPerSample, channels, why);
}

std::unique_ptr<WaveWriter> WaveWriter::create(std::FILE* file, uint32_t sampleRate, uint16_t bitsPerSample,
                                               uint16_t channels, std::string* why) {
    if (!file) {
        if (why) *why = "no file";
        return nullptr;
    }
    if (!supported(sampleRate, bitsPerSample, channels)) {
        std::fclose(file);
        if (why) *why = "unsupported PCM format";
        return nullptr;
    }
    // From here the writer owns the stream. If writeHeader fails, returning nullptr destroys w,
    // and its destructor closes the file.
    std::unique_ptr<WaveWriter> w(new WaveWriter);
    w->file_ = file;
    // setvbuf has to come before the first operation on the stream, which is writeHeader's; the 64
    // KiB buffer batches small appends.
    std::setvbuf(w->file_, nullptr, _IOFBF, 64 * 1024);
    w->sampleRate_ = sampleRate;
    w->bits_ = bitsPerSample;
    w->channels_ = channels;
    if (!w->writeHeader()) {
        if (why) *why = w->error_;
        return nullptr;
    }
    return w;
}

WaveWriter::~WaveWriter() {
    if (file_) close();
}

// Example: 2 channels of 16 bits give blockAlign 4 and, at 44100 Hz, a byte rate of 176400. A data
// size of 1001 gives a RIFF size of 36 + 1001 + 1 = 1038: the pad byte counts there but not in the
// data chunk size.
bool WaveWriter::writeHeader() {
    const uint32_t blockAlign = uint32_t(channels_) * bits_ / 8;
    uint8_t h[WaveHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    le32(h + 4, uint32_t(36 + dataSize_ + (dataSize_ & 1)));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    le32(h + 16, 16);
    le16(h + 20, 1);
    le16(h + 22, channels_);
    le32(h + 24, sampleRate_);
    le32(h + 28, sampleRate_ * blockAlign);
    le16(h + 32, blockAlign);
    le16(h + 34, bits_);
    std::memcpy(h + 36, "data", 4);
    le32(h + 40, uint32_t(dataSize_));
    // Seeks to 0 every time and leaves the stream just after the header, which at create is where
    // the data begins.
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, file_) != sizeof h) {
        error_ = std::strerror(errno);
        failed_ = true;
        return false;
    }
    return true;
}

bool WaveWriter::append(std::span<const uint8_t> bytes) {
    if (!file_ || failed_) return false;
    if (bytes.empty()) return true;
    // At this limit, 36 + data size + pad byte still fits the 32-bit RIFF size field.
    if (dataSize_ + bytes.size() > WaveMaxDataBytes) {
        error_ = "the WAV file would exceed 4 GiB";
        failed_ = true;
        return false;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        error_ = std::strerror(errno);
        failed_ = true;
        return false;
    }
    dataSize_ += bytes.size();
    return true;
}

bool WaveWriter::appendSamples(std::span<const int16_t> samples) {
    if (bits_ != 16) return false;
    uint8_t buf[4096];
    size_t done = 0;
    while (done < samples.size()) {
        // Samples are converted in chunks of 2048 (4096 bytes), so 5000 samples go out as 2048,
        // 2048 and 904. A failure stops the loop, and the earlier chunks stay written.
        const size_t n = std::min(samples.size() - done, sizeof buf / 2);
        for (size_t i = 0; i < n; ++i) le16(buf + 2 * i, uint16_t(samples[done + i]));
        if (!append({buf, n * 2})) return false;
        done += n;
    }
    return true;
}

bool WaveWriter::close() {
    // A second close only reports the outcome of the first.
    if (!file_) return !failed_;
    bool ok = !failed_;
    // An odd-sized data chunk gets its pad byte so the file stays a well-formed RIFF file.
    if (ok && dataSize_ % 2) ok = std::fputc(0, file_) != EOF;
    if (ok) ok = writeHeader();
    if (ok && std::fseek(file_, 0, SEEK_END) != 0) ok = false;
    // Each step after a failure is skipped, but the stream is still closed. An fclose error
    // replaces the message only when nothing failed before.
    if (std::fclose(file_) != 0) {
        if (ok) error_ = std::strerror(errno);
        ok = false;
    }
    file_ = nullptr;
    // failed_ keeps the outcome, so a later append or close reports it.
    failed_ = !ok;
    return ok;
}

}  // namespace qbox
