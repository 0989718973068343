#pragma once
// Playback in the editor: the active pane's play range from the locator, or its selection, once
// or repeated, through the same kind of output port as the main window's player. A 30 ms timer
// moves the locator to what is being heard and scrolls the view along; a click seeks; the pane
// is locked while it plays. Everything runs on the window's thread; the output's pulls take the
// source's lock, and the timer is stopped before the output, so a tick never meets a stopped
// output.

#include <QObject>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "audio/audio_port.h"

namespace qbox::gui {

class TFrmEdit;
class QtAudioOutput;

class EditorPlayback : public QObject, public PcmSource {
    Q_OBJECT
public:
    explicit EditorPlayback(TFrmEdit& window);
    ~EditorPlayback() override;

    static void useOutput(AudioOutput* output, bool present);

    enum State { Idle = 0, Playing = 1, Paused = 2 };
    State state() const { return state_; }
    bool playing() const { return state_ == Playing; }
    bool outputPresent() const { return present_; }

    void Button_PlayClick();
    void button_pauseClick();
    void Button_StopClick();
    void Selectionpopup_PlayClick();
    void SeekPlayback(int64_t position);
    // Opening, closing, switching panes and closing the window stop playback first.
    void stopAndClose();
    // Markers A or B were dragged: playing restarts over the new range from A.
    void markersMoved();
    void updateButtons();
    // One timer tick (every 30 ms while playing).
    void LocatorTimerTimer();

    int PlayMode = 1;  // 1 play range, 2 selection
    int64_t PlayStart = 0, LoopStart = 0, PlayEnd = 0, SavedPlayStart = 0, SavedLoopStart = 0, CurrentLocator = 0;

    size_t pull(std::span<int16_t> samples) override;

private:
    bool StartPlayback(int64_t first, int64_t last, bool selectionMode);
    void finished();  // the output played out the range
    void haltOutput();
    void setState(State s);
    // Document position of what is heard now.
    int64_t heardPosition();

    TFrmEdit& w_;
    std::unique_ptr<AudioOutput> own_;
    AudioOutput* output_ = nullptr;
    QtAudioOutput* qt_ = nullptr;
    bool present_ = false;
    QTimer timer_;
    State state_ = Idle;

    // The source, shared with the output's pulls.
    std::mutex mutex_;
    int fd_ = -1;
    uint64_t dataOffset_ = 0;
    int64_t pos_ = 0, loopStart_ = 0, end_ = 0;
    bool loop_ = false;
    bool done_ = false;
    uint64_t pulled_ = 0;
    // Frames heard so far in this run. The Qt output's fill level is too coarse to subtract from
    // what was pulled (a sound server may take seconds ahead at once, and the fill jumps by whole
    // buffers, which stepped the locator back): there what is heard runs on the clock from the
    // first frame handed over. Never past what was handed over, never backwards.
    uint64_t heard_ = 0;
    uint32_t rate_ = 8000;
    QElapsedTimer clock_;
    int peak_ = 0;
    struct Segment {
        uint64_t total;  // frames pulled before this segment
        int64_t doc;     // its first frame's document position
    };
    std::deque<Segment> segments_;
};

}  // namespace qbox::gui
