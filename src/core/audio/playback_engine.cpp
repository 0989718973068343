#include "audio/playback_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "voice/voice_header.h"
#include "wave/file_io.h"
#include "wave/wave_reader.h"

namespace qbox {
namespace {

struct BitRate {
    int whole, fraction;
};

// The bit-rate texts of a voice file; a card file's LP figure differs from a PC file's.
BitRate voiceBitRate(Quality q, bool fromCard) {
    switch (q) {
    case Quality::LP: return fromCard ? BitRate{4, 70} : BitRate{4, 40};
    case Quality::SP: return {9, 60};
    case Quality::HQ: return {13, 20};
    case Quality::XQ: return {16, 0};
    }
    return {0, 0};
}

int peakOf(std::span<const int16_t> samples, size_t channels, size_t channel) {
    int peak = 0;
    for (size_t i = channel; i < samples.size(); i += channels) peak = std::max(peak, std::abs(int(samples[i])));
    return std::min(peak, 32767);
}

}  // namespace

ClockText clockText(uint64_t seconds) {
    char h[24], m[8], s[8];
    std::snprintf(h, sizeof h, "%3.3llu", static_cast<unsigned long long>(seconds / 3600));
    std::snprintf(m, sizeof m, "%2.2u", unsigned(seconds % 3600 / 60));
    std::snprintf(s, sizeof s, "%2.2u", unsigned(seconds % 60));
    return {h, m, s};
}

PlaybackEngine::PlaybackEngine(AudioOutput& output) : output_(output) {}

PlaybackEngine::~PlaybackEngine() { stop(); }

void PlaybackEngine::resetLocked() {
    state_ = PlayState::Idle;
    finished_ = false;
    cardLost_ = false;
    suspended_ = false;
    atEnd_ = false;
    peaks_.clear();
    wave_.reset();
    voice_.reset();
}

void PlaybackEngine::stop() {
    output_.stop();  // outside the lock: it waits for a pull that may be waiting for the lock
    std::lock_guard lock(mutex_);
    resetLocked();
}

PlayResult PlaybackEngine::startOutput() {
    PcmFormat format;
    {
        std::lock_guard lock(mutex_);
        format = format_;
        state_ = PlayState::Playing;
    }
    if (output_.start(format, *this)) return PlayResult::Started;
    std::lock_guard lock(mutex_);
    resetLocked();
    return PlayResult::NoOutput;
}

PlayResult PlaybackEngine::playWave(const std::filesystem::path& path) {
    stop();
    std::string why;
    auto reader = WaveReader::open(path, &why);
    if (!reader) {
        // Tell a file that cannot be opened (or is no file: a FIFO, a device, a folder) from one
        // that is no audio file.
        std::FILE* f = openInputFile(path);
        if (!f) return PlayResult::CannotOpen;
        std::fclose(f);
        return PlayResult::NotAudio;
    }
    if (reader->sampleRate() == 0 || reader->channels() == 0) return PlayResult::NotAudio;
    {
        std::lock_guard lock(mutex_);
        kind_ = PlayKind::Wave;
        fromCard_ = false;
        format_ = {reader->sampleRate(), reader->channels()};
        label_ = "WAV";
        const bool stereo = reader->channels() >= 2;
        const uint64_t bitRate = uint64_t(reader->sampleRate()) * reader->bitsPerSample() * (stereo ? 2 : 1);
        bitWhole_ = int(bitRate / 1000);
        bitFraction_ = int(bitRate % 1000 / 10);
        totalFrames_ = reader->frames();
        wave_ = std::move(reader);
    }
    return startOutput();
}

PlayResult PlaybackEngine::playVoiceFile(const std::filesystem::path& path) {
    stop();
    std::error_code ec;
    const uint64_t fileSize = std::filesystem::file_size(path, ec);
    std::FILE* f = ec ? nullptr : openInputFile(path);
    if (!f) return PlayResult::CannotOpen;
    // A file of less than a header, or one whose header fails the check, has no known quality.
    uint8_t qualityCode = 0;
    VoiceHeader header;
    if (fileSize >= VoiceHeaderSize && std::fread(header.data(), 1, header.size(), f) == header.size()) {
        uint8_t bits = 0, channels = 0;
        int32_t rate = 0;
        CheckKestrelfile(header, bits, rate, channels, qualityCode);
    }
    std::fclose(f);
    const auto mode = modeForCode(qualityCode);
    if (!mode) return PlayResult::UnknownQuality;
    auto bytes = PcFileBytes::open(path, VoiceHeaderSize, fileSize - VoiceHeaderSize);
    if (!bytes) return PlayResult::CannotOpen;
    auto stream = std::make_unique<VoiceStream>(std::move(bytes), *mode);
    {
        std::lock_guard lock(mutex_);
        kind_ = PlayKind::Voice;
        fromCard_ = false;
        format_ = {mode->sampleRate, 1};
        label_ = std::string(mode->playLabel);
        const BitRate b = voiceBitRate(mode->quality, false);
        bitWhole_ = b.whole;
        bitFraction_ = b.fraction;
        voice_ = std::move(stream);
    }
    return startOutput();
}

PlayResult PlaybackEngine::playCardFile(CardBlockSource& source, CardFileLayout layout, Quality quality) {
    stop();
    bool readFailed = false;
    auto bytes = CardFileBytes::open(source, std::move(layout), &readFailed);
    if (!bytes) return readFailed ? PlayResult::CardReadFailed : PlayResult::CannotOpen;
    const QualityMode& mode = modeFor(quality);
    auto stream = std::make_unique<VoiceStream>(std::move(bytes), mode);
    {
        std::lock_guard lock(mutex_);
        kind_ = PlayKind::Voice;
        fromCard_ = true;
        format_ = {mode.sampleRate, 1};
        label_ = std::string(mode.playLabel);
        const BitRate b = voiceBitRate(quality, true);
        bitWhole_ = b.whole;
        bitFraction_ = b.fraction;
        voice_ = std::move(stream);
    }
    return startOutput();
}

bool PlaybackEngine::pause() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != PlayState::Playing) return false;
        state_ = PlayState::Paused;
    }
    output_.pause();
    return true;
}

bool PlaybackEngine::resume() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != PlayState::Paused) return false;
        state_ = PlayState::Playing;
    }
    output_.resume();
    return true;
}

size_t PlaybackEngine::pull(std::span<int16_t> samples) {
    std::lock_guard lock(mutex_);
    const size_t channels = std::max<size_t>(format_.channels, 1);
    samples = samples.first(samples.size() / channels * channels);
    if (suspended_) {
        // A position change is under way: what is handed out now is flushed or is a moment of
        // silence before the new position.
        std::fill(samples.begin(), samples.end(), int16_t(0));
        return samples.size();
    }
    size_t got = 0;
    if (atEnd_) {
    } else if (wave_) {
        got = wave_->readShort(samples.data(), samples.size() / channels) * channels;
    } else if (voice_) {
        got = voice_->read(samples);
        if (voice_->readFailed()) cardLost_ = fromCard_;
    }
    if (got < samples.size()) finished_ = true;
    const auto played = samples.first(got);
    const size_t slice = std::max<size_t>(format_.sampleRate / 50, 1) * channels;
    uint64_t end = positionLocked() - got / channels;
    for (size_t at = 0; at < played.size(); at += slice) {
        const auto part = played.subspan(at, std::min(slice, played.size() - at));
        end += part.size() / channels;
        const int left = peakOf(part, channels, 0);
        peaks_.push_back({end, left, channels > 1 ? peakOf(part, channels, 1) : left});
    }
    while (peaks_.size() > 500) peaks_.pop_front();  // ten seconds: more than any device holds
    return got;
}

uint64_t PlaybackEngine::positionLocked() const {
    if (wave_) return wave_->framesRead();
    if (voice_) return voice_->positionSamples();
    return 0;
}

PlaybackStatus PlaybackEngine::status() const {
    const uint64_t queued = output_.queuedFrames();  // outside the lock, like every output call
    std::lock_guard lock(mutex_);
    PlaybackStatus s;
    s.state = state_;
    s.kind = kind_;
    s.fromCard = fromCard_;
    s.finished = finished_;
    s.cardLost = cardLost_;
    s.playLabel = label_;
    s.bitRateWhole = bitWhole_;
    s.bitRateFraction = bitFraction_;
    s.stereo = format_.channels >= 2 && kind_ == PlayKind::Wave;
    if (state_ == PlayState::Idle) return s;
    const uint64_t rate = std::max<uint32_t>(format_.sampleRate, 1);
    const uint64_t total = wave_ ? totalFrames_ : voice_ ? voice_->totalFrames() * VoiceStream::FrameSamples : 0;
    const uint64_t position = positionLocked();
    const uint64_t heard = position - std::min(position, queued);
    s.totalSeconds = total / rate;
    s.elapsedMs = heard * 1000 / rate;
    s.percent = total ? int(std::min<uint64_t>(100, heard * 100 / total)) : 0;
    // The first slice that ends after what is heard is the one sounding now; when the device
    // holds nothing, the last one handed over.
    auto sounding = std::find_if(peaks_.begin(), peaks_.end(), [heard](const PeakSlice& p) { return p.end > heard; });
    if (sounding == peaks_.end() && !peaks_.empty()) --sounding;
    if (sounding != peaks_.end()) {
        s.peakLeft = sounding->left;
        s.peakRight = sounding->right;
    }
    return s;
}

bool PlaybackEngine::moveTo(uint64_t frame) {
    {
        std::lock_guard lock(mutex_);
        if (state_ == PlayState::Idle) return false;
        suspended_ = true;
    }
    output_.flush();
    std::lock_guard lock(mutex_);
    suspended_ = false;
    if (state_ == PlayState::Idle) return false;  // stopped meanwhile
    if (wave_) {
        frame = std::min(frame, totalFrames_);
        if (!wave_->seek(frame)) return false;
    } else if (voice_) {
        voice_->seekFrame(frame / VoiceStream::FrameSamples);
    } else {
        return false;
    }
    finished_ = false;
    atEnd_ = false;
    peaks_.clear();
    return true;
}

bool PlaybackEngine::seekPercent(int percent) {
    percent = std::clamp(percent, 0, 100);
    uint64_t target = 0;
    {
        std::lock_guard lock(mutex_);
        if (state_ == PlayState::Idle) return false;
        // A percentage of the true length: a PC file's scan is waited for, should the user be
        // quicker than it (a card file keeps its nominal length until played to the end).
        if (voice_) voice_->finishScan();
        const uint64_t total = wave_ ? totalFrames_ : voice_ ? voice_->totalFrames() * VoiceStream::FrameSamples : 0;
        target = total * uint64_t(percent) / 100;
    }
    if (percent < 100) return moveTo(target);
    // The end: nothing more is played, and a card file's remaining blocks are not read to find it.
    {
        std::lock_guard lock(mutex_);
        suspended_ = true;
    }
    output_.flush();
    std::lock_guard lock(mutex_);
    suspended_ = false;
    if (state_ == PlayState::Idle) return false;
    atEnd_ = true;
    finished_ = true;
    return true;
}

bool PlaybackEngine::skip(bool forward) {
    const uint64_t queued = output_.queuedFrames();
    uint64_t target = 0;
    {
        std::lock_guard lock(mutex_);
        if (state_ == PlayState::Idle || !(voice_ || wave_)) return false;
        const uint64_t position = positionLocked();
        const uint64_t heard = position - std::min(position, queued);
        if (voice_) {
            const uint64_t frame = heard / VoiceStream::FrameSamples;
            uint64_t t = forward ? frame + 10 : frame - std::min<uint64_t>(frame, 20);
            if (forward) voice_->scanTo(t);  // does the file go that far?
            if (forward && voice_->totalExact() && t >= voice_->totalFrames()) t = 0;  // past the end: start again
            target = t * VoiceStream::FrameSamples;
        } else {
            // Forward 1.65 s, back 3 * (rate / bits) ms, from what is heard. Forward past the end
            // lands on the end (moveTo clamps): the file is played out.
            const uint64_t rate = std::max<uint32_t>(format_.sampleRate, 1);
            const uint64_t back = 3 * (rate / std::max<uint16_t>(wave_->bitsPerSample(), 1)) * rate / 1000;
            const uint64_t ahead = 1650 * rate / 1000;
            target = forward ? heard + ahead : heard - std::min(heard, back);
        }
    }
    return moveTo(target);
}

}  // namespace qbox
