/*
 * Walks the chunk list of a RIFF WAVE image through RiffSource, which either a stdio file or a
 * memory span provides, and fills a RiffInfo from the first usable fmt and data chunks. After the
 * walk, a data chunk declared as 0 bytes is checked for audio left behind it. trailingChunksStart
 * then finds where that audio stops by matching known metadata chunks backwards from the file end.
 * The path overload opens the file with openInputFile and closes it through FileCloser.
 */
#include "wave/riff_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "wave/file_io.h"

namespace qbox {
namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Little-endian reads; p must point to at least 2 or 4 bytes.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
bool isId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }
// Tells a real chunk header from audio bytes.
bool printableId(const uint8_t* p) {
    return std::all_of(p, p + 4, [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

// The tail that every standard sub-format GUID shares after its 16-bit tag.
constexpr uint8_t GuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

class FileRiffSource : public RiffSource {
public:
    // The size is measured once; a failed seek or tell leaves it at 0.
    explicit FileRiffSource(std::FILE* f) : f_(f) {
        if (std::fseek(f_, 0, SEEK_END) == 0) {
            const auto end = ftello(f_);
            size_ = end > 0 ? uint64_t(end) : 0;
        }
    }
    uint64_t size() const override { return size_; }
    size_t readAt(uint64_t offset, uint8_t* dst, size_t n) override {
        // Every read seeks first, so reads may come in any order.
        if (fseeko(f_, off_t(offset), SEEK_SET) != 0) return 0;
        return std::fread(dst, 1, n, f_);
    }

private:
    std::FILE* f_;
    uint64_t size_ = 0;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// b must hold 40 bytes, which the caller zero-fills, because extension fields are read only when
// the chunk claims at least 40 bytes and an extension size of at least 22. When the GUID tail does
// not match, formatTag stays 0xFFFE, so the sample-size check below is skipped.
bool parseFormat(const uint8_t* b, uint32_t chunkSize, RiffInfo& info) {
    info.storedFormatTag = le16(b);
    info.formatTag = info.storedFormatTag;
    info.channels = le16(b + 2);
    info.sampleRate = le32(b + 4);
    info.avgBytesPerSec = le32(b + 8);
    info.blockAlign = le16(b + 12);
    info.bitsPerSample = le16(b + 14);
    if (info.storedFormatTag == WaveFormatExtensible) {
        info.extensible = true;
        if (chunkSize >= 40 && le16(b + 16) >= 22) {
            info.validBitsPerSample = le16(b + 18);
            info.channelMask = le32(b + 20);
            if (std::memcmp(b + 26, GuidTail, sizeof GuidTail) == 0) info.formatTag = le16(b + 24);
        }
    }
    const bool plainSamples = info.formatTag == WaveFormatPcm || info.formatTag == WaveFormatIeeeFloat;
    if (info.channels == 0 || info.channels > RiffMaxChannels) return false;
    if (info.sampleRate == 0 || info.sampleRate > RiffMaxSampleRate) return false;
    if (info.blockAlign == 0 || info.bitsPerSample > RiffMaxBitsPerSample) return false;
    // The block must hold one whole-byte sample per channel: 2 channels at 24 bits need a
    // blockAlign of at least 6.
    if (plainSamples && (info.bitsPerSample == 0 || info.blockAlign < info.channels * ((info.bitsPerSample + 7) / 8)))
        return false;
    return true;
}

// Chunks that recorders and editors write after the audio data.
bool isTrailingChunkId(const uint8_t* p) {
    static constexpr const char* Ids[] = {"LIST", "id3 ", "ID3 ", "bext", "cue ", "smpl", "inst", "fact",
                                          "JUNK", "junk", "PAD ", "iXML", "_PMX", "acid", "DISP", "plst"};
    return std::any_of(std::begin(Ids), std::end(Ids), [p](const char* id) { return isId(p, id); });
}

// How far back from the end of the file trailing chunks are looked for.
constexpr uint64_t TrailWindow = 1 << 20;

// Where the chunks that follow the audio of an unfinished data chunk begin: the first offset
// from which known chunks lead exactly to the end of the file (the last pad byte may be
// missing). The end of the file when there are none.
uint64_t trailingChunksStart(RiffSource& source, uint64_t audioStart, uint64_t end) {
    // Only the last MiB is searched, and never bytes before the audio start.
    const uint64_t lo = std::max(audioStart, end > TrailWindow ? end - TrailWindow : 0);
    if (end - lo < 8) return end;
    std::vector<uint8_t> tail(size_t(end - lo));
    if (source.readAt(lo, tail.data(), tail.size()) != tail.size()) return end;
    const size_t n = tail.size();
    // reaches[q]: chunks starting at q lead exactly to the end; filled from the back.
    std::vector<bool> reaches(n + 1, false);
    reaches[n] = true;
    size_t first = n;
    // q runs from n - 8 down to 0, so reaches[next] is already known when q is tested, and first
    // ends as the lowest reaching offset. For a LIST chunk of size 10 at q = n - 18, body = n, so
    // q reaches the end.
    for (size_t q = n - 8 + 1; q-- > 0;) {
        if (!isTrailingChunkId(&tail[q])) continue;
        const uint64_t body = q + 8 + uint64_t(le32(&tail[q + 4]));
        // (body - q) % 2 has the parity of the chunk size, adding the pad byte for odd sizes.
        const uint64_t next = body + (body - q) % 2;
        if ((next <= n && reaches[size_t(next)]) || body == n) {
            reaches[q] = true;
            first = q;
        }
    }
    return lo + first;
}

}  // namespace

size_t MemoryRiffSource::readAt(uint64_t offset, uint8_t* dst, size_t n) {
    // Clamps n to the bytes left, giving 0 at or past the end.
    if (offset >= bytes_.size()) return 0;
    n = size_t(std::min<uint64_t>(n, bytes_.size() - offset));
    std::memcpy(dst, bytes_.data() + offset, n);
    return n;
}

RiffResult readRiffInfo(RiffSource& source) {
    RiffResult result;
    RiffInfo& info = result.info;
    const uint64_t size = source.size();
    info.fileSize = size;

    uint8_t head[12];
    if (source.readAt(0, head, 12) != 12 || !isId(head, "RIFF") || !isId(head + 8, "WAVE")) {
        result.error = RiffError::NotRiffWave;
        return result;
    }

    bool haveFormat = false, badFormat = false, haveData = false;
    uint32_t chunks = 0;
    for (uint64_t pos = 12; pos + 8 <= size;) {
        if (++chunks > RiffMaxChunks) {
            result.error = RiffError::TooManyChunks;
            return result;
        }
        uint8_t ch[8];
        if (source.readAt(pos, ch, 8) != 8) {
            result.error = RiffError::ReadError;
            return result;
        }
        const uint32_t chunkSize = le32(ch + 4);
        const uint64_t body = pos + 8;
        // Only the first fmt chunk of 16 or more bytes counts; shorter ones are skipped like
        // unknown chunks.
        if (isId(ch, "fmt ") && !haveFormat && chunkSize >= 16) {
            uint8_t fmt[40] = {};
            const size_t want = std::min<uint32_t>(chunkSize, sizeof fmt);
            // A cut fmt chunk ends the walk with haveFormat false, which gives NoFormat.
            if (source.readAt(body, fmt, want) != want) break;  // cut by the end of the file
            haveFormat = true;
            badFormat = !parseFormat(fmt, chunkSize, info);
        } else if (isId(ch, "data") && !haveData) {
            haveData = true;
            info.dataOffset = body;
            info.declaredDataSize = chunkSize;
            // For example, 1000 bytes declared with 600 left after the header give a dataSize of
            // 600 and set dataSizeCut.
            info.dataSize = std::min<uint64_t>(chunkSize, size - body);
            info.dataSizeCut = chunkSize > size - body;
            // Once both are known the walk stops, so chunks after the audio are not visited; a
            // data chunk met before fmt is stepped over by its declared size.
            if (haveFormat) break;
        }
        // Odd sizes are followed by one pad byte; the walk advances at least 8 bytes per chunk.
        pos = body + chunkSize + (chunkSize & 1);
    }

    // The errors are checked in this order, so a file without fmt reports NoFormat even when it
    // also lacks data.
    if (!haveFormat) {
        result.error = RiffError::NoFormat;
    } else if (badFormat) {
        result.error = RiffError::BadFormat;
    } else if (!haveData) {
        result.error = RiffError::NoData;
    } else if (info.declaredDataSize == 0) {
        // A recorder that never finished its file leaves the data size at 0 with the audio after
        // it. A genuine empty data chunk is followed by nothing or by another whole chunk.
        const uint64_t rest = size - info.dataOffset;
        uint8_t next[8];
        // A chunk follows when the next 8 bytes have a printable id and a size that fits in what
        // is left.
        const bool chunkFollows = rest >= 8 && source.readAt(info.dataOffset, next, 8) == 8 && printableId(next) &&
                                  le32(next + 4) <= rest - 8;
        if (rest >= info.blockAlign && !chunkFollows) {
            // The audio ends where metadata chunks written after it begin.
            const uint64_t audio = trailingChunksStart(source, info.dataOffset, size) - info.dataOffset;
            if (audio >= info.blockAlign) {
                info.unfinished = true;
                // Rounded down to whole blocks: 1003 bytes of audio with a blockAlign of 4 give
                // 1000.
                info.dataSize = audio / info.blockAlign * info.blockAlign;
            }
        }
    }
    return result;
}

RiffResult readRiffInfo(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, FileCloser> f(openInputFile(path));
    if (!f) {
        RiffResult r;
        r.error = RiffError::ReadError;
        return r;
    }
    FileRiffSource source(f.get());
    return readRiffInfo(source);
}

std::string describeRiffError(RiffError error) {
    switch (error) {
        case RiffError::None: return "no error";
        case RiffError::NotRiffWave: return "not a RIFF WAVE file";
        case RiffError::NoFormat: return "no usable format chunk";
        case RiffError::BadFormat: return "format chunk with impossible values";
        case RiffError::NoData: return "no data chunk";
        case RiffError::TooManyChunks: return "too many chunks";
        case RiffError::ReadError: return "cannot be read";
    }
    // Reached only by a value outside the enumerators.
    return "unknown error";
}

std::string formatTagName(uint16_t tag) {
    switch (tag) {
        case WaveFormatPcm: return "PCM";
        case WaveFormatIeeeFloat: return "IEEE float";
        case WaveFormatAlaw: return "A-law";
        case WaveFormatMulaw: return "mu-law";
        case 0x0002: return "MS ADPCM";
        case 0x0011: return "IMA ADPCM";
        case 0x0031: return "GSM 6.10";
        case 0x0055: return "MPEG layer 3";
        case WaveFormatExtensible: return "extensible";
        default: break;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", tag);
    return buf;
}

}  // namespace qbox
