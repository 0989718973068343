#pragma once
// Reads any audio file that libsndfile knows (every WAV variant, AIFF, FLAC, Ogg, ...) as
// interleaved 16-bit or float samples. A WAV file whose recorder never finished it (data size 0
// with the audio after it) is read to its end.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qbox {

class WaveReader {
public:
    // Opens a file for reading; nothing when it is no audio file libsndfile can read (why says
    // what went wrong when given).
    static std::unique_ptr<WaveReader> open(const std::filesystem::path& path, std::string* why = nullptr);
    ~WaveReader();
    WaveReader(const WaveReader&) = delete;
    WaveReader& operator=(const WaveReader&) = delete;

    const std::filesystem::path& path() const { return path_; }
    uint32_t sampleRate() const { return sampleRate_; }
    uint16_t channels() const { return channels_; }
    // Width of the stored samples: 8, 16, 24, 32 or 64 bits; 16 for compressed formats.
    uint16_t bitsPerSample() const { return bits_; }
    // Stored as 16-bit integer PCM, so 16-bit reads return the stored samples unchanged.
    bool isPcm16() const { return pcm16_; }
    uint64_t frames() const { return frames_; }
    // The audio data size in bytes: frames * channels * stored bytes per sample.
    uint64_t dataSize() const { return frames_ * channels_ * ((bits_ + 7) / 8); }
    // "WAV", "AIFF", "FLAC" ... and "PCM 16-bit", "float", "A-law" ...
    const std::string& containerName() const { return container_; }
    const std::string& encodingName() const { return encoding_; }
    // True when the header's data size was 0 and the audio after it is read instead.
    bool unfinishedHeader() const { return unfinished_; }

    // Read up to `frames` interleaved frames; fewer only at the end of the data or on an error.
    size_t readShort(int16_t* interleaved, size_t frames);
    size_t readFloat(float* interleaved, size_t frames);
    uint64_t framesRead() const { return framesRead_; }
    // Moves the read position to sample frame `frame`; false when the file cannot seek there.
    bool seek(uint64_t frame);
    // A read returned fewer frames than the file should still hold.
    bool readFailed() const { return framesRead_ < frames_ && ended_; }

private:
    WaveReader() = default;
    struct Io;
    std::unique_ptr<Io> io_;
    void* sndfile_ = nullptr;
    uint32_t sampleRate_ = 0;
    uint16_t channels_ = 0;
    uint16_t bits_ = 16;
    bool pcm16_ = false;
    bool unfinished_ = false;
    bool ended_ = false;
    bool viaFloat_ = false;
    std::vector<float> floats_;
    uint64_t frames_ = 0;
    uint64_t framesRead_ = 0;
    std::string container_, encoding_;
    std::filesystem::path path_;
};

}  // namespace qbox
