#pragma once
// The playback engine: plays a WAV file (any file libsndfile reads), a PC voice file or a voice
// file straight from the card through an AudioOutput, and reports what the display panel
// shows. The output pulls on its own thread while Play, Pause, Stop, seeking, skipping and the
// display timer act from others: every piece of shared state sits behind one mutex, and the
// output is stopped outside it (stopping waits for a running pull).

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "audio/audio_port.h"
#include "audio/voice_stream.h"

namespace qbox {

class WaveReader;

enum class PlayKind : uint8_t { None = 0, Wave = 1, Voice = 2 };

enum class PlayResult {
    Started,
    CannotOpen,      // the file cannot be opened or read
    NotAudio,        // a WAV file libsndfile cannot read
    UnknownQuality,  // a voice file whose header names no known quality
    CardReadFailed,  // the card did not give the file's last block
    NoOutput,        // the output device could not be started
};

enum class PlayState : uint8_t { Idle, Playing, Paused };

// Everything the display panel and the transport buttons need, taken at one instant.
struct PlaybackStatus {
    PlayState state = PlayState::Idle;
    PlayKind kind = PlayKind::None;  // keeps the last kind started after Stop
    bool fromCard = false;
    bool finished = false;           // the source is played out (the device may still sound)
    bool cardLost = false;           // a card read failed during playback: playing ended there
    std::string playLabel = "none";  // "WAV", "ZKA-LP" ...
    int bitRateWhole = 0;            // kbit/s: integer part
    int bitRateFraction = 0;         // and two-digit fraction
    bool stereo = false;
    uint64_t totalSeconds = 0;
    uint64_t elapsedMs = 0;          // what has been heard
    int percent = 0;                 // position slider, 0..100
    int peakLeft = 0, peakRight = 0; // of the 20 ms being heard (not the last handed over), 0..32767
};

// The three-digit hours, minutes and seconds the time panels show.
struct ClockText {
    std::string hours, minutes, seconds;
};
ClockText clockText(uint64_t seconds);

class PlaybackEngine : public PcmSource {
public:
    explicit PlaybackEngine(AudioOutput& output);
    ~PlaybackEngine() override;
    PlaybackEngine(const PlaybackEngine&) = delete;
    PlaybackEngine& operator=(const PlaybackEngine&) = delete;

    // Each stops what played before and starts the new file.
    PlayResult playWave(const std::filesystem::path& path);
    PlayResult playVoiceFile(const std::filesystem::path& path);
    // A card file of the given quality. `source` must outlive the playback.
    PlayResult playCardFile(CardBlockSource& source, CardFileLayout layout, Quality quality);

    // Pause while playing; false when nothing plays.
    bool pause();
    // Resume a paused playback; false when nothing is paused.
    bool resume();
    // Stops the output and forgets the file. Any number of times, from any state.
    void stop();

    // Moves to a percentage (0..100) of the file. A voice file lands on a record boundary; 100 or
    // more plays nothing more (the file ends). False when nothing is being played.
    bool seekPercent(int percent);
    // Skips from what is heard. A voice file: forward 10 frames or back 20; forward past the end
    // starts the file again from the beginning. A WAV file: forward 1.65 s or back 3 x (rate /
    // bits per sample) ms; forward past the end plays nothing more. Back never goes before
    // the start. False when nothing plays.
    bool skip(bool forward);

    PlaybackStatus status() const;

    // The output's side.
    size_t pull(std::span<int16_t> samples) override;

    // The voice stream being played, for tests (nullptr for a WAV file or nothing).
    const VoiceStream* voiceStream() const { return voice_.get(); }

private:
    PlayResult startOutput();
    // Frames (per channel) handed to the output since the start of the file; mutex held.
    uint64_t positionLocked() const;
    bool moveTo(uint64_t frame);  // wave or voice position change, with the output flushed
    void resetLocked();

    AudioOutput& output_;
    mutable std::mutex mutex_;
    PlayKind kind_ = PlayKind::None;
    PlayState state_ = PlayState::Idle;
    bool fromCard_ = false;
    bool finished_ = false;
    bool cardLost_ = false;
    PcmFormat format_;
    std::string label_ = "none";
    int bitWhole_ = 0, bitFraction_ = 0;
    uint64_t totalFrames_ = 0;   // sample frames of a WAV file
    bool suspended_ = false;     // a position change is under way: pulls give silence
    bool atEnd_ = false;         // moved to the end: pulls give nothing more
    // Peaks of the 20 ms slices handed to the output, by the position their last frame ends at:
    // the meters show the slice being heard, while the device still holds the ones after it.
    struct PeakSlice {
        uint64_t end;
        int left, right;
    };
    std::deque<PeakSlice> peaks_;
    std::unique_ptr<WaveReader> wave_;
    std::unique_ptr<VoiceStream> voice_;
};

}  // namespace qbox
