/*
 * Builds, and answers queries from, a multi-level summary of a 16-bit PCM WAV file for drawing its
 * waveform. open reads the RIFF header through FdRiffSource and sizes the base block. scan reads
 * the sample data in chunks and stores the minimum, maximum and mean square of each base block and
 * channel, reusing blocks of an older summary after an edit. buildUpperLevels folds LevelFactor
 * blocks of each level into one block of the next. query maps a frame range onto pixel columns,
 * using the highest level whose blocks fit in a column or raw samples when none does; file_ stays
 * open for those reads.
 */
#include "editor/wave_summary.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "wave/file_io.h"
#include "wave/riff_reader.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace qbox::editor {
namespace {

namespace fs = std::filesystem;

// Frames read per step of a build (a multiple of every base block size).
constexpr uint64_t ChunkFrames = 1 << 16;

// Reads the open file with pread, which leaves the descriptor's position alone. readAt retries on
// EINTR and stops at end of file or on an error, returning fewer bytes than asked for.
class FdRiffSource : public RiffSource {
public:
    FdRiffSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const override { return size_; }
    size_t readAt(uint64_t offset, uint8_t* dst, size_t n) override {
        size_t done = 0;
        while (done < n) {
            const ssize_t r = ::pread(fd_, dst + done, n - done, off_t(offset + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            done += size_t(r);
        }
        return done;
    }

private:
    int fd_;
    uint64_t size_;
};

struct Stats {
    // Both start crossed, at the int16 maximum and minimum, so the first sample replaces each;
    // with no samples they stay crossed.
    int32_t min = std::numeric_limits<int16_t>::max();
    int32_t max = std::numeric_limits<int16_t>::min();
    uint64_t sumSquares = 0;
};

// Min, max and sum of squares of `n` samples taken every `stride` values from `p`.
Stats strideStats(const int16_t* p, size_t n, size_t stride) {
    Stats s;
    for (size_t i = 0; i < n; ++i) {
        // With `stride` equal to the channel count, this walks one channel of interleaved frames.
        const int32_t v = p[i * stride];
        s.min = std::min(s.min, v);
        s.max = std::max(s.max, v);
        s.sumSquares += uint64_t(int64_t(v) * v);
    }
    return s;
}

WaveSummary::Block toBlock(const Stats& s, uint64_t n) {
    WaveSummary::Block b;
    b.min = int16_t(s.min);
    b.max = int16_t(s.max);
    // An empty block gets a mean square of 0 instead of a division by zero.
    b.meanSquare = n ? float(double(s.sumSquares) / double(n)) : 0.0f;
    return b;
}

// Whole blocks of one channel's contiguous samples (the block a multiple of 32 frames): the hot
// loop of a build. Squares are summed in pairs by pmaddwd (each 32-bit lane at most
// 2 * 32768^2 = 2^31) and two such lanes once more in 32 bits, which is exact unless all four
// samples are -32768; a block that holds -32768 is summed again exactly.
#if defined(__SSE2__)
void monoBlocksSse2(const int16_t* p, size_t count, uint64_t B, WaveSummary::Block* out) {
    const __m128i zero = _mm_setzero_si128();
    const double invB = 1.0 / double(B);
    for (size_t k = 0; k < count; ++k, p += B) {
        __m128i vmin = _mm_set1_epi16(std::numeric_limits<int16_t>::max());
        __m128i vmax = _mm_set1_epi16(std::numeric_limits<int16_t>::min());
        __m128i acc = zero;  // two 64-bit sums
        // Sixteen samples per step, from two unaligned loads, with no tail loop after it, so `B`
        // is taken to be a multiple of 16.
        for (uint64_t i = 0; i < B; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 8));
            vmin = _mm_min_epi16(vmin, _mm_min_epi16(a, b));
            vmax = _mm_max_epi16(vmax, _mm_max_epi16(a, b));
            const __m128i sq = _mm_add_epi32(_mm_madd_epi16(a, a), _mm_madd_epi16(b, b));
            // Unpacking against zero widens each 32-bit lane to 64 bits as an unsigned value, so
            // lane sums up to 2^32 - 1 keep their value.
            acc = _mm_add_epi64(acc, _mm_add_epi64(_mm_unpacklo_epi32(sq, zero), _mm_unpackhi_epi32(sq, zero)));
        }
        // Fold the eight lanes into one: halves, quarters, eighths.
        vmin = _mm_min_epi16(vmin, _mm_shuffle_epi32(vmin, _MM_SHUFFLE(1, 0, 3, 2)));
        vmax = _mm_max_epi16(vmax, _mm_shuffle_epi32(vmax, _MM_SHUFFLE(1, 0, 3, 2)));
        vmin = _mm_min_epi16(vmin, _mm_shuffle_epi32(vmin, _MM_SHUFFLE(2, 3, 0, 1)));
        vmax = _mm_max_epi16(vmax, _mm_shuffle_epi32(vmax, _MM_SHUFFLE(2, 3, 0, 1)));
        vmin = _mm_min_epi16(vmin, _mm_shufflelo_epi16(vmin, _MM_SHUFFLE(2, 3, 0, 1)));
        vmax = _mm_max_epi16(vmax, _mm_shufflelo_epi16(vmax, _MM_SHUFFLE(2, 3, 0, 1)));
        // After the three folds, lane 0 holds the minimum of all eight lanes, and the maximum is
        // read the same way.
        const int16_t mn = int16_t(_mm_cvtsi128_si32(vmin) & 0xFFFF);
        uint64_t sum = uint64_t(_mm_cvtsi128_si64(acc)) + uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
        // A minimum of -32768 is the only case in which a lane can have wrapped, so such a block's
        // sum is redone in scalar code.
        if (mn == std::numeric_limits<int16_t>::min()) sum = strideStats(p, B, 1).sumSquares;
        out[k] = WaveSummary::Block{mn, int16_t(_mm_cvtsi128_si32(vmax) & 0xFFFF), float(double(sum) * invB)};
    }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void monoBlocksAvx2(const int16_t* p, size_t count, uint64_t B,
                                                    WaveSummary::Block* out) {
    const __m256i zero = _mm256_setzero_si256();
    const double invB = 1.0 / double(B);
    for (size_t k = 0; k < count; ++k, p += B) {
        __m256i vmin = _mm256_set1_epi16(std::numeric_limits<int16_t>::max());
        __m256i vmax = _mm256_set1_epi16(std::numeric_limits<int16_t>::min());
        __m256i acc = zero;  // four 64-bit sums
        // Thirty-two samples per step, so here `B` is taken to be a multiple of 32.
        for (uint64_t i = 0; i < B; i += 32) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 16));
            vmin = _mm256_min_epi16(vmin, _mm256_min_epi16(a, b));
            vmax = _mm256_max_epi16(vmax, _mm256_max_epi16(a, b));
            const __m256i sq = _mm256_add_epi32(_mm256_madd_epi16(a, a), _mm256_madd_epi16(b, b));
            acc = _mm256_add_epi64(acc, _mm256_add_epi64(_mm256_unpacklo_epi32(sq, zero), _mm256_unpackhi_epi32(sq, zero)));
        }
        // The two 128-bit halves are folded first, leaving eight lanes for minpos.
        __m128i mn = _mm_min_epi16(_mm256_castsi256_si128(vmin), _mm256_extracti128_si256(vmin, 1));
        __m128i mx = _mm_max_epi16(_mm256_castsi256_si128(vmax), _mm256_extracti128_si256(vmax, 1));
        // The smallest of eight signed values is the largest of their complements.
        mn = _mm_minpos_epu16(_mm_xor_si128(mn, _mm_set1_epi16(int16_t(0x8000))));
        // XOR with 0x7FFF reverses signed order in unsigned terms (32767 becomes 0, -32768 becomes
        // 0xFFFF), so the unsigned minimum is the signed maximum. The 0x8000 mapping above keeps
        // the order instead, sending -32768 to 0.
        mx = _mm_minpos_epu16(_mm_xor_si128(mx, _mm_set1_epi16(0x7FFF)));
        // minpos leaves the minimum in the low sixteen bits, and the same XOR undoes each mapping.
        const int16_t lo = int16_t((_mm_cvtsi128_si32(mn) & 0xFFFF) ^ 0x8000);
        const int16_t hi = int16_t((_mm_cvtsi128_si32(mx) & 0xFFFF) ^ 0x7FFF);
        const __m128i s2 = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        // The four 64-bit sums are combined by adding the two halves, then both lanes of the
        // result.
        uint64_t sum = uint64_t(_mm_cvtsi128_si64(s2)) + uint64_t(_mm_extract_epi64(s2, 1));
        if (lo == std::numeric_limits<int16_t>::min()) sum = strideStats(p, B, 1).sumSquares;
        out[k] = WaveSummary::Block{lo, hi, float(double(sum) * invB)};
    }
}
#endif

void monoBlocks(const int16_t* p, size_t count, uint64_t B, WaveSummary::Block* out) {
#if defined(__x86_64__) && defined(__GNUC__)
    // CPU support is tested once, on the first call. AVX2 is preferred, then SSE2 when compiled
    // in, then the scalar loop.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return monoBlocksAvx2(p, count, B, out);
#endif
#if defined(__SSE2__)
    monoBlocksSse2(p, count, B, out);
#else
    for (size_t k = 0; k < count; ++k) out[k] = toBlock(strideStats(p + k * B, B, 1), B);
#endif
}


constexpr float FullScale = 32768.0f;

WaveColumn toColumn(int32_t min, int32_t max, double meanSquare) {
    // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0; the third value is the
    // RMS on that scale.
    return WaveColumn{float(min) / FullScale, float(max) / FullScale, float(std::sqrt(meanSquare) / FullScale)};
}

// Column j of `width` over a range of `span` frames starts `j * span / width` frames in.
uint64_t columnStart(uint64_t span, size_t j, size_t width) {
    // floor(span * j / width) without the product overflowing.
    return span / width * j + span % width * j / width;
}

}  // namespace

std::vector<BlockKernel> blockKernels() {
    std::vector<BlockKernel> k;
    // The plain loop is always listed. SSE2 is added when the build has it, and AVX2 only when
    // this CPU supports it.
    k.push_back({"scalar", [](const int16_t* p, size_t count, uint64_t B, WaveSummary::Block* out) {
                     for (size_t i = 0; i < count; ++i) out[i] = toBlock(strideStats(p + i * B, B, 1), B);
                 }});
#if defined(__SSE2__)
    k.push_back({"sse2", monoBlocksSse2});
#endif
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) k.push_back({"avx2", monoBlocksAvx2});
#endif
    return k;
}

WaveSummary::~WaveSummary() {
    // The summary owns file_, which open sets and readFrames uses.
    if (file_) std::fclose(file_);
}

uint64_t WaveSummary::blockFrames(size_t level) const {
    // Block frames grow by LevelFactor per level: the base block times LevelFactor to the power
    // `level`.
    uint64_t b = baseBlock_;
    for (size_t i = 0; i < level; ++i) b *= LevelFactor;
    return b;
}

// Each level stores its blocks interleaved by channel, block k of channel c at k * channels + c,
// so the entry count divided by channels gives the block count.
uint64_t WaveSummary::blockCount(size_t level) const { return levels_[level].size() / channels_; }

const WaveSummary::Block& WaveSummary::block(size_t level, uint64_t index, uint16_t channel) const {
    return levels_[level][index * channels_ + channel];
}

uint64_t WaveSummary::blockLength(size_t level, uint64_t index) const {
    const uint64_t b = blockFrames(level);
    // Only the file's last block can be shorter: with 1000 frames and 256-frame blocks, block 3
    // holds 1000 - 768 = 232 frames.
    return std::min(b, frames_ - index * b);
}

size_t WaveSummary::memoryBytes() const {
    size_t bytes = 0;
    // Counts reserved capacity, not only the blocks in use.
    for (const auto& l : levels_) bytes += l.capacity() * sizeof(Block);
    return bytes;
}

WaveSummary::Result WaveSummary::open(const fs::path& wav) {
    Result r;
    std::string why;
    std::FILE* f = openInputFile(wav, &why);
    if (!f) {
        r.error = SummaryError::CannotOpen;
        r.why = why;
        return r;
    }
    // While s owns the file, every early return below leaves r.summary empty, so s is destroyed
    // and the file closed.
    std::unique_ptr<WaveSummary> s(new WaveSummary);
    s->file_ = f;
    const off_t end = ::lseek(fileno(f), 0, SEEK_END);
    // The size comes from seeking to the end; a failed seek gives 0.
    FdRiffSource source(fileno(f), end > 0 ? uint64_t(end) : 0);
    const RiffResult info = readRiffInfo(source);
    if (!info.ok()) {
        // A read failure is reported as such; every other header problem counts as not 16-bit PCM.
        r.error = info.error == RiffError::ReadError ? SummaryError::ReadError : SummaryError::NotPcm16;
        r.why = describeRiffError(info.error);
        return r;
    }
    // blockAlign must be exactly two bytes per channel, the interleaved layout that readFrames and
    // scan assume.
    if (info.info.formatTag != WaveFormatPcm || info.info.bitsPerSample != 16 ||
        info.info.blockAlign != 2 * info.info.channels) {
        r.error = SummaryError::NotPcm16;
        r.why = "not 16-bit PCM";
        return r;
    }
    s->dataOffset_ = info.info.dataOffset;
    s->channels_ = info.info.channels;
    s->sampleRate_ = info.info.sampleRate;
    // A partial frame at the end of the data chunk is not counted.
    s->frames_ = info.info.dataSize / info.info.blockAlign;
    while (s->frames_ / s->baseBlock_ > MaxBaseBlocks) s->baseBlock_ *= 2;
    r.summary = std::move(s);
    return r;
}

WaveSummary::Result WaveSummary::build(const fs::path& wav, const SummaryProgress& progress) {
    Result r = open(wav);
    if (!r.summary) return r;
    return scan(std::move(r.summary), nullptr, 0, 0, progress);
}

WaveSummary::Result WaveSummary::rebuildAfterEdit(const WaveSummary& old, const fs::path& wav, uint64_t unchangedHead,
                                                  uint64_t unchangedTail, const SummaryProgress& progress) {
    Result r = open(wav);
    if (!r.summary) return r;
    return scan(std::move(r.summary), &old, unchangedHead, unchangedTail, progress);
}

WaveSummary::Result WaveSummary::scan(std::unique_ptr<WaveSummary> s, const WaveSummary* old, uint64_t unchangedHead,
                                      uint64_t unchangedTail, const SummaryProgress& progress) {
    Result r;
    const uint64_t B = s->baseBlock_;
    const uint16_t ch = s->channels_;
    // Rounded up, because the last base block may be partial.
    const uint64_t blocks = (s->frames_ + B - 1) / B;
    std::vector<Block> base(blocks * ch);

    // What the old summary can give: whole blocks of the unchanged head, and whole blocks of the
    // unchanged tail when the edit moved it by whole blocks.
    uint64_t scanFrom = 0, scanTo = s->frames_;
    // Old blocks are reused only when the channel count and base block size match and the old
    // summary was built.
    if (old && old->channels_ == ch && old->baseBlock_ == B && !old->levels_.empty()) {
        unchangedHead = std::min({unchangedHead, old->frames_, s->frames_});
        // Head and tail are clamped to both lengths so that they never overlap in either file.
        unchangedTail = std::min({unchangedTail, old->frames_ - unchangedHead, s->frames_ - unchangedHead});
        // Only whole head blocks are copied; a partial one is scanned again from scanFrom.
        const uint64_t headBlocks = unchangedHead / B;
        std::copy_n(old->levels_[0].begin(), headBlocks * ch, base.begin());
        scanFrom = headBlocks * B;
        const uint64_t oldTailStart = old->frames_ - unchangedTail;
        const uint64_t newTailStart = s->frames_ - unchangedTail;
        // The tail is reused only when it starts at the same offset within a block in both files.
        // For example, with B = 1024, 10000 old frames and 2048 frames inserted at 3000 (head
        // 3000, tail 7000), headBlocks = 2 and scanFrom = 2048. Both tail starts, 3000 and 5048,
        // sit 952 frames into a block, so oldFirst = 3 and newFirst = 3 + 4 - 2 = 5. Old blocks
        // 3..9 become new blocks 5..11, and scanTo = 5120.
        if (unchangedTail > 0 && (newTailStart % B) == (oldTailStart % B)) {
            const uint64_t oldFirst = (oldTailStart + B - 1) / B;  // first old block wholly in the tail
            const uint64_t newFirst = oldFirst + newTailStart / B - oldTailStart / B;
            const uint64_t oldBlocks = old->blockCount(0);
            // This keeps the copied tail off the copied head blocks and skips the copy when the
            // old file has no whole tail block.
            if (oldFirst < oldBlocks && newFirst * B >= scanFrom) {
                std::copy(old->levels_[0].begin() + std::ptrdiff_t(oldFirst * ch), old->levels_[0].end(),
                          base.begin() + std::ptrdiff_t(newFirst * ch));
                scanTo = newFirst * B;
            }
        }
    }

    const uint64_t toRead = scanTo - scanFrom;
    int reported = -1;
    const auto report = [&](uint64_t done) {
        // Progress is the percentage of the frames to be read, 100 at once when there are none.
        // The callback is called only when the percentage changes, and a false return cancels the
        // build.
        const int percent = toRead ? int(done * 100 / toRead) : 100;
        if (percent == reported) return true;
        reported = percent;
        return !progress || progress(percent);
    };
    if (!report(0)) {
        r.error = SummaryError::Cancelled;
        return r;
    }
    // ChunkFrames is a multiple of B, so every chunk starts on a block border.
    std::vector<int16_t> chunk(ChunkFrames * ch);
    for (uint64_t pos = scanFrom; pos < scanTo;) {
        const uint64_t n = std::min<uint64_t>(ChunkFrames, scanTo - pos);
        if (!s->readFrames(pos, n, chunk.data())) {
            r.error = SummaryError::ReadError;
            r.why = "the file ended early or could not be read";
            return r;
        }
        uint64_t off = 0;
        if (ch == 1) {
            // Whole blocks at once; only the file's last block can be shorter.
            const uint64_t whole = n / B;
            // pos is a multiple of B, so pos / B is the chunk's first block.
            monoBlocks(chunk.data(), size_t(whole), B, base.data() + pos / B);
            off = whole * B;
        }
        // Handles the rest: a mono file's last, shorter block, or every block of a file with more
        // channels, one channel at a time with stride ch.
        for (; off < n; off += B) {
            const uint64_t len = std::min(B, n - off);
            const uint64_t index = (pos + off) / B;
            for (uint16_t c = 0; c < ch; ++c)
                base[index * ch + c] = toBlock(strideStats(chunk.data() + off * ch + c, len, ch), len);
        }
        pos += n;
        if (!report(pos - scanFrom)) {
            r.error = SummaryError::Cancelled;
            return r;
        }
    }
    // The base level is pushed first, because buildUpperLevels reads it as level 0.
    s->levels_.push_back(std::move(base));
    s->buildUpperLevels();
    r.summary = std::move(s);
    return r;
}

void WaveSummary::buildUpperLevels() {
    const uint16_t ch = channels_;
    // Levels up to the one whose whole file fits into a few blocks.
    while (blockCount(levels_.size() - 1) > LevelFactor) {
        const size_t below = levels_.size() - 1;
        const uint64_t lowerCount = blockCount(below);
        const uint64_t lowerB = blockFrames(below);
        // Only the file's last block can be shorter than the others.
        const uint64_t lastLength = blockLength(below, lowerCount - 1);
        const uint64_t count = (lowerCount + LevelFactor - 1) / LevelFactor;
        std::vector<Block> level(count * ch);
        const std::vector<Block>& lower = levels_[below];
        for (uint64_t k = 0; k < count; ++k) {
            const uint64_t first = k * LevelFactor, last = std::min(first + LevelFactor, lowerCount);
            // A group is whole when it has LevelFactor children and does not end at the file's
            // last block, so all its children have the same length.
            const bool whole = last - first == LevelFactor && last < lowerCount;
            for (uint16_t c = 0; c < ch; ++c) {
                int16_t mn = std::numeric_limits<int16_t>::max(), mx = std::numeric_limits<int16_t>::min();
                if (whole) {
                    // Children of one length: the mean of their mean squares.
                    float sum = 0;
                    for (uint64_t i = first; i < last; ++i) {
                        const Block& b = lower[i * ch + c];
                        mn = std::min(mn, b.min);
                        mx = std::max(mx, b.max);
                        sum += b.meanSquare;
                    }
                    level[k * ch + c] = Block{mn, mx, sum * (1.0f / float(LevelFactor))};
                    continue;
                }
                double sum = 0;
                for (uint64_t i = first; i < last; ++i) {
                    const Block& b = lower[i * ch + c];
                    mn = std::min(mn, b.min);
                    mx = std::max(mx, b.max);
                    // Otherwise each child's mean square is weighted by its frame count, the last
                    // block by its own length.
                    sum += double(b.meanSquare) * double(i + 1 == lowerCount ? lastLength : lowerB);
                }
                // The group's frame count: with lowerB = 256, three children and a last block of
                // 232 frames, n = 2 * 256 + 232 = 744.
                const uint64_t n = (last - first - 1) * lowerB + (last == lowerCount ? lastLength : lowerB);
                level[k * ch + c] = Block{mn, mx, float(sum / double(n))};
            }
        }
        levels_.push_back(std::move(level));
    }
}

bool WaveSummary::readFrames(uint64_t first, uint64_t count, int16_t* dst) const {
    const size_t bytes = size_t(count) * channels_ * sizeof(int16_t);
    // The size given here is not used by readAt.
    FdRiffSource source(fileno(file_), 0);
    if (source.readAt(dataOffset_ + first * channels_ * sizeof(int16_t), reinterpret_cast<uint8_t*>(dst), bytes) !=
        bytes)
        return false;
    // WAV samples are little-endian, so on a big-endian host each one is byte-swapped after
    // reading.
    if constexpr (std::endian::native == std::endian::big) {
        for (uint64_t i = 0; i < count * channels_; ++i) dst[i] = int16_t(__builtin_bswap16(uint16_t(dst[i])));
    }
    return true;
}

// Returns the highest-numbered level whose block has no more frames than one column covers, or -1
// when even a base block is larger.
int WaveSummary::levelFor(double framesPerColumn) const {
    int level = -1;
    for (size_t l = 0; l < levels_.size(); ++l)
        if (double(blockFrames(l)) <= framesPerColumn) level = int(l);
    return level;
}

std::vector<WaveColumn> WaveSummary::query(uint64_t first, uint64_t last, size_t width, uint16_t channel) const {
    std::vector<WaveColumn> out(width);
    // Columns come back zeroed when the range is empty or cannot be read.
    query(first, last, channel, out);
    return out;
}

bool WaveSummary::query(uint64_t first, uint64_t last, uint16_t channel, std::span<WaveColumn> out) const {
    const size_t width = out.size();
    last = std::min(last, frames_);
    // A zero width, an empty range after clipping to the file, a channel out of range or an
    // unbuilt summary give zeroed columns and false.
    if (width == 0 || first >= last || channel >= channels_ || levels_.empty()) {
        std::fill(out.begin(), out.end(), WaveColumn{});
        return false;
    }
    const uint64_t span = last - first;
    const int level = levelFor(double(span) / double(width));
    const uint16_t ch = channels_;

    if (level < 0) {
        // Zoomed in past the base block: fewer than width * baseBlock frames, read as they are.
        std::vector<int16_t> samples(size_t(span) * ch);
        if (!readFrames(first, span, samples.data())) {
            std::fill(out.begin(), out.end(), WaveColumn{});
            return false;
        }
        for (size_t j = 0; j < width; ++j) {
            const uint64_t a = columnStart(span, j, width);
            // Column starts are floor(j * span / width), and every column covers at least one
            // frame. With span 3 and width 6 the starts are 0, 0, 1, 1, 2, 2, so each frame fills
            // two columns.
            const uint64_t b = std::max(columnStart(span, j + 1, width), a + 1);
            const Stats st = strideStats(samples.data() + a * ch + channel, size_t(b - a), ch);
            out[j] = toColumn(st.min, st.max, double(st.sumSquares) / double(b - a));
        }
        return true;
    }

    // A column takes every block that holds one of its frames, so no peak of its own is ever
    // left out; a block across the border of two columns counts for both.
    const std::vector<Block>& blocks = levels_[size_t(level)];
    const uint64_t B = blockFrames(size_t(level));
    for (size_t j = 0; j < width; ++j) {
        // k0 rounds the column's first frame down to its block, and k1 rounds the column's end up.
        // With B = 100 and a column over frames 150 to 250, blocks 1 and 2 are taken.
        const uint64_t k0 = (first + columnStart(span, j, width)) / B;
        const uint64_t k1 = (first + columnStart(span, j + 1, width) + B - 1) / B;
        int32_t mn = std::numeric_limits<int16_t>::max(), mx = std::numeric_limits<int16_t>::min();
        double sum = 0;
        uint64_t n = 0;
        for (uint64_t k = k0; k < k1; ++k) {
            const Block& b = blocks[k * ch + channel];
            const uint64_t len = blockLength(size_t(level), k);
            mn = std::min<int32_t>(mn, b.min);
            mx = std::max<int32_t>(mx, b.max);
            // Mean squares are weighted by block length, so a short last block counts for its own
            // frames only.
            sum += double(b.meanSquare) * double(len);
            n += len;
        }
        out[j] = toColumn(mn, mx, n ? sum / double(n) : 0.0);
    }
    return true;
}

}  // namespace qbox::editor
