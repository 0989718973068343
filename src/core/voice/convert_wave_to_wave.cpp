// Format conversion: any readable audio file rewritten as PCM of a given rate, width and
// channel count, streaming in blocks.

#include <algorithm>
#include <cmath>
#include <vector>

#include "voice/voice_converter.h"
#include "wave/format_converter.h"
#include "wave/wave_reader.h"
#include "wave/wave_writer.h"

namespace qbox {

bool VoiceConverter::ConvertWaveToWave(const std::filesystem::path& source, const std::filesystem::path& destination,
                                       int32_t sampleRate, uint8_t bitsPerSample, uint8_t channels) {
    lastError_.clear();
    lastErrorIsWrite_ = false;
    auto in = WaveReader::open(source, &lastError_);
    if (!in) return false;
    if (sampleRate <= 0 || channels == 0) {
        lastError_ = "unsupported output format";
        return false;
    }
    auto out = WaveWriter::create(destination, uint32_t(sampleRate), bitsPerSample, channels, &lastError_);
    if (!out) {
        lastErrorIsWrite_ = true;
        return false;
    }

    // The progress texts of the caller come back afterwards, also after a failure.
    const Message savedTitle = title_;
    const std::string savedFileName = fileName_;
    ProgressWindow& progress = ui_.progress();
    setTitle(Message::key("FE_wav_msg6"));
    progress.setDirectory(source.parent_path().string());
    setFileName(source.filename().string() + " -> " + destination.filename().string());
    progress.setCurrent(0);
    progress.show();
    ui_.pump();

    // Source frames per step: 4096, fewer when the rate goes up steeply, so that one step's
    // output stays about as large as 4096 frames at the source rate whatever the ratio.
    const size_t BlockFrames =
        std::clamp<size_t>(size_t(4096.0 * double(in->sampleRate()) / double(sampleRate)), 1, 4096);
    FormatConverter converter(in->sampleRate(), in->channels(), uint32_t(sampleRate), channels);
    std::vector<float> block(BlockFrames * in->channels());
    std::vector<float> converted;
    std::vector<uint8_t> pcm;
    const uint64_t total = in->frames();
    uint64_t done = 0;
    bool ok = true;
    auto write = [&](bool final) {
        if (final && !converter.flush(converted)) {
            lastError_ = "the resampler failed";
            return false;
        }
        pcm.clear();
        floatToPcm(converted, bitsPerSample, pcm);
        converted.clear();
        if (out->append(pcm)) return true;
        lastError_ = out->error();
        lastErrorIsWrite_ = true;
        return false;
    };
    while (ok) {
        const size_t got = in->readFloat(block.data(), BlockFrames);
        if (got == 0) break;
        if (!converter.process({block.data(), got * in->channels()}, converted)) {
            lastError_ = "the resampler failed";
            ok = false;
            break;
        }
        ok = write(false);
        done += got;
        progress.setCurrent(total ? int(std::lround(double(done) * 100 / double(total))) : 100);
        if (ui_.JobCancelled) break;
        ui_.pump();
        if (ui_.JobCancelled || got < BlockFrames) break;
    }
    if (ok) ok = write(true);
    if (!out->close() && ok) {
        ok = false;
        lastError_ = out->error();
        lastErrorIsWrite_ = true;
    }
    if (ok && in->readFailed()) {
        ok = false;
        lastError_ = "read error";
    }
    setTitle(savedTitle);
    setFileName(savedFileName);
    return ok;
}

}  // namespace qbox
