// The wave editor playing on a real sound server (the test script's private one): the window is
// driven by object name, its own Qt output plays into the null sink, and what the sink's monitor
// captured is compared with the document sample for sample. The document is 8 kHz mono like the
// sink, at full volume, so what is heard is exactly what was played. Skipped when no sound server
// answers.
//
// The null sink renders up to two seconds ahead, so a capture only hears what is played after it
// connected: each test starts its capture, waits for silence to arrive, and only then plays.

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <optional>

#include "app/file_dialogs.h"
#include "editor/editor_pane.h"
#include "editor/editor_playback.h"
#include "editor/frm_edit.h"
#include "gui_fixture.h"
#include "support/wav_fixture.h"
#include "widgets/wave_panels.h"

using namespace qbox;
using namespace qbox::gui;
using namespace qbox::gui::test;
using editor::Pane;

namespace {

constexpr uint32_t Rate = 8000;

bool pointAtSoundServer() {
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/native");
        if (!QFile::exists(socket)) return false;
        qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    }
    return std::system("pactl info >/dev/null 2>&1") == 0;
}

// A tone whose pitch steps every 10 ms through a sequence that never repeats, so any 10 ms heard
// names the one place of the document it came from. Never 0, so silence is told apart.
std::vector<int16_t> steppedTone(size_t n) {
    std::vector<int16_t> s(n);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t step = i / 80;
        const double hz = 200 + double((step * 37) % 101) * 15;
        phase += 2 * M_PI * hz / Rate;
        const int v = int(9000 * std::sin(phase)) + int(step % 7) * 300;
        s[i] = int16_t(v == 0 ? 1 : v);
    }
    return s;
}

// What the null sink's monitor hears while it lives.
class Capture {
public:
    explicit Capture(QString path) : path_(std::move(path)) {
        recorder_.start(QStringLiteral("parecord"),
                        {QStringLiteral("--device=qnull.monitor"), QStringLiteral("--file-format=wav"),
                         QStringLiteral("--format=s16le"), QStringLiteral("--rate=8000"), QStringLiteral("--channels=1"),
                         QStringLiteral("--latency-msec=20"), path_});
    }
    ~Capture() { stop(); }
    // Started, and silence reaches the file: from now on everything played is heard.
    bool listening() {
        return recorder_.waitForStarted() &&
               GuiFixture::waitFor([&] { return QFileInfo(path_).size() >= 44 + 1600; }, 10000);
    }
    std::vector<int16_t> stop() {
        if (recorder_.state() != QProcess::NotRunning) {
            recorder_.terminate();
            recorder_.waitForFinished();
        }
        return QFileInfo::exists(path_) ? qbox::test::readPcmWav(path_.toStdString()).samples : std::vector<int16_t>{};
    }

private:
    QString path_;
    QProcess recorder_;
};

// Where doc[from, from + n) lies in `heard`, searching from `after`; nothing when it is not there whole.
std::optional<size_t> find(const std::vector<int16_t>& heard, const std::vector<int16_t>& doc, size_t from, size_t n,
                           size_t after = 0) {
    if (from + n > doc.size() || n == 0) return std::nullopt;
    auto at = std::search(heard.begin() + qsizetype(std::min(after, heard.size())), heard.end(), doc.begin() + qsizetype(from),
                          doc.begin() + qsizetype(from + n));
    if (at == heard.end()) return std::nullopt;
    return size_t(at - heard.begin());
}

// Samples of `heard` from `at` on that continue the document from `from` (stops at the first
// sample that differs).
size_t runLength(const std::vector<int16_t>& heard, size_t at, const std::vector<int16_t>& doc, size_t from) {
    size_t n = 0;
    while (at + n < heard.size() && from + n < doc.size() && heard[at + n] == doc[from + n]) ++n;
    return n;
}

// For a failure message: where a run of the document heard from `at` (document `from`) breaks off
// and what comes next (an underrun is silence, then the document again where it left off).
QString describeBreak(const std::vector<int16_t>& heard, size_t at, const std::vector<int16_t>& doc, size_t from) {
    const size_t run = runLength(heard, at, doc, from);
    size_t next = at + run;
    while (next < heard.size() && heard[next] == 0) ++next;
    QString what = QStringLiteral("%1 samples from %2, then %3 silent").arg(run).arg(from).arg(next - at - run);
    if (next + 80 <= heard.size())
        for (size_t d = 0; d + 80 <= doc.size(); ++d)
            if (runLength(heard, next, doc, d) >= 80)
                return what + QStringLiteral(", then the document from %1").arg(d);
    return what + QStringLiteral(", then nothing of the document");
}

size_t firstSound(const std::vector<int16_t>& heard, size_t after = 0) {
    size_t i = after;
    while (i < heard.size() && heard[i] == 0) ++i;
    return i;
}

bool silentFrom(const std::vector<int16_t>& heard, size_t at) {
    return std::all_of(heard.begin() + qsizetype(std::min(at, heard.size())), heard.end(), [](int16_t v) { return v == 0; });
}

}  // namespace

class EditorSoundTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!pointAtSoundServer()) QSKIP("no sound server");
    }
    void init();
    void cleanup();
    void playRangeFromTheLocatorIsHeardExactly();
    void playSelectionIsHeardExactly();
    void repeatLoopsTheRangeWithoutAGap();
    void aClickSeeksAndPauseResumesFromTheLocatorReached();
    void stopTwiceAndStopRacingTheEndAreHarmless();

private:
    void openDocument(size_t samples);
    bool idle() { return ctl<QToolButton>("Button_Play")->isEnabled() && !ed->playback().playing(); }
    bool waitIdle(int ms = 15000) { return GuiFixture::waitFor([&] { return idle(); }, ms); }
    template <typename T = QWidget>
    T* ctl(const char* name) {
        auto* w = qobject_cast<T*>(findObject(ed, name));
        if (!w) qFatal("no control %s", name);
        return w;
    }
    editor::Document& doc() { return ed->engine().edit(); }

    std::unique_ptr<GuiFixture> fx;
    TFrmEdit* ed = nullptr;
    std::vector<int16_t> samples;
};

void EditorSoundTest::init() {
    fx = std::make_unique<GuiFixture>();
    fx->start();
    ed = fx->app().editor.get();
    ed->openFromMainWindow(fx->scratch(), QString());  // the dialog is cancelled: an empty editor
    ed->resize(1000, 640);
    ctl<QSlider>("m_VolMixerSlider")->setValue(100);  // full volume: heard sample for sample
    QCoreApplication::processEvents();
}

void EditorSoundTest::cleanup() {
    ed->close();
    fx.reset();
}

void EditorSoundTest::openDocument(size_t n) {
    samples = steppedTone(n);
    const QString path = fx->scratch() + QStringLiteral("/doc.wav");
    qbox::test::writeFile(path.toStdString(), qbox::test::pcmWav(samples, 1, Rate));
    FileDialogHook::setNextFileName(path);
    ed->Button_OpenDownFileClick();
    QVERIFY(doc().open);
    QVERIFY(ed->playback().outputPresent());
}

// Play from a locator inside A..B: exactly the samples from the locator to B are heard, once, and
// the locator moves along and ends back where Play was pressed.
void EditorSoundTest::playRangeFromTheLocatorIsHeardExactly() {
    openDocument(3 * Rate);
    doc().StartPos = 4000;
    doc().EndPos = 20000;
    doc().Locator = 8000;
    Capture capture(fx->scratch() + QStringLiteral("/heard.wav"));
    QVERIFY(capture.listening());
    QElapsedTimer clock;
    clock.start();
    ctl<QToolButton>("Button_Play")->click();
    QVERIFY(ed->playback().playing());
    int64_t lowest = INT64_MAX, highest = 0, moves = 0, backwards = 0, last = doc().Locator;
    QVERIFY(GuiFixture::waitFor(
        [&] {
            if (ed->playback().playing()) {
                lowest = std::min(lowest, doc().Locator);
                highest = std::max(highest, doc().Locator);
                moves += doc().Locator != last;
                backwards += doc().Locator < last;
                last = doc().Locator;
            }
            return idle();
        },
        15000));
    const qint64 playedMs = clock.elapsed();
    QTest::qWait(400);
    const auto heard = capture.stop();

    const size_t onset = firstSound(heard);
    QVERIFY2(onset < heard.size(), "nothing was heard");
    // The stream's first milliseconds may be rendered silent while it starts: from 20 ms in, the
    // range is heard without a gap to B, and nothing before or after it.
    const auto at = find(heard, samples, 8160, 160);
    QVERIFY2(at, "the range was not heard");
    const size_t start = *at - 160;
    const size_t run = runLength(heard, *at, samples, 8160);
    qInfo("play range 8000..20000: %zu samples captured, sound from %zu, range at %zu, %zu samples heard in a row "
          "from 8160 (want %d), idle after %lld ms, locator %lld..%lld in %lld moves",
          heard.size(), onset, start, run, 20000 - 8160, playedMs, (long long)lowest, (long long)highest,
          (long long)moves);
    QVERIFY2(run == size_t(20000 - 8160), qPrintable(describeBreak(heard, *at, samples, 8160)));
    QVERIFY2(onset >= start, "something else was heard before the range");
    for (size_t i = onset; i < *at; ++i) QVERIFY(heard[i] == 0 || heard[i] == samples[8000 + (i - start)]);
    QVERIFY2(silentFrom(heard, *at + run), "something was heard after B");
    // The locator followed what was heard, only forward, and went back to where Play was pressed.
    QVERIFY(lowest >= 8000 && highest <= 20000);
    QCOMPARE(backwards, 0);
    QVERIFY2(highest >= 18000 && moves >= 20, qPrintable(QStringLiteral("%1 %2").arg(highest).arg(moves)));
    QCOMPARE(doc().Locator, 8000);
    QVERIFY(ctl<QCheckBox>("CheckBox_repeat")->isEnabled());
}

void EditorSoundTest::playSelectionIsHeardExactly() {
    openDocument(2 * Rate);
    ed->engine().setSelection(Pane::Edit, 3000, 9000);
    Capture capture(fx->scratch() + QStringLiteral("/heard.wav"));
    QVERIFY(capture.listening());
    ed->Selectionpopup_Play->trigger();
    QVERIFY(ed->playback().playing());
    QVERIFY(waitIdle());
    QTest::qWait(400);
    const auto heard = capture.stop();
    const auto at = find(heard, samples, 3160, 160);
    QVERIFY2(at, "the selection was not heard");
    const size_t run = runLength(heard, *at, samples, 3160);
    qInfo("play selection 3000..9000: %zu captured, at %zu, %zu in a row (want %d)", heard.size(), *at - 160, run,
          9000 - 3160);
    QVERIFY2(run == size_t(9000 - 3160), qPrintable(describeBreak(heard, *at, samples, 3160)));
    QVERIFY(silentFrom(heard, *at + run));
    for (size_t i = firstSound(heard); i < *at; ++i) QVERIFY(heard[i] == 0 || heard[i] == samples[3000 + (i - *at + 160)]);
    QCOMPARE(doc().Locator, 3000);
}

// With Repeat the range A..B is heard again and again, B followed straight by A.
void EditorSoundTest::repeatLoopsTheRangeWithoutAGap() {
    openDocument(2 * Rate);
    doc().StartPos = 2000;
    doc().EndPos = 6000;  // half a second
    doc().Locator = 2000;
    ctl<QCheckBox>("CheckBox_repeat")->setChecked(true);
    Capture capture(fx->scratch() + QStringLiteral("/heard.wav"));
    QVERIFY(capture.listening());
    ctl<QToolButton>("Button_Play")->click();
    QVERIFY(ed->playback().playing());
    // The locator comes back round to the start at least twice, and moves only forward between.
    int wraps = 0, backwards = 0;
    int64_t last = doc().Locator;
    QVERIFY(GuiFixture::waitFor(
        [&] {
            if (doc().Locator < last - 1000) ++wraps;
            else backwards += doc().Locator < last;
            last = doc().Locator;
            return wraps >= 3;
        },
        10000));
    QVERIFY(ed->playback().playing());
    QCOMPARE(backwards, 0);
    QTest::qWait(250);  // into the fourth pass: the locator may run a few milliseconds ahead of the sound
    ctl<QToolButton>("Button_Stop")->click();
    QVERIFY(idle());
    QCOMPARE(doc().Locator, 2000);
    QTest::qWait(300);
    const auto heard = capture.stop();

    const auto at = find(heard, samples, 2160, 160);
    QVERIFY2(at, "the range was not heard");
    // From 20 ms into the first pass: the rest of it, then two whole passes, back to back.
    size_t pos = *at;
    size_t run = runLength(heard, pos, samples, 2160);
    QVERIFY2(run == size_t(6000 - 2160), qPrintable(describeBreak(heard, pos, samples, 2160)));
    pos += run;
    for (int pass = 2; pass <= 3; ++pass) {
        run = runLength(heard, pos, samples, 2000);
        qInfo("repeat pass %d at %zu: %zu samples in a row (want 4000)", pass, pos, run);
        QVERIFY2(run == size_t(4000), qPrintable(describeBreak(heard, pos, samples, 2000)));
        pos += run;
    }
}

// A click into the detail view while playing goes on from there; Pause keeps the locator where
// playback was, and Play goes on from it.
void EditorSoundTest::aClickSeeksAndPauseResumesFromTheLocatorReached() {
    openDocument(5 * Rate);
    doc().Locator = 0;
    Capture capture(fx->scratch() + QStringLiteral("/heard.wav"));
    QVERIFY(capture.listening());
    ctl<QToolButton>("Button_Play")->click();
    QVERIFY(GuiFixture::waitFor([&] { return doc().Locator >= 2000; }, 5000));
    auto* view = ctl<WaveView>("CutterView");
    const int x = int(view->xOf(24000));
    const int64_t target = view->sampleAt(x);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(x, view->height() / 2));
    QVERIFY(ed->playback().playing());
    QVERIFY(doc().Locator >= target);
    QVERIFY(GuiFixture::waitFor([&] { return doc().Locator >= target + 4000; }, 5000));
    ctl<QToolButton>("button_pause")->click();
    QVERIFY(!ed->playback().playing());
    const int64_t pausedAt = doc().Locator;
    QVERIFY(pausedAt >= target + 4000 && pausedAt < 40000);
    QTest::qWait(700);
    QCOMPARE(doc().Locator, pausedAt);
    ctl<QToolButton>("Button_Play")->click();
    QVERIFY(ed->playback().playing());
    QTest::qWait(800);
    ctl<QToolButton>("Button_Stop")->click();
    QVERIFY(idle());
    QCOMPARE(doc().Locator, 0);  // Stop: back to A
    QTest::qWait(300);
    const auto heard = capture.stop();

    // Heard: 0.. up to the click, then the document from the clicked sample on.
    const auto first = find(heard, samples, 160, 160);
    QVERIFY(first);
    const size_t beforeClick = runLength(heard, *first, samples, 160);
    const auto seek = find(heard, samples, size_t(target) + 160, 160, *first + beforeClick);
    QVERIFY2(seek, "the clicked position was not heard");
    const size_t afterClick = runLength(heard, *seek, samples, size_t(target) + 160);
    // After the pause: the document from where the locator stood.
    const size_t resume = firstSound(heard, *seek + afterClick + 1);
    std::optional<size_t> resumedFrom;
    for (int64_t from = std::max<int64_t>(pausedAt - 4000, 0); from < pausedAt + 4000 && resume < heard.size(); ++from)
        if (runLength(heard, resume, samples, size_t(from)) >= 400) {
            resumedFrom = size_t(from);
            break;
        }
    qInfo("seek to %lld: heard 160..%zu before the click, then %zu samples from %lld; paused with the locator at "
          "%lld; after Play heard from %s (%zu in a row)",
          (long long)target, 160 + beforeClick, afterClick, (long long)target + 160, (long long)pausedAt,
          resumedFrom ? qPrintable(QString::number(*resumedFrom)) : "nowhere",
          resumedFrom ? runLength(heard, resume, samples, *resumedFrom) : 0);
    QVERIFY(beforeClick >= 1500);
    QVERIFY2(afterClick >= 3500, qPrintable(describeBreak(heard, *seek, samples, size_t(target) + 160)));
    QVERIFY2(resumedFrom, "what came after the pause is not the document");
    // The first milliseconds of a new stream may be silent: it goes on from the locator, give or
    // take what the start of the stream swallowed, and never from before what was heard.
    QVERIFY2(*resumedFrom >= size_t(pausedAt) && *resumedFrom <= size_t(pausedAt) + 320,
             qPrintable(QString::number(*resumedFrom)));
}

// Stop pressed twice, and Stop pressed around the moment the range ends by itself, leave the
// window idle with the locator at the selection start (or back where Play was pressed).
void EditorSoundTest::stopTwiceAndStopRacingTheEndAreHarmless() {
    openDocument(Rate);
    ed->engine().setSelection(Pane::Edit, 1000, 3400);  // 0.3 s
    for (int delay : {0, 150, 280, 300, 320, 350, 450, 700}) {
        ed->Selectionpopup_Play->trigger();
        QVERIFY(ed->playback().playing());
        QTest::qWait(delay);
        ctl<QToolButton>("Button_Stop")->click();
        ctl<QToolButton>("Button_Stop")->click();
        QVERIFY2(idle(), qPrintable(QString::number(delay)));
        QCOMPARE(doc().Locator, 1000);
        QTest::qWait(60);  // a timer tick after Stop finds nothing to do
        QVERIFY(idle());
        QCOMPARE(doc().Locator, 1000);
    }
    // And with nothing playing at all.
    ctl<QToolButton>("Button_Stop")->click();
    QVERIFY(idle());
}

QTEST_MAIN(EditorSoundTest)
#include "editor_sound_test.moc"
