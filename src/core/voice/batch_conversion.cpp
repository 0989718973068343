// The batch conversion run: every selected WAV (or other audio) file becomes a voice file of
// the chosen quality, every voice file a WAV file, in one output folder.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "voice/quality_mode.h"
#include "voice/voice_converter.h"
#include "wave/wave_reader.h"

namespace qbox {
namespace {

namespace fs = std::filesystem;

std::string upperExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return ext;
}

// The item's share of the total: the audio data size of a readable WAV file, else the file size.
uint64_t itemSize(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return 0;
    if (upperExtension(p) == ".WAV")
        if (auto r = WaveReader::open(p)) return r->dataSize();
    const auto size = fs::file_size(p, ec);
    return ec ? 0 : size;
}

// Reserves the temporary file "<source>.tmp" beside the source. A file of that name that is not
// ours is never replaced: the next free "<source>.<n>.tmp" is taken instead.
std::optional<fs::path> reserveTempFile(const fs::path& source, std::string& why) {
    for (int n = 0; n < 100; ++n) {
        fs::path candidate = source;
        // Appended piece by piece: GCC 12 at -O3 mistakes `"." + std::to_string(n)` for an
        // overlapping copy (-Wrestrict).
        candidate += ".";
        if (n > 0) candidate += std::to_string(n) + ".";
        candidate += "tmp";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) {
            why = candidate.filename().string() + ": " + std::strerror(errno);
            return std::nullopt;
        }
    }
    why = "no free temporary file name";
    return std::nullopt;
}

// Removes an existing output before it is written again; a folder of that name stays.
void removeOutput(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_directory(p, ec)) fs::remove(p, ec);
}

}  // namespace

BatchResult VoiceConverter::StartFileConversion(const std::vector<fs::path>& files, Quality quality,
                                                const fs::path& batchOutputFolder, bool overwrite) {
    BatchResult result;
    result.files = int(files.size());
    const QualityMode& mode = modeFor(quality);
    replaceExistingParts = overwrite;

    std::vector<uint64_t> sizes;
    uint64_t total = 0;
    for (const auto& f : files) {
        sizes.push_back(itemSize(f));
        total += sizes.back();
    }
    uint64_t sumDone = 0;
    auto updateTotal = [&] { ui_.progress().setTotal(total ? int(sumDone * 100 / total) : 100); };

    ProgressWindow& progress = ui_.progress();
    setTitle(Message::key("FM_Caption_title8"));
    progress.setCurrent(0);
    progress.setTotal(0);
    progress.show();
    ui_.JobCancelled = false;

    for (size_t i = 0; i < files.size(); ++i) {
        const fs::path& source = files[i];
        const std::string name = source.filename().string();
        // Without an output folder every output goes beside its source.
        const fs::path outputFolder =
            !batchOutputFolder.empty() ? batchOutputFolder : source.has_parent_path() ? source.parent_path() : fs::path(".");
        progress.setFileCount(fileCountText(int(i) + 1, int(files.size())));
        const std::string ext = upperExtension(source);
        std::unique_ptr<WaveReader> wave;
        if (ext != ".ZKA" && ext != ".WAV") wave = WaveReader::open(source);  // FLAC, AIFF, Ogg ...

        if (ext == ".ZKA") {
            const fs::path out = outputFolder / MakeAutoFileName(name, 1);
            std::error_code ec;
            if (fs::exists(out, ec) && !overwrite) {
                Message m = Message::box("FM_kind_errormsg2", "FM_text_system_errmsg10");
                m.prefix = "[" + out.filename().string() + "] ";
                ui_.messageBox(m, Icon::Warning, Buttons::Ok);
                ++result.skipped;
            } else {
                removeOutput(out);
                if (file_decompress(source, out)) ++result.converted;
                else if (!ui_.JobCancelled) ++result.failed;
            }
        } else if (ext == ".WAV" || wave) {
            std::string why;
            if (!wave) wave = WaveReader::open(source, &why);
            if (!wave) {
                error("FM_kind_errormsg0", "FM_text_system_errmsg6", source, why);
                ++result.failed;
                sumDone += sizes[i];
                continue;
            }
            std::optional<fs::path> temp;
            if (!(wave->channels() == 1 && wave->isPcm16() && wave->sampleRate() == mode.sampleRate)) {
                temp = reserveTempFile(source, why);
                bool converted = temp && ConvertWaveToWave(source, *temp, int32_t(mode.sampleRate), 16, 1);
                if (converted) {
                    wave = WaveReader::open(*temp, &why);
                    converted = wave != nullptr;
                } else if (temp) {
                    why = lastError();
                }
                if (!converted) {
                    wave.reset();
                    std::error_code ec;
                    if (temp) fs::remove(*temp, ec);
                    ++result.failed;
                    if (ui_.JobCancelled) continue;
                    error("FM_kind_errormsg0", "FM_text_system_errmsg6", source, why);
                    sumDone += sizes[i];
                    updateTotal();
                    continue;
                }
            }
            const fs::path out = outputFolder / MakeAutoFileName(name, 2);
            std::error_code ec;
            if (fs::exists(out, ec) && !overwrite) {
                Message m = Message::box("FM_kind_errormsg2", "FM_text_system_errmsg10");
                m.prefix = "[" + out.filename().string() + "]";
                ui_.messageBox(m, Icon::Warning, Buttons::Ok);
                ++result.skipped;
            } else {
                removeOutput(out);
                if (file_compress(*wave, out, uint8_t(quality))) ++result.converted;
                else if (!ui_.JobCancelled) ++result.failed;
            }
            wave.reset();
            if (temp) fs::remove(*temp, ec);
        } else {
            error("FM_kind_errormsg0", "FM_text_system_errmsg7", source);
            ++result.failed;
        }

        sumDone += sizes[i];
        updateTotal();
        if (ui_.JobCancelled) {
            result.cancelled = true;
            break;
        }
        ui_.pump();
    }
    progress.close();
    return result;
}

}  // namespace qbox
