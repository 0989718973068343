/*
 * Opens an audio file through libsndfile's virtual I/O. For an unfinished WAV that readRiffInfo
 * detects, this lets the RIFF and data sizes be overlaid in memory as the bytes are read. open
 * fills the format fields once. readShort and readFloat then stream interleaved frames and track
 * framesRead_ and ended_, and seek resets both.
 */
#include "wave/wave_reader.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "wave/file_io.h"
#include "wave/riff_reader.h"

namespace qbox {

// libsndfile reads through these callbacks, so a few header bytes can be shown corrected
// (the data and RIFF sizes of an unfinished WAV file) without touching the file.
struct WaveReader::Io {
    std::FILE* file = nullptr;
    sf_count_t length = 0;
    struct Patch {
        sf_count_t offset;
        uint8_t bytes[4];
    };
    // Four-byte overlays applied to every read at their file offsets.
    std::vector<Patch> patches;

    ~Io() {
        if (file) std::fclose(file);
    }
    void patch32(sf_count_t offset, uint32_t value) {
        Patch p{offset, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}};
        patches.push_back(p);
    }

    static sf_count_t getLength(void* self) { return static_cast<Io*>(self)->length; }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        auto* io = static_cast<Io*>(self);
        if (fseeko(io->file, off_t(offset), whence) != 0) return -1;
        return ftello(io->file);
    }
    static sf_count_t tell(void* self) { return ftello(static_cast<Io*>(self)->file); }
    // The reader never writes and reports 0 bytes written.
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    // at is the file position before reading, so a patch byte lands at dst[offset + i - at] when
    // that index falls within what was read. A patch at offset 40, hit by 16 bytes read from 36,
    // replaces dst[4..7].
    static sf_count_t read(void* dst, sf_count_t count, void* self) {
        auto* io = static_cast<Io*>(self);
        const sf_count_t at = ftello(io->file);
        const size_t got = std::fread(dst, 1, size_t(count), io->file);
        for (const Patch& p : io->patches)
            for (sf_count_t i = 0; i < 4; ++i) {
                const sf_count_t pos = p.offset + i - at;
                if (pos >= 0 && pos < sf_count_t(got)) static_cast<uint8_t*>(dst)[pos] = p.bytes[i];
            }
        return sf_count_t(got);
    }
};

namespace {

struct Encoding {
    int subtype;
    uint16_t bits;
    const char* name;
};
constexpr Encoding Encodings[] = {
    {SF_FORMAT_PCM_S8, 8, "PCM 8-bit signed"}, {SF_FORMAT_PCM_U8, 8, "PCM 8-bit"},
    {SF_FORMAT_PCM_16, 16, "PCM 16-bit"},      {SF_FORMAT_PCM_24, 24, "PCM 24-bit"},
    {SF_FORMAT_PCM_32, 32, "PCM 32-bit"},      {SF_FORMAT_FLOAT, 32, "float 32-bit"},
    {SF_FORMAT_DOUBLE, 64, "float 64-bit"},    {SF_FORMAT_ULAW, 8, "mu-law"},
    {SF_FORMAT_ALAW, 8, "A-law"},
};

std::string formatName(SNDFILE* sf, int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(sf, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name) return info.name;
    return "unknown";
}

}  // namespace

std::unique_ptr<WaveReader> WaveReader::open(const std::filesystem::path& path, std::string* why) {
    // r is built first so that every early return destroys it, and with it Io, which closes the
    // file; sndfile_ is set before the format check for the same reason.
    std::unique_ptr<WaveReader> r(new WaveReader);
    r->io_ = std::make_unique<Io>();
    Io& io = *r->io_;
    io.file = openInputFile(path, why);
    if (!io.file) return nullptr;
    // The length is measured once here and served by getLength.
    if (fseeko(io.file, 0, SEEK_END) != 0 || (io.length = ftello(io.file)) < 0 || fseeko(io.file, 0, SEEK_SET) != 0) {
        if (why) *why = "cannot be read";
        return nullptr;
    }

    // An unfinished WAV file: show libsndfile the sizes the audio really has.
    const RiffResult riff = readRiffInfo(path);
    if (riff.ok() && riff.info.unfinished) {
        // The data chunk's size field sits 4 bytes before dataOffset, and the RIFF size at offset
        // 4 counts the file minus its 8-byte header. Both are capped to 32 bits.
        io.patch32(sf_count_t(riff.info.dataOffset) - 4, uint32_t(std::min<uint64_t>(riff.info.dataSize, 0xFFFFFFFFu)));
        io.patch32(4, uint32_t(std::min<uint64_t>(riff.info.fileSize - 8, 0xFFFFFFFFu)));
        r->unfinished_ = true;
    }

    SF_VIRTUAL_IO vio{&Io::getLength, &Io::seek, &Io::read, &Io::write, &Io::tell};
    SF_INFO info{};
    SNDFILE* sf = sf_open_virtual(&vio, SFM_READ, &info, &io);
    if (!sf) {
        if (why) *why = sf_strerror(nullptr);
        return nullptr;
    }
    r->sndfile_ = sf;
    r->path_ = path;
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames < 0) {
        if (why) *why = "no audio format";
        return nullptr;
    }
    r->sampleRate_ = uint32_t(info.samplerate);
    r->channels_ = uint16_t(info.channels);
    r->frames_ = uint64_t(info.frames);
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    r->encoding_ = formatName(sf, subtype);
    // Known subtypes take a fixed name and bit depth; others keep libsndfile's own format name.
    for (const auto& e : Encodings)
        if (e.subtype == subtype) {
            r->bits_ = e.bits;
            r->encoding_ = e.name;
        }
    r->pcm16_ = subtype == SF_FORMAT_PCM_16;
    r->container_ = formatName(sf, info.format & SF_FORMAT_TYPEMASK);
    // Integer encodings are read as 16-bit by libsndfile itself; everything else (float, double,
    // compressed) through floats, so that full scale stays full scale and louder samples clip.
    r->viaFloat_ = true;
    for (int integer : {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32,
                        SF_FORMAT_ULAW, SF_FORMAT_ALAW})
        if (subtype == integer) r->viaFloat_ = false;
    return r;
}

// The destructor body runs before members are destroyed, so sf_close still has Io and its file.
WaveReader::~WaveReader() {
    if (sndfile_) sf_close(static_cast<SNDFILE*>(sndfile_));
}

size_t WaveReader::readShort(int16_t* interleaved, size_t frames) {
    // Floats are scaled by 32768 and clipped: 1.0 gives 32767, -1.0 gives -32768, and NaN (v != v)
    // gives 0. readFloat already counts the frames, so this path does not count them again.
    if (viaFloat_) {
        floats_.resize(frames * channels_);
        const size_t n = readFloat(floats_.data(), frames);
        for (size_t i = 0; i < n * channels_; ++i) {
            const float v = floats_[i] * 32768.0f;
            interleaved[i] = v != v ? 0 : int16_t(std::lrint(std::clamp(v, -32768.0f, 32767.0f)));
        }
        return n;
    }
    const sf_count_t got = sf_readf_short(static_cast<SNDFILE*>(sndfile_), interleaved, sf_count_t(frames));
    const size_t n = got > 0 ? size_t(got) : 0;
    framesRead_ += n;
    // A short read, including an error, marks the end.
    if (n < frames) ended_ = true;
    return n;
}

size_t WaveReader::readFloat(float* interleaved, size_t frames) {
    const sf_count_t got = sf_readf_float(static_cast<SNDFILE*>(sndfile_), interleaved, sf_count_t(frames));
    const size_t n = got > 0 ? size_t(got) : 0;
    framesRead_ += n;
    if (n < frames) ended_ = true;
    return n;
}

bool WaveReader::seek(uint64_t frame) {
    // A frame equal to frames_ is allowed and places the reader at the end.
    if (frame > frames_) return false;
    if (sf_seek(static_cast<SNDFILE*>(sndfile_), sf_count_t(frame), SEEK_SET) < 0) return false;
    framesRead_ = frame;
    ended_ = false;
    return true;
}

}  // namespace qbox
