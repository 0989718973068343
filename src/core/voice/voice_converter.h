#pragma once
// The conversion jobs of the PC side: WAV to voice file (compression), voice file to WAV
// (decompression), any readable audio to PCM of a given format, and the batch run over a list
// of files. One object per job: it owns the job's codec, talks to the person through a JobUi
// and reports every failure there itself (the results only tell the caller to stop).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "job_ui.h"
#include "voice/voice_codec.h"

namespace qbox {

class WaveReader;

// A WAV output reaches this size (data + 44-byte header) and the decompression goes on in the
// next file.
inline constexpr uint64_t WaveSplitBytes = 614'400'000;

struct BatchResult {
    int files = 0;      // selected items
    int converted = 0;  // outputs completed
    int skipped = 0;    // output existed and overwrite was off
    int failed = 0;     // errors reported
    bool cancelled = false;
    bool ok() const { return converted == files && !cancelled; }
};

class VoiceConverter {
public:
    // codePage: the 8-bit code page of names in voice headers (the catalogue's).
    explicit VoiceConverter(JobUi& ui, std::string codePage = "CP1252");

    // Compresses the source (16-bit mono at the mode's rate) into a new voice file of the
    // quality code, replacing an existing one. False when the destination cannot be created or
    // written, or the user cancelled (the frames written so far stay, a well-formed file).
    bool file_compress(WaveReader& source, const std::filesystem::path& destination, uint8_t qualityCode);

    // Decompresses a voice file into a 16-bit mono WAV file at the mode's rate. Output that
    // reaches WaveSplitBytes continues in <destination stem>_0.wav, _1.wav ... beside the
    // destination. False when the source cannot be read, is no voice file, the output cannot
    // be written, or the user cancelled (the output so far stays).
    bool file_decompress(const std::filesystem::path& source, const std::filesystem::path& destination);

    // Rewrites any readable audio file as PCM of the given rate, width (8, 16, 24, 32) and
    // channel count. False when the source cannot be read or the destination cannot be written;
    // true when the source is done or the user cancelled (the shortened output stays).
    bool ConvertWaveToWave(const std::filesystem::path& source, const std::filesystem::path& destination,
                           int32_t sampleRate, uint8_t bitsPerSample, uint8_t channels);

    // The batch conversion: WAV and other audio files become voice files of the quality, voice
    // files become WAV files, all in outputFolder (empty: each beside its source).
    BatchResult StartFileConversion(const std::vector<std::filesystem::path>& files, Quality quality,
                                    const std::filesystem::path& outputFolder, bool overwrite);

    // name with its extension replaced by ".WAV" (kind 1), ".ZKA" (kind 2) or removed (other kinds).
    static std::string MakeAutoFileName(std::string_view name, uint8_t kind);
    // "%d of %d file(s)"
    static std::string fileCountText(int k, int n);

    // Output size at which decompression starts the next file (tests lower it).
    uint64_t splitBytes = WaveSplitBytes;
    // Whether split parts may replace existing files of their names (the batch's overwrite flag).
    bool replaceExistingParts = true;
    // Why the last ConvertWaveToWave failed (a system error text), for the caller's message.
    const std::string& lastError() const { return lastError_; }
    // Whether that failure was in writing the destination (rather than reading the source).
    bool lastErrorIsWrite() const { return lastErrorIsWrite_; }

private:
    void setTitle(const Message& title);
    void setFileLabels(const std::filesystem::path& file);
    void setFileName(std::string text);
    void error(std::string_view captionKey, std::string_view textKey, const std::filesystem::path& file,
               std::string_view reason = {});
    // An output file that could not be created, written or put in place (disk full, no permission).
    void writeError(const std::filesystem::path& file, std::string_view reason);

    JobUi& ui_;
    std::string codePage_;
    VoiceCodec codec_;
    Message title_;
    std::string fileName_;
    std::string lastError_;
    bool lastErrorIsWrite_ = false;
};

}  // namespace qbox
