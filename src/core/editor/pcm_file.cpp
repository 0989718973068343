/*
 * Reads and checks WAV headers for the editor, and writes every edited result as a 16-bit mono PCM
 * WAV file. checkFormat goes through readPcmInfo, which copies the RIFF reader's header fields,
 * and uses Get_Format to name a refused format. writePcmWav writes a fixed 44-byte header and then
 * copies the given byte ranges chunk by chunk. It prefers an in-kernel copy and falls back to
 * reading and writing through a buffer; the buffer is the only path when a sample filter must
 * change the data. Before a chunk it may measure the free space of the target folder, and after a
 * chunk it reports progress, which can cancel the write.
 */
#include "editor/pcm_file.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "wave/riff_reader.h"

namespace qbox::editor {

namespace fs = std::filesystem;

std::string Get_Format(uint16_t formatTag, int mode, uint32_t sampleRate, uint16_t bitsPerSample) {
    char buf[64];
    // A file with more than one channel is named by rate and bits alone, whatever its format tag.
    // For example, 44100 Hz stereo 16-bit gives "[STEREO/44K/16Bit]", with the rate truncated to
    // whole kilohertz.
    if (mode == 1) {
        std::snprintf(buf, sizeof buf, "[STEREO/%uK/%uBit]", sampleRate / 1000, unsigned{bitsPerSample});
        return buf;
    }
    static const std::pair<uint16_t, const char*> names[] = {
        {0, "UNKNOWN"}, {2, "ADPCM"}, {3, "MEDIAVISION_ADPCM"}, {5, "IBM_CVSD"}, {6, "ALAW"}, {7, "MULAW"},
        {16, "OKI_ADPCM"}, {17, "DVI_ADPCM/IMA_ADPCM"}, {18, "MEDIASPACE_ADPCM"}, {19, "SIERRA_ADPCM"},
        {20, "G723_ADPCM"}, {21, "DIGISTD"}, {22, "DIGIFIX"}, {23, "DIALOGIC_OKI_ADPCM"}, {32, "YAMAHA_ADPCM"},
        {33, "SONARC"}, {34, "DSPGROUP_TRUESPEECH"}, {35, "ECHOSC1"}, {36, "AUDIOFILE_AF36"}, {37, "APTX"},
        {38, "AUDIOFILE_AF10"}, {48, "DOLBY_AC2/DOLBYAC2"}, {49, "GSM610"}, {51, "ANTEX_ADPCME"},
        {52, "CONTROL_RES_VQLPC"}, {53, "DIGIREAL"}, {54, "DIGIADPCM"}, {55, "CONTROL_RES_CR10"},
        {56, "NMS_VBXADPCM"}, {57, "CS_IMAADPCM"}, {64, "G721_ADPCM"}, {80, "MPEG"}, {85, "MPEG_LAYER3"},
        {512, "CREATIVE_ADPCM"}, {514, "CREATIVE_FASTSPEECH8"}, {515, "CREATIVE_FASTSPEECH10"}, {516, "CDIC"},
        {517, "CDIB"}, {518, "ADPCME"}, {521, "DOLBY_AC2_REVA"}, {522, "G728_CELP"}, {523, "AAUDIT"},
        {524, "PCM32"}, {768, "FM_TOWNS_SND"}, {4096, "OLIGSM"}, {4097, "OLIADPCM"}, {4098, "OLICELP"},
        {4099, "OLISBC"}, {4100, "OLIOPR"}};
    // Mono PCM is named the same way without the prefix, so 22050 Hz 8-bit gives "[22K/8Bit]".
    // Tags not in the table give "<?> ".
    if (formatTag == 1) {
        std::snprintf(buf, sizeof buf, "[%uK/%uBit]", sampleRate / 1000, unsigned{bitsPerSample});
        return buf;
    }
    for (const auto& [tag, name] : names)
        if (tag == formatTag) return name;
    return "<?> ";
}

bool readPcmInfo(const fs::path& path, PcmInfo& info) {
    RiffResult r = readRiffInfo(path);
    if (!r.ok()) return false;
    info.formatTag = r.info.formatTag;
    info.channels = r.info.channels;
    info.bitsPerSample = r.info.bitsPerSample;
    info.sampleRate = r.info.sampleRate;
    info.dataOffset = r.info.dataOffset;
    info.dataBytes = r.info.dataSize;
    return true;
}

FormatCheck checkFormat(const fs::path& path, PcmInfo& info, std::string* formatName) {
    std::error_code ec;
    // A missing path, a folder, a failed status query and a header the RIFF reader rejects all
    // count as Unreadable.
    if (!fs::is_regular_file(path, ec)) return FormatCheck::Unreadable;
    if (!readPcmInfo(path, info)) return FormatCheck::Unreadable;
    const bool rateOk = info.sampleRate == 8000 || info.sampleRate == 11025 || info.sampleRate == 16000;
    // Only PCM with one channel and 16 bits at one of the three rates passes. Any other header is
    // Refused before the data length is looked at, so an empty file of a wrong format is Refused
    // rather than NoData.
    if (info.formatTag != 1 || info.channels != 1 || info.bitsPerSample != 16 || !rateOk) {
        if (formatName)
            *formatName = Get_Format(info.formatTag, info.channels == 1 ? 0 : 1, info.sampleRate, info.bitsPerSample);
        return FormatCheck::Refused;
    }
    // samples() counts 2-byte samples, so a data chunk of 0 or 1 byte has none.
    if (info.samples() == 0) return FormatCheck::NoData;
    return FormatCheck::Accepted;
}

// fd_ stays -1 when open fails; ok() reports that and the destructor skips the close. O_CLOEXEC
// keeps the descriptor out of child processes.
InputFile::InputFile(const fs::path& path) { fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Little-endian, as the RIFF header requires: 36 becomes the bytes 24 00 00 00.
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// pwrite at explicit offsets leaves the descriptor's file position alone, so the header and the
// data are placed independently. Short writes are continued and EINTR is retried. A zero-byte
// write counts as failure so the loop cannot spin.
bool writeAll(int fd, const uint8_t* p, size_t n, uint64_t offset) {
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        offset += static_cast<uint64_t>(w);
    }
    return true;
}

// A zero return means the file ended before n bytes were read, which counts as failure.
bool readAll(int fd, uint8_t* p, size_t n, uint64_t offset) {
    while (n > 0) {
        ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
    return true;
}

// Copies n bytes inside the kernel where it can; false with errno set when it cannot (the caller
// then reads and writes itself, unless the error is one of the output's).
bool copyInKernel(int in, uint64_t inOff, int out, uint64_t outOff, size_t n) {
    auto io = static_cast<off_t>(inOff);
    auto oo = static_cast<off_t>(outOff);
    while (n > 0) {
        // The kernel advances io and oo itself, so the loop only needs to shrink n.
        ssize_t c = ::copy_file_range(in, &io, out, &oo, n, 0);
        if (c < 0 && errno == EINTR) continue;
        if (c < 0) return false;
        if (c == 0) {
            errno = EIO;  // the source ended early
            return false;
        }
        n -= static_cast<size_t>(c);
    }
    return true;
}

// These errors say the kernel copy is not possible for this pair of descriptors, not that the disk
// failed. On any of them the writer switches to buffered copying for the rest of the write.
bool fallbackErrno(int e) { return e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP || e == EBADF; }

}  // namespace

WriteStatus writePcmWav(int outFd, const fs::path& folder, uint32_t sampleRate, const std::vector<ByteRange>& ranges,
                        const EditIo& io, const Progress& progress, const SampleFilter& filter, std::string* why) {
    auto fail = [&](std::string text) {
        if (why) *why = std::move(text);
        return WriteStatus::Failed;
    };
    // Each range is rounded down to whole 16-bit samples by dropping an odd last byte, so a 7-byte
    // range contributes 6.
    uint64_t total = 0;
    for (const ByteRange& r : ranges) total += r.bytes & ~uint64_t{1};
    // The RIFF size field holds 36 plus the data size in 32 bits, so the data may not exceed
    // 0xFFFFFFFF − 36 bytes.
    if (total > 0xFFFFFFFFull - 36) return fail("the result would be too large for a WAV file");

    // The canonical 44-byte header: a 16-byte fmt chunk with PCM tag 1, one channel, a byte rate
    // of two bytes per sample, block align 2 and 16 bits, then the data chunk with its size.
    uint8_t header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    putLe32(header + 4, static_cast<uint32_t>(36 + total));
    putLe32(header + 16, 16);
    putLe16(header + 20, 1);
    putLe16(header + 22, 1);
    putLe32(header + 24, sampleRate);
    putLe32(header + 28, sampleRate * 2);
    putLe16(header + 32, 2);
    putLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    putLe32(header + 40, static_cast<uint32_t>(total));
    if (!writeAll(outFd, header, sizeof header, 0)) return fail(std::string("write error: ") + std::strerror(errno));

    // One 32 KiB buffer per thread, reused across calls.
    static thread_local std::vector<uint8_t> buffer(EditChunkBytes);
    // The kernel copy cannot apply a filter, so it is tried only when there is none. Once it falls
    // back, it stays off for all later chunks.
    bool kernelCopy = !filter;
    uint64_t done = 0, chunk = 0;
    int64_t sample = 0;
    // The free space is measured again only when what was written since the last measurement
    // could have brought it under a chunk plus the margin, or after FreeSpaceProbeBytes in any
    // case (other programs write to the disk too).
    bool probed = false;
    uint64_t lastFree = 0, sinceProbe = 0;
    int lastPercent = -1;
    for (const ByteRange& r : ranges) {
        const uint64_t bytes = r.bytes & ~uint64_t{1};
        for (uint64_t pos = 0; pos < bytes; ++chunk) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(EditChunkBytes, bytes - pos));
            // Example: with lastFree 10 000 000, a 32768-byte chunk and the 100 000 margin, no new
            // measurement is needed until sinceProbe passes 9 867 232 bytes. The 4 MiB rule still
            // forces one after 4 194 304 bytes.
            const bool mayBeShort = !probed || lastFree < sinceProbe + n + FreeSpaceMargin;
            if (mayBeShort || sinceProbe >= FreeSpaceProbeBytes) {
                lastFree = io.freeSpace ? io.freeSpace(folder) : [&] {
                    struct statvfs s {};
                    // A failed statvfs reads as unlimited space, so only a successful measurement
                    // can stop the write.
                    if (::statvfs(folder.c_str(), &s) != 0) return ~uint64_t{0};
                    return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
                }();
                probed = true;
                sinceProbe = 0;
                // The check covers the current chunk and its margin only, not the rest of the
                // file.
                if (lastFree < n + FreeSpaceMargin) return fail("not enough free space in " + folder.string());
            }
            if (io.failWrite && io.failWrite(chunk)) return fail("write error");
            // Data starts after the 44-byte header, and done counts data bytes across all ranges.
            const uint64_t outOff = 44 + done;
            bool written = false;
            if (kernelCopy) {
                written = copyInKernel(r.fd, r.offset + pos, outFd, outOff, n);
                // On a fallback error, written stays false, so the same chunk is then copied
                // through the buffer from its start. Any other error aborts the write.
                if (!written && fallbackErrno(errno)) kernelCopy = false;
                else if (!written) return fail(std::string("write error: ") + std::strerror(errno));
            }
            if (!written) {
                if (!readAll(r.fd, buffer.data(), n, r.offset + pos))
                    return fail(std::string("read error: ") + std::strerror(errno));
                if (filter) {
                    // n is even because both the ranges and the chunk size are even, so the filter
                    // gets n/2 whole samples as int16_t values instead of the byte buffer.
                    int16_t samples[EditChunkBytes / 2];
                    std::memcpy(samples, buffer.data(), n);
                    filter(sample, samples, n / 2);
                    std::memcpy(buffer.data(), samples, n);
                }
                if (!writeAll(outFd, buffer.data(), n, outOff))
                    return fail(std::string("write error: ") + std::strerror(errno));
            }
            pos += n;
            done += n;
            sinceProbe += n;
            // Sample numbers run on across ranges, so the filter sees positions within the whole
            // output.
            sample += static_cast<int64_t>(n / 2);
            // Progress fires only when the whole percentage changes: 100 000 bytes of data report
            // 32, 65, 98 and 100.
            const int percent = static_cast<int>(done * 100 / (total ? total : 1));
            if (percent != lastPercent) {
                lastPercent = percent;
                if (progress && !progress(percent)) return WriteStatus::Cancelled;
            }
        }
    }
    // With no data the loop never reports, so a single 100 is sent to give the caller its chance
    // to cancel.
    if (total == 0 && progress && !progress(100)) return WriteStatus::Cancelled;
    return WriteStatus::Ok;
}

}  // namespace qbox::editor
