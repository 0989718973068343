// Play to the first buffer handed to the device, on the desktop's sound output (Qt Multimedia
// over the sound server, as the main window plays): from the Play call to the first pull that
// hands samples to the sink, for a one-hour SP voice file, side by side with two baselines
// measured in the same run, interleaved: the same path with a one-second file, and a bare
// QAudioSink over a device that hands out silence (no engine, no file). Each is shown as
// wall-clock time and as the CPU time of the thread that plays (the GUI thread), which other
// programs on the machine do not inflate. Goal: under 50 ms. Needs a sound server (the test
// script's private one serves: eval "$(scripts/sound-server start)").
//
// Usage: bench_audio_first_buffer [runs, default 15]

#include <QAudioDevice>
#include <QAudioSink>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "audio/playback_engine.h"
#include "audio/qt_audio.h"
#include "voice/voice_codec.h"
#include "voice/voice_header.h"

using namespace qbox;

namespace {

double threadCpuNow() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double wallNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// When the first samples were handed over, in both clocks.
struct FirstBuffer {
    double wall = 0, cpu = 0;
    bool seen = false;
    void mark() {
        if (seen) return;
        wall = wallNow();
        cpu = threadCpuNow();
        seen = true;
    }
};

// The output the main window uses, with the engine's pulls watched for the first samples.
class WatchedOutput : public AudioOutput, private PcmSource {
public:
    bool start(const PcmFormat& format, PcmSource& source) override {
        source_ = &source;
        return inner_.start(format, *this);
    }
    void pause() override { inner_.pause(); }
    void resume() override { inner_.resume(); }
    void stop() override { inner_.stop(); }
    void flush() override { inner_.flush(); }
    uint64_t queuedFrames() const override { return inner_.queuedFrames(); }
    FirstBuffer first;

private:
    size_t pull(std::span<int16_t> samples) override {
        const size_t n = source_->pull(samples);
        if (n > 0) first.mark();
        return n;
    }
    gui::QtAudioOutput inner_;
    PcmSource* source_ = nullptr;
};

// A device of silence for the bare sink.
class Silence : public QIODevice {
public:
    FirstBuffer first;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxlen) override {
        const qint64 n = maxlen / 2 * 2;
        if (n <= 0) return 0;
        std::fill(data, data + n, char(0));
        first.mark();
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }
};

bool waitFor(const FirstBuffer& f) {
    QElapsedTimer t;
    t.start();
    while (!f.seen && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return f.seen;
}

std::vector<uint8_t> speechRecords(double seconds) {
    VoiceCodec codec;
    codec.vInitEncoder(Quality::SP);
    codec.vSet_volume(256, 32);
    std::vector<uint8_t> out;
    std::array<int16_t, 160> pcm{};
    std::array<uint8_t, VoiceCodec::MaxFrameBytes> frame{};
    double phase = 0;
    for (size_t f = 0; f < size_t(seconds * 50); ++f) {
        for (auto& s : pcm) {
            phase += 2 * M_PI * 150 / 8000;
            s = int16_t(6000 * std::sin(phase) + 2000 * std::sin(3 * phase));
        }
        const int n = codec.vEncode(pcm, frame, modeFor(Quality::SP).codecMode, 0);
        out.insert(out.end(), frame.begin(), frame.begin() + n);
    }
    return out;
}

void writeVoiceFile(const std::filesystem::path& path, const std::vector<uint8_t>& records, int repeat) {
    VoiceHeader h = blankVoiceHeader();
    h[header_offset::QualityCode] = uint8_t(Quality::SP);
    MakeKestrelFileHeader(h, 16, 8000, 1, path.string(), VoiceHeaderKind);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(h.data(), 1, h.size(), f);
    for (int i = 0; i < repeat; ++i) std::fwrite(records.data(), 1, records.size(), f);
    std::fclose(f);
}

struct Sample {
    double wallMs, cpuMs;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double best(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

struct Series {
    const char* name;
    std::vector<double> wall, cpu;
    void add(const FirstBuffer& f, double wall0, double cpu0) {
        wall.push_back((f.wall - wall0) * 1000);
        cpu.push_back((f.cpu - cpu0) * 1000);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    if (QMediaDevices::defaultAudioOutput().isNull()) {
        std::printf("no sound output: start a sound server first (eval \"$(scripts/sound-server start)\")\n");
        return 1;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("bench_first_buffer_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto minute = speechRecords(60);
    writeVoiceFile(dir / "hour.zka", minute, 60);
    writeVoiceFile(dir / "second.zka", std::vector<uint8_t>(minute.begin(), minute.begin() + 50 * 24), 1);

    WatchedOutput output;
    PlaybackEngine engine(output);
    Series hour{"engine, one-hour SP file", {}, {}}, second{"engine, one-second SP file", {}, {}},
        bare{"bare QAudioSink, raw PCM", {}, {}};
    QAudioFormat format;
    format.setSampleRate(8000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    bool ok = true;
    for (int i = 0; i < runs && ok; ++i) {
        for (Series* s : {&hour, &second}) {
            output.first = {};
            const double w0 = wallNow(), c0 = threadCpuNow();
            ok &= engine.playVoiceFile(dir / (s == &hour ? "hour.zka" : "second.zka")) == PlayResult::Started;
            ok &= waitFor(output.first);
            if (ok) s->add(output.first, w0, c0);
            engine.stop();
        }
        Silence silence;
        silence.open(QIODevice::ReadOnly);
        const double w0 = wallNow(), c0 = threadCpuNow();
        QAudioSink sink(QMediaDevices::defaultAudioOutput(), format);
        sink.start(&silence);
        ok &= waitFor(silence.first);
        if (ok) bare.add(silence.first, w0, c0);
        sink.stop();
    }
    std::filesystem::remove_all(dir);
    if (!ok) {
        std::printf("the sound output did not take the first buffer\n");
        return 1;
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 1) load[0] = -1;
    std::printf("Play to first buffer handed to the device (Qt Multimedia), %d runs each, interleaved; load average %.2f\n",
                runs, load[0]);
    std::printf("%-28s %12s %12s %14s %14s\n", "", "wall median", "wall best", "GUI CPU median", "GUI CPU best");
    for (const Series* s : {&hour, &second, &bare})
        std::printf("%-28s %9.2f ms %9.2f ms %11.2f ms %11.2f ms\n", s->name, median(s->wall), best(s->wall),
                    median(s->cpu), best(s->cpu));
    std::printf("one-hour file vs bare sink: wall %.2f x, CPU %.2f x; vs one-second file: wall %.2f x, CPU %.2f x\n",
                median(hour.wall) / median(bare.wall), median(hour.cpu) / median(bare.cpu),
                median(hour.wall) / median(second.wall), median(hour.cpu) / median(second.cpu));
    const bool met = median(hour.wall) < 50;
    std::printf("goal (one-hour file, median wall < 50 ms): %s\n", met ? "met" : "NOT met");
    return met ? 0 : 2;
}
