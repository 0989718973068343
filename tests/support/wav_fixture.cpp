/*
 * Builds test audio in memory and on disk. RiffBuilder appends chunks to a body buffer, and
 * bytes() puts the RIFF header in front. formatBody and pcm16 supply the fmt and data bodies, and
 * voiceFile puts a voice header before raw records. The rest makes sine tones, converts floats to
 * 16-bit samples, writes files through libsndfile and reads canonical WAVs back for checks.
 * TempDir gives each test a random folder that is removed with the object.
 */
#include "support/wav_fixture.h"

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <algorithm>
#include <iterator>
#include <random>
#include <stdexcept>

#include "voice/voice_header.h"

namespace qbox::test {

// Low byte first: 0x1234 is stored as 34 12.
void putLe16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void putLe32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

RiffBuilder& RiffBuilder::chunk(std::string_view id, const Bytes& body, bool pad) {
    chunkWithSize(id, uint32_t(body.size()), body);
    // RIFF chunks start on even offsets, so an odd body gets one zero byte that its size field
    // does not count; with pad false the next chunk starts at an odd offset.
    if (pad && body.size() % 2) body_.push_back(0);
    return *this;
}

RiffBuilder& RiffBuilder::chunkWithSize(std::string_view id, uint32_t declaredSize, const Bytes& body) {
    body_.insert(body_.end(), id.begin(), id.end());
    putLe32(body_, declaredSize);
    body_.insert(body_.end(), body.begin(), body.end());
    return *this;
}

RiffBuilder& RiffBuilder::format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign) {
    return chunk("fmt ", formatBody(tag, channels, rate, bits, blockAlign));
}

RiffBuilder& RiffBuilder::raw(const Bytes& bytes) {
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
}

Bytes RiffBuilder::bytes() const {
    Bytes out{'R', 'I', 'F', 'F'};
    // The size counts "WAVE" and the chunks but not the 8-byte "RIFF"-and-size prefix: a 36-byte
    // body gives 40.
    putLe32(out, uint32_t(body_.size() + 4));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

Bytes formatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign) {
    // Zero means derive it as channels times bytes per sample rounded up: 2 channels of 12 bits
    // give 2 * 2 = 4.
    if (blockAlign == 0) blockAlign = uint16_t(channels * ((bits + 7) / 8));
    Bytes b;
    putLe16(b, tag);
    putLe16(b, channels);
    putLe32(b, rate);
    putLe32(b, rate * blockAlign);
    putLe16(b, blockAlign);
    putLe16(b, bits);
    return b;
}

Bytes pcm16(std::span<const int16_t> samples) {
    Bytes b;
    b.reserve(samples.size() * 2);
    for (int16_t s : samples) putLe16(b, uint16_t(s));
    return b;
}

Bytes pcmWav(std::span<const int16_t> interleaved, uint16_t channels, uint32_t rate) {
    // Tag 1 is PCM; 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header make the
    // 44-byte header, and 16-bit data never needs a pad byte.
    return RiffBuilder().format(1, channels, rate, 16).chunk("data", pcm16(interleaved)).bytes();
}

Bytes voiceFile(uint8_t qualityCode, const Bytes& records) {
    VoiceHeader h = blankVoiceHeader();
    h[header_offset::QualityCode] = qualityCode;
    MakeKestrelFileHeader(h, 16, 8000, 1, "fixture.zka", VoiceHeaderKind, "CP1252", {2024, 5, 6, 7, 8, 9});
    Bytes out(h.begin(), h.end());
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

std::vector<float> sine(size_t frames, uint16_t channels, double rate, double frequency, double amplitude) {
    std::vector<float> out(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        const float v = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
        for (uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
    }
    return out;
}

std::vector<int16_t> toPcm16(std::span<const float> samples) {
    std::vector<int16_t> out;
    // Scaled by 32768 and clamped, so 1.0 becomes 32767 instead of wrapping to -32768, while -1.0
    // gives -32768.
    for (float x : samples) out.push_back(int16_t(std::lround(std::clamp(x * 32768.0f, -32768.0f, 32767.0f))));
    return out;
}

void writeSoundFile(const std::filesystem::path& path, int format, uint32_t rate, uint16_t channels,
                    std::span<const float> interleaved) {
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = channels;
    info.format = format;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf) throw std::runtime_error("libsndfile cannot write " + path.string() + ": " + sf_strerror(nullptr));
    // Frames are the sample count divided by channels; a trailing partial frame is not written.
    sf_writef_float(sf, interleaved.data(), sf_count_t(interleaved.size() / channels));
    sf_close(sf);
}

PcmWav readPcmWav(const std::filesystem::path& path) {
    const Bytes b = readFile(path);
    // Fields are taken at the fixed offsets of the canonical layout, without looking at chunk ids.
    if (b.size() < 44) throw std::runtime_error("not a 44-byte-header WAV file: " + path.string());
    auto le16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
    auto le32 = [&](size_t at) { return uint32_t(le16(at)) | uint32_t(le16(at + 2)) << 16; };
    PcmWav w;
    w.riffSize = le32(4);
    w.formatTag = le16(20);
    w.channels = le16(22);
    w.rate = le32(24);
    w.bits = le16(34);
    w.declaredDataSize = le32(40);
    // Samples stop at the declared data size or the file's end, whichever comes first, so a lying
    // size cannot read past the buffer; an odd last byte is dropped.
    for (size_t at = 44; at + 1 < b.size() && at + 1 < 44 + size_t(w.declaredDataSize); at += 2)
        w.samples.push_back(int16_t(le16(at)));
    return w;
}

double rms(std::span<const int16_t> samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (int16_t s : samples) sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

double toneFrequency(std::span<const int16_t> samples, double rate) {
    size_t ups = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0) ++ups;
    // Upward crossings times rate over sample count: 440 crossings in 8000 samples at 8000 Hz give
    // 440 Hz.
    return double(ups) * rate / double(samples.size());
}

void writeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
    std::random_device rd;
    // Two random draws in the name make a clash with another test's folder unlikely.
    path_ = std::filesystem::temp_directory_path() / ("qbox_test_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner permissions are added back first so a folder a test made read-only can still be
    // removed; errors go to ec because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

}  // namespace qbox::test
