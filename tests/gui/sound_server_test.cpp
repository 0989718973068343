// The main window on a real sound server (the test script's private one, found through
// PULSE_SERVER or XDG_RUNTIME_DIR as the test starts): a voice file plays through Qt Multimedia
// to its end and the window goes back to idle, a recording from the server's default source is
// saved, and a WAV file played into the null sink while recording comes back from the saved
// voice file. Skipped when no sound server answers.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <span>
#include <cstring>
#include <QToolButton>

#include "app/file_dialogs.h"
#include "audio/playback_engine.h"
#include "audio/recording_engine.h"
#include "gui_fixture.h"
#include "cardfs/card_session.h"
#include "main/form_main.h"
#include "main/transport.h"
#include "pcside/pc_panes.h"
#include "support/fake_audio.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::gui;
using namespace qbox::gui::test;

namespace {

// The fixture gives every test a private runtime folder: the server is reached by its socket.
bool pointAtSoundServer() {
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native");
        if (!QFile::exists(socket)) return false;
        qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    }
    return std::system("pactl info >/dev/null 2>&1") == 0;
}

void writeVoiceFile(const QString& path, size_t frames) {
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
}

bool idle(GuiFixture& f) {
    return f.control<QToolButton>("m_BtnPlay")->isEnabled() && f.control<QToolButton>("button_sprecord")->isEnabled();
}

}  // namespace

class SoundServerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!pointAtSoundServer()) QSKIP("no sound server");
    }
    void voiceFilePlaysToItsEnd();
    void wholeFileIsHeardOnce();
    void seekPauseAndResume();
    void recordingIsSaved();
    void recordingOfAPlayedWaveDecodesToIt();
    void recordingSoundsFromRecordToStop();
};

void SoundServerTest::voiceFilePlaysToItsEnd() {
    GuiFixture f;
    QDir().mkpath(f.voiceFolder());
    writeVoiceFile(f.voiceFolder() + QStringLiteral("memo.zka"), 75);  // 1.5 s
    f.start();
    QVERIFY(f.main().transport().SoundOutAvailable());
    f.main().pcPanes().refresh();
    QCOMPARE(f.main().pcPanes().select({QStringLiteral("memo.zka")}), 1);
    f.main().card().CurrentFlashFolder = 0;
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(f.control<QToolButton>("m_BtnPlay"), Qt::LeftButton);
    QVERIFY(!idle(f));
    // Play to the first buffer the sink took from the engine (printed: a figure for the notes).
    const VoiceStream* stream = f.main().transport().playback().voiceStream();
    QVERIFY(stream);
    while (stream->positionSamples() == 0 && clock.elapsed() < 5000) QCoreApplication::processEvents();
    qInfo("Play to first buffer on the sound server: %.1f ms", double(clock.nsecsElapsed()) / 1e6);
    QVERIFY(f.waitFor([&] { return idle(f); }, 10000));
    // Played at its own pace, not dropped at once nor left hanging.
    QVERIFY2(clock.elapsed() >= 1300, qPrintable(QString::number(clock.elapsed())));
}

void SoundServerTest::wholeFileIsHeardOnce() {
    GuiFixture f;
    QDir().mkpath(f.voiceFolder());
    const QString path = f.voiceFolder() + QStringLiteral("memo.zka");
    writeVoiceFile(path, 100);  // 2 s
    // What the engine hands over for the file (its own tests hold it to what decompression writes).
    qbox::test::FakeOutput fake;
    PlaybackEngine reference(fake);
    QCOMPARE(reference.playVoiceFile(path.toStdString()), PlayResult::Started);
    const std::vector<int16_t> expected = fake.pullAll();
    QCOMPARE(expected.size(), size_t(100 * 160));

    f.start();
    f.control<QSlider>("m_VolMixerSlider")->setValue(100);  // full volume: what is heard is sample for sample
    f.main().pcPanes().refresh();
    QCOMPARE(f.main().pcPanes().select({QStringLiteral("memo.zka")}), 1);
    f.main().card().CurrentFlashFolder = 0;
    const QString capture = f.scratch() + QStringLiteral("/heard.wav");
    QProcess recorder;
    recorder.start(QStringLiteral("parecord"), {QStringLiteral("--device=qnull.monitor"), QStringLiteral("--file-format=wav"),
                                                QStringLiteral("--format=s16le"), QStringLiteral("--rate=8000"),
                                                QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20"), capture});
    QVERIFY(recorder.waitForStarted());
    // Listening before anything plays: silence reaches the capture first.
    QVERIFY(f.waitFor([&] { return QFileInfo(capture).size() >= 44 + 1600; }, 10000));
    QTest::mouseClick(f.control<QToolButton>("m_BtnPlay"), Qt::LeftButton);
    QVERIFY(f.waitFor([&] { return idle(f); }, 10000));
    QTest::qWait(500);
    recorder.terminate();
    QVERIFY(recorder.waitForFinished());

    const std::vector<int16_t> heard = qbox::test::readPcmWav(capture.toStdString()).samples;
    // From its second frame on, exactly and without a gap. The first milliseconds of a new
    // stream are not compared: the server may render them as silence while the stream starts.
    const std::vector<int16_t> body(expected.begin() + 160, expected.end());
    size_t start = 0;
    while (start + body.size() <= heard.size() && !std::equal(body.begin(), body.end(), heard.begin() + qsizetype(start)))
        ++start;
    QVERIFY2(start + body.size() <= heard.size(), "the file was not heard whole, without a gap");
    const size_t end = start + body.size();
    // Nothing after it: no part of the file is heard twice, and its end was not cut off.
    QVERIFY(std::all_of(heard.begin() + qsizetype(end), heard.end(), [](int16_t v) { return v == 0; }));
}

void SoundServerTest::seekPauseAndResume() {
    GuiFixture f;
    QDir().mkpath(f.voiceFolder());
    writeVoiceFile(f.voiceFolder() + QStringLiteral("memo.zka"), 200);  // 4 s
    f.start();
    f.main().pcPanes().refresh();
    QCOMPARE(f.main().pcPanes().select({QStringLiteral("memo.zka")}), 1);
    f.main().card().CurrentFlashFolder = 0;
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(f.control<QToolButton>("m_BtnPlay"), Qt::LeftButton);
    auto* slider = f.control<QSlider>("m_SldPlayPosition");
    slider->setSliderDown(true);
    slider->setValue(75);
    slider->setSliderDown(false);
    QVERIFY(f.main().transport().playback().status().elapsedMs >= 3000);
    QTest::mouseClick(f.control<QToolButton>("m_BtnPause"), Qt::LeftButton);
    QTest::qWait(1500);
    QVERIFY(!idle(f));  // paused, not ended
    QTest::mouseClick(f.control<QToolButton>("m_BtnPlay"), Qt::LeftButton);
    QVERIFY(f.waitFor([&] { return idle(f); }, 10000));
    // The last second and the pause: well short of the whole file and a pause.
    QVERIFY2(clock.elapsed() >= 2300 && clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

void SoundServerTest::recordingIsSaved() {
    GuiFixture f;
    f.start();
    QTest::mouseClick(f.control<QToolButton>("button_sprecord"), Qt::LeftButton);
    QVERIFY(!idle(f));
    QVERIFY(f.waitFor([&] { return f.main().transport().recorder().status().elapsedMs >= 1000; }, 10000));
    const QString saved = f.voiceFolder() + QStringLiteral("rec.zka");
    FileDialogHook::setNextFileName(saved);
    QTest::mouseClick(f.control<QToolButton>("m_BtnStop"), Qt::LeftButton);
    QVERIFY(idle(f));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // About a second of 20 ms frames (24 bytes each at SP) after the header.
    QVERIFY2(file.size() >= 256 + 30 * 24, qPrintable(QString::number(file.size())));
    QCOMPARE(file.read(256).mid(240, 3), QByteArray("ZKA"));
}

void SoundServerTest::recordingOfAPlayedWaveDecodesToIt() {
    GuiFixture f;
    // Two seconds of a voice-like signal: two partials under a syllable-rate envelope.
    std::vector<int16_t> signal(2 * 8000);
    for (size_t i = 0; i < signal.size(); ++i) {
        const double t = double(i) / 8000;
        const double envelope = 0.55 + 0.45 * std::sin(2 * M_PI * 3 * t);
        signal[i] = int16_t(9000 * envelope * (std::sin(2 * M_PI * 220 * t) + 0.5 * std::sin(2 * M_PI * 660 * t)));
    }
    const QString played = f.scratch() + QStringLiteral("/speech.wav");
    {
        const auto wav = qbox::test::pcmWav(signal, 1, 8000);
        QFile file(played);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(wav.data()), qsizetype(wav.size()));
    }
    f.start();
    QTest::mouseClick(f.control<QToolButton>("button_sprecord"), Qt::LeftButton);
    QVERIFY(f.waitFor([&] { return f.main().transport().recorder().status().elapsedMs >= 300; }, 10000));
    QCOMPARE(QProcess::execute(QStringLiteral("paplay"), {QStringLiteral("--device=qnull"), played}), 0);
    const uint64_t after = f.main().transport().recorder().status().elapsedMs + 500;
    QVERIFY(f.waitFor([&] { return f.main().transport().recorder().status().elapsedMs >= after; }, 10000));
    const QString saved = f.voiceFolder() + QStringLiteral("speech.zka");
    FileDialogHook::setNextFileName(saved);
    QTest::mouseClick(f.control<QToolButton>("m_BtnStop"), Qt::LeftButton);
    QVERIFY(idle(f));

    qbox::test::FakeOutput fake;
    PlaybackEngine decoder(fake);
    QCOMPARE(decoder.playVoiceFile(saved.toStdString()), PlayResult::Started);
    const std::vector<int16_t> decoded = fake.pullAll();
    // The signal starts where the recording first gets loud; the codec's delay is found around there.
    const auto onset = std::find_if(decoded.begin(), decoded.end(), [](int16_t v) { return std::abs(v) > 1000; });
    QVERIFY(onset != decoded.end());
    const qsizetype first = onset - decoded.begin();
    double best = 0;
    qsizetype bestAt = 0;
    for (qsizetype at = std::max<qsizetype>(first - 400, 0); at <= first + 400; ++at) {
        if (at + qsizetype(signal.size()) > qsizetype(decoded.size())) break;
        double dot = 0, a = 0, b = 0;
        for (size_t i = 0; i < signal.size(); ++i) {
            dot += double(signal[i]) * decoded[size_t(at) + i];
            a += double(signal[i]) * signal[i];
            b += double(decoded[size_t(at) + i]) * decoded[size_t(at) + i];
        }
        const double c = dot / std::sqrt(a * b + 1);
        if (c > best) best = c, bestAt = at;
    }
    const std::span<const int16_t> heard(decoded.data() + bestAt, signal.size());
    const double loudness = qbox::test::rms(heard) / qbox::test::rms(signal);
    qInfo("correlation %.3f, loudness %.2f", best, loudness);
    // The whole signal in its shape, lossy but the same speech, at half its level (a recording
    // halves every sample before compressing it).
    QVERIFY2(best > 0.9, qPrintable(QString::number(best)));
    QVERIFY2(loudness > 0.4 && loudness < 0.62, qPrintable(QString::number(loudness)));
    // Silence before and after it.
    const auto quiet = [](auto from, auto to) { return std::all_of(from, to, [](int16_t v) { return std::abs(v) < 300; }); };
    QVERIFY(quiet(decoded.begin(), decoded.begin() + std::max<qsizetype>(bestAt - 160, 0)));
    QVERIFY(quiet(decoded.begin() + std::min<qsizetype>(bestAt + qsizetype(signal.size()) + 160, qsizetype(decoded.size())), decoded.end()));
}

namespace {

// A sine source as the server's default input for the life of the object: it sounds from the
// first moment a recording connects, unlike the null sink's monitor, which gets nothing of what
// the sink rendered (up to two seconds ahead of time, in one go) before the recording connected.
class SineInput {
public:
    SineInput() {
        QProcess load;
        load.start(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                             QStringLiteral("source_name=qsine"), QStringLiteral("rate=8000"),
                                             QStringLiteral("frequency=500")});
        load.waitForFinished();
        module_ = QString::fromLatin1(load.readAllStandardOutput()).trimmed();
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("qsine")});
    }
    ~SineInput() {
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("qmic")});
        if (!module_.isEmpty()) QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module_});
    }
    bool loaded() const { return !module_.isEmpty(); }

private:
    QString module_;
};

}  // namespace

void SoundServerTest::recordingSoundsFromRecordToStop() {
    SineInput sine;
    QVERIFY(sine.loaded());
    GuiFixture f;
    f.start();
    QTest::qWait(300);  // the new default source reaches Qt's device list
    auto* record = f.control<QToolButton>("button_sprecord");
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(record, Qt::LeftButton);
    // The source's first audio may come late on a slow build: Pause only once some has come.
    QVERIFY(f.waitFor([&] { return f.main().transport().recorder().status().elapsedMs > 0; }, 10000));
    QTest::qWait(1200);
    QTest::mouseClick(f.control<QToolButton>("m_BtnPause"), Qt::LeftButton);
    const qint64 firstPart = clock.restart();
    QTest::qWait(700);
    QTest::mouseClick(record, Qt::LeftButton);
    clock.restart();
    QTest::qWait(900);
    const QString saved = f.voiceFolder() + QStringLiteral("sine.zka");
    FileDialogHook::setNextFileName(saved);
    QTest::mouseClick(f.control<QToolButton>("m_BtnStop"), Qt::LeftButton);
    const qint64 recordedMs = firstPart + clock.elapsed();
    QVERIFY(idle(f));

    qbox::test::FakeOutput fake;
    PlaybackEngine decoder(fake);
    QCOMPARE(decoder.playVoiceFile(saved.toStdString()), PlayResult::Started);
    const std::vector<int16_t> decoded = fake.pullAll();
    const qint64 fileMs = qint64(decoded.size()) / 8;
    qInfo("recorded %lld ms by the clock, %lld ms in the file", recordedMs, fileMs);
    // The sine sounds from the first frame on (after the codec's delay of 52 samples) and in
    // every frame after it: nothing at Record, Pause or Record again came out as silence. The
    // file's length is printed, not held to the clock: the server's sine source renders up to
    // two seconds at once when a stream connects, ahead of the clock, so its length says little.
    QVERIFY2(decoded.size() >= 8000, qPrintable(QString::number(decoded.size())));
    for (size_t at = 60; at + 160 <= decoded.size() - 160; at += 160) {
        const double level = qbox::test::rms(std::span<const int16_t>(decoded.data() + at, 160));
        // Silence decodes to well under 100; the coder lets a steady tone dip by up to 3 dB in
        // a frame (about 1400 here at times), which is no gap.
        QVERIFY2(level > 1000, qPrintable(QStringLiteral("%1 at sample %2").arg(level).arg(at)));
    }
}

QTEST_MAIN(SoundServerTest)
#include "sound_server_test.moc"
