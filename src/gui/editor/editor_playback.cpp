/*
 * Plays the active pane's document by reading 16-bit mono samples straight from its file with
 * pread whenever the output pulls, and wraps to the loop start when Repeat is on. StartPlayback
 * and SeekPlayback reset the source state that pull shares, under mutex_, and then start the
 * output. The 30 ms timer turns the frames handed over into a document position through the
 * segment list, moves the locator and the level meter, and calls finished once the source is done
 * and the output has drained. Every command stops the timer before the output, and setState
 * re-derives pane locking and the speed bar's buttons after each change.
 */
#include "editor/editor_playback.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>

#include "audio/qt_audio.h"
#include "editor/editor_pane.h"
#include "editor/frm_edit.h"
#include "widgets/level_meter.h"

namespace qbox::gui {

namespace {
// Output set through useOutput. When it is set, the constructor uses it instead of making a Qt
// output, and present is taken as the result of the device check.
struct OutputHook {
    AudioOutput* output = nullptr;
    bool present = false;
};
// Function-local static, shared by every EditorPlayback constructed after useOutput was called.
OutputHook& hook() {
    static OutputHook h;
    return h;
}
}  // namespace

void EditorPlayback::useOutput(AudioOutput* output, bool present) {
    hook().output = output;
    hook().present = present;
}
void TFrmEdit::useOutputForTests(AudioOutput* output, bool present) { EditorPlayback::useOutput(output, present); }

EditorPlayback::EditorPlayback(TFrmEdit& window) : w_(window) {
    if (hook().output) {
        output_ = hook().output;
        present_ = hook().present;
    } else {
        auto* qt = new QtAudioOutput(this);
        qt_ = qt;
        output_ = qt;
        present_ = soundOutputPresent();
        // The slider runs from 0 to 100 and the output takes 0.0 to 1.0, so the default 80 gives
        // 0.8.
        qt_->setVolume(w_.m_VolMixerSlider->value() / 100.0);
        connect(w_.m_VolMixerSlider, &QSlider::valueChanged, this, [this](int v) { qt_->setVolume(v / 100.0); });
    }
    timer_.setInterval(30);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &EditorPlayback::LocatorTimerTimer);
    connect(w_.Button_Play, &QToolButton::clicked, this, &EditorPlayback::Button_PlayClick);
    connect(w_.button_pause, &QToolButton::clicked, this, &EditorPlayback::button_pauseClick);
    connect(w_.Button_Stop, &QToolButton::clicked, this, &EditorPlayback::Button_StopClick);
    connect(w_.Selectionpopup_Play, &QAction::triggered, this, &EditorPlayback::Selectionpopup_PlayClick);
    // pull reads loop_ under mutex_, so the checkbox writes it under the same lock.
    connect(w_.CheckBox_repeat, &QCheckBox::toggled, this, [this](bool on) {
        std::lock_guard lock(mutex_);
        loop_ = on;
    });
}

// Timer first, then the output, then the file, so no pull can still be reading fd_ when it is
// closed.
EditorPlayback::~EditorPlayback() {
    timer_.stop();
    haltOutput();
    if (fd_ >= 0) ::close(fd_);
}

// Play needs an active pane, a present output and no running playback. Pause is off only while
// already paused. Repeat cannot change while playing.
void EditorPlayback::updateButtons() {
    const bool any = w_.engine().ActivePane != editor::Pane::None;
    w_.Button_Play->setEnabled(any && present_ && state_ != Playing);
    w_.button_pause->setEnabled(any && state_ != Paused);
    w_.Button_Stop->setEnabled(any);
    w_.CheckBox_repeat->setEnabled(state_ != Playing);
}

void EditorPlayback::setState(State s) {
    state_ = s;
    // This does not simply unlock: lockActivePane sets each pane's locked flag to whether playback
    // is playing, so it must run after state_ changes.
    w_.lockActivePane(false);  // the pane is locked exactly while playing
    updateButtons();
}

void EditorPlayback::haltOutput() {
    if (!output_) return;
    output_->stop();  // no pull runs after this
}

// ---- the source ----

size_t EditorPlayback::pull(std::span<int16_t> samples) {
    // Returns fewer frames than asked only when the range ends without Repeat or the read fails.
    // Once done_ is set it returns 0, and the timer treats that as the end.
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || done_) return 0;
    size_t n = 0;
    int peak = 0;
    while (n < samples.size()) {
        // At the range end, Repeat wraps to loopStart_. Without Repeat, or with an empty loop, the
        // source is done. Example: with loopStart_ 100 and end_ 1700, pos_ 1700 becomes 100.
        if (pos_ >= end_) {
            if (!loop_ || loopStart_ >= end_) {
                done_ = true;
                break;
            }
            pos_ = loopStart_;
        }
        // A segment maps a running frame count to a document position. One starts at each pull and
        // wherever reading stops continuing the last one. Example: last {1000, 1500}, then 200
        // frames later a wrap to 100; 1500+200 is not 100, so {1200, 100} is added.
        if (n == 0 || segments_.empty() || segments_.back().doc + int64_t(pulled_ + n - segments_.back().total) != pos_)
            segments_.push_back({pulled_ + n, pos_});
        // Never reads past end_, so a loop plays no frames beyond the range.
        const size_t want = std::min<size_t>(samples.size() - n, size_t(end_ - pos_));
        // Frame k sits at byte dataOffset_ + 2k.
        const ssize_t got = ::pread(fd_, samples.data() + n, want * 2, off_t(dataOffset_ + uint64_t(pos_) * 2));
        // End of file or a read error ends the run in the same way as the range end.
        if (got <= 0) {
            done_ = true;
            break;
        }
        // An odd trailing byte is dropped, and pos_ advances by whole frames only.
        const size_t frames = size_t(got) / 2;
        for (size_t i = n; i < n + frames; ++i) peak = std::max(peak, std::abs(int(samples[i])));
        n += frames;
        pos_ += int64_t(frames);
    }
    // The clock starts at the first frame handed over; this is what the Qt path of heardPosition
    // measures from.
    if (n > 0 && !clock_.isValid()) clock_.start();
    pulled_ += n;
    // Holds this pull's peak only, which the timer shows on the meter.
    peak_ = peak;
    while (segments_.size() > 64) segments_.pop_front();
    return n;
}

int64_t EditorPlayback::heardPosition() {
    std::lock_guard lock(mutex_);
    uint64_t now;
    if (qt_) {
        // Heard frames follow the elapsed time: 0.5 s at 8000 Hz is 4000 frames.
        now = clock_.isValid() ? uint64_t(clock_.nsecsElapsed()) * rate_ / 1'000'000'000u : 0;
    } else {
        // Another port (a device-free one) says exactly what it still holds.
        const uint64_t queued = output_ ? output_->queuedFrames() : 0;
        // Example: 10000 frames pulled with 3000 still queued gives 7000.
        now = pulled_ > queued ? pulled_ - queued : 0;
    }
    // Capped at pulled_ and never below the last answer, so the locator cannot run ahead of the
    // data or step back.
    const uint64_t heard = std::max(heard_, std::min(now, pulled_));
    heard_ = heard;
    // The newest segment that starts at or before heard gives the position. With {0, 500} and
    // {1200, 100}, heard 1300 gives 200 and heard 900 gives 1400.
    for (auto it = segments_.rbegin(); it != segments_.rend(); ++it)
        if (it->total <= heard) return it->doc + int64_t(heard - it->total);
    // Heard lies before the oldest of the 64 kept segments, so that segment's start is used. With
    // no segments yet, the next read position is used.
    return segments_.empty() ? pos_ : segments_.front().doc;
}

// ---- commands ----

bool EditorPlayback::StartPlayback(int64_t first, int64_t last, bool selectionMode) {
    // Refuses without an output, during a gauge operation, or for an empty selection; nothing is
    // stopped in that case.
    if (!present_ || w_.gaugeVisible() || (selectionMode && first >= last)) return false;
    EditorPane* pane = w_.activePane();
    if (!pane || !pane->state.open()) return false;
    editor::Document& d = w_.engine().document(w_.engine().ActivePane);
    timer_.stop();
    haltOutput();
    int64_t from;
    if (selectionMode) {
        from = first;
    } else {
        first = d.StartPos;
        last = d.EndPos;
        if (first >= last) {
            setState(Idle);
            return false;
        }
        // The range is StartPos..EndPos. Playback resumes from the locator only if it lies inside
        // the range: with range 1000..5000 and the locator at 6000, it plays from 1000.
        from = (d.Locator < first || d.Locator >= last) ? first : d.Locator;
    }
    d.Locator = from;
    w_.FollowLocator(from, true);
    {
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) ::close(fd_);
        fd_ = ::open(d.FileName.c_str(), O_RDONLY | O_CLOEXEC);
        dataOffset_ = d.info.dataOffset;
        // At least 1, because a zero rate would hold the clock-based heard position at 0.
        rate_ = std::max<uint32_t>(d.info.sampleRate, 1);
        pos_ = from;
        loopStart_ = first;
        // Capped at the document's length, so reads stay inside the data.
        end_ = std::min(last, d.samples());
        loop_ = w_.CheckBox_repeat->isChecked();
        done_ = false;
        pulled_ = heard_ = 0;
        clock_.invalidate();
        segments_.clear();
        if (fd_ < 0) return false;
    }
    // The Saved values keep where this run began, for seeks with Repeat on.
    PlayStart = SavedPlayStart = CurrentLocator = from;
    LoopStart = SavedLoopStart = first;
    PlayEnd = last;
    if (!output_->start(PcmFormat{d.info.sampleRate, 1}, *this)) {
        setState(Idle);
        return false;
    }
    setState(Playing);
    timer_.start();
    pane->repaintPanels();
    return true;
}

void EditorPlayback::Button_PlayClick() {
    if (state_ == Playing) return;
    // Play while paused in selection mode resumes the selection instead of the full range.
    if (state_ == Paused && PlayMode == 2) {
        Selectionpopup_PlayClick();
        return;
    }
    PlayMode = 1;
    StartPlayback(0, 0, false);
}

void EditorPlayback::Selectionpopup_PlayClick() {
    const editor::Pane active = w_.engine().ActivePane;
    if (active == editor::Pane::None) return;
    const editor::Document& d = w_.engine().document(active);
    if (!d.hasSelection()) return;
    if (state_ == Paused && PlayMode == 2) {
        // Resumes from the locator clamped into the selection. This run then loops from the resume
        // point, because StartPlayback takes first as loopStart_.
        StartPlayback(std::clamp(d.Locator, d.SelStart, d.SelEnd), d.SelEnd, true);
        return;
    }
    PlayMode = 2;
    StartPlayback(d.SelStart, d.SelEnd, true);
}

void EditorPlayback::button_pauseClick() {
    if (state_ != Playing) return;
    // Taken before the output halts, while the clock and the queue still describe this run.
    const int64_t at = heardPosition();
    timer_.stop();
    haltOutput();
    if (EditorPane* p = w_.activePane()) {
        w_.engine().document(w_.engine().ActivePane).Locator = at;
        p->repaintPanels();
    }
    setState(Paused);
}

void EditorPlayback::Button_StopClick() {
    timer_.stop();
    haltOutput();
    const editor::Pane active = w_.engine().ActivePane;
    if (active != editor::Pane::None && w_.engine().document(active).open) {
        editor::Document& d = w_.engine().document(active);
        // Play-range mode returns to StartPos. Selection mode returns to SelStart, or to StartPos
        // if the selection is gone.
        const int64_t to = PlayMode == 1 ? d.StartPos : (d.hasSelection() ? d.SelStart : d.StartPos);
        w_.setLocator(to, true);
    }
    setState(Idle);
}

void EditorPlayback::stopAndClose() {
    // A paused playback also becomes Idle here, without moving the locator.
    if (state_ == Idle) return;
    timer_.stop();
    haltOutput();
    setState(Idle);
}

void EditorPlayback::finished() {
    timer_.stop();
    haltOutput();
    // Played to the end by itself: the locator goes back to where this playback started.
    w_.setLocator(PlayStart, true);
    setState(Idle);
}

void EditorPlayback::SeekPlayback(int64_t p) {
    if (state_ != Playing) return;
    timer_.stop();
    haltOutput();
    // A seek outside the loop range jumps to its start: with LoopStart 100 and PlayEnd 500, a seek
    // to 700 plays from 100.
    if (p < LoopStart || p >= PlayEnd) p = LoopStart;
    {
        std::lock_guard lock(mutex_);
        pos_ = p;
        done_ = false;
        // The clock and the segments restart, so heardPosition counts from p.
        pulled_ = heard_ = 0;
        clock_.invalidate();
        segments_.clear();
    }
    // With Repeat the loop and the way back still start where Play was pressed.
    PlayStart = w_.CheckBox_repeat->isChecked() ? SavedPlayStart : p;
    CurrentLocator = p;
    w_.setLocator(p, true);
    const editor::Document& d = w_.engine().document(w_.engine().ActivePane);
    if (!output_->start(PcmFormat{d.info.sampleRate, 1}, *this)) {
        setState(Idle);
        return;
    }
    timer_.start();
}

void EditorPlayback::markersMoved() {
    if (state_ != Playing) return;
    editor::Document& d = w_.engine().document(w_.engine().ActivePane);
    // With the locator put at the new A, StartPlayback starts from there instead of the old
    // position.
    d.Locator = d.StartPos;
    PlayMode = 1;
    StartPlayback(0, 0, false);
}

void EditorPlayback::LocatorTimerTimer() {
    if (state_ != Playing) return;  // never runs into a stopped output
    bool over;
    int peak;
    {
        std::lock_guard lock(mutex_);
        // Over only when the source is done and the output holds nothing queued, so the range's
        // tail is heard before finished moves the locator back.
        over = done_ && (!output_ || output_->queuedFrames() == 0);
        peak = peak_;
    }
    if (over) {
        finished();
        return;
    }
    CurrentLocator = std::min(heardPosition(), PlayEnd);
    // The mono peak drives both meter channels on a 0..1 scale: 16384 gives 0.5.
    w_.Level1->setLevels(peak / 32768.0, peak / 32768.0);
    EditorPane* pane = w_.activePane();
    if (!pane) return;
    w_.engine().document(w_.engine().ActivePane).Locator = CurrentLocator;
    w_.FollowLocator(CurrentLocator, true);
    w_.showTime(CurrentLocator);
    pane->repaintPanels();
}

}  // namespace qbox::gui
