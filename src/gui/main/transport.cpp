/*
 * Runs playback and recording from the transport buttons, the popup items, keys in the file lists
 * and the position slider. The sound ports come from TransportHook when it was set before
 * construction; otherwise Transport makes and owns a Qt output and a Pulse input. It then builds a
 * PlaybackEngine and a RecordingEngine on those ports. A 100 ms timer polls whichever engine is
 * active to update the LED readouts, the level meter and the slider, and it stops play or
 * recording when the engine reports an end, a lost card, a lost output or a failed input. Card
 * files are read through GuardedCardBlocks, which refuses reads while a card job runs. A recording
 * goes to a temporary file and is saved through a dialog at Stop, and a leftover one is offered
 * again before the next recording starts.
 */
#include "main/transport.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include "app/file_dialogs.h"
#include "audio/card_blocks.h"
#include "audio/pulse_input.h"
#include "audio/qt_audio.h"
#include "cardfs/card_panes.h"
#include "cardfs/card_session.h"
#include "main/form_main.h"
#include "main/main_controls.h"
#include "pcside/pc_panes.h"
#include "widgets/led_readout.h"
#include "widgets/level_meter.h"
#include "widgets/scrolling_text.h"

namespace qbox::gui {

namespace {

// Ports handed over by TransportHook::usePorts. When set is true, the next Transport uses them as
// they are and does not own them.
struct PortHook {
    bool set = false;
    AudioOutput* output = nullptr;
    AudioInput* input = nullptr;
    bool soundOut = false;
};
// A function-local static, so there is one hook, created on first use. clear() resets it to its
// defaults.
PortHook& portHook() {
    static PortHook h;
    return h;
}

// Card reads go through the reader only while no card job runs: a job pumps events, and a pull
// in the middle of it would read blocks under the job's feet.
class GuardedCardBlocks : public CardBlockSource {
public:
    // blockedByJob is the Transport's flag. It is set here so the timer can tell a read refused
    // because of a job from a card that is gone.
    GuardedCardBlocks(CardSession& session, bool& blockedByJob)
        : session_(session), blocks_(session.flash()), blocked_(blockedByJob) {}
    int readFileBlock(uint32_t block, std::span<uint8_t> data) override {
        if (session_.jobRunning()) {
            blocked_ = true;
            return BlockNotRead;
        }
        return blocks_.readFileBlock(block, data);
    }

private:
    CardSession& session_;
    FlashCardBlocks blocks_;
    bool& blocked_;
};

// The size is passed along with the bytes, so an embedded NUL does not cut the text short.
QString text(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The recording messages: a catalogue text whose %1, %2 ... the caller fills in with
// QString::arg. A catalogue without the key (an older one of the user's) gives the English text,
// since these messages say where a recording is.
struct RecordingText {
    const char* key;
    const char* english;
};
constexpr RecordingText kRecordCouldNotStart{"FM_text_record_errmsg0", "The recording could not start: %1"};
constexpr RecordingText kRecordNotSavedKept{"FM_text_record_errmsg1",
                                            "The recording was not saved as %1 (%2). It is kept as %3."};
constexpr RecordingText kRecordPartLost{"FM_text_record_errmsg2",
                                        "Part of the recording could not be written; what was recorded is saved as %1."};
constexpr RecordingText kRecordNotSaved{"FM_text_record_errmsg3", "The recording was not saved as %1 (%2)."};
constexpr RecordingText kRecordNotKept{"FM_text_record_errmsg4", "The recording could not be kept (%1). It stays at %2."};
constexpr RecordingText kRecordStopped{
    "FM_text_record_errmsg5", "The recording stopped (%1). What was recorded until then is kept: choose where to save it."};
constexpr RecordingText kLeftoverFound{"FM_text_record_msg0", "A recording that was not saved was found. Save it now?"};
constexpr RecordingText kRecordKept{"FM_text_record_msg1", "The recording is kept as %1."};

// An empty catalogue text counts as missing, so a key that is present but blank also falls back to
// the English text.
QString catalogueText(const Catalogue& catalogue, const RecordingText& t) {
    const std::string s = catalogue.text(t.key);
    return s.empty() ? QString::fromLatin1(t.english) : text(s);
}

// Hours, minutes and seconds from clockText, joined with colons. clock(0) gives the zero total
// shown when a recording starts.
QString clock(uint64_t seconds) {
    ClockText t = clockText(seconds);
    return text(t.hours) + QLatin1Char(':') + text(t.minutes) + QLatin1Char(':') + text(t.seconds);
}

// Milliseconds are truncated to whole seconds before they are split, e.g. 61999 ms shows as 61
// seconds.
void setElapsed(MainControls& c, uint64_t ms) {
    ClockText t = clockText(ms / 1000);
    c.m_LedPlayHour->setText(text(t.hours));
    c.m_LedPlayMinute->setText(text(t.minutes));
    c.m_LedPlaySecond->setText(text(t.seconds));
}

// Bit rate, kind and the mode a recording of each quality shows.
struct RecordingLook {
    const char* label;
    const char* bitRate;
};
// These are fixed readout texts shown on the LEDs while recording, in place of the values that
// playback reads from a file. The last return is reached only for a value outside the four cases.
RecordingLook recordingLook(Quality q) {
    switch (q) {
    case Quality::LP: return {"ZKA-LP", "4.40"};
    case Quality::SP: return {"ZKA-SP", "9.60"};
    case Quality::HQ: return {"ZKA-HQ", "13.20"};
    case Quality::XQ: return {"ZKA-XQ", "16.40"};
    }
    return {"none", "0"};
}

}  // namespace

namespace TransportHook {
// This has to run before a Transport is constructed. A Transport that already exists keeps the
// ports it took.
void usePorts(AudioOutput* output, AudioInput* input, bool soundOutAvailable) {
    portHook() = {true, output, input, soundOutAvailable};
}
// Resets the hook to unset, so the next Transport creates its own ports.
void clear() { portHook() = {}; }
}  // namespace TransportHook

// The form is the Qt parent, so deleting the form deletes the Transport.
Transport::Transport(MainControls& c, TForm_Main& form) : QObject(&form), c_(c), form_(form) {
    // With hooked ports, ownOutput_, ownInput_ and qtOutput_ stay null, so the volume slider below
    // is not wired to anything.
    if (portHook().set) {
        output_ = portHook().output;
        input_ = portHook().input;
        soundOut_ = portHook().soundOut;
    } else {
        auto out = std::make_unique<QtAudioOutput>();
        qtOutput_ = out.get();
        ownOutput_ = std::move(out);
        ownInput_ = std::make_unique<PulseInput>();
        output_ = ownOutput_.get();
        input_ = ownInput_.get();
        // soundOut_ decides whether Play is refused at once with the no-output message.
        soundOut_ = soundOutputPresent();
    }
    playback_ = std::make_unique<PlaybackEngine>(*output_);
    recorder_ = std::make_unique<RecordingEngine>(*input_);

    // 100 ms sets the pace of the display and also how soon an end, a lost card or a failed input
    // is noticed.
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &Transport::OnTimPlayDisplayTimer);

    connect(c_.m_BtnPlay, &QToolButton::clicked, this, &Transport::OnBtnPlayClick);
    connect(c_.m_BtnPause, &QToolButton::clicked, this, &Transport::OnBtnPauseClick);
    connect(c_.m_BtnStop, &QToolButton::clicked, this, &Transport::OnBtnStopClick);
    for (QAction* a : {c_.m_PupPCPlay, c_.m_PupFlashPlay}) connect(a, &QAction::triggered, this, &Transport::OnBtnPlayClick);
    for (QAction* a : {c_.m_PupPCPause, c_.m_PupFlashPause})
        connect(a, &QAction::triggered, this, &Transport::OnBtnPauseClick);
    for (QAction* a : {c_.m_PupPCStop, c_.m_PupFlashStop}) connect(a, &QAction::triggered, this, &Transport::OnBtnStopClick);
    connect(c_.button_lprecord, &QToolButton::clicked, this, [this] { recordButtonClick(Quality::LP); });
    connect(c_.button_sprecord, &QToolButton::clicked, this, [this] { recordButtonClick(Quality::SP); });
    connect(c_.button_hqrecord, &QToolButton::clicked, this, [this] { recordButtonClick(Quality::HQ); });
    connect(c_.button_xqrecord, &QToolButton::clicked, this, [this] { recordButtonClick(Quality::XQ); });

    for (QAbstractItemView* view : form_.pcPanes().fileListViews())
        connect(view, &QAbstractItemView::doubleClicked, this, [this] {
            form_.card().CurrentFlashFolder = 0;
            OnBtnPlayClick();
        });
    connect(&form_.card().panes(), &CardPanes::playRequested, this, &Transport::OnBtnPlayClick);
    // The card panes call this to ask whether anything is playing. A paused file counts as
    // playing.
    form_.card().panes().isPlaying = [this] { return playing(); };
    // Pulling the card stops a card file at once, not only at the next block it needs.
    connect(&form_.card(), &CardSession::stateChanged, this, [this] {
        if (playback_->status().fromCard && playing() && !form_.card().connected()) OnBtnStopClick();
    });
    // Enter and the arrow keys in the lists, and letters typed on the slider, are handled in
    // eventFilter.
    for (QAbstractItemView* view : form_.pcPanes().fileListViews()) view->installEventFilter(this);
    c_.m_LvFlashFileList->installEventFilter(this);
    c_.m_SldPlayPosition->installEventFilter(this);

    // The slider works in percent, 0 to 100, the same range as seekPercent and status().percent.
    c_.m_SldPlayPosition->setRange(0, 100);
    c_.m_SldPlayPosition->setValue(0);
    // While dragging_ is set the timer leaves the slider alone, so the handle is not pulled back
    // under the mouse.
    connect(c_.m_SldPlayPosition, &QSlider::sliderPressed, this, [this] { dragging_ = true; });
    connect(c_.m_SldPlayPosition, &QSlider::sliderReleased, this, &Transport::OnSldPlayPositionTrackEnd);
    // A click beside the handle or a key on the slider moves it without a drag: a seek as well.
    connect(c_.m_SldPlayPosition, &QSlider::actionTriggered, this, [this](int action) {
        // SliderMove is the drag itself, which seeks at release. Page and single steps seek at
        // once, but only while something plays.
        if (action == QAbstractSlider::SliderMove || dragging_ || !playing()) return;
        playback_->seekPercent(c_.m_SldPlayPosition->sliderPosition());
    });
    if (qtOutput_) {
        // Slider values 0 to 100 map to 0.0 to 1.0, e.g. 75 gives 0.75. This is wired only for a
        // Qt output that this class made.
        qtOutput_->setVolume(c_.m_VolMixerSlider->value() / 100.0);
        connect(c_.m_VolMixerSlider, &QSlider::valueChanged, this, [this](int v) { qtOutput_->setVolume(v / 100.0); });
    }
    // The retry count panel starts hidden. Only the key sequence in eventFilter toggles it.
    c_.m_PnlRetryCount->setText(QStringLiteral("00"));
    c_.m_PnlRetryCount->hide();
    PlayAndRec_ButtonSet(-1);
}

// The timer is stopped first, so no tick reaches the engines while they shut down. A recording
// still running is finished into its temporary file without the save dialog, so it is offered
// again later.
Transport::~Transport() {
    timer_.stop();
    playback_->stop();
    if (recording_) recorder_->finish();
}

// Any state but Idle counts as playing, a paused file included.
bool Transport::playing() const { return playback_->status().state != PlayState::Idle; }

void Transport::error(const char* caption, const char* textKey) {
    form_.jobUi().messageBox(Message::box(caption, textKey), Icon::Error, Buttons::Ok);
}

// answer is optional. When it is given, it gets the button the user pressed.
void Transport::plainBox(const QString& message, bool question, int* answer) {
    int a = form_.jobUi().messageBox(Message::plainText(message.toStdString()), question ? Icon::Question : Icon::Information,
                                     question ? Buttons::YesNo : Buttons::Ok);
    if (answer) *answer = a;
}

// The states used in this file: -1 idle, 0 recording, 1 recording paused, 2 playing, 3 playback
// paused. Each case changes only the buttons it names, so state 1 leaves the other record buttons
// disabled from state 0. Stop is enabled in every state, and an unknown state changes nothing
// else.
void Transport::PlayAndRec_ButtonSet(int state) {
    QToolButton* records[] = {c_.button_xqrecord, c_.button_hqrecord, c_.button_sprecord, c_.button_lprecord};
    switch (state) {
    case -1:
        for (QToolButton* b : records) b->setEnabled(true);
        c_.m_BtnPlay->setEnabled(true);
        c_.m_BtnPause->setEnabled(true);
        break;
    case 0:
        for (QToolButton* b : records) b->setEnabled(false);
        c_.m_BtnPlay->setEnabled(false);
        break;
    case 1: {
        // Only the button of the running quality is enabled again, so pressing it resumes the
        // recording (see recordButtonClick).
        const Quality q = recorder_->status().quality;
        QToolButton* running = q == Quality::XQ   ? c_.button_xqrecord
                               : q == Quality::HQ ? c_.button_hqrecord
                               : q == Quality::SP ? c_.button_sprecord
                                                  : c_.button_lprecord;
        running->setEnabled(true);
        c_.m_BtnPlay->setEnabled(false);
        break;
    }
    case 2:
        for (QToolButton* b : records) b->setEnabled(false);
        c_.m_BtnPlay->setEnabled(false);
        c_.m_BtnPause->setEnabled(true);
        break;
    case 3:
        for (QToolButton* b : records) b->setEnabled(false);
        c_.m_BtnPlay->setEnabled(true);
        c_.m_BtnPause->setEnabled(false);
        break;
    default: break;
    }
    c_.m_BtnStop->setEnabled(true);
}

void Transport::OnBtnPlayClick() {
    // Play does nothing while recording. After a pause it resumes the same file and does not load
    // the selection again.
    if (recording_) return;
    if (!soundOut_) {
        error("FM_kind_errormsg0", "FM_text_system_errmsg12");
        return;
    }
    if (paused_) {
        playback_->resume();
        paused_ = false;
        PlayAndRec_ButtonSet(2);
        return;
    }
    playSelected();
}

// CurrentFlashFolder chooses the side: 0 means the PC lists, and any other value is a card folder
// whose files come from the table of the mounted card.
void Transport::playSelected() {
    CardSession& card = form_.card();
    const int folder = card.CurrentFlashFolder;
    QString name;
    int row = -1;
    if (folder == 0) {
        const QStringList selected = form_.pcPanes().GetSelectedFileList();
        if (selected.isEmpty()) return;
        name = selected.first();
    } else {
        const QList<int> rows = card.panes().selectedRows();
        if (rows.isEmpty() || !card.mounted()) return;
        row = rows.first();
        const auto& files = card.flash().FlashFolderFiles[size_t(folder)];
        if (size_t(row) >= files.size()) return;
        const auto& info = files[size_t(row)];
        // The display name of a card file is a folder letter (1 gives "A: ", 2 gives "B: ")
        // followed by its name and extension bytes. The extension test below reads the suffix of
        // this string.
        name = QString(QChar(u'A' + folder - 1)) + QStringLiteral(": ") + text(std::string(info.fileNameBytes())) +
               QLatin1Char('.') + text(std::string(info.fileExtBytes()));
    }
    const QString extension = QFileInfo(name).suffix().toUpper();
    // WAV plays only from the PC side. Anything else has to be ZKA, or nothing happens and no
    // message is shown.
    const bool wave = extension == QLatin1String("WAV") && folder == 0;
    if (!wave && extension != QLatin1String("ZKA")) return;

    // The old playback and its card reader are dropped first. The job flag is reset so that a
    // refusal from the last file is not read as one from this file.
    timer_.stop();
    playback_->stop();
    cardBlocks_.reset();
    blockedByJob_ = false;
    c_.m_ScrFileName->setText(name);
    // The buttons switch to playing before the start. Each failure path below sets them back to
    // idle.
    PlayAndRec_ButtonSet(2);
    dragging_ = false;

    if (folder != 0) {
        if (!playCard(folder, row)) return;
    } else {
        // The folder and the name are joined as plain strings, so currentFolder() is expected to
        // end with a separator.
        const std::filesystem::path path = (form_.pcPanes().currentFolder() + name).toStdString();
        const PlayResult result = wave ? playback_->playWave(path) : playback_->playVoiceFile(path);
        if (result != PlayResult::Started) {
            showPlayResult(result);
            return;
        }
    }
    // The readouts are filled once from the engine's status. After that the timer updates only the
    // elapsed time, the slider and the meter.
    showStatusOnce();
    timer_.start();
}

bool Transport::playCard(int folder, int row) {
    CardSession& card = form_.card();
    const auto& info = card.flash().FlashFolderFiles[size_t(folder)][size_t(row)];
    // The quality comes from the file's RecMode name and the block layout from the card's table.
    // If either is missing, play fails without a message.
    const auto quality = qualityFromName(info.RecMode);
    const auto layout = cardFileLayout(card.flash(), folder, size_t(row));
    if (!quality || !layout) {
        PlayAndRec_ButtonSet(-1);
        return false;
    }
    cardBlocks_ = std::make_unique<GuardedCardBlocks>(card, blockedByJob_);
    const PlayResult result = playback_->playCardFile(*cardBlocks_, *layout, *quality);
    if (result == PlayResult::Started) return true;
    cardBlocks_.reset();
    // A read failure that no job caused is treated as a card fault: the user is told and the USB
    // connection is dropped. A read refused for a job gets the general message from
    // showPlayResult.
    if (result == PlayResult::CardReadFailed && !blockedByJob_) {
        error("FM_kind_errormsg1", "FM_text_pen_errmsg6");
        card.DisconnectUSB();
        PlayAndRec_ButtonSet(-1);
    } else {
        showPlayResult(result);
    }
    return false;
}

void Transport::showPlayResult(PlayResult result) {
    switch (result) {
    case PlayResult::Started: return;
    case PlayResult::NotAudio: error("FM_kind_errormsg2", "FM_text_system_errmsg6"); break;
    case PlayResult::UnknownQuality: error("FM_kind_errormsg0", "FM_text_system_errmsg11"); break;
    case PlayResult::NoOutput: error("FM_kind_errormsg0", "FM_text_system_errmsg12"); break;
    case PlayResult::CannotOpen:
    // CannotOpen and CardReadFailed share one message. Every failure then stops the engine and
    // sets the buttons back to idle.
    case PlayResult::CardReadFailed: error("FM_kind_errormsg0", "FM_text_system_errmsg3"); break;
    }
    playback_->stop();
    PlayAndRec_ButtonSet(-1);
}

void Transport::showStatusOnce() {
    const PlaybackStatus s = playback_->status();
    c_.m_LedFileKind->setText(text(s.playLabel));
    // The whole part and a two-digit fraction, e.g. 9 and 6 show as "9.06".
    c_.m_LedBitRate->setText(QStringLiteral("%1.%2").arg(s.bitRateWhole).arg(s.bitRateFraction, 2, 10, QLatin1Char('0')));
    c_.m_LedTotalTime->setText(clock(s.totalSeconds));
    c_.m_LedMode->setText(s.stereo ? QStringLiteral("ST") : QStringLiteral("MO"));
    clearElapsed();
}

void Transport::clearElapsed() {
    // The hours field is three digits wide here, against two for minutes and seconds.
    c_.m_LedPlayHour->setText(QStringLiteral("000"));
    c_.m_LedPlayMinute->setText(QStringLiteral("00"));
    c_.m_LedPlaySecond->setText(QStringLiteral("00"));
}

void Transport::OnBtnPauseClick() {
    // While recording, Pause only pauses the recorder. Resuming goes through the record button of
    // the running quality.
    if (recording_) {
        if (recorder_->pause()) PlayAndRec_ButtonSet(1);
        return;
    }
    // paused_ is set only when the engine accepted the pause, so a refused pause leaves the
    // buttons as they are.
    if (!playback_->pause()) return;
    paused_ = true;
    PlayAndRec_ButtonSet(3);
}

void Transport::OnBtnStopClick() {
    // The timer stops first, so no tick runs in the middle of Stop. finishRecording, with its save
    // dialog, runs before the engine and flags are reset. When nothing is running, Stop only
    // resets the display and the flags.
    timer_.stop();
    if (recording_) finishRecording();
    playback_->stop();
    cardBlocks_.reset();
    clearElapsed();
    c_.m_LevelMeter->setLevels(0, 0);
    recording_ = false;
    paused_ = false;
    dragging_ = false;
    c_.m_SldPlayPosition->setValue(0);
    PlayAndRec_ButtonSet(-1);
}

void Transport::recordButtonClick(Quality quality) {
    // While recording, a record button only resumes a paused recording, and the quality it carries
    // is ignored. A new recording is refused while anything plays.
    if (recording_) {
        if (recorder_->status().paused && recorder_->resume()) PlayAndRec_ButtonSet(0);
        return;
    }
    if (playing()) return;
    // A recording whose save dialog was cancelled is still in the temporary file, which a new
    // recording starts by replacing: it is offered again first, and kept under a name of its own
    // when not saved. When it can be kept nowhere, no new recording starts over it.
    if (leftoverRecording(form_.context().folders.TempFolder.toStdString()) &&
        !offerLeftoverRecording(form_.context(), form_.jobUi(), &form_))
        return;
    const std::filesystem::path temp = form_.context().folders.TempRecordingFile.toStdString();
    std::string why;
    // On failure, why gets the reason, which is shown inside the catalogue message.
    if (!recorder_->start(temp, quality, form_.context().catalogue.codePage(), &why)) {
        plainBox(catalogueText(form_.context().catalogue, kRecordCouldNotStart).arg(text(why)), false);
        PlayAndRec_ButtonSet(-1);
        return;
    }
    const RecordingLook look = recordingLook(quality);
    c_.m_LedFileKind->setText(QString::fromLatin1(look.label));
    c_.m_LedBitRate->setText(QString::fromLatin1(look.bitRate));
    // A recording always shows MO on the mode LED.
    c_.m_LedMode->setText(QStringLiteral("MO"));
    c_.m_LedTotalTime->setText(clock(0));
    clearElapsed();
    recording_ = true;
    timer_.start();
    PlayAndRec_ButtonSet(0);
}

void Transport::finishRecording() {
    // An input that stops answering only at Stop (a frozen sound server) is told here; one that
    // went away earlier was told when it happened.
    const bool lostBefore = recorder_->status().inputLost;
    // complete is false when finish fails, or when the input was lost during finish itself. A loss
    // that happened earlier was already reported by the timer, so it does not count against
    // complete here.
    const bool complete = recorder_->finish() && (lostBefore || !recorder_->status().inputLost);
    recording_ = false;
    const std::filesystem::path temp = recorder_->tempFile();
    const QString chosen = chooseSaveFile(&form_, QStringLiteral("Save ZKAfile"), form_.pcPanes().currentFolder(),
                                          QStringLiteral("Zka-Files (*.zka *.ZKA)"), QStringLiteral("ZKA"));
    if (chosen.isEmpty()) {
        // Cancelled: the recording stays where it is and is offered again at the next start.
        return;
    }
    const SaveResult saved = saveRecording(temp, chosen.toStdString(), form_.context().catalogue.codePage());
    // Kept means the file went to saved.where and not to the chosen name. A save that worked after
    // a partial recording reports the part that was lost.
    if (saved.outcome == SaveOutcome::Kept)
        plainBox(catalogueText(form_.context().catalogue, kRecordNotSavedKept)
                     .arg(chosen, text(saved.why), text(saved.where.string())),
                 false);
    else if (!complete)
        plainBox(catalogueText(form_.context().catalogue, kRecordPartLost)
                     .arg(text(saved.where.string())),
                 false);
    // The PC panes are refreshed so the new file shows up in the list.
    form_.pcPanes().refresh();
}

void Transport::OnTimPlayDisplayTimer() {
    if (recording_) {
        const RecordingStatus s = recorder_->status();
        setElapsed(c_, s.elapsedMs);
        // Recording shows one peak on both bars. 32767 is full scale for a 16-bit sample, e.g. a
        // peak of 16384 shows about 0.5.
        c_.m_LevelMeter->setLevels(s.peak / 32767.0, s.peak / 32767.0);
        if (s.failed || s.inputLost) {
            // The disk is full or the sound input went away: nothing more can be recorded. The
            // user is told now, not at some later Stop, and saves what was recorded so far.
            timer_.stop();
            plainBox(catalogueText(form_.context().catalogue, kRecordStopped).arg(text(s.failure)), false);
            // The message box is modal, so other events run while it is open. A Stop pressed in
            // that time may already have finished the recording, hence the check again.
            if (recording_) OnBtnStopClick();
        }
        return;
    }
    // While the user drags the slider, nothing on the display updates.
    if (dragging_) return;
    const PlaybackStatus s = playback_->status();
    if (s.state == PlayState::Idle) return;
    setElapsed(c_, s.elapsedMs);
    c_.m_SldPlayPosition->setValue(s.percent);
    // A mono file shows its left peak on both bars.
    c_.m_LevelMeter->setLevels(s.peakLeft / 32767.0, (s.stereo ? s.peakRight : s.peakLeft) / 32767.0);
    if (s.cardLost) {
        // A card job took the reader, or the card is gone: the card is let go only in the latter case.
        const bool gone = !blockedByJob_;
        OnBtnStopClick();
        if (gone && form_.card().connected()) form_.card().DisconnectUSB();
        return;
    }
    if (output_->lost()) {
        // The sound server went away while playing: nothing more is heard, so playing ends
        // here and the user is told, instead of a clock that stands still for ever.
        OnBtnStopClick();
        error("FM_kind_errormsg0", "FM_text_system_errmsg12");
        return;
    }
    // finished means the engine has queued everything. Play ends only once the output queue is
    // empty too, so the end of the file is still heard.
    if (s.finished && output_->queuedFrames() == 0) OnBtnStopClick();
}

void Transport::OnSldPlayPositionTrackEnd() {
    // The slider seeks to where it was released. Focus then goes back to the PC file list, where
    // eventFilter handles Enter and the arrow keys, and the display is refreshed at once instead
    // of at the next tick.
    const int p = c_.m_SldPlayPosition->value();
    if (playing()) playback_->seekPercent(p);
    dragging_ = false;
    form_.pcPanes().fileListView()->setFocus();
    OnTimPlayDisplayTimer();
}

void Transport::Play_FFRW(bool forward) {
    // Skipping works only for PC files, and card playback ignores it. lastSkip_ records when the
    // skip happened, for the key-repeat limit in eventFilter.
    if (!playing() || playback_->status().fromCard) return;
    playback_->skip(forward);
    lastSkip_.start();
    OnTimPlayDisplayTimer();
}

bool Transport::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses are handled. Every other event goes on unchanged.
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (auto* view = qobject_cast<QAbstractItemView*>(watched); view && form_.pcPanes().fileListViews().contains(view)) {
        if (enter) {
            form_.card().CurrentFlashFolder = 0;
            OnBtnPlayClick();
            return true;
        }
        if ((key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) && key->modifiers() == Qt::NoModifier &&
            playing() && !playback_->status().fromCard) {
            // A held key skips at the pace the display follows; the repeats between are dropped.
            if (!key->isAutoRepeat() || !lastSkip_.isValid() || lastSkip_.elapsed() >= 250)
                Play_FFRW(key->key() == Qt::Key_Right);
            // The arrow key is used up even when no skip happens, so the list does not move its
            // current item while a file plays.
            return true;
        }
    } else if (watched == c_.m_LvFlashFileList && enter) {
        // Enter in the card list plays from the card folder already current and leaves
        // CurrentFlashFolder as it is.
        OnBtnPlayClick();
        return true;
    } else if (watched == c_.m_SldPlayPosition && !key->text().isEmpty()) {
        // Letters typed on the slider are collected in upper case. Every six characters they are
        // compared with a fixed sequence and then cleared, so a match counts only when it lines up
        // with a six-character boundary.
        keySequence_ += key->text().toUpper();
        if (keySequence_.size() >= 6) {
            if (keySequence_ == QLatin1String("KOVRIX")) c_.m_PnlRetryCount->setVisible(!c_.m_PnlRetryCount->isVisible());
            keySequence_.clear();
        }
    }
    return QObject::eventFilter(watched, event);
}

// Returns true when there is no leftover or when it was saved, either where the user chose or
// under a recovered name. It returns false only when even the recovered copy failed.
bool offerLeftoverRecording(AppContext& context, GuiJobUi& ui, QWidget* parent) {
    const AppFolders& folders = context.folders;
    const auto leftover = leftoverRecording(folders.TempFolder.toStdString());
    if (!leftover) return true;
    const std::string codePage = context.catalogue.codePage();
    const auto t = [&context](const RecordingText& key) { return catalogueText(context.catalogue, key); };
    auto box = [&ui](const QString& message, bool question) {
        return ui.messageBox(Message::plainText(message.toStdString()), question ? Icon::Question : Icon::Information,
                             question ? Buttons::YesNo : Buttons::Ok);
    };
    // Yes opens a save dialog in the voice folder. No, a cancelled dialog or a failed save all go
    // on to keep the file under a recovered name.
    if (box(t(kLeftoverFound), true) == IdYes) {
        const QString chosen = chooseSaveFile(parent, QStringLiteral("Save ZKAfile"), folders.VoiceFolder,
                                              QStringLiteral("Zka-Files (*.zka *.ZKA)"), QStringLiteral("ZKA"));
        if (!chosen.isEmpty()) {
            const SaveResult saved = saveRecording(*leftover, chosen.toStdString(), codePage);
            if (saved.outcome == SaveOutcome::Saved) return true;
            box(t(kRecordNotSaved).arg(chosen, text(saved.why)), false);
        }
    }
    // Not saved where the user chose: kept in the recordings folder under a name of its own.
    // The save renames over its target, so the name must not be taken (two leftovers in one second).
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    // The name is recovered-<date>-<time>.ZKA. If that name exists, -2, -3 and so on are added
    // until a free name is found.
    QString kept = folders.VoiceFolder + QStringLiteral("recovered-%1.ZKA").arg(stamp);
    for (int n = 2; QFileInfo::exists(kept); ++n)
        kept = folders.VoiceFolder + QStringLiteral("recovered-%1-%2.ZKA").arg(stamp).arg(n);
    const SaveResult saved = saveRecording(*leftover, kept.toStdString(), codePage);
    if (saved.outcome == SaveOutcome::Saved) {
        box(t(kRecordKept).arg(text(saved.where.string())), false);
        return true;
    }
    // Both the reason and where the file stays are shown, and false stops the new recording from
    // starting.
    box(t(kRecordNotKept).arg(text(saved.why), text(saved.where.string())),
        false);
    return false;
}

}  // namespace qbox::gui
