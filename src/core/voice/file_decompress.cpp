// Decompression: a voice file becomes a 16-bit mono WAV file, split into parts when it grows
// past the split size.

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "voice/frame_stream.h"
#include "voice/quality_mode.h"
#include "voice/voice_converter.h"
#include "voice/voice_header.h"
#include "wave/file_io.h"
#include "wave/wave_writer.h"

namespace qbox {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool VoiceConverter::file_decompress(const std::filesystem::path& source, const std::filesystem::path& destination) {
    std::string why;
    std::unique_ptr<std::FILE, FileCloser> in(openInputFile(source, &why));
    std::error_code ec;
    const auto fileSize = in ? std::filesystem::file_size(source, ec) : 0;
    if (!in || ec) {
        error("FM_kind_errormsg0", "FM_text_system_errmsg3", source, in ? ec.message() : why);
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

    // Every output file (the destination and its split parts) is written under a temporary name
    // and put in place only once the whole voice file has been decoded: a damaged source or a
    // full disk never costs a file that was there before.
    std::vector<std::unique_ptr<StagedFile>> outputs;
    auto startFile = [&](const std::filesystem::path& path) -> std::unique_ptr<WaveWriter> {
        auto staged = StagedFile::create(path, &why);
        std::FILE* stream = staged ? staged->openStream(&why) : nullptr;
        if (!stream) return nullptr;
        outputs.push_back(std::move(staged));
        // The decoder always yields 16-bit mono at the mode's rate, so that is the format
        // written, whatever a damaged header's format bytes claim.
        return WaveWriter::create(stream, mode->sampleRate, 16, 1, &why);
    };
    auto wav = startFile(destination);
    if (!wav) {
        writeError(destination, why);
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
    bool skippedPart = false;
    std::filesystem::path failedFile = destination;
    int shownPercent = -1;
    // Codec records, and those of another length than the mode makes (decoded as lost frames).
    uint64_t codecRecords = 0, foreignRecords = 0;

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
                skippedPart = true;
                return false;
            }
            wav = startFile(failedFile);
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
            ++codecRecords;
            if (record.length != mode->frameBytes) ++foreignRecords;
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
    if (failed && !skippedPart) {
        writeError(failedFile, why);
        return false;
    }
    if (reader.readFailed()) {
        error("FM_kind_errormsg0", "FM_text_system_errmsg3", source, "read error");
        return false;
    }
    // Frames of another mode than the header's decode to silence: a file made mostly of them
    // is damaged (or its header lies), and an all-silent WAV file is no success.
    if (!ui_.JobCancelled && !skippedPart && foreignRecords * 2 > codecRecords) {
        Message m = Message::box("FM_kind_errormsg2", "FM_text_system_errmsg11");
        m.prefix = source.filename().string() + " : ";
        m.suffix = " (" + std::to_string(foreignRecords) + " of " + std::to_string(codecRecords) +
                   " frames are not " + std::string(mode->name) + " frames)";
        ui_.messageBox(m, Icon::Error, Buttons::Ok);
        return false;
    }
    // A cancelled decompression, or one stopped by a part it may not replace, keeps what it
    // wrote, but never in place of an existing file.
    if (ui_.JobCancelled || skippedPart) {
        for (auto& out : outputs) out->commit(false);
        return false;
    }
    for (auto& out : outputs) {
        const bool replace = &out == &outputs.front() || replaceExistingParts;
        if (!out->commit(replace, &why)) {
            writeError(out->finalPath(), why);
            return false;
        }
    }
    return true;
}

}  // namespace qbox
