#pragma once
// The sound ports on Qt Multimedia. The output is a QAudioSink in pull mode over a device whose
// readData calls the source's pull, and the input a QAudioSource writing into a device whose
// writeData hands the samples to the sink: both run on the thread that owns them (the GUI
// thread), so the engines' card reads never run beside a card job of that thread.

#include <QElapsedTimer>
#include <QIODevice>
#include <QObject>

#include <memory>

#include "audio/audio_port.h"

class QAudioSink;
class QAudioSource;

namespace qbox::gui {

// At least one sound output device is present.
bool soundOutputPresent();

class QtAudioOutput : public QObject, public AudioOutput {
    Q_OBJECT
public:
    explicit QtAudioOutput(QObject* parent = nullptr);
    ~QtAudioOutput() override;

    bool start(const PcmFormat& format, PcmSource& source) override;
    void pause() override;
    void resume() override;
    void stop() override;
    void flush() override;
    uint64_t queuedFrames() const override;

    // 0..1, kept across starts.
    void setVolume(double volume);
    double volume() const { return volume_; }

private:
    class PullDevice;
    bool open();

    std::unique_ptr<PullDevice> device_;
    QAudioSink* sink_ = nullptr;
    PcmFormat format_;
    double volume_ = 0.8;
};

class QtAudioInput : public QObject, public AudioInput {
    Q_OBJECT
public:
    explicit QtAudioInput(QObject* parent = nullptr);
    ~QtAudioInput() override;

    bool start(const PcmFormat& format, PcmSink& sink) override;
    void pause() override;
    void resume() override;
    void stop() override;

private:
    class PushDevice;
    std::unique_ptr<PushDevice> device_;
    QAudioSource* source_ = nullptr;
};

}  // namespace qbox::gui
