#pragma once
// The recording engine: captured PCM from an AudioInput is compressed frame by frame with the
// recording's own encoder (never the one of a batch conversion) and appended to a temporary
// voice file whose header is written first. Captured buffers of any size are cut into frames
// of 160 samples across buffer boundaries; only the very last frame, at the end of the
// recording, is filled up with silence. Saving moves the temporary file to the chosen name
// and rewrites its name fields, and never loses the recording without saying where it is.

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "audio/audio_port.h"
#include "voice/quality_mode.h"
#include "voice/voice_codec.h"

namespace qbox {

inline constexpr std::string_view TempRecordingName = "temp_recording.tmp";

struct RecordingStatus {
    bool recording = false;  // started and not finished, paused or not
    bool paused = false;
    bool failed = false;     // appending to the temporary file failed: the input should be stopped
    bool inputLost = false;  // the input stopped delivering (the sound server went away)
    Quality quality = Quality::SP;
    uint64_t elapsedMs = 0;
    uint64_t syncedMs = 0;   // of it, what is known to be on the disk
    int peak = 0;            // of the last captured buffer, 0..32767
    std::string failure;     // why appending failed, or why the input stopped
};

class RecordingEngine : public PcmSink {
public:
    // Seconds of audio between two syncs of the file to the disk while recording.
    static constexpr uint32_t SyncSeconds = 2;

    explicit RecordingEngine(AudioInput& input);
    ~RecordingEngine() override;
    RecordingEngine(const RecordingEngine&) = delete;
    RecordingEngine& operator=(const RecordingEngine&) = delete;

    // Replaces `tempFile` with a new voice file of the quality (header only, named after the
    // temporary file until it is saved) and starts the input at the mode's rate. False (why
    // says what failed) when the file cannot be written or the input cannot be started.
    bool start(const std::filesystem::path& tempFile, Quality quality, const std::string& codePage, std::string* why);
    bool pause();
    bool resume();
    // Stops the input, appends the last partial frame (filled up with silence) and closes the
    // file. False when anything of the recording could not be written. Harmless when nothing runs.
    bool finish();

    RecordingStatus status() const;
    const std::filesystem::path& tempFile() const { return path_; }

    // The input's side.
    void deliver(std::span<const int16_t> samples) override;
    // What was captured before stays in the file and the recording can be finished as usual.
    void inputFailed(const std::string& why) override;

private:
    bool encodeFrameLocked(std::vector<uint8_t>& out);
    bool appendLocked(const std::vector<uint8_t>& bytes);

    AudioInput& input_;
    mutable std::mutex mutex_;
    VoiceCodec codec_;
    std::filesystem::path path_;
    int fd_ = -1;
    Quality quality_ = Quality::SP;
    uint32_t sampleRate_ = 8000;
    bool recording_ = false, paused_ = false, failed_ = false, inputLost_ = false;
    off_t fileBytes_ = 0;  // what the file holds of whole frames; a failed append is cut back to it
    std::string failure_;
    std::array<int16_t, VoiceCodec::FrameSamples> frame_{};
    size_t frameFill_ = 0;
    uint64_t samplesIn_ = 0;
    uint64_t syncedSamples_ = 0;   // samples captured when the file was last synced
    uint64_t durableSamples_ = 0;  // samples of the frames known to be on the disk
    bool folderSynced_ = false;
    uint64_t generation_ = 0;      // counts recordings, so a late sync result is not mixed up
    int peak_ = 0;
    std::vector<uint8_t> out_;
};

// Syncs a folder's entries to the disk (a file created, renamed or removed in it); false with
// errno set when that failed.
bool syncFolder(const std::filesystem::path& folder);

enum class SaveOutcome {
    Saved,       // the recording is the chosen file now
    Kept,        // not saved under the chosen name: the recording is still at `where`
};

struct SaveResult {
    SaveOutcome outcome = SaveOutcome::Kept;
    std::filesystem::path where;  // where the recording is now
    bool copied = false;          // the chosen folder is on another file system: copied, then removed
    std::string why;              // why it was kept
};

// Turns the finished temporary recording into `chosen` (which an existing file of that name
// gives way to). The header's name field becomes the chosen name without folder and extension
// (at most 127 bytes in codePage) and its extension field "ZKA"; the time stamp stays the start
// of the recording. A name that does not end in ".ZKA" (any case) saves nothing and keeps the
// recording. A move the file system refuses becomes a copy; a copy that cannot be completed
// (full disk, no write permission) is removed again and the temporary file kept.
SaveResult saveRecording(const std::filesystem::path& tempFile, const std::filesystem::path& chosen,
                         const std::string& codePage);

// A recording that a crash or power loss left in the temporary folder: the temporary file when
// it holds a voice header and at least one byte of frames.
std::optional<std::filesystem::path> leftoverRecording(const std::filesystem::path& tempFolder);

// The temporary file of a recording into `chosen` made beside it by process `pid`:
// ".<chosen name>.<pid>.recording". Each run has its own, so two recordings into one name do not
// write one file, and a run that was killed leaves its recording where the next run finds it.
std::filesystem::path recordingBesideFile(const std::filesystem::path& chosen, long pid);

// Saves the recordings into `chosen` that runs killed before they could save them left beside
// it (their process is gone), each under a free name "<stem>-recovered.ZKA",
// "<stem>-recovered-2.ZKA" ...; one that holds no frame is removed. Symbolic links and files of
// other users are left alone. One result per recording found.
std::vector<SaveResult> recoverRecordingsBeside(const std::filesystem::path& chosen, const std::string& codePage);

}  // namespace qbox
