// Playback and recording through the main window on device-free ports: the button states, a PC
// voice file and a card file played to the end or stopped, the display panel, seeking with the
// slider and skipping with the arrow keys, the missing output, recording and saving, and the
// recording a crash left in the temporary folder.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include "app/file_dialogs.h"
#include "app/message_box.h"
#include "audio/recording_engine.h"
#include "cardfs/card_panes.h"
#include "cardfs/card_session.h"
#include "gui_fixture.h"
#include "main/form_main.h"
#include "main/transport.h"
#include "pcside/pc_panes.h"
#include "reader/reader_slot.h"
#include "support/card_builder.h"
#include "support/fake_audio.h"
#include "support/wav_fixture.h"
#include "widgets/led_readout.h"
#include "widgets/scrolling_text.h"

using namespace qbox;
using namespace qbox::gui;
using namespace qbox::gui::test;
using qbox::test::CardBuilder;
using qbox::test::CardFile;

namespace {

// A voice file of `frames` SP frames of a tone, made as a recording makes it; its bytes.
QByteArray recordedVoiceFile(const QString& path, size_t frames) {
    qbox::test::FakeInput input;
    RecordingEngine engine(input);
    const std::filesystem::path temp = path.toStdString() + ".tmp";
    std::string why;
    if (!engine.start(temp, Quality::SP, "CP1252", &why)) qFatal("recording: %s", why.c_str());
    std::vector<int16_t> tone(frames * 160);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t((i % 40) * 800 - 16000);
    input.capture(tone);
    engine.finish();
    saveRecording(temp, path.toStdString(), "CP1252");
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The enabled state of XQ, HQ, SP, LP, Play, Pause, Stop.
using Buttons7 = std::array<bool, 7>;

class TransportFixture : public GuiFixture {
public:
    explicit TransportFixture(bool soundOut = true) { TransportHook::usePorts(&output, &input, soundOut); }
    ~TransportFixture() {
        stop();
        TransportHook::clear();
    }

    Buttons7 buttons() {
        Buttons7 b{};
        const char* names[] = {"button_xqrecord", "button_hqrecord", "button_sprecord", "button_lprecord",
                               "m_BtnPlay",       "m_BtnPause",      "m_BtnStop"};
        for (size_t i = 0; i < 7; ++i) b[i] = control<QToolButton>(names[i])->isEnabled();
        return b;
    }
    void click(const char* name) { QTest::mouseClick(control<QToolButton>(name), Qt::LeftButton); }
    QString led(const char* name) { return control<LedReadout>(name)->shown(); }  // as much as is seen
    QString elapsed() { return led("m_LedPlayHour") + ":" + led("m_LedPlayMinute") + ":" + led("m_LedPlaySecond"); }
    Transport& transport() { return main().transport(); }

    // An SP voice file of `frames` tone frames in the recordings folder.
    QString voiceFile(const QString& name, size_t frames) {
        QDir().mkpath(voiceFolder());
        recordedVoiceFile(voiceFolder() + name, frames);
        return voiceFolder() + name;
    }
    void selectPc(const QString& name) {
        main().pcPanes().refresh();
        QVERIFY(main().pcPanes().select({name}) == 1);
        main().card().CurrentFlashFolder = 0;
    }
    // One display-timer tick, as the timer would run it.
    void tick() { transport().OnTimPlayDisplayTimer(); }

    qbox::test::FakeOutput output;
    qbox::test::FakeInput input;
};

constexpr Buttons7 Idle{true, true, true, true, true, true, true};
constexpr Buttons7 Playing{false, false, false, false, false, true, true};
constexpr Buttons7 PlayPaused{false, false, false, false, true, false, true};
constexpr Buttons7 Recording{false, false, false, false, false, true, true};

}  // namespace

class TransportTest : public QObject {
    Q_OBJECT
private slots:
    void transportButtonsAreNamedByTheirHints();
    void pcVoiceFilePlaysPausesAndEnds();
    void waveFilePlaysStereo();
    void unknownVoiceQualityShowsItsBox();
    void playWithoutAnOutputShowsTheErrorBox();
    void playbackWhoseOutputIsLostEnds();
    void doubleClickAndEnterPlay();
    void cardFilePlaysAndStopsWhenTheCardIsPulled();
    void sliderSeeksAndArrowKeysSkip();
    void arrowKeysSkipInAWaveFile();
    void retryPanelToggledBySixKeys();
    void recordPauseResumeAndSave();
    void recordingWhoseInputGoesAwayIsSavedAtOnce();
    void leftoverRecordingIsOfferedBack_data();
    void leftoverRecordingIsOfferedBack();
};

// The icon-only buttons and the sliders are found by screen readers under their hint texts.
void TransportTest::transportButtonsAreNamedByTheirHints() {
    TransportFixture f;
    f.start();
    const std::pair<const char*, const char*> named[] = {
        {"button_xqrecord", "FM_button_xqrecord"}, {"button_hqrecord", "FM_button_hqrecord"},
        {"button_sprecord", "FM_button_sprecord"}, {"button_lprecord", "FM_button_lprecord"},
        {"m_BtnPlay", "FM_button_play"},           {"m_BtnPause", "FM_button_pause"},
        {"m_BtnStop", "FM_button_stop"},           {"m_SldPlayPosition", "FM_trackbar_position"},
        {"m_VolMixerSlider", "FM_trackbar_wavvolume"}};
    for (const auto& [name, key] : named) {
        QWidget* w = f.control<QWidget>(name);
        QVERIFY2(!w->accessibleName().isEmpty(), name);
        QCOMPARE(w->accessibleName(), f.text(key));
    }
}

void TransportTest::pcVoiceFilePlaysPausesAndEnds() {
    TransportFixture f;
    f.voiceFile("memo.zka", 500);  // 10 s at 8000 Hz
    f.start();
    QCOMPARE(f.buttons(), Idle);
    f.selectPc("memo.zka");
    f.click("m_BtnPlay");
    QCOMPARE(f.buttons(), Playing);
    QCOMPARE(f.output.starts.load(), 1);
    QCOMPARE(f.led("m_LedFileKind"), QStringLiteral("ZKA-SP"));
    QCOMPARE(f.led("m_LedBitRate"), QStringLiteral("9.60"));
    QCOMPARE(f.led("m_LedTotalTime"), QStringLiteral("000:00:10"));
    QCOMPARE(f.led("m_LedMode"), QStringLiteral("MO"));
    QCOMPARE(f.control<ScrollingText>("m_ScrFileName")->text(), QStringLiteral("memo.zka"));

    // Pause, then Play resumes the same playback instead of starting it again.
    f.click("m_BtnPause");
    QCOMPARE(f.buttons(), PlayPaused);
    QCOMPARE(f.output.pauses.load(), 1);
    f.click("m_BtnPlay");
    QCOMPARE(f.buttons(), Playing);
    QCOMPARE(f.output.resumes.load(), 1);
    QCOMPARE(f.output.starts.load(), 1);

    // Half the file heard: the display follows; the whole file: playback ends by itself.
    f.output.pull(250 * 160);
    f.tick();
    QCOMPARE(f.elapsed(), QStringLiteral("000:00:05"));
    QCOMPARE(f.control<QSlider>("m_SldPlayPosition")->value(), 50);
    f.output.pullAll();
    QVERIFY(f.waitFor([&] { return f.buttons() == Idle; }));
    QCOMPARE(f.elapsed(), QStringLiteral("000:00:00"));
    QCOMPARE(f.control<QSlider>("m_SldPlayPosition")->value(), 0);

    // Stop twice, and Pause with nothing playing: harmless.
    f.click("m_BtnStop");
    f.click("m_BtnStop");
    f.click("m_BtnPause");
    QCOMPARE(f.buttons(), Idle);
}

void TransportTest::waveFilePlaysStereo() {
    TransportFixture f;
    const auto samples = qbox::test::toPcm16(qbox::test::sine(2 * 44100, 2, 44100, 440, 0.5));
    const auto wav = qbox::test::pcmWav(samples, 2, 44100);
    QDir().mkpath(f.voiceFolder());
    QFile file(f.voiceFolder() + QStringLiteral("music.wav"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(wav.data()), qsizetype(wav.size()));
    file.close();
    f.start();
    f.selectPc("music.wav");
    f.click("m_BtnPlay");
    QCOMPARE(f.buttons(), Playing);
    QCOMPARE(f.output.format(), (PcmFormat{44100, 2}));
    QCOMPARE(f.led("m_LedFileKind"), QStringLiteral("WAV"));
    QCOMPARE(f.led("m_LedBitRate"), QStringLiteral("1411.20"));
    QCOMPARE(f.led("m_LedTotalTime"), QStringLiteral("000:00:02"));
    QCOMPARE(f.led("m_LedMode"), QStringLiteral("ST"));
    QCOMPARE(f.output.pullAll(4410).size(), samples.size());
    QVERIFY(f.waitFor([&] { return f.buttons() == Idle; }));
}

void TransportTest::unknownVoiceQualityShowsItsBox() {
    TransportFixture f;
    const auto bytes = qbox::test::voiceFile(0x12, qbox::test::Bytes(240, 0));
    QDir().mkpath(f.voiceFolder());
    QFile file(f.voiceFolder() + QStringLiteral("odd.zka"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    file.close();
    f.start();
    f.selectPc("odd.zka");
    MessageBoxHook::clearLog();
    f.click("m_BtnPlay");
    QCOMPARE(MessageBoxHook::log().size(), size_t(1));
    QCOMPARE(MessageBoxHook::log()[0].text,
             QString::fromStdString(f.app().context.catalogue.text("FM_text_system_errmsg11")));
    QCOMPARE(f.buttons(), Idle);
}

void TransportTest::playWithoutAnOutputShowsTheErrorBox() {
    TransportFixture f(false);
    f.voiceFile("memo.zka", 50);
    f.start();
    f.selectPc("memo.zka");
    MessageBoxHook::clearLog();
    f.click("m_BtnPlay");
    QCOMPARE(MessageBoxHook::log().size(), size_t(1));
    QCOMPARE(MessageBoxHook::log()[0].text,
             QString::fromStdString(f.app().context.catalogue.text("FM_text_system_errmsg12")));
    QCOMPARE(f.output.starts.load(), 0);
    QCOMPARE(f.buttons(), Idle);
}

// The sound server goes away while a file plays: no pull comes any more, so the file would
// never play out and the window would show "playing" for ever.
void TransportTest::playbackWhoseOutputIsLostEnds() {
    TransportFixture f;
    f.voiceFile("memo.zka", 500);
    f.start();
    f.selectPc("memo.zka");
    f.click("m_BtnPlay");
    f.output.pull(100 * 160);
    f.tick();
    QCOMPARE(f.buttons(), Playing);
    f.output.gone = true;
    MessageBoxHook::clearLog();
    f.tick();
    QCOMPARE(f.buttons(), Idle);
    QCOMPARE(MessageBoxHook::log().size(), size_t(1));
    QCOMPARE(MessageBoxHook::log()[0].text,
             QString::fromStdString(f.app().context.catalogue.text("FM_text_system_errmsg12")));
    QCOMPARE(f.elapsed(), QStringLiteral("000:00:00"));
}

void TransportTest::doubleClickAndEnterPlay() {
    TransportFixture f;
    f.voiceFile("memo.zka", 50);
    f.start();
    auto* list = f.control<QTreeView>("m_LvPCFileList");
    f.selectPc("memo.zka");
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(f.output.starts.load(), 1);
    f.click("m_BtnStop");
    const QModelIndex item = list->currentIndex().isValid() ? list->currentIndex() : list->selectionModel()->selectedRows().value(0);
    QVERIFY(item.isValid());
    const QPoint at = list->visualRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    QTRY_COMPARE(f.output.starts.load(), 2);
    QCOMPARE(f.buttons(), Playing);
}

void TransportTest::cardFilePlaysAndStopsWhenTheCardIsPulled() {
    TransportFixture f;
    CardBuilder b(0x73);
    b.file({.folder = 1, .name = "MEMO", .contentBytes = 60000});
    const QString image = f.scratch() + QStringLiteral("/card.img");
    b.build(image.toStdString());
    ReaderSlot(f.slot().toStdString()).insert(image.toStdString());
    f.start();
    auto* list = f.control<QTreeWidget>("m_LvFlashFileList");
    QCOMPARE(list->topLevelItemCount(), 1);
    list->topLevelItem(0)->setSelected(true);
    f.main().card().CurrentFlashFolder = 1;
    f.click("m_BtnPlay");
    QCOMPARE(f.buttons(), Playing);
    QCOMPARE(f.control<ScrollingText>("m_ScrFileName")->text(), QStringLiteral("A: MEMO.ZKA"));
    QCOMPARE(f.led("m_LedFileKind"), QStringLiteral("ZKA-SP"));
    QVERIFY(!f.output.pull(1600).empty());
    f.tick();
    QCOMPARE(f.buttons(), Playing);

    ReaderSlot(f.slot().toStdString()).eject();
    QVERIFY(f.waitFor([&] { return f.buttons() == Idle; }, 5000));
    QVERIFY(f.output.pull(1600).empty());
    QVERIFY(!f.main().card().connected());
}

void TransportTest::sliderSeeksAndArrowKeysSkip() {
    TransportFixture f;
    f.voiceFile("memo.zka", 1000);  // 20 s
    f.start();
    f.selectPc("memo.zka");
    f.click("m_BtnPlay");
    auto* slider = f.control<QSlider>("m_SldPlayPosition");

    // While the slider is held the display stays; on release playing goes on from there.
    f.output.pull(100 * 160);
    slider->setSliderDown(true);
    slider->setValue(50);
    f.output.pull(100 * 160);
    f.tick();
    QCOMPARE(f.elapsed(), QStringLiteral("000:00:00"));
    slider->setSliderDown(false);
    QCOMPARE(f.transport().playback().status().elapsedMs, uint64_t(10000));
    QCOMPARE(f.elapsed(), QStringLiteral("000:00:10"));
    QCOMPARE(f.output.flushes.load(), 1);

    // Right skips 10 frames, Left 20 back; a held key (repeats in quick succession) skips once.
    auto* list = f.control<QTreeView>("m_LvPCFileList");
    auto send = [&](Qt::Key key, bool repeat) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
        QCoreApplication::sendEvent(list, &press);
    };
    send(Qt::Key_Right, false);
    QCOMPARE(f.transport().playback().status().elapsedMs, uint64_t(10200));
    for (int i = 0; i < 8; ++i) send(Qt::Key_Right, true);
    QCOMPARE(f.transport().playback().status().elapsedMs, uint64_t(10200));
    send(Qt::Key_Left, false);
    QCOMPARE(f.transport().playback().status().elapsedMs, uint64_t(9800));
    QCOMPARE(f.buttons(), Playing);

    // A click beside the handle moves a page (10 per cent) on from where playing is.
    QCOMPARE(slider->value(), 49);
    slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
    QCOMPARE(f.transport().playback().status().elapsedMs, uint64_t(11800));
}

void TransportTest::arrowKeysSkipInAWaveFile() {
    TransportFixture f;
    std::vector<int16_t> ramp(20 * 8000);  // 20 s, 8000 Hz mono; each sample tells its frame
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = int16_t(i % 32000);
    const auto wav = qbox::test::pcmWav(ramp, 1, 8000);
    QDir().mkpath(f.voiceFolder());
    QFile file(f.voiceFolder() + QStringLiteral("talk.wav"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(wav.data()), qsizetype(wav.size()));
    file.close();
    f.start();
    f.selectPc("talk.wav");
    f.click("m_BtnPlay");
    QCOMPARE(f.buttons(), Playing);

    auto* list = f.control<QTreeView>("m_LvPCFileList");
    auto send = [&](Qt::Key key, bool repeat) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeat);
        QCoreApplication::sendEvent(list, &press);
    };
    auto nextSample = [&] { return f.output.pull(1).at(0); };
    // Right: 1.65 s on from what is heard; a held key skips once; Left: 1.5 s back.
    f.output.pull(5 * 8000);
    send(Qt::Key_Right, false);
    QCOMPARE(f.transport().playback().status().elapsedMs, uint64_t(6650));
    QCOMPARE(f.elapsed(), QStringLiteral("000:00:06"));
    for (int i = 0; i < 8; ++i) send(Qt::Key_Right, true);
    QCOMPARE(nextSample(), ramp[6650 * 8]);
    send(Qt::Key_Left, false);
    QCOMPARE(f.elapsed(), QStringLiteral("000:00:05"));
    QCOMPARE(nextSample(), ramp[5150 * 8 + 1]);  // the one sample taken above counts
    // Back at the start stays at the start.
    for (int i = 0; i < 5; ++i) send(Qt::Key_Left, false);
    QCOMPARE(f.elapsed(), QStringLiteral("000:00:00"));
    QCOMPARE(nextSample(), ramp[0]);
    QCOMPARE(f.buttons(), Playing);
    // Forward past the end plays the file out.
    QVERIFY(f.transport().playback().seekPercent(95));
    send(Qt::Key_Right, false);
    QVERIFY(f.output.pull(1600).empty());
    QVERIFY(f.waitFor([&] { return f.buttons() == Idle; }));
}

void TransportTest::retryPanelToggledBySixKeys() {
    TransportFixture f;
    f.start();
    auto* slider = f.control<QSlider>("m_SldPlayPosition");
    auto* panel = f.control<QLabel>("m_PnlRetryCount");
    QVERIFY(panel->isHidden());
    QTest::keyClicks(slider, QStringLiteral("kovrix"));
    QVERIFY(!panel->isHidden());
    QCOMPARE(panel->text(), QStringLiteral("00"));
    QTest::keyClicks(slider, QStringLiteral("abcdefKOVRIX"));  // six others only empty the buffer
    QVERIFY(panel->isHidden());
}

void TransportTest::recordPauseResumeAndSave() {
    TransportFixture f;
    f.start();
    const QString temp = f.tempFolder() + QStringLiteral("temp_recording.tmp");
    f.click("button_sprecord");
    QCOMPARE(f.buttons(), Recording);
    QVERIFY(f.input.running());
    QCOMPARE(f.input.format.sampleRate, 8000u);
    QCOMPARE(f.led("m_LedFileKind"), QStringLiteral("ZKA-SP"));
    QCOMPARE(f.led("m_LedBitRate"), QStringLiteral("9.60"));
    std::vector<int16_t> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t((i % 40) * 800 - 16000);
    f.input.capture(tone);
    f.tick();
    QCOMPARE(f.elapsed(), QStringLiteral("000:00:02"));

    // Pause: only the running mode's button comes back, and it resumes the same recording.
    f.click("m_BtnPause");
    QCOMPARE(f.buttons(), (Buttons7{false, false, true, false, false, true, true}));
    f.click("button_sprecord");
    QCOMPARE(f.buttons(), Recording);
    QCOMPARE(f.input.resumes, 1);
    f.input.capture(tone);

    // Play is ignored while recording.
    f.click("m_BtnPlay");
    QCOMPARE(f.output.starts.load(), 0);

    // Stop: the save dialog's name, replacing a file already there.
    const QString saved = f.voiceFolder() + QStringLiteral("memo.zka");
    QFile old(saved);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    FileDialogHook::setNextFileName(saved);
    f.click("m_BtnStop");
    QCOMPARE(f.buttons(), Idle);
    QVERIFY(!f.input.running());
    QVERIFY(!QFile::exists(temp));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    QCOMPARE(data.size(), 256 + 200 * 24);  // 4 s of 160-sample SP frames
    QCOMPARE(data.mid(112, 5), QByteArray("memo\xFF"));
    QCOMPARE(data.mid(240, 3), QByteArray("ZKA"));

    // A cancelled save dialog keeps the recording in the temporary folder.
    f.click("button_lprecord");
    f.input.capture(tone);
    f.click("m_BtnStop");
    QCOMPARE(f.buttons(), Idle);
    QVERIFY(QFile::exists(temp));

    // The next recording does not start over it: it is offered again and, declined, kept in the
    // recordings folder under a name of its own before the new one starts.
    QFile cancelled(temp);
    QVERIFY(cancelled.open(QIODevice::ReadOnly));
    const QByteArray frames = cancelled.readAll().mid(256);
    cancelled.close();
    MessageBoxHook::clearLog();
    MessageBoxHook::queueAnswers({IdNo});
    f.click("button_xqrecord");
    QCOMPARE(f.buttons(), Recording);
    QCOMPARE(MessageBoxHook::log().size(), size_t(2));  // the offer, then where it is kept
    const QStringList kept = QDir(f.voiceFolder()).entryList({QStringLiteral("recovered-*.ZKA")}, QDir::Files);
    QCOMPARE(kept.size(), qsizetype(1));
    QFile keptFile(f.voiceFolder() + kept[0]);
    QVERIFY(keptFile.open(QIODevice::ReadOnly));
    QCOMPARE(keptFile.readAll().mid(256), frames);
    f.click("m_BtnStop");
}

// The sound server goes away mid-recording: the user is told at once why the recording stopped
// and saves what was captured, instead of watching a clock that no longer moves.
void TransportTest::recordingWhoseInputGoesAwayIsSavedAtOnce() {
    TransportFixture f;
    f.start();
    f.click("button_sprecord");
    std::vector<int16_t> tone(16000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t((i % 40) * 800 - 16000);
    f.input.capture(tone);
    f.input.fail("Connection terminated");
    const QString saved = f.voiceFolder() + QStringLiteral("cut short.zka");
    FileDialogHook::setNextFileName(saved);
    MessageBoxHook::clearLog();
    f.tick();
    QCOMPARE(MessageBoxHook::log().size(), size_t(1));
    QVERIFY(MessageBoxHook::log()[0].text.contains(QStringLiteral("Connection terminated")));
    QCOMPARE(f.buttons(), Idle);
    QCOMPARE(QFileInfo(saved).size(), qint64(256 + 100 * 24));  // the 2 s captured, every frame
    QVERIFY(!QFile::exists(f.tempFolder() + QStringLiteral("temp_recording.tmp")));
}

void TransportTest::leftoverRecordingIsOfferedBack_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("expected");  // a glob in the recordings folder
    QTest::newRow("saved where chosen") << IdYes << QStringLiteral("found.ZKA") << QStringLiteral("found.ZKA");
    QTest::newRow("declined: kept") << IdNo << QString() << QStringLiteral("recovered-*.ZKA");
    QTest::newRow("dialog cancelled: kept") << IdYes << QString() << QStringLiteral("recovered-*.ZKA");
}

void TransportTest::leftoverRecordingIsOfferedBack() {
    QFETCH(int, answer);
    QFETCH(QString, chosen);
    QFETCH(QString, expected);
    TransportFixture f;
    // What a crash leaves: the header and some frames, never saved.
    QDir().mkpath(f.tempFolder());
    QDir().mkpath(f.voiceFolder());
    const QByteArray bytes = recordedVoiceFile(f.scratch() + QStringLiteral("/crash.ZKA"), 20);
    QVERIFY(QFile::copy(f.scratch() + QStringLiteral("/crash.ZKA"), f.tempFolder() + QStringLiteral("temp_recording.tmp")));
    QFile junk(f.tempFolder() + QStringLiteral("scratch.bin"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.close();

    MessageBoxHook::queueAnswers({answer});
    if (!chosen.isEmpty()) FileDialogHook::setNextFileName(f.voiceFolder() + chosen);
    f.start();
    QVERIFY(!MessageBoxHook::log().empty());
    QCOMPARE(MessageBoxHook::log()[0].buttons, Buttons::YesNo);
    const QStringList found = QDir(f.voiceFolder()).entryList({expected}, QDir::Files);
    QCOMPARE(found.size(), 1);
    QFile result(f.voiceFolder() + found[0]);
    QVERIFY(result.open(QIODevice::ReadOnly));
    QCOMPARE(result.size(), qint64(bytes.size()));
    QCOMPARE(result.readAll().mid(256), bytes.mid(256));
    QVERIFY(QDir(f.tempFolder()).entryList(QDir::Files).isEmpty());  // the start-up still empties the folder
    // The question and, when kept, where: the catalogue's texts with the name filled in.
    QCOMPARE(MessageBoxHook::log()[0].text, QString::fromStdString(f.app().context.catalogue.text("FM_text_record_msg0")));
    if (expected.startsWith(QLatin1String("recovered"))) {
        QCOMPARE(MessageBoxHook::log().size(), size_t(2));
        const QString kept = MessageBoxHook::log()[1].text;
        QCOMPARE(kept, QString::fromStdString(f.app().context.catalogue.text("FM_text_record_msg1"))
                           .arg(f.voiceFolder() + found[0]));
    }
}

QTEST_MAIN(TransportTest)
#include "transport_test.moc"
