#include "audio/qt_audio.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qbox::gui {

bool soundOutputPresent() { return !QMediaDevices::audioOutputs().isEmpty(); }

namespace {

QAudioFormat qtFormat(const PcmFormat& f) {
    QAudioFormat q;
    q.setSampleRate(int(f.sampleRate));
    q.setChannelCount(f.channels);
    q.setSampleFormat(QAudioFormat::Int16);
    return q;
}

}  // namespace

class QtAudioOutput::PullDevice : public QIODevice {
public:
    PullDevice(PcmSource& source, uint16_t channels) : source_(source), frameBytes_(2 * std::max<uint16_t>(channels, 1)) {}
    bool isSequential() const override { return true; }
    QElapsedTimer endedAt;  // the source gave nothing more

protected:
    qint64 readData(char* data, qint64 maxlen) override {
        qint64 bytes = maxlen / frameBytes_ * frameBytes_;
        if (bytes <= 0) return 0;
        // The sink's buffer is not necessarily aligned for int16_t.
        buffer_.resize(size_t(bytes / 2));
        size_t got = source_.pull(buffer_);
        if (got == 0 && !endedAt.isValid()) endedAt.start();
        if (got > 0) endedAt.invalidate();
        std::memcpy(data, buffer_.data(), got * 2);
        return qint64(got * 2);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    PcmSource& source_;
    qint64 frameBytes_;
    std::vector<int16_t> buffer_;
};

QtAudioOutput::QtAudioOutput(QObject* parent) : QObject(parent) {}
QtAudioOutput::~QtAudioOutput() { stop(); }

bool QtAudioOutput::open() {
    QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return false;
    sink_ = new QAudioSink(device, qtFormat(format_), this);
    sink_->setVolume(volume_);
    // A sink that stops with an error while it plays lost its server: without this, the
    // playback would wait for ever for pulls that never come.
    QAudioSink* sink = sink_;
    connect(sink_, &QAudioSink::stateChanged, this, [this, sink](QAudio::State state) {
        if (sink == sink_ && state == QAudio::StoppedState && sink->error() != QAudio::NoError) lost_ = true;
    });
    device_->open(QIODevice::ReadOnly);
    sink_->start(device_.get());
    if (sink_->error() == QAudio::OpenError || sink_->state() == QAudio::StoppedState) {
        stop();
        return false;
    }
    return true;
}

bool QtAudioOutput::start(const PcmFormat& format, PcmSource& source) {
    stop();
    lost_ = false;
    format_ = format;
    device_ = std::make_unique<PullDevice>(source, format.channels);
    return open();
}

void QtAudioOutput::pause() {
    if (sink_) sink_->suspend();
}

void QtAudioOutput::resume() {
    if (sink_) sink_->resume();
}

void QtAudioOutput::stop() {
    if (sink_) {
        sink_->stop();
        delete sink_;
        sink_ = nullptr;
    }
    if (device_) device_->close();
    device_.reset();
}

void QtAudioOutput::flush() {
    // A new sink over the same source: what the old one held is dropped, pulling goes on.
    if (!sink_ || !device_) return;
    bool paused = sink_->state() == QAudio::SuspendedState;
    sink_->stop();
    delete sink_;
    sink_ = nullptr;
    device_->close();
    if (!open()) {
        lost_ = true;  // the device cannot be opened again: nothing more is played
        return;
    }
    if (paused) sink_->suspend();
}

uint64_t QtAudioOutput::queuedFrames() const {
    if (!sink_ || !device_ || sink_->state() == QAudio::StoppedState) return 0;
    const uint64_t frameBytes = 2u * std::max<uint16_t>(format_.channels, 1);
    const uint64_t bufferFrames = uint64_t(std::max<qsizetype>(sink_->bufferSize(), 0)) / frameBytes;
    if (device_->endedAt.isValid()) {
        // Everything is handed over, but the server still plays what it holds: a buffer's worth
        // and a margin count as queued until that much time has passed.
        const uint64_t drainMs = bufferFrames * 1000 / std::max<uint32_t>(format_.sampleRate, 1) + 150;
        const uint64_t passed = uint64_t(device_->endedAt.elapsed());
        return passed >= drainMs ? 0 : (drainMs - passed) * format_.sampleRate / 1000;
    }
    const qsizetype held = sink_->bufferSize() - sink_->bytesFree();
    return held > 0 ? uint64_t(held) / frameBytes : 0;
}

void QtAudioOutput::setVolume(double volume) {
    volume_ = std::clamp(volume, 0.0, 1.0);
    if (sink_) sink_->setVolume(volume_);
}

}  // namespace qbox::gui
