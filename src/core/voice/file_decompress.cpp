// Decompression: a voice file becomes a 16-bit mono WAV file, split into parts when it grows
// past the split size.

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "voice/frame_stream.h"
#include "voice/quality_mode.h"
#include "voice/voice_converter.h"
#include "voice/voice_header.h"
#include "wave/wave_writer.h"

namespace qbox {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool VoiceConverter::file_decompress(const std::filesystem::path& source, const std::filesystem::path& destination) {
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(source.c_str(), "rb"));
    std::error_code ec;
    const auto fileSize = std::filesystem::file_size(source, ec);
    if (!in || ec) {
        error("FM_kind_errormsg0", "FM_text_system_errmsg3", source, std::strerror(errno));
        return false;
    }
    std::setvbuf(in.get(), nullptr, _IOFBF, 64 * 1024);

    // A file of 256 bytes or less, or one whose header fails the check, counts as quality 0.
    uint8_t qualityCode = 0;
    if (fileSize > VoiceHeaderSize) {
        VoiceHeader header;
        if (std::fread(header.data(), 1, header.size(), in.get()) == header.size()) {
            uint8_t bits = 0, channels = 0;
            int32_t rate = 0;
            CheckKestrelfile(header, bits, rate, channels, qualityCode);
        }
    }
    const auto mode = modeForCode(qualityCode);
    if (!mode) {
        in.reset();
        Message m = Message::box("FM_kind_errormsg2", "FM_text_system_errmsg11");
        m.prefix = source.filename().string() + " : ";
        ui_.messageBox(m, Icon::Error, Buttons::Ok);
        return false;
    }
    const uint64_t dataSize = fileSize - VoiceHeaderSize;

    // The decoder always yields 16-bit mono at the mode's rate, so that is the format written,
    // whatever a damaged header's format bytes claim.
    std::string why;
    auto wav = WaveWriter::create(destination, mode->sampleRate, 16, 1, &why);
    if (!wav) {
        error("FM_kind_errormsg0", "FM_text_system_errmsg6", destination, why);
        return false;
    }

    setFileLabels(source);
    ui_.JobCancelled = false;
    codec_.vInitDecoder(mode->quality);
    codec_.vSet_volume(2048, 256);

    FileByteSource bytes(in.get());
    FrameStreamReader reader(bytes, dataSize);
    FrameRecord record;
    std::array<int16_t, VoiceCodec::FrameSamples> pcm{};
    const std::filesystem::path partStem = destination.parent_path() / destination.stem();
    int nextPart = 0;
    bool failed = false;
    std::filesystem::path failedFile = destination;
    int shownPercent = -1;

    // Appends one decoded frame, first moving on to the next part when the current one is full.
    auto emit = [&]() -> bool {
        if (wav->dataSize() + WaveHeaderBytes >= splitBytes) {
            if (!wav->close()) {
                why = wav->error();
                return false;
            }
            failedFile = partStem.string() + "_" + std::to_string(nextPart++) + ".wav";
            if (!replaceExistingParts && std::filesystem::exists(failedFile)) {
                Message m = Message::box("FM_kind_errormsg2", "FM_text_system_errmsg10");
                // Built apart from the message: `"[" + string` trips GCC 12's -Wrestrict at -O3.
                std::string prefix(1, '[');
                prefix.append(failedFile.filename().string()).append("] ");
                m.prefix = std::move(prefix);
                ui_.messageBox(m, Icon::Warning, Buttons::Ok);
                wav.reset();
                return false;
            }
            wav = WaveWriter::create(failedFile, mode->sampleRate, 16, 1, &why);
            if (!wav) return false;
        }
        if (wav->appendSamples(pcm)) return true;
        why = wav->error();
        return false;
    };

    for (uint64_t n = 0; !failed && reader.next(record); ++n) {
        if (record.silenceRun()) {
            const uint32_t frames = record.frames();
            for (uint32_t i = 0; i < frames && !failed; ++i) {
                codec_.vDecode(pcm, SilentFrameRecord);
                failed = !emit();
            }
        } else {
            codec_.vDecode(pcm, record.data());
            failed = !emit();
        }
        const int percent = int((VoiceHeaderSize + reader.position()) * 100 / fileSize);
        const bool moved = percent != shownPercent;
        if (moved) {
            ui_.progress().setCurrent(percent);
            shownPercent = percent;
        }
        if (ui_.JobCancelled) break;
        if (moved || n % 64 == 0) ui_.pump();
        if (ui_.JobCancelled) break;
    }
    in.reset();
    if (wav && !wav->close() && !failed) {
        failed = true;
        why = wav->error();
    }
    codec_.vSet_volume(256, 256);
    if (failed) {
        if (wav || !why.empty()) error("FM_kind_errormsg0", "FM_text_system_errmsg6", failedFile, why);
        return false;
    }
    if (reader.readFailed()) {
        error("FM_kind_errormsg0", "FM_text_system_errmsg3", source, "read error");
        return false;
    }
    return !ui_.JobCancelled;
}

}  // namespace qbox
