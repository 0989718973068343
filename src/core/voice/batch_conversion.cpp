// The batch conversion run: every selected WAV (or other audio) file becomes a voice file of
// the chosen quality, every voice file a WAV file, in one output folder.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <sys/stat.h>

#include "voice/quality_mode.h"
#include "voice/voice_converter.h"
#include "wave/file_io.h"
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

// Why a source that exists is no file to convert (a folder, a FIFO, a device); empty for a
// regular file or one that is not there (the conversion itself reports that).
std::string notRegularReason(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    if (ec || st.type() == fs::file_type::not_found || st.type() == fs::file_type::regular) return {};
    std::string why;
    if (std::FILE* f = openInputFile(p, &why)) std::fclose(f);  // says what it is
    return why;
}

// A file's identity, to tell whether an output name leads to a file this run must not replace.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> fileId(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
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
    // Temporary files that a killed run left in the output folders go first.
    std::vector<fs::path> folders;
    for (const auto& f : files) {
        const fs::path folder =
            !batchOutputFolder.empty() ? batchOutputFolder : f.has_parent_path() ? f.parent_path() : fs::path(".");
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
            removeStaleStagedFiles(folder);
        }
    }
    // Even with overwrite on, an output never replaces a source of this run (a.ZKA and a.wav
    // selected together) or an output this run made (a.wav and a.flac).
    std::vector<FileId> protectedFiles;
    for (const auto& f : files)
        if (const auto id = fileId(f)) protectedFiles.push_back(*id);
    auto mayReplace = [&](const fs::path& out) {
        const auto id = fileId(out);
        return !id || std::find(protectedFiles.begin(), protectedFiles.end(), *id) == protectedFiles.end();
    };
    auto madeByThisRun = [&](const fs::path& out) {
        if (const auto id = fileId(out)) protectedFiles.push_back(*id);
    };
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
        if (const std::string why = notRegularReason(source); !why.empty()) {
            error("FM_kind_errormsg0", ext == ".ZKA" ? "FM_text_system_errmsg3" : "FM_text_system_errmsg6", source, why);
            ++result.failed;
            sumDone += sizes[i];
            updateTotal();
            continue;
        }
        std::unique_ptr<WaveReader> wave;
        if (ext != ".ZKA" && ext != ".WAV") wave = WaveReader::open(source);  // FLAC, AIFF, Ogg ...

        if (ext == ".ZKA") {
            const fs::path out = outputFolder / MakeAutoFileName(name, 1);
            std::error_code ec;
            if (fs::exists(out, ec) && (!overwrite || !mayReplace(out))) {
                Message m = Message::box("FM_kind_errormsg2", "FM_text_system_errmsg10");
                m.prefix = "[" + out.filename().string() + "] ";
                ui_.messageBox(m, Icon::Warning, Buttons::Ok);
                ++result.skipped;
            } else {
                if (file_decompress(source, out)) {
                    ++result.converted;
                    madeByThisRun(out);
                } else if (!ui_.JobCancelled) {
                    ++result.failed;
                }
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
            // A source of another format is converted first, into a temporary file beside the
            // output (the source's folder may be read-only).
            std::unique_ptr<StagedFile> temp;
            if (!(wave->channels() == 1 && wave->isPcm16() && wave->sampleRate() == mode.sampleRate)) {
                temp = StagedFile::create(outputFolder / name, &why);
                bool converted = temp && ConvertWaveToWave(source, temp->tempPath(), int32_t(mode.sampleRate), 16, 1);
                bool writeFailed = !temp;
                if (converted) {
                    wave = WaveReader::open(temp->tempPath(), &why);
                    converted = wave != nullptr;
                } else if (temp) {
                    why = lastError();
                    writeFailed = lastErrorIsWrite();
                }
                if (!converted) {
                    wave.reset();
                    temp.reset();
                    ++result.failed;
                    if (ui_.JobCancelled) continue;
                    if (writeFailed) writeError(outputFolder / MakeAutoFileName(name, 2), why);
                    else error("FM_kind_errormsg0", "FM_text_system_errmsg6", source, why);
                    sumDone += sizes[i];
                    updateTotal();
                    continue;
                }
            }
            const fs::path out = outputFolder / MakeAutoFileName(name, 2);
            std::error_code ec;
            if (fs::exists(out, ec) && (!overwrite || !mayReplace(out))) {
                Message m = Message::box("FM_kind_errormsg2", "FM_text_system_errmsg10");
                m.prefix = "[" + out.filename().string() + "]";
                ui_.messageBox(m, Icon::Warning, Buttons::Ok);
                ++result.skipped;
            } else {
                if (file_compress(*wave, out, uint8_t(quality))) {
                    ++result.converted;
                    madeByThisRun(out);
                } else if (!ui_.JobCancelled) {
                    ++result.failed;
                }
            }
            wave.reset();
            temp.reset();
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
