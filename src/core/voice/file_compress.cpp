// Compression: a 16-bit mono WAV file at the mode's rate becomes a voice file.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "voice/quality_mode.h"
#include "voice/voice_converter.h"
#include "voice/voice_header.h"
#include "wave/file_io.h"
#include "wave/wave_reader.h"

namespace qbox {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool VoiceConverter::file_compress(WaveReader& source, const std::filesystem::path& destination, uint8_t qualityCode) {
    const auto mode = modeForCode(qualityCode);
    if (!mode || source.channels() != 1 || source.sampleRate() != mode->sampleRate) {
        // Only a caller's mistake gets here: the source must already have the mode's format.
        error("FM_kind_errormsg0", "FM_text_system_errmsg6", source.path());
        return false;
    }

    // The voice file is written under a temporary name and replaces the destination only once
    // it is complete.
    std::string why;
    auto staged = StagedFile::create(destination, &why);
    std::unique_ptr<std::FILE, FileCloser> out(staged ? staged->openStream(&why) : nullptr);
    if (!out) {
        error("FM_kind_errormsg0", "FM_text_system_errmsg2", destination, why);
        return false;
    }
    std::setvbuf(out.get(), nullptr, _IOFBF, 64 * 1024);

    setFileLabels(source.path());
    ui_.JobCancelled = false;
    codec_.vInitEncoder(mode->quality);
    codec_.vSet_volume(256, 32);

    VoiceHeader header = blankVoiceHeader();
    header[header_offset::QualityCode] = qualityCode;
    MakeKestrelFileHeader(header, 16, int32_t(mode->sampleRate), 1, destination.string(), VoiceHeaderKind,
                          codePage_.c_str());
    bool written = std::fwrite(header.data(), 1, header.size(), out.get()) == header.size();
    std::string reason = written ? "" : std::strerror(errno);

    const uint64_t total = source.dataSize();
    uint64_t readSoFar = 0;
    int shownPercent = -1;
    std::array<int16_t, VoiceCodec::FrameSamples> pcm{};
    std::array<uint8_t, VoiceCodec::MaxFrameBytes> frame{};
    for (uint64_t n = 0; written; ++n) {
        const size_t got = source.readShort(pcm.data(), pcm.size());
        if (got == 0) break;
        // A partial last frame is filled up with silence.
        std::fill(pcm.begin() + long(got), pcm.end(), int16_t(0));
        readSoFar += got * 2;
        int bytes = 0;
        try {
            bytes = codec_.vEncode(pcm, frame, mode->codecMode, 0);
        } catch (const std::exception& e) {
            reason = e.what();
            written = false;
            break;
        }
        written = bytes > 0 && std::fwrite(frame.data(), 1, size_t(bytes), out.get()) == size_t(bytes);
        if (!written) reason = bytes > 0 ? std::strerror(errno) : "the codec failed";
        const int percent = total ? int(readSoFar * 100 / total) : 100;
        const bool moved = percent != shownPercent;
        if (moved) {
            ui_.progress().setCurrent(percent);
            shownPercent = percent;
        }
        if (ui_.JobCancelled) break;
        if (moved || n % 32 == 0) ui_.pump();
        if (ui_.JobCancelled || got < pcm.size()) break;
    }
    if (std::fclose(out.release()) != 0 && written) {
        written = false;
        reason = std::strerror(errno);
    }
    codec_.vSet_volume(256, 256);
    if (!written) {
        error("FM_kind_errormsg0", "FM_text_system_errmsg2", destination, reason);
        return false;
    }
    // A source that ends before its data size (it shrank, a read error) made a shorter voice
    // file: that is not a success.
    if (!ui_.JobCancelled && source.readFailed()) {
        error("FM_kind_errormsg0", "FM_text_system_errmsg6", source.path(), "read error");
        return false;
    }
    // A cancelled compression keeps its shorter file, but never in place of an existing one.
    if (ui_.JobCancelled) {
        staged->commit(false);
        return false;
    }
    if (!staged->commit(true, &why)) {
        error("FM_kind_errormsg0", "FM_text_system_errmsg2", destination, why);
        return false;
    }
    return true;
}

}  // namespace qbox
