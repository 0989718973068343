#pragma once
// Small WAV and voice files built in code for tests: RIFF chunk lists with any sizes (lying
// ones included), 16-bit PCM from samples, and voice files from a header and records.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qbox::test {

using Bytes = std::vector<uint8_t>;

void putLe16(Bytes& b, uint16_t v);
void putLe32(Bytes& b, uint32_t v);

// Builds a RIFF file chunk by chunk. The RIFF size is filled in by bytes() unless set.
class RiffBuilder {
public:
    RiffBuilder& chunk(std::string_view id, const Bytes& body, bool pad = true);
    // A chunk whose size field says `declaredSize` whatever the body holds.
    RiffBuilder& chunkWithSize(std::string_view id, uint32_t declaredSize, const Bytes& body);
    RiffBuilder& format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign = 0);
    RiffBuilder& raw(const Bytes& bytes);
    Bytes bytes() const;

private:
    Bytes body_;
};

// The 16-byte body of a `fmt ` chunk.
Bytes formatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign = 0);
// Little-endian 16-bit samples.
Bytes pcm16(std::span<const int16_t> samples);
// A canonical 44-byte-header 16-bit PCM WAV file.
Bytes pcmWav(std::span<const int16_t> interleaved, uint16_t channels, uint32_t rate);
// A voice file: a voice header of the quality code, then the records as given.
Bytes voiceFile(uint8_t qualityCode, const Bytes& records);

// A sine wave of `frames` frames on every channel (the same on all), peak amplitude in full scale.
std::vector<float> sine(size_t frames, uint16_t channels, double rate, double frequency, double amplitude);
std::vector<int16_t> toPcm16(std::span<const float> samples);
// Writes samples with libsndfile in any of its formats (SF_FORMAT_* major | subtype).
void writeSoundFile(const std::filesystem::path& path, int format, uint32_t rate, uint16_t channels,
                    std::span<const float> interleaved);

// A 16-bit PCM WAV file as our checks see it: format, and the samples of its data chunk.
struct PcmWav {
    uint16_t formatTag = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    uint32_t declaredDataSize = 0;  // as the header says
    uint32_t riffSize = 0;
    std::vector<int16_t> samples;
};
PcmWav readPcmWav(const std::filesystem::path& path);
double rms(std::span<const int16_t> samples);
// Crossings of zero going up, per second: the frequency of a clean tone.
double toneFrequency(std::span<const int16_t> samples, double rate);

void writeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);
Bytes readFile(const std::filesystem::path& path);

// A fresh, empty folder under the system temp folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace qbox::test
