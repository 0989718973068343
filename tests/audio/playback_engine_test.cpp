#include "audio/playback_engine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "support/fake_audio.h"
#include "support/audio_fixture.h"
#include "support/wav_fixture.h"
#include "voice/quality_mode.h"

using namespace qbox;
using namespace qbox::test;

namespace {

constexpr Quality AllModes[] = {Quality::LP, Quality::SP, Quality::HQ, Quality::XQ};

struct PlayFile {
    TempDir dir;
    Bytes records;
    std::filesystem::path path;
    PlayFile(Quality q, const Bytes& r) : records(r), path(dir / "memo.zka") {
        writeFile(path, voiceFile(uint8_t(q), records));
    }
};

}  // namespace

TEST(Playback, EachModePlaysExactlyWhatDecompressionWrites) {
    for (Quality q : AllModes) {
        const QualityMode& mode = modeFor(q);
        SCOPED_TRACE(std::string(mode.name));
        // Runs at the start, in the middle (one of the longest kind in SP) and at the end.
        const uint32_t longRun = q == Quality::SP ? MaxSilenceRunFrames : 300;
        PlayFile f(q, voiceRecords(q, 120, {{0, 3}, {40, longRun}, {41, 1}, {120, 17}}));
        const auto expected = decompressed(f.path);

        FakeOutput out;
        PlaybackEngine engine(out);
        ASSERT_EQ(engine.playVoiceFile(f.path), PlayResult::Started);
        EXPECT_EQ(out.format(), (PcmFormat{mode.sampleRate, 1}));
        engine.voiceStream()->waitForScan();  // the true length is learnt in the background
        const PlaybackStatus before = engine.status();
        EXPECT_EQ(before.playLabel, mode.playLabel);
        const uint64_t frames = 120 + 3 + longRun + 1 + 17;
        EXPECT_EQ(before.totalSeconds, frames * 160 / mode.sampleRate);

        const auto heard = out.pullAll(997);  // chunks that split frames
        EXPECT_EQ(heard, expected);
        const PlaybackStatus after = engine.status();
        EXPECT_TRUE(after.finished);
        EXPECT_EQ(after.elapsedMs, frames * 160 * 1000 / mode.sampleRate);
        EXPECT_EQ(after.percent, 100);
    }
}

TEST(Playback, DisplayFiguresPerSource) {
    // Bit-rate texts: a card file's LP figure differs from a PC file's.
    struct Case {
        Quality q;
        int whole, fraction, cardWhole, cardFraction;
    } cases[] = {{Quality::LP, 4, 40, 4, 70}, {Quality::SP, 9, 60, 9, 60}, {Quality::HQ, 13, 20, 13, 20},
                 {Quality::XQ, 16, 0, 16, 0}};
    for (const auto& c : cases) {
        PlayFile f(c.q, voiceRecords(c.q, 10));
        FakeOutput out;
        PlaybackEngine engine(out);
        ASSERT_EQ(engine.playVoiceFile(f.path), PlayResult::Started);
        auto s = engine.status();
        EXPECT_EQ(std::pair(s.bitRateWhole, s.bitRateFraction), std::pair(c.whole, c.fraction));
        EXPECT_FALSE(s.stereo);
        MemoryCardFile card(voiceFile(uint8_t(c.q), f.records), 512, 8);
        ASSERT_EQ(engine.playCardFile(card, card.layout(), c.q), PlayResult::Started);
        s = engine.status();
        EXPECT_EQ(std::pair(s.bitRateWhole, s.bitRateFraction), std::pair(c.cardWhole, c.cardFraction));
        EXPECT_TRUE(s.fromCard);
    }
    EXPECT_EQ(clockText(3 * 3600 + 25 * 60 + 7).hours, "003");
    EXPECT_EQ(clockText(3 * 3600 + 25 * 60 + 7).minutes, "25");
    EXPECT_EQ(clockText(3 * 3600 + 25 * 60 + 7).seconds, "07");
}

TEST(Playback, CardFileEqualsPcFileAndReadsBlocksAsItGoes) {
    for (Quality q : {Quality::LP, Quality::SP}) {
        SCOPED_TRACE(std::string(modeFor(q).name));
        PlayFile f(q, voiceRecords(q, 1500, {{700, 50}}));
        // Blocks of 4096 bytes: 11- and 24-byte records straddle block boundaries.
        MemoryCardFile card(voiceFile(uint8_t(q), f.records), 512, 8);
        bool straddles = false;
        for (const auto& r : recordLayout(f.records)) {
            const uint64_t at = r.offset + 512;
            straddles |= at / 4096 != (at + recordLength(f.records[r.offset]) - 1) / 4096;
        }
        ASSERT_TRUE(straddles);
        ASSERT_GT(card.layout().blocks.size(), 3u);

        FakeOutput pcOut, cardOut;
        PlaybackEngine pc(pcOut), fromCard(cardOut);
        ASSERT_EQ(pc.playVoiceFile(f.path), PlayResult::Started);
        ASSERT_EQ(fromCard.playCardFile(card, card.layout(), q), PlayResult::Started);
        // The last block (for the length) and then only the first.
        auto first = cardOut.pull(160);
        EXPECT_EQ(card.reads, (std::vector<uint32_t>{card.layout().blocks.back(), card.layout().blocks.front()}));
        auto rest = cardOut.pullAll(4000);
        first.insert(first.end(), rest.begin(), rest.end());
        EXPECT_EQ(first, pcOut.pullAll(1234));
        EXPECT_EQ(card.reads.size(), card.layout().blocks.size() + 1);  // each block once, the last twice
        EXPECT_EQ(fromCard.status().elapsedMs, pc.status().elapsedMs);
    }
}

TEST(Playback, PullingTheCardEndsPlayback) {
    PlayFile f(Quality::SP, voiceRecords(Quality::SP, 400));
    MemoryCardFile card(voiceFile(uint8_t(Quality::SP), f.records), 512, 8);
    FakeOutput out;
    PlaybackEngine engine(out);
    ASSERT_EQ(engine.playCardFile(card, card.layout(), Quality::SP), PlayResult::Started);
    EXPECT_EQ(out.pull(8000).size(), 8000u);
    card.present = false;
    const auto heard = out.pullAll(8000);
    EXPECT_LT(heard.size(), 400u * 160 - 8000);
    const auto s = engine.status();
    EXPECT_TRUE(s.cardLost);
    EXPECT_TRUE(s.finished);

    // A card that fails already at the start.
    card.present = false;
    EXPECT_EQ(engine.playCardFile(card, card.layout(), Quality::SP), PlayResult::CardReadFailed);
    EXPECT_EQ(engine.status().state, PlayState::Idle);
}

TEST(Playback, SeeksLandOnRecordBoundariesWithTheTruePosition) {
    // LP and SP records alternate with 2-byte runs, so a byte offset rounded to the nominal frame
    // size would land inside records.
    for (Quality q : {Quality::LP, Quality::XQ}) {
        std::vector<std::pair<size_t, uint32_t>> runs;
        for (size_t i = 5; i < 400; i += 9) runs.push_back({i, uint32_t(1 + i % 4)});
        runs.push_back({200, 600});  // a long run that a seek lands inside
        PlayFile f(q, voiceRecords(q, 400, runs));
        const auto layout = recordLayout(f.records);
        const uint64_t total = layout.back().frame + layout.back().frames;
        const uint32_t rate = modeFor(q).sampleRate;
        for (int percent : {0, 13, 50, 61, 99}) {
            SCOPED_TRACE(std::string(modeFor(q).name) + " " + std::to_string(percent) + "%");
            FakeOutput out;
            PlaybackEngine engine(out);
            ASSERT_EQ(engine.playVoiceFile(f.path), PlayResult::Started);
            out.pull(3000);
            ASSERT_TRUE(engine.seekPercent(percent));
            const uint64_t target = total * uint64_t(percent) / 100;
            // The record holding the target frame.
            auto r = layout.begin();
            while (r + 1 != layout.end() && (r + 1)->frame <= target) ++r;
            const uint64_t landed = r->run ? target : r->frame;
            EXPECT_EQ(engine.status().elapsedMs, landed * 160 * 1000 / rate);
            const auto heard = out.pullAll(777);
            if (r->run) {
                // Inside a run: the rest of the run as silence, then the records after it.
                const uint64_t silent = (r->frame + r->frames - target) * 160;
                ASSERT_GE(heard.size(), silent);
                EXPECT_EQ(std::count(heard.begin(), heard.begin() + long(silent), 0), long(silent));
                EXPECT_EQ(heard.size(), (total - target) * 160);
            } else {
                EXPECT_EQ(engine.voiceStream()->recordOffset(), f.records.size());
                EXPECT_EQ(heard, decodeFrom(q, f.records, r->offset));
            }
        }
        // 50% of this file falls inside the long run; 100% plays nothing more.
        FakeOutput out;
        PlaybackEngine engine(out);
        ASSERT_EQ(engine.playVoiceFile(f.path), PlayResult::Started);
        ASSERT_TRUE(engine.seekPercent(100));
        EXPECT_TRUE(out.pullAll().empty());
        EXPECT_TRUE(engine.status().finished);
    }
}

TEST(Playback, CardSeekWalksTheBlocksToARecordBoundary) {
    PlayFile f(Quality::SP, voiceRecords(Quality::SP, 1200, {{10, 2}, {900, 5}}));
    MemoryCardFile card(voiceFile(uint8_t(Quality::SP), f.records), 512, 8);
    FakeOutput out;
    PlaybackEngine engine(out);
    ASSERT_EQ(engine.playCardFile(card, card.layout(), Quality::SP), PlayResult::Started);
    // Until the end is read the card's total is the nominal one: data size / 24 frames.
    EXPECT_FALSE(engine.voiceStream()->totalExact());
    const uint64_t target = f.records.size() / 24 * 70 / 100;
    ASSERT_TRUE(engine.seekPercent(70));
    const auto layout = recordLayout(f.records);
    auto r = layout.begin();
    while (r + 1 != layout.end() && (r + 1)->frame <= target) ++r;
    ASSERT_FALSE(r->run);
    EXPECT_EQ(engine.voiceStream()->recordOffset(), r->offset);
    EXPECT_EQ(engine.status().elapsedMs, r->frame * 20);
    EXPECT_EQ(out.pullAll(), decodeFrom(Quality::SP, f.records, r->offset));
    EXPECT_TRUE(engine.voiceStream()->totalExact());
}

TEST(Playback, SkippingStaysInsideTheFile) {
    PlayFile f(Quality::SP, voiceRecords(Quality::SP, 100, {{3, 2}, {50, 4}}));
    FakeOutput out;
    PlaybackEngine engine(out);
    ASSERT_EQ(engine.playVoiceFile(f.path), PlayResult::Started);
    out.pull(160 * 5);
    // Back from frame 5 stops at the first record.
    ASSERT_TRUE(engine.skip(false));
    EXPECT_EQ(engine.status().elapsedMs, 0u);
    EXPECT_EQ(engine.voiceStream()->recordOffset(), 0u);
    // Forward 10 frames from what is heard: 2 frames still queued in the device count as unheard.
    out.pull(160 * 30);
    out.queued = 2 * 160;
    ASSERT_TRUE(engine.skip(true));
    out.queued = 0;
    EXPECT_EQ(engine.status().elapsedMs, (28 + 10) * 20u);
    // Forward past the end starts again from the beginning.
    ASSERT_TRUE(engine.seekPercent(99));
    ASSERT_TRUE(engine.skip(true));
    EXPECT_EQ(engine.status().elapsedMs, 0u);
    EXPECT_EQ(out.pullAll(), decompressed(f.path));
}

TEST(Playback, WaveFiles) {
    TempDir dir;
    const auto samples = toPcm16(sine(22050, 2, 22050, 440, 0.4));
    writeFile(dir / "a.wav", pcmWav(samples, 2, 22050));
    FakeOutput out;
    PlaybackEngine engine(out);
    ASSERT_EQ(engine.playWave(dir / "a.wav"), PlayResult::Started);
    EXPECT_EQ(out.format(), (PcmFormat{22050, 2}));
    auto s = engine.status();
    EXPECT_EQ(s.playLabel, "WAV");
    EXPECT_TRUE(s.stereo);
    EXPECT_EQ(std::pair(s.bitRateWhole, s.bitRateFraction), std::pair(705, 60));  // 22050 * 16 * 2
    EXPECT_EQ(s.totalSeconds, 1u);
    EXPECT_EQ(out.pull(1001).size(), 1000u);  // whole sample frames only
    EXPECT_GT(engine.status().peakLeft, 12000);   // the meters follow what was handed out
    ASSERT_TRUE(engine.seekPercent(50));
    EXPECT_EQ(engine.status().elapsedMs, 500u);
    const auto rest = out.pullAll();
    EXPECT_EQ(rest, std::vector<int16_t>(samples.begin() + 22050, samples.end()));

    // What cannot be played.
    writeFile(dir / "junk.wav", Bytes(100, 7));
    EXPECT_EQ(engine.playWave(dir / "junk.wav"), PlayResult::NotAudio);
    EXPECT_EQ(engine.playWave(dir / "missing.wav"), PlayResult::CannotOpen);
    EXPECT_EQ(engine.playVoiceFile(dir / "missing.zka"), PlayResult::CannotOpen);
    EXPECT_EQ(engine.playVoiceFile(dir / "a.wav"), PlayResult::UnknownQuality);
    out.refuse = true;
    EXPECT_EQ(engine.playWave(dir / "a.wav"), PlayResult::NoOutput);
    EXPECT_EQ(engine.status().state, PlayState::Idle);
}

// Skipping in a WAV file moves from what is heard: forward 1.65 s, back 3 x (rate / bits) ms
// (1.5 s for 8000 Hz, 16 bits), never before the start; forward past the end plays it out.
TEST(Playback, WaveSkipsFromWhatIsHeard) {
    TempDir dir;
    constexpr uint32_t Rate = 8000;
    std::vector<int16_t> ramp(20 * Rate);  // each sample tells its own frame
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = int16_t(i % 32000);
    writeFile(dir / "ramp.wav", pcmWav(ramp, 1, Rate));
    struct Case {
        uint64_t pulledMs, queuedMs;
        bool forward;
        uint64_t landsMs;  // End: nothing more plays
    };
    constexpr uint64_t End = UINT64_MAX;
    const Case cases[] = {
        {5000, 0, true, 6650},
        {5000, 0, false, 3500},
        {5000, 400, true, 6250},   // what the device still holds is not heard yet
        {5000, 400, false, 3100},
        {1000, 0, false, 0},       // back near the start stops at the start
        {1000, 1000, false, 0},
        {18000, 0, true, 19650},
        {18500, 0, true, End},     // past the end
        {18500, 200, true, 19950},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pulledMs << " ms, " << c.queuedMs << " ms queued, "
                                        << (c.forward ? "forward" : "back"));
        FakeOutput out;
        PlaybackEngine engine(out);
        ASSERT_EQ(engine.playWave(dir / "ramp.wav"), PlayResult::Started);
        ASSERT_EQ(out.pull(c.pulledMs * Rate / 1000).size(), c.pulledMs * Rate / 1000);
        out.queued = c.queuedMs * Rate / 1000;
        ASSERT_TRUE(engine.skip(c.forward));
        out.queued = 0;
        const auto rest = out.pullAll();
        if (c.landsMs == End) {
            EXPECT_TRUE(rest.empty());
            EXPECT_TRUE(engine.status().finished);
            continue;
        }
        const uint64_t frame = c.landsMs * Rate / 1000;
        ASSERT_EQ(rest.size(), ramp.size() - frame);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), ramp.begin() + ptrdiff_t(frame)));
        EXPECT_EQ(engine.status().elapsedMs, 20000u);  // and the clock followed to the end
    }
}

// Right after a skip the elapsed time is the new position, not where the reading was.
TEST(Playback, WaveSkipShowsTheNewPosition) {
    TempDir dir;
    writeFile(dir / "a.wav", pcmWav(toPcm16(sine(10 * 16000, 1, 16000, 300, 0.3)), 1, 16000));
    FakeOutput out;
    PlaybackEngine engine(out);
    ASSERT_EQ(engine.playWave(dir / "a.wav"), PlayResult::Started);
    out.pull(4 * 16000);
    ASSERT_TRUE(engine.skip(true));
    EXPECT_EQ(engine.status().elapsedMs, 5650u);
    ASSERT_TRUE(engine.skip(false));  // 16000 Hz, 16 bits: 3 x 1000 ms back
    EXPECT_EQ(engine.status().elapsedMs, 2650u);
    EXPECT_EQ(engine.status().percent, 26);
}

// The meters show what sounds now, not the last samples handed to the device: a stereo file whose
// left channel is loud for its first second and whose right channel is loud for its second.
TEST(Playback, MetersFollowWhatIsHeard) {
    TempDir dir;
    constexpr uint32_t Rate = 8000;
    std::vector<int16_t> pcm(2 * 2 * Rate);
    for (size_t f = 0; f < 2 * Rate; ++f) pcm[2 * f + (f < Rate ? 0 : 1)] = f % 2 ? 20000 : -20000;
    writeFile(dir / "lr.wav", pcmWav(pcm, 2, Rate));
    struct Case {
        uint64_t pulledMs, queuedMs;
        int left, right;
    };
    const Case cases[] = {
        {1500, 0, 0, 20000},      // the device holds nothing: the last slice handed over
        {1500, 750, 20000, 0},    // 750 ms still in the device: the first second sounds
        {1500, 480, 0, 20000},
        {1000, 10, 20000, 0},     // the last 20 ms of the first second
        {2000, 1990, 20000, 0},   // the first 20 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pulledMs << " ms handed over, " << c.queuedMs << " ms in the device");
        FakeOutput out;
        PlaybackEngine engine(out);
        ASSERT_EQ(engine.playWave(dir / "lr.wav"), PlayResult::Started);
        for (uint64_t ms = 0; ms < c.pulledMs; ms += 250) out.pull(2 * 250 * Rate / 1000);  // as a device pulls
        out.queued = c.queuedMs * Rate / 1000;
        const PlaybackStatus s = engine.status();
        EXPECT_EQ(s.peakLeft, c.left);
        EXPECT_EQ(s.peakRight, c.right);
    }
}

TEST(Playback, HeaderOnlyFileEndsAtOnce) {
    TempDir dir;
    writeFile(dir / "empty.zka", voiceFile(uint8_t(Quality::HQ), {}));
    FakeOutput out;
    PlaybackEngine engine(out);
    ASSERT_EQ(engine.playVoiceFile(dir / "empty.zka"), PlayResult::Started);
    EXPECT_TRUE(out.pull(160).empty());
    EXPECT_TRUE(engine.status().finished);
}

TEST(Playback, PauseResumeAndStopFromAnyState) {
    PlayFile f(Quality::SP, voiceRecords(Quality::SP, 20));
    FakeOutput out;
    PlaybackEngine engine(out);
    EXPECT_FALSE(engine.pause());
    ASSERT_EQ(engine.playVoiceFile(f.path), PlayResult::Started);
    EXPECT_TRUE(engine.pause());
    EXPECT_FALSE(engine.pause());
    EXPECT_EQ(engine.status().state, PlayState::Paused);
    EXPECT_TRUE(engine.seekPercent(50));  // seeking while paused keeps it paused
    EXPECT_EQ(engine.status().state, PlayState::Paused);
    EXPECT_TRUE(engine.resume());
    EXPECT_FALSE(engine.resume());
    engine.stop();
    engine.stop();
    EXPECT_EQ(engine.status().state, PlayState::Idle);
    EXPECT_EQ(engine.status().kind, PlayKind::Voice);  // the last kind stays after Stop
    EXPECT_FALSE(engine.seekPercent(10));
    EXPECT_FALSE(engine.skip(true));
    EXPECT_EQ(out.pauses, 1);
    EXPECT_EQ(out.resumes, 1);
}

// The device thread pulls while the user-interface thread seeks, skips, pauses, reads the
// display and stops; run under the thread sanitizer this shows the shared state is locked.
TEST(PlaybackThreads, ControlsRaceTheDevice) {
    PlayFile f(Quality::LP, voiceRecords(Quality::LP, 1500, {{100, 50}}));
    MemoryCardFile card(voiceFile(uint8_t(Quality::LP), f.records), 512, 8);
    FakeOutput out;
    PlaybackEngine engine(out);
    for (int round = 0; round < 2; ++round) {
        const PlayResult started =
            round == 0 ? engine.playVoiceFile(f.path) : engine.playCardFile(card, card.layout(), Quality::LP);
        ASSERT_EQ(started, PlayResult::Started);
        std::atomic<bool> done{false};
        std::thread device([&] {
            while (!done) out.pull(800);
        });
        for (int i = 0; i < 200; ++i) {
            switch (i % 6) {
            case 0: engine.seekPercent(i % 101); break;
            case 1: engine.skip(i % 4 == 1); break;
            case 2: engine.pause(); break;
            case 3: engine.seekPercent(30); break;
            case 4: engine.resume(); break;
            default: (void)engine.status(); break;
            }
        }
        std::thread stopper([&] { engine.stop(); });
        engine.stop();  // Stop twice, from two threads, while the device pulls
        stopper.join();
        done = true;
        device.join();
        EXPECT_EQ(engine.status().state, PlayState::Idle);
    }
}

// A FIFO, a folder or a device named as the file to play is refused at once: opening a FIFO
// that nobody writes would wait for ever.
TEST(Playback, NoFileIsRefusedWithoutWaiting) {
    TempDir dir;
    const auto fifo = dir / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FakeOutput out;
    PlaybackEngine engine(out);
    for (const auto& path : {fifo, dir.path(), std::filesystem::path("/dev/null")}) {
        SCOPED_TRACE(path.string());
        for (bool voice : {false, true}) {
            auto result = std::async(std::launch::async, [&] {
                return voice ? engine.playVoiceFile(path) : engine.playWave(path);
            });
            if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
                const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the open return
                result.wait();
                if (w >= 0) ::close(w);
                ADD_FAILURE() << "the play call waited for a writer";
                continue;
            }
            EXPECT_EQ(result.get(), PlayResult::CannotOpen);
        }
    }
    EXPECT_EQ(engine.status().state, PlayState::Idle);
}
