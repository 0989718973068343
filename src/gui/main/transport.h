#pragma once
// Playback and recording in the main window: the Play, Pause and Stop commands and their popup
// twins, the four record buttons, the display panel and level meters, the 100 ms display timer,
// seeking with the position slider, skipping with the arrow keys of the PC list, the retry panel,
// and the offer of a recording a crash left behind. The engines do the work; this class only
// turns commands into engine calls and engine status into the display.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

#include "app/app_context.h"
#include "app/gui_job_ui.h"
#include "audio/audio_port.h"
#include "audio/playback_engine.h"
#include "audio/recording_engine.h"

namespace qbox {
class CardBlockSource;
}

namespace qbox::gui {

struct MainControls;
class QtAudioOutput;
class TForm_Main;

// Tests put device-free ports in place of the sound devices, and decide whether an output counts
// as present. Takes effect for windows created afterwards.
namespace TransportHook {
void usePorts(AudioOutput* output, AudioInput* input, bool soundOutAvailable);
void clear();
}  // namespace TransportHook

// Before the temporary folder is emptied at start-up: a recording a crash left there is saved
// where the user chooses or, failing that, kept in the recordings folder; the user is told
// where. False when it could be neither and is still in the temporary folder, which must then
// not be emptied.
bool offerLeftoverRecording(AppContext& context, GuiJobUi& ui, QWidget* parent);

class Transport : public QObject {
    Q_OBJECT
public:
    Transport(MainControls& c, TForm_Main& form);
    ~Transport() override;

    void OnBtnPlayClick();
    void OnBtnPauseClick();
    void OnBtnStopClick();
    void recordButtonClick(Quality quality);
    // Button states: -1 idle, 0 recording, 1 recording paused, 2 playing, 3 playback paused.
    void PlayAndRec_ButtonSet(int state);
    // One tick of the display timer (runs every 100 ms while something plays or records).
    void OnTimPlayDisplayTimer();
    // Moves to the slider's position (the end of a drag).
    void OnSldPlayPositionTrackEnd();
    void Play_FFRW(bool forward);

    bool recording() const { return recording_; }
    bool playing() const;
    bool SoundOutAvailable() const { return soundOut_; }
    PlaybackEngine& playback() { return *playback_; }
    RecordingEngine& recorder() { return *recorder_; }

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void playSelected();
    bool playCard(int folder, int row);
    void showPlayResult(PlayResult result);
    void showStatusOnce();
    void clearElapsed();
    void finishRecording();
    void error(const char* caption, const char* text);
    void plainBox(const QString& text, bool question, int* answer = nullptr);

    MainControls& c_;
    TForm_Main& form_;
    std::unique_ptr<AudioOutput> ownOutput_;
    std::unique_ptr<AudioInput> ownInput_;
    AudioOutput* output_ = nullptr;
    AudioInput* input_ = nullptr;
    QtAudioOutput* qtOutput_ = nullptr;
    bool soundOut_ = false;
    std::unique_ptr<PlaybackEngine> playback_;
    std::unique_ptr<RecordingEngine> recorder_;
    std::unique_ptr<CardBlockSource> cardBlocks_;
    bool blockedByJob_ = false;  // a card read was refused because a card job runs
    QTimer timer_;
    bool recording_ = false;
    bool paused_ = false;
    bool dragging_ = false;  // the slider is being dragged: the timer leaves the display alone
    QElapsedTimer lastSkip_;
    QString keySequence_;
};

}  // namespace qbox::gui
