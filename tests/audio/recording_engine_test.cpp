#include "audio/recording_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fake_audio.h"
#include "support/wav_fixture.h"
#include "voice/voice_header.h"

using namespace qbox;
using namespace qbox::test;

namespace {

std::vector<int16_t> speechLike(size_t samples, uint32_t rate) {
    std::vector<int16_t> s(samples);
    for (size_t i = 0; i < samples; ++i) {
        const double t = double(i) / rate;
        s[i] = int16_t(12000 * std::sin(2 * M_PI * 220 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
                       (i % 2 ? -31000 : 31000) / 16);  // odd values and both signs for the halving
    }
    return s;
}

// What compressing the samples gives: each halved, frames of 160, the last filled with silence.
Bytes compressedFrames(Quality q, std::vector<int16_t> samples) {
    VoiceCodec codec;
    codec.vInitEncoder(q);
    codec.vSet_volume(256, 32);
    samples.resize((samples.size() + 159) / 160 * 160, 0);
    Bytes out;
    std::array<int16_t, 160> pcm{};
    std::array<uint8_t, VoiceCodec::MaxFrameBytes> frame{};
    for (size_t at = 0; at < samples.size(); at += 160) {
        for (size_t i = 0; i < 160; ++i) pcm[i] = int16_t(samples[at + i] / 2);
        const int n = codec.vEncode(pcm, frame, modeFor(q).codecMode, 0);
        out.insert(out.end(), frame.begin(), frame.begin() + n);
    }
    return out;
}

}  // namespace

TEST(Recording, KnownSignalGivesTheFileCompressingItGives) {
    for (Quality q : {Quality::LP, Quality::SP, Quality::HQ, Quality::XQ}) {
        const QualityMode& mode = modeFor(q);
        SCOPED_TRACE(std::string(mode.name));
        TempDir dir;
        FakeInput input;
        RecordingEngine rec(input);
        std::string why;
        ASSERT_TRUE(rec.start(dir / TempRecordingName, q, "CP1252", &why)) << why;
        EXPECT_EQ(input.format, (PcmFormat{mode.sampleRate, 1}));
        const auto signal = speechLike(mode.sampleRate + 77, mode.sampleRate);
        // One buffer of 3840 bytes appends exactly 12 frames of nominal size.
        input.capture(std::span(signal).first(1920));
        EXPECT_EQ(readFile(dir / TempRecordingName).size(), 256u + 12 * mode.frameBytes);
        // Then buffers that do not end on frame boundaries: frames run on across them.
        size_t at = 1920;
        for (size_t chunk : {size_t(500), size_t(37), size_t(1), size_t(2000)}) {
            const size_t n = std::min(chunk, signal.size() - at);
            input.capture(std::span(signal).subspan(at, n));
            at += n;
        }
        input.capture(std::span(signal).subspan(at));
        EXPECT_EQ(rec.status().elapsedMs, signal.size() * 1000 / mode.sampleRate);
        ASSERT_TRUE(rec.finish());
        EXPECT_FALSE(input.running());

        const Bytes file = readFile(dir / TempRecordingName);
        ASSERT_GT(file.size(), 256u);
        EXPECT_EQ(Bytes(file.begin() + 256, file.end()), compressedFrames(q, signal));
        uint8_t bits = 0, channels = 0, code = 0;
        int32_t rate = 0;
        ASSERT_EQ(CheckKestrelfile(std::span<const uint8_t, 256>(file.data(), 256), bits, rate, channels, code),
                  VoiceFileResult);
        EXPECT_EQ(code, uint8_t(q));
        EXPECT_EQ(uint32_t(rate), mode.sampleRate);
        const auto header = std::span<const uint8_t, 256>(file.data(), 256);
        EXPECT_EQ(headerText(header, header_offset::Name, HeaderNameWidth), "temp_recording");
        EXPECT_EQ(headerText(header, header_offset::Extension, HeaderExtensionWidth), "tmp");
    }
}

// A power cut must not cost more than a few seconds of a long recording: the file is synced
// to the disk every few seconds of captured audio (whole frames), and all of it at the end.
TEST(Recording, WhatIsCapturedReachesTheDiskEveryFewSeconds) {
    TempDir dir;
    FakeInput input;
    RecordingEngine rec(input);
    ASSERT_TRUE(rec.start(dir / TempRecordingName, Quality::SP, "CP1252", nullptr));
    const auto second = speechLike(8000, 8000);
    const uint64_t period = RecordingEngine::SyncSeconds * 1000;
    for (uint64_t s = 1; s <= 3 * RecordingEngine::SyncSeconds; ++s) {
        for (size_t at = 0; at < second.size(); at += 150)  // 150: frames run across buffers
            input.capture(std::span(second).subspan(at, std::min<size_t>(150, second.size() - at)));
        const RecordingStatus st = rec.status();
        EXPECT_EQ(st.elapsedMs, s * 1000);
        // Synced at the first delivery past each period, up to the last whole frame before it.
        EXPECT_LE(st.syncedMs, s * 1000);
        EXPECT_GT(st.syncedMs + period, s * 1000) << "at " << s << " s";
    }
    input.capture(std::span(second).first(100));
    ASSERT_TRUE(rec.finish());
    EXPECT_EQ(rec.status().syncedMs, rec.status().elapsedMs);
}

TEST(Recording, PauseAndResumeKeepOneFile) {
    TempDir dir;
    FakeInput input;
    RecordingEngine rec(input);
    ASSERT_TRUE(rec.start(dir / TempRecordingName, Quality::SP, "CP1252", nullptr));
    const auto signal = speechLike(1600, 8000);
    input.capture(std::span(signal).first(800));
    EXPECT_TRUE(rec.pause());
    EXPECT_FALSE(rec.pause());
    EXPECT_TRUE(rec.status().paused);
    input.capture(std::span(signal));  // a buffer still arriving after Pause is not recorded
    EXPECT_TRUE(rec.resume());
    input.capture(std::span(signal).subspan(800));
    ASSERT_TRUE(rec.finish());
    EXPECT_TRUE(rec.finish());  // a second Stop does nothing
    const Bytes file = readFile(dir / TempRecordingName);
    EXPECT_EQ(Bytes(file.begin() + 256, file.end()), compressedFrames(Quality::SP, signal));
    EXPECT_EQ(input.pauses, 1);
    EXPECT_EQ(input.resumes, 1);
}

TEST(Recording, StartFailures) {
    TempDir dir;
    FakeInput input;
    RecordingEngine rec(input);
    std::string why;
    EXPECT_FALSE(rec.start(dir / "no-such-folder" / TempRecordingName, Quality::LP, "CP1252", &why));
    EXPECT_NE(why.find("no-such-folder"), std::string::npos);
    EXPECT_FALSE(rec.status().recording);
    input.refuse = true;
    EXPECT_FALSE(rec.start(dir / TempRecordingName, Quality::LP, "CP1252", &why));
    EXPECT_FALSE(std::filesystem::exists(dir / TempRecordingName));
}

// The sound server goes away mid-recording: what was captured is finished and kept, and the
// status says why nothing more arrives, so that the user can be told at once.
TEST(Recording, InputThatGoesAwayKeepsWhatWasCaptured) {
    TempDir dir;
    FakeInput input;
    RecordingEngine rec(input);
    ASSERT_TRUE(rec.start(dir / TempRecordingName, Quality::SP, "CP1252", nullptr));
    const auto signal = speechLike(1000, 8000);  // six frames and a part of one
    input.capture(signal);
    input.fail("Connection terminated");
    const RecordingStatus s = rec.status();
    EXPECT_TRUE(s.recording);
    EXPECT_TRUE(s.inputLost);
    EXPECT_FALSE(s.failed);
    EXPECT_NE(s.failure.find("Connection terminated"), std::string::npos);
    EXPECT_TRUE(rec.finish());
    const Bytes file = readFile(dir / TempRecordingName);
    EXPECT_EQ(Bytes(file.begin() + 256, file.end()), compressedFrames(Quality::SP, signal));
    // A new recording starts with a working input again.
    ASSERT_TRUE(rec.start(dir / TempRecordingName, Quality::SP, "CP1252", nullptr));
    EXPECT_FALSE(rec.status().inputLost);
    EXPECT_TRUE(rec.status().failure.empty());
}

// A disk that fills up in the middle of an append: the file keeps whole frames only (a cut
// record at the end would decode as noise) and the recording is marked failed. The file size
// limit of the process stands in for the full disk, since it also lets a write through in part.
TEST(Recording, AppendTheDiskTakesInPartIsCutBackToWholeFrames) {
    for (Quality q : {Quality::LP, Quality::XQ}) {
        const QualityMode& mode = modeFor(q);
        SCOPED_TRACE(std::string(mode.name));
        TempDir dir;
        FakeInput input;
        RecordingEngine rec(input);
        ASSERT_TRUE(rec.start(dir / TempRecordingName, q, "CP1252", nullptr));
        const auto signal = speechLike(3200, mode.sampleRate);
        const size_t wholeFrames = 256 + 10 * size_t(mode.frameBytes);
        {
            struct rlimit old {};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
            const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit tight = old;
            tight.rlim_cur = wholeFrames + 7;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
            input.capture(std::span(signal).first(1600));  // ten frames: fit
            input.capture(std::span(signal).subspan(1600));  // ten more: only 7 bytes fit
            ::setrlimit(RLIMIT_FSIZE, &old);
            ::signal(SIGXFSZ, oldHandler);
        }
        const RecordingStatus s = rec.status();
        EXPECT_TRUE(s.failed);
        EXPECT_FALSE(s.failure.empty());
        input.capture(std::span(signal).first(1600));  // a late buffer changes nothing
        EXPECT_FALSE(rec.finish());
        const Bytes file = readFile(dir / TempRecordingName);
        ASSERT_EQ(file.size(), wholeFrames);
        EXPECT_EQ(Bytes(file.begin() + 256, file.end()),
                  compressedFrames(q, std::vector<int16_t>(signal.begin(), signal.begin() + 1600)));
    }
}

TEST(RecordingThreads, CaptureRacesPauseAndStop) {
    TempDir dir;
    FakeInput input;
    RecordingEngine rec(input);
    ASSERT_TRUE(rec.start(dir / TempRecordingName, Quality::XQ, "CP1252", nullptr));
    const auto signal = speechLike(1920, 16000);
    RecordingEngine* engine = &rec;
    std::atomic<bool> done{false};
    std::thread device([&] {
        while (!done) engine->deliver(signal);  // as the input's thread delivers
    });
    for (int i = 0; i < 100; ++i) {
        if (i % 2)
            rec.resume();
        else
            rec.pause();
        (void)rec.status();
    }
    EXPECT_TRUE(rec.finish());
    done = true;
    device.join();
    EXPECT_EQ((readFile(dir / TempRecordingName).size() - 256) % 24, 0u);
}

namespace {

// A finished recording of a few frames in the temporary folder.
void recordInto(const std::filesystem::path& temp) {
    FakeInput input;
    RecordingEngine rec(input);
    ASSERT_TRUE(rec.start(temp, Quality::LP, "CP1252", nullptr));
    const auto signal = speechLike(800, 8000);
    input.capture(signal);
    ASSERT_TRUE(rec.finish());
}

std::string nameField(const std::filesystem::path& file) {
    const Bytes b = readFile(file);
    return headerText(std::span<const uint8_t, 256>(b.data(), 256), header_offset::Name, HeaderNameWidth);
}

}  // namespace

TEST(SaveRecording, MovesRenamesAndReplaces) {
    TempDir temp, folder;
    const auto tempFile = temp / TempRecordingName;
    recordInto(tempFile);
    const Bytes recorded = readFile(tempFile);
    writeFile(folder / "memo.zka", Bytes(10, 1));  // an older file of the chosen name gives way

    const SaveResult r = saveRecording(tempFile, folder / "memo.zka", "CP1252");
    ASSERT_EQ(r.outcome, SaveOutcome::Saved) << r.why;
    EXPECT_EQ(r.where, folder / "memo.zka");
    EXPECT_FALSE(r.copied);
    EXPECT_FALSE(std::filesystem::exists(tempFile));
    const Bytes saved = readFile(folder / "memo.zka");
    ASSERT_EQ(saved.size(), recorded.size());
    EXPECT_EQ(nameField(folder / "memo.zka"), "memo");
    const auto header = std::span<const uint8_t, 256>(saved.data(), 256);
    EXPECT_EQ(headerText(header, header_offset::Extension, HeaderExtensionWidth), "ZKA");
    // Everything else, the time stamp of the start included, is as recorded.
    EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + 112, recorded.begin()));
    EXPECT_TRUE(std::equal(saved.begin() + 256, saved.end(), recorded.begin() + 256));

    // A long name keeps its first 127 characters.
    recordInto(tempFile);
    const std::string longName(200, 'n');
    ASSERT_EQ(saveRecording(tempFile, folder / (longName + ".ZKA"), "CP1252").outcome, SaveOutcome::Saved);
    EXPECT_EQ(nameField(folder / (longName + ".ZKA")), longName.substr(0, 127));
}

TEST(SaveRecording, NeverLosesTheRecording) {
    TempDir temp, folder;
    const auto tempFile = temp / TempRecordingName;
    recordInto(tempFile);
    const Bytes recorded = readFile(tempFile);

    // Another file system: copied through a fresh hidden name, then the temporary file goes. A
    // file of the user's whose name a fixed temporary name could take ("memo.zka.part") is left
    // alone, and so is nothing else beside the saved file; a name as long as a file name can be
    // still leaves room for the hidden one.
    const std::filesystem::path shm = "/dev/shm";
    if (std::filesystem::is_directory(shm)) {
        const auto other = shm / ("quillbox-save-" + std::to_string(::getpid()));
        std::filesystem::create_directory(other);
        writeFile(other / "memo.zka.part", Bytes(10, 7));
        for (const std::string& name : {std::string("memo.zka"), std::string(251, 'n') + ".ZKA"}) {
            SCOPED_TRACE(name.size());
            const SaveResult r = saveRecording(tempFile, other / name, "CP1252");
            ASSERT_EQ(r.outcome, SaveOutcome::Saved) << r.why;
            EXPECT_TRUE(r.copied);
            EXPECT_FALSE(std::filesystem::exists(tempFile));
            EXPECT_EQ(readFile(other / name).size(), recorded.size());
            recordInto(tempFile);
        }
        EXPECT_EQ(readFile(other / "memo.zka.part"), Bytes(10, 7));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other), {}), 3);
        std::filesystem::remove_all(other);
    }
    // A folder that does not exist, or a name that is not a voice file's: kept where it is.
    for (const auto& chosen : {folder / "gone" / "memo.zka", folder / "memo.wav"}) {
        SCOPED_TRACE(chosen.string());
        const SaveResult r = saveRecording(tempFile, chosen, "CP1252");
        EXPECT_EQ(r.outcome, SaveOutcome::Kept);
        EXPECT_EQ(r.where, tempFile);
        EXPECT_FALSE(r.why.empty());
        EXPECT_EQ(readFile(tempFile).size(), recorded.size());
        EXPECT_FALSE(std::filesystem::exists(chosen));
    }
}

TEST(SaveRecording, LeftoverRecordingIsFound) {
    TempDir temp;
    EXPECT_FALSE(leftoverRecording(temp.path()));
    recordInto(temp / TempRecordingName);
    EXPECT_EQ(leftoverRecording(temp.path()), temp / TempRecordingName);
    // A header with no frames (a start that captured nothing) is nothing to offer.
    FakeInput input;
    RecordingEngine rec(input);
    ASSERT_TRUE(rec.start(temp / TempRecordingName, Quality::SP, "CP1252", nullptr));
    ASSERT_TRUE(rec.finish());
    EXPECT_FALSE(leftoverRecording(temp.path()));
}

// A run killed while it records leaves its file beside the chosen one; the next run into that
// name saves it under a name of its own before it starts, and leaves alone what is not a
// leftover: the file of a run still going on, a symbolic link, another name's recording.
TEST(SaveRecording, RecordingsOfKilledRunsAreSavedAside) {
    TempDir folder;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);  // a process that is gone
    const auto chosen = folder / "memo.ZKA";

    const auto dead = recordingBesideFile(chosen, child);
    const auto alive = recordingBesideFile(chosen, ::getpid());
    const auto otherName = recordingBesideFile(folder / "other.ZKA", child);
    recordInto(dead);
    const Bytes recorded = readFile(dead);
    recordInto(alive);
    recordInto(otherName);
    writeFile(folder / "memo-recovered.ZKA", Bytes(10, 1));  // a name already taken is not reused
    const auto link = folder / (".memo.ZKA." + std::to_string(child + 1) + ".recording");
    std::filesystem::create_symlink(folder / "memo-recovered.ZKA", link);

    const auto results = recoverRecordingsBeside(chosen, "CP1252");
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].outcome, SaveOutcome::Saved) << results[0].why;
    EXPECT_EQ(results[0].where, folder / "memo-recovered-2.ZKA");
    EXPECT_EQ(readFile(folder / "memo-recovered-2.ZKA").size(), recorded.size());
    EXPECT_EQ(nameField(folder / "memo-recovered-2.ZKA"), "memo-recovered-2");
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_EQ(readFile(folder / "memo-recovered.ZKA"), Bytes(10, 1));
    EXPECT_TRUE(std::filesystem::exists(alive));
    EXPECT_TRUE(std::filesystem::exists(otherName));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(std::filesystem::exists(chosen));

    // A name as long as a file name can be still leaves room for the temporary one.
    const auto longChosen = folder / (std::string(251, 'n') + ".ZKA");
    recordInto(recordingBesideFile(longChosen, child));
    const auto longResults = recoverRecordingsBeside(longChosen, "CP1252");
    ASSERT_EQ(longResults.size(), 1u);
    EXPECT_EQ(longResults[0].outcome, SaveOutcome::Saved) << longResults[0].why;
    EXPECT_EQ(longResults[0].where, folder / (std::string(200, 'n') + "-recovered.ZKA"));

    // A leftover that holds no frame is only removed.
    FakeInput input;
    RecordingEngine rec(input);
    ASSERT_TRUE(rec.start(dead, Quality::SP, "CP1252", nullptr));
    ASSERT_TRUE(rec.finish());
    EXPECT_TRUE(recoverRecordingsBeside(chosen, "CP1252").empty());
    EXPECT_FALSE(std::filesystem::exists(dead));
}
