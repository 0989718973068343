// qbox info: what a voice file's header and frames say, or a WAV (or other audio) file's format.

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "command.h"
#include "text/codepage.h"
#include "voice/frame_stream.h"
#include "voice/quality_mode.h"
#include "voice/voice_header.h"
#include "voice/zka_info.h"
#include "wave/file_io.h"
#include "wave/riff_reader.h"
#include "wave/wave_reader.h"

namespace qbox::cli {
namespace {

namespace fs = std::filesystem;

// Deleter for unique_ptr<FILE>, so the input is closed on every return from describe.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Rounds to whole milliseconds and prints hours unpadded: 3725.5 s becomes 3725500 ms and
// "1:02:05.500".
std::string clock(double seconds) {
    const auto ms = int64_t(seconds * 1000 + 0.5);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%" PRId64 ":%02d:%02d.%03d", ms / 3600000, int(ms / 60000 % 60), int(ms / 1000 % 60),
                  int(ms % 1000));
    return buf;
}

// Values can hold a file's own header texts: printed with control characters escaped.
void row(const char* label, const std::string& value) { std::printf("  %-12s %s\n", label, terminalText(value).c_str()); }

// Output longer than 255 characters is cut off by vsnprintf. The attribute lets the compiler check
// the arguments against fmt.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
    char buf[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// Returns false when the file is no voice file.
bool describeVoiceFile(const fs::path& path, std::FILE* in, const VoiceHeader& h, uint64_t fileSize,
                       const char* codePage) {
    // h holds the header that describe read. The same stream is read again from the end of the
    // header for the frame stream.
    const std::string file = terminalText(path.filename().string());
    uint8_t bits = 0, channels = 0, code = 0;
    int32_t rate = 0;
    // CheckKestrelfile fills in bits, rate, channels and code from h. When it refuses, the reason
    // names a voice flag other than 1, or else the unknown quality code.
    if (CheckKestrelfile(h, bits, rate, channels, code) != VoiceFileResult) {
        const std::string why = h[header_offset::VoiceFlag] != 1 ? "the header is not a voice header (a card file of another kind?)"
                                                                 : format("unknown quality code 0x%02X", h[header_offset::QualityCode]);
        std::fprintf(stderr, "qbox: %s: not a voice file: %s\n", file.c_str(), why.c_str());
        return false;
    }
    const QualityMode mode = *modeForCode(code);
    std::printf("%s: voice file, %s (%s)\n", file.c_str(), std::string(mode.name).c_str(), std::string(mode.playLabel).c_str());
    const uint8_t* d = h.data() + header_offset::Date;
    // Six date bytes: the year as an offset from 2000, then month, day, hour, minute and second.
    row("created", format("%04d-%02d-%02d %02d:%02d:%02d", 2000 + d[0], d[1], d[2], d[3], d[4], d[5]));
    row("protection", h[header_offset::EraseProtection] == EraseProtected ? "erase-protected" : "none");
    std::string fmt = format("%d bits, %d Hz, %d channel(s)", bits, rate, channels);
    // The header's own format is shown as stored. A note follows when it differs from the 16-bit
    // mono output at the mode's rate.
    if (bits != 16 || uint32_t(rate) != mode.sampleRate || channels != 1)
        fmt += format(" (the mode decodes to 16 bits, %u Hz, 1 channel)", mode.sampleRate);
    row("format", fmt);
    row("codec", headerText(h, header_offset::CodecName, 16));
    row("model", headerText(h, header_offset::Model, 16));
    // Name and extension are stored in the code page given by the catalogue and are converted to
    // UTF-8 for printing.
    row("name", decodeToUtf8(headerText(h, header_offset::Name, HeaderNameWidth), codePage));
    row("extension", decodeToUtf8(headerText(h, header_offset::Extension, HeaderExtensionWidth), codePage));

    // Everything after the header is frame data. A file no longer than the header has 0 bytes of
    // it.
    const uint64_t dataSize = fileSize > VoiceHeaderSize ? fileSize - VoiceHeaderSize : 0;
    row("frame data", format("%" PRIu64 " bytes", dataSize));
    // Positions the stream at the first frame byte, wherever the earlier header read left it.
    std::fseek(in, long(VoiceHeaderSize), SEEK_SET);
    FileByteSource source(in);
    const FrameStreamSummary sum = summarizeFrameStream(source, dataSize);
    std::string records = format("%" PRIu64, sum.records);
    // Record sizes, indexed like recordsByLength. Index 0 is never printed, and a part such as ",
    // 30 of 11 bytes" appears only for sizes that occur.
    const int lengths[5] = {2, 4, 11, 18, 24};
    for (int i = 1; i < 5; ++i)
        if (sum.recordsByLength[i]) records += format(", %" PRIu64 " of %d bytes", sum.recordsByLength[i], lengths[i]);
    if (sum.silenceRuns) records += format(", %" PRIu64 " silence run(s)", sum.silenceRuns);
    row("records", records);
    row("frames", format("%" PRIu64 " (%" PRIu64 " coded, %" PRIu64 " silent), 160 samples each", sum.frames(),
                         sum.codecFrames, sum.silentFrames));
    // Two durations are shown. The nominal one comes from the data size and the mode's frame size;
    // the decoded one comes from frames of 160 samples, e.g. 100 frames at 8000 Hz give 16000
    // samples, "0:00:02.000".
    const int64_t nominal = zkaTotalSeconds(zkaPcmSize(int64_t(dataSize), mode.frameBytes), 16, mode.sampleRate);
    const Duration hms = splitSeconds(nominal);
    row("duration", format("%" PRId64 ":%02d:%02d from the data size; %s decoded", hms.hours, hms.minutes, hms.seconds,
                           clock(double(sum.frames()) * 160 / mode.sampleRate).c_str()));
    if (sum.cutBytes)
        row("warning", format("the last record is cut short by the end of the file (%" PRIu64 " bytes ignored)", sum.cutBytes));
    if (sum.readFailed) row("warning", "the file could not be read to its end");
    if (dataSize == 0) row("warning", "no frame data: nothing to play or convert");
    // Counts the coded frames of the mode's own record size: the 11-byte records when the mode's
    // frames are 11 bytes, otherwise the 24-byte records.
    const uint64_t ofMode = sum.recordsByLength[mode.frameBytes == 11 ? 2 : 4];
    // Warns when more than half of the coded frames are of another size. With 100 coded and 40 of
    // the mode, 60 × 2 = 120 > 100.
    if ((sum.codecFrames - ofMode) * 2 > sum.codecFrames)
        row("warning", format("%" PRIu64 " of %" PRIu64 " frames are not %s frames: they decode to silence (damaged file, "
                              "or a header of the wrong mode)",
                              sum.codecFrames - ofMode, sum.codecFrames, std::string(mode.name).c_str()));
    return true;
}

// Prints what readRiffInfo found: the stored tag and its name, then where the data lies, its frame
// count (data bytes divided by block align) and its duration.
void describeWav(const fs::path& path, const RiffInfo& w) {
    std::printf("%s: WAV, %s (tag 0x%04X%s), %u channel(s), %u Hz, %u bits\n", terminalText(path.filename().string()).c_str(),
                formatTagName(w.formatTag).c_str(), w.storedFormatTag, w.extensible ? ", extensible" : "", w.channels,
                w.sampleRate, w.bitsPerSample);
    row("block align", std::to_string(w.blockAlign));
    const uint64_t frames = w.dataSize / w.blockAlign;
    row("data", format("%" PRIu64 " bytes at offset %" PRIu64 ", %" PRIu64 " frames", w.dataSize, w.dataOffset, frames));
    row("duration", clock(double(frames) / w.sampleRate));
    if (w.dataSizeCut)
        row("warning", format("the header's data size (%u bytes) runs past the end of the file", w.declaredDataSize));
    if (w.unfinished) row("warning", "the header's data size is 0 but audio follows (an unfinished recording): all of it is used");
}

class InfoCommand : public Command {
public:
    std::string_view name() const override { return "info"; }
    std::string_view summary() const override { return "show a voice file's header and frames, or an audio file's format"; }
    std::string_view help() const override {
        return "Usage: qbox info FILE...\n"
               "\n"
               "For a voice file: the header fields (date, protection, quality, format, name), the\n"
               "records and frames of its frame stream and its duration. For a WAV file: the format\n"
               "tag, channels, rate, bits and where its data lies; other audio files as libsndfile\n"
               "reads them.\n"
               "Exit status: 0 every file described, 1 a file that is none of these or unreadable, 2 a\n"
               "usage error.\n";
    }

    // Every argument is described even after one fails, and any failure makes the status 1. An
    // option other than a lone "-" is a usage error, raised only when the loop reaches it.
    int run(Context& ctx, const std::vector<std::string>& args) override {
        if (args.empty()) throw UsageError{"no files given"};
        int status = ExitOk;
        for (const std::string& a : args) {
            if (a.size() > 1 && a[0] == '-' && a != "-") throw UsageError{"unknown option: " + a};
            if (!describe(fs::path(a), ctx.catalogue.codePage())) status = ExitFailed;
        }
        return status;
    }

private:
    // Tries the kinds in a fixed order: the "FILE" voice header first, then a RIFF WAVE parse,
    // then WaveReader for other formats. The error names a damaged WAV only when the RIFF parse
    // failed for a reason other than the file not being RIFF WAVE.
    static bool describe(const fs::path& path, const char* codePage) {
        const std::string file = terminalText(path.filename().string());
        std::string why;
        std::unique_ptr<std::FILE, FileCloser> in(openInputFile(path, &why));
        std::error_code ec;
        // The size is asked only of a file that opened. A failure in either step ends here with
        // that step's reason.
        const uint64_t size = in ? fs::file_size(path, ec) : 0;
        if (!in || ec) {
            std::fprintf(stderr, "qbox: %s: cannot be read (%s)\n", terminalText(path.string()).c_str(),
                         in ? ec.message().c_str() : why.c_str());
            return false;
        }
        // Starts blank so that bytes a short read did not fill hold known values; got says how
        // many bytes were read.
        VoiceHeader h = blankVoiceHeader();
        const size_t got = std::fread(h.data(), 1, h.size(), in.get());
        if (got >= 4 && h[0] == 'F' && h[1] == 'I' && h[2] == 'L' && h[3] == 'E') {
            // A file that starts like a voice header but holds fewer bytes than one is refused
            // here rather than tried as WAV.
            if (got < VoiceHeaderSize) {
                std::fprintf(stderr, "qbox: %s: a voice header cut short (%zu of 256 bytes)\n", file.c_str(), got);
                return false;
            }
            return describeVoiceFile(path, in.get(), h, size, codePage);
        }
        const RiffResult riff = readRiffInfo(path);
        if (riff.ok()) {
            describeWav(path, riff.info);
            return true;
        }
        if (auto audio = WaveReader::open(path, &why)) {
            std::printf("%s: %s, %s, %u channel(s), %u Hz\n", file.c_str(), audio->containerName().c_str(),
                        audio->encodingName().c_str(), audio->channels(), audio->sampleRate());
            row("frames", std::to_string(audio->frames()));
            row("duration", clock(double(audio->frames()) / audio->sampleRate()));
            return true;
        }
        if (riff.error != RiffError::NotRiffWave)
            std::fprintf(stderr, "qbox: %s: damaged WAV file: %s\n", file.c_str(), describeRiffError(riff.error).c_str());
        else
            std::fprintf(stderr, "qbox: %s: neither a voice file nor an audio file\n", file.c_str());
        return false;
    }
};
QBOX_REGISTER_COMMAND(InfoCommand);

}  // namespace
}  // namespace qbox::cli
