#pragma once
// The sound output on Qt Multimedia: a QAudioSink in pull mode over a device whose readData
// calls the source's pull on the thread that owns it (the GUI thread), so the playback engine's
// card reads never run beside a card job of that thread. The input is `PulseInput`.

#include <QElapsedTimer>
#include <QIODevice>
#include <QObject>

#include <memory>

#include "audio/audio_port.h"

class QAudioSink;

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
    bool lost() const override { return lost_; }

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
    bool lost_ = false;
};

}  // namespace qbox::gui
