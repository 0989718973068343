/*
 * Checks WaveSummary against sample-by-sample reference figures, using 16-bit PCM WAV files
 * written into temporary folders. The summary holds min, max and mean-square blocks at several
 * levels and answers column queries either from those blocks or from the samples themselves.
 * testSignal makes a repeatable signal that contains both full-scale values. exact computes the
 * reference figures by brute force over a frame range of one channel. buildOk and expectSameBlocks
 * wrap the build and compare every block of two summaries. Column values are compared after
 * scaling by 1/32768, so -32768 maps to -1.0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "editor/wave_summary.h"
#include "support/wav_fixture.h"

using namespace qbox;
using namespace qbox::editor;
using namespace qbox::test;

namespace {

// Noise with a slow swell, and full-scale samples here and there.
std::vector<int16_t> testSignal(size_t n, uint32_t seed) {
    // A fixed seed makes every run produce the same samples, so a failure can be repeated.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-32768, 32767);
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; ++i) {
        // The gain swings between 0 and 1 with a period of about 4398 samples (2π·700). At i = 0
        // the gain is 0.5.
        const double gain = 0.5 + 0.5 * std::sin(double(i) / 700.0);
        // Because the gain never exceeds 1, the rounded product stays inside the int16 range.
        s[i] = int16_t(std::lround(noise(rng) * gain));
        // Every 997th sample is forced to full scale. An even index gets -32768 and an odd one
        // gets 32767 (i = 0 gives -32768, i = 997 gives 32767), so both extremes appear in any
        // signal longer than 997.
        if (i % 997 == 0) s[i] = int16_t(i % 2 ? 32767 : -32768);
    }
    return s;
}

// The start values are the opposite extremes, so the first sample replaces both. An empty range
// leaves them inverted, with meanSquare 0.
struct Exact {
    int min = 32767, max = -32768;
    double meanSquare = 0;
};

// Reads frames a to b-1 of one channel from interleaved samples at index i*channels+channel. For
// example, stereo channel 1, frame 3 is s[7].
Exact exact(const std::vector<int16_t>& s, uint64_t a, uint64_t b, uint16_t channels = 1, uint16_t channel = 0) {
    Exact e;
    double sum = 0;
    for (uint64_t i = a; i < b; ++i) {
        const int v = s[i * channels + channel];
        e.min = std::min(e.min, v);
        e.max = std::max(e.max, v);
        // The sum is kept in double so that many full-scale squares (32768² each) cannot overflow.
        sum += double(v) * v;
    }
    // An empty range gives 0 instead of dividing by zero.
    e.meanSquare = b > a ? sum / double(b - a) : 0;
    return e;
}

// Uses EXPECT rather than ASSERT because gtest ASSERTs only work in void functions. Callers ASSERT
// on the returned pointer instead.
std::unique_ptr<WaveSummary> buildOk(const std::filesystem::path& p, const SummaryProgress& progress = {}) {
    auto r = WaveSummary::build(p, progress);
    EXPECT_EQ(r.error, SummaryError::None) << r.why;
    return std::move(r.summary);
}

// The ASSERTs stop only this helper at the first mismatch. Floats are compared with ==, so the two
// summaries must be bit-identical.
void expectSameBlocks(const WaveSummary& a, const WaveSummary& b) {
    ASSERT_EQ(a.levelCount(), b.levelCount());
    for (size_t l = 0; l < a.levelCount(); ++l) {
        ASSERT_EQ(a.blockCount(l), b.blockCount(l));
        for (uint64_t k = 0; k < a.blockCount(l); ++k)
            for (uint16_t c = 0; c < a.channels(); ++c) {
                const auto& x = a.block(l, k, c);
                const auto& y = b.block(l, k, c);
                ASSERT_TRUE(x.min == y.min && x.max == y.max && x.meanSquare == y.meanSquare)
                    << "level " << l << " block " << k << " channel " << c;
            }
    }
}

}  // namespace

// Every zoom, from the samples themselves to the coarsest level: a column never hides a peak of
// its own frames and never shows one from further away than a block beside it; from the
// samples, columns are exact.
TEST(WaveSummary, ColumnsCoverTheirFramesAtEveryZoom) {
    TempDir dir;
    // The +37 leaves a short last block at every level.
    const size_t n = WaveSummary::MinBaseBlock * 8 * 8 * 3 + 37;  // three coarsest blocks and a short last one
    const auto s = testSignal(n, 1);
    writeFile(dir / "a.wav", pcmWav(s, 1, 16000));
    const auto summary = buildOk(dir / "a.wav");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->frames(), n);
    // The base level and two coarser ones.
    EXPECT_EQ(summary->levelCount(), 3u);

    // Each case gives a frame range [first, last), a column count, and the level that levelFor
    // should pick for its frames per column. A level of -1 means the columns are answered from the
    // samples.
    struct Case {
        uint64_t first, last;
        size_t width;
        int level;
    } cases[] = {
        {0, n, 3, 2},          {0, n, 7, 1},            {5, n, 20, 1},
        {5, n, 40, 0},         {1000, 21000, 100, 0},
        {3, 2003, 100, -1},    {100, 150, 200, -1},     {n - 10, n + 500, 30, -1},
        {0, n, 1, 2},          {128 * 40, 128 * 41, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " in " << c.width);
        // The query accepts a range past the end, but the reference figures must stop at n. For
        // example, n-10..n+500 becomes 10 frames in 30 columns.
        const uint64_t last = std::min<uint64_t>(c.last, n);
        EXPECT_EQ(summary->levelFor(double(last - c.first) / double(c.width)), c.level);
        const auto cols = summary->query(c.first, c.last, c.width);
        ASSERT_EQ(cols.size(), c.width);
        // B is the block length of the chosen level. For the sample path it is 1, so rounding to
        // the block grid below changes nothing.
        const uint64_t B = c.level < 0 ? 1 : summary->blockFrames(size_t(c.level));
        const uint64_t span = last - c.first;
        for (size_t j = 0; j < c.width; ++j) {
            // Column j covers [first+span*j/width, first+span*(j+1)/width) and always at least one
            // frame. For example, with 50 frames in 200 columns, j = 3 gives a = 100 and b = 101,
            // so neighbouring columns repeat one sample.
            const uint64_t a = c.first + span * j / c.width;
            const uint64_t b = std::max(c.first + span * (j + 1) / c.width, a + 1);
            const Exact own = exact(s, a, b);
            // From the samples, min and max must match exactly. RMS gets a tolerance because it
            // passes through float.
            if (c.level < 0) {
                EXPECT_EQ(cols[j].min, float(own.min) / 32768.0f) << j;
                EXPECT_EQ(cols[j].max, float(own.max) / 32768.0f) << j;
                EXPECT_NEAR(cols[j].rms, std::sqrt(own.meanSquare) / 32768.0, 1e-6) << j;
                continue;
            }
            // The column's own range is widened outward to whole blocks, capped at n. If B were
            // 512, frames 1000..1300 would widen to 512..1536. No column may show a peak beyond
            // these blocks.
            const Exact near = exact(s, a / B * B, std::min<uint64_t>((b + B - 1) / B * B, n));
            // The column must include its own extremes…
            EXPECT_LE(cols[j].min, float(own.min) / 32768.0f) << j;
            EXPECT_GE(cols[j].max, float(own.max) / 32768.0f) << j;
            // …and must not exceed the extremes of the neighbouring whole blocks.
            EXPECT_GE(cols[j].min, float(near.min) / 32768.0f) << j;
            EXPECT_LE(cols[j].max, float(near.max) / 32768.0f) << j;
            // Block RMS is not exact per column, so only a positive value is required of the noisy
            // signal.
            EXPECT_GT(cols[j].rms, 0.0f);
        }
    }
    // The whole file in one column: exact figures, the short last block weighted by its length.
    const auto all = summary->query(0, n, 1)[0];
    const Exact e = exact(s, 0, n);
    // testSignal puts -32768 at frame 0, so the whole-file minimum is exactly -1.
    EXPECT_EQ(all.min, -1.0f);
    EXPECT_EQ(all.max, 32767.0f / 32768.0f);
    EXPECT_NEAR(all.rms, std::sqrt(e.meanSquare) / 32768.0, 1e-5);
}

TEST(WaveSummary, FullScaleSamplesDoNotOverflow) {
    TempDir dir;
    struct Case {
        int16_t a, b;
        float min, max, rms;
    } cases[] = {
        {-32768, -32768, -1.0f, -1.0f, 1.0f},
        {-32768, 32767, -1.0f, 32767.0f / 32768.0f, 0.99998474f},
        {0, 0, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        // The +3 leaves a short last block after the full ones.
        std::vector<int16_t> s(4096 + 3);
        for (size_t i = 0; i < s.size(); ++i) s[i] = i % 2 ? c.b : c.a;
        writeFile(dir / "f.wav", pcmWav(s, 1, 8000));
        const auto summary = buildOk(dir / "f.wav");
        ASSERT_TRUE(summary);
        // Block 0 at every level holds both values. Its raw int16 min and max are the smaller and
        // larger of a and b.
        for (size_t l = 0; l < summary->levelCount(); ++l) {
            const auto& blk = summary->block(l, 0, 0);
            EXPECT_EQ(blk.min, c.a < c.b ? c.a : c.b);
            EXPECT_EQ(blk.max, c.a < c.b ? c.b : c.a);
        }
        const auto col = summary->query(0, s.size(), 1)[0];
        EXPECT_EQ(col.min, c.min);
        EXPECT_EQ(col.max, c.max);
        EXPECT_NEAR(col.rms, c.rms, 1e-5);
    }
}

// Every block kernel the machine has gives the exact figures, full-scale blocks included.
TEST(WaveSummary, BlockKernelsAgree) {
    // 2560 samples give 40 blocks of 64 or 10 blocks of 256. The four special runs fill blocks 0
    // to 3 of 64, or all fall into block 0 of 256.
    std::vector<int16_t> s = testSignal(64 * 40, 5);
    std::fill(s.begin(), s.begin() + 64, int16_t(-32768));                     // all at the bottom
    for (size_t i = 64; i < 128; ++i) s[i] = int16_t(i % 2 ? 32767 : -32768);  // full-scale square
    std::fill(s.begin() + 128, s.begin() + 192, int16_t(32767));
    std::fill(s.begin() + 192, s.begin() + 256, int16_t(0));
    const auto kernels = blockKernels();
    // At least two kernels, so there is always something to compare against.
    ASSERT_GE(kernels.size(), 2u);
    for (const uint64_t B : {uint64_t(64), uint64_t(256)}) {
        const size_t count = s.size() / B;
        std::vector<WaveSummary::Block> want(count);
        for (size_t k = 0; k < count; ++k) {
            const Exact e = exact(s, k * B, (k + 1) * B);
            // The expected mean square is the double result rounded to float, and the comparison
            // below is exact.
            want[k] = WaveSummary::Block{int16_t(e.min), int16_t(e.max), float(e.meanSquare)};
        }
        for (const auto& kernel : kernels) {
            std::vector<WaveSummary::Block> got(count);
            // Each kernel turns count*B consecutive samples into count blocks.
            kernel.run(s.data(), count, B, got.data());
            for (size_t k = 0; k < count; ++k) {
                EXPECT_EQ(got[k].min, want[k].min) << kernel.name << " block " << k << " of " << B;
                EXPECT_EQ(got[k].max, want[k].max) << kernel.name << " block " << k << " of " << B;
                EXPECT_EQ(got[k].meanSquare, want[k].meanSquare) << kernel.name << " block " << k << " of " << B;
            }
        }
    }
}

TEST(WaveSummary, ChannelsAreKeptApart) {
    TempDir dir;
    const size_t frames = 3000;
    // Interleaved stereo: the left channel is 100 with 20000 on every 100th frame, and the right
    // channel runs 0, -1 … -49 and repeats.
    std::vector<int16_t> inter(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        inter[2 * i] = int16_t(i % 100 == 0 ? 20000 : 100);
        inter[2 * i + 1] = int16_t(-int(i % 50));
    }
    writeFile(dir / "st.wav", pcmWav(inter, 2, 16000));
    const auto summary = buildOk(dir / "st.wav");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->channels(), 2);
    // Two zooms: 1000 frames per column and one frame per column.
    for (size_t width : {size_t(3), size_t(3000)}) {
        const auto left = summary->query(0, frames, width, 0);
        const auto right = summary->query(0, frames, width, 1);
        // The folds start inverted so that the first column replaces them.
        float leftMin = 1, leftMax = -1, rightMin = 1, rightMax = -1;
        for (const auto& c : left) leftMin = std::min(leftMin, c.min), leftMax = std::max(leftMax, c.max);
        for (const auto& c : right) rightMin = std::min(rightMin, c.min), rightMax = std::max(rightMax, c.max);
        EXPECT_EQ(leftMin, 100 / 32768.0f) << width;
        EXPECT_EQ(leftMax, 20000 / 32768.0f) << width;
        EXPECT_EQ(rightMin, -49 / 32768.0f) << width;
        EXPECT_EQ(rightMax, 0.0f) << width;
    }
    // With the column count taken from the vector's size, this query asks for index 2 of a
    // two-channel summary and must return false.
    std::vector<WaveColumn> none(4);
    EXPECT_FALSE(summary->query(0, frames, 2, none));
}

TEST(WaveSummary, ProgressRisesToTheEndAndCancelStops) {
    TempDir dir;
    // 300000 frames, long enough for the build to report several steps.
    writeFile(dir / "p.wav", pcmWav(testSignal(300000, 2), 1, 16000));
    std::vector<int> seen;
    ASSERT_TRUE(buildOk(dir / "p.wav", [&](int p) { seen.push_back(p); return true; }));
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);
    // Sorted with no adjacent equal values means the reported percentages rise strictly.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());

    int calls = 0;
    // Returning false once p reaches 40 asks the build to stop. It reports Cancelled and gives no
    // summary.
    const auto r = WaveSummary::build(dir / "p.wav", [&](int p) { ++calls; return p < 40; });
    EXPECT_EQ(r.error, SummaryError::Cancelled);
    EXPECT_FALSE(r.summary);
    // Stopping early means fewer callbacks than a full build makes.
    EXPECT_LT(calls, int(seen.size()));
}

TEST(WaveSummary, RefusesWhatItCannotSummarise) {
    TempDir dir;
    const std::vector<int16_t> s(100, 5);
    // Format tag 1 with 8 bits per sample: PCM, but not 16-bit.
    writeFile(dir / "eight.wav", RiffBuilder().format(1, 1, 8000, 8).chunk("data", Bytes(100, 0x80)).bytes());
    // Format tag 6 is A-law in the WAV standard.
    writeFile(dir / "alaw.wav", RiffBuilder().format(6, 1, 8000, 8).chunk("data", Bytes(100, 0x55)).bytes());
    writeFile(dir / "text.wav", Bytes{'h', 'e', 'l', 'l', 'o'});
    // A folder with a .wav name fails to open, as a missing file does.
    std::filesystem::create_directory(dir / "folder.wav");
    struct Case {
        const char* name;
        SummaryError error;
    } cases[] = {
        {"missing.wav", SummaryError::CannotOpen}, {"folder.wav", SummaryError::CannotOpen},
        {"eight.wav", SummaryError::NotPcm16},     {"alaw.wav", SummaryError::NotPcm16},
        {"text.wav", SummaryError::NotPcm16},
    };
    for (const auto& c : cases) {
        const auto r = WaveSummary::build(dir / c.name);
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_FALSE(r.summary) << c.name;
        // Each refusal comes with a reason text.
        EXPECT_FALSE(r.why.empty()) << c.name;
    }
    // An empty data chunk is a summary of nothing: every query says so.
    writeFile(dir / "empty.wav", pcmWav({}, 1, 8000));
    const auto empty = buildOk(dir / "empty.wav");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->frames(), 0u);
    // The columns are pre-filled with non-default values so the test can see that the failed query
    // resets them.
    std::vector<WaveColumn> cols(10, WaveColumn{1, 1, 1});
    EXPECT_FALSE(empty->query(0, 100, 0, cols));
    EXPECT_EQ(cols[3], WaveColumn{});
}

// An edit writes a new file under a new name and the old name may be reused: the summary reads
// the file it was built from, whatever its name holds now.
TEST(WaveSummary, KeepsReadingItsOwnFileAfterTheNameIsReplaced) {
    TempDir dir;
    writeFile(dir / "doc.wav", pcmWav(std::vector<int16_t>(1000, 1000), 1, 8000));
    const auto summary = buildOk(dir / "doc.wav");
    ASSERT_TRUE(summary);
    writeFile(dir / "next.wav", pcmWav(std::vector<int16_t>(1000, -7), 1, 8000));
    // The renamed file replaces doc.wav with constant -7 samples after the summary was built.
    std::filesystem::rename(dir / "next.wav", dir / "doc.wav");
    // Twenty frames in twenty columns are read from the samples, so the max of 1000 shows the
    // summary still reads the original data.
    const auto cols = summary->query(10, 30, 20);  // from the samples
    EXPECT_EQ(cols[5].max, 1000 / 32768.0f);
}

// Reusing the untouched parts of the old summary gives exactly what a fresh build gives, for
// edits that move the tail on and off the block grid, at either end and in the middle.
TEST(WaveSummary, RebuildAfterAnEditEqualsAFreshBuild) {
    TempDir dir;
    const auto old = testSignal(20000, 3);
    writeFile(dir / "old.wav", pcmWav(old, 1, 8000));
    const auto before = buildOk(dir / "old.wav");
    ASSERT_TRUE(before);
    const auto ins = testSignal(8000, 4);
    struct Case {
        const char* what;
        size_t at, removed, inserted;
    } cases[] = {
        {"insert whole blocks", 10000, 0, 8 * WaveSummary::MinBaseBlock}, {"insert an odd length", 777, 0, 1234},
        {"delete in the middle", 5000, 3000, 0},              {"cut to the end", 12345, 20000 - 12345, 0},
        {"trim away the start", 0, 4100, 0},                  {"replace in place", 640, 100, 100},
        {"append", 20000, 0, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int16_t> now(old.begin(), old.begin() + std::ptrdiff_t(c.at));
        now.insert(now.end(), ins.begin(), ins.begin() + std::ptrdiff_t(c.inserted));
        now.insert(now.end(), old.begin() + std::ptrdiff_t(c.at + c.removed), old.end());
        writeFile(dir / "new.wav", pcmWav(now, 1, 8000));
        // Frames after the edit that survive unchanged at the new file's end. For example,
        // deleting 3000 at 5000 leaves 20000-5000-3000 = 12000.
        const uint64_t tail = old.size() - c.at - c.removed;
        int last = -1;
        // Passes the old summary, the edited file, the unchanged prefix length and the unchanged
        // tail length.
        auto r = WaveSummary::rebuildAfterEdit(*before, dir / "new.wav", c.at, tail, [&](int p) { last = p; return true; });
        ASSERT_EQ(r.error, SummaryError::None) << r.why;
        // The progress callback must end at 100, as a full build does.
        EXPECT_EQ(last, 100);
        const auto fresh = buildOk(dir / "new.wav");
        // The rebuilt blocks must equal a fresh build bit for bit at every level.
        expectSameBlocks(*r.summary, *fresh);
    }
}
