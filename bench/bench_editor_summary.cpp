// Display data of the wave editor on a one-hour 16 kHz 16-bit mono WAV document (115 MB), made
// in a temporary folder and removed afterwards:
// - building the summary against one plain read of the same file (both from the page cache,
//   after a warm-up read), goal within 1.5x;
// - the rebuild after an edit in the middle of the document (one second inserted), against the
//   same plain read;
// - a 2,000-pixel view at several zooms, from the whole hour down to less than a sample per
//   pixel, against a trivial baseline (2,000 columns from 2,000 samples in memory); goal under
//   2 ms per view.
//
// Usage: bench_editor_summary [minutes of audio, default 60]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "editor/wave_summary.h"
#include "support/timing.h"
#include "wave/wave_writer.h"

using namespace qbox;
using namespace qbox::bench;
using qbox::editor::WaveColumn;
using qbox::editor::WaveSummary;

namespace fs = std::filesystem;

namespace {

constexpr uint32_t Rate = 16000;

// Speech-like audio: ten seconds of a tone with moving pitch, repeated at a slowly changing
// level with fresh noise, and `inserted` frames of silence at `insertAt`.
bool writeDocument(const fs::path& path, uint64_t frames, uint64_t insertAt = 0, uint64_t inserted = 0) {
    auto w = WaveWriter::create(path, Rate, 16, 1);
    if (!w) return false;
    std::vector<float> tone(10 * Rate);
    double phase = 0;
    for (size_t i = 0; i < tone.size(); ++i) {
        phase += 2 * M_PI * (140 + 40 * std::sin(double(i) / Rate * 0.7)) / Rate;
        tone[i] = float(12000 * std::sin(phase));
    }
    std::vector<int16_t> buf(1 << 16);
    uint32_t noise = 12345;
    uint64_t written = 0, source = 0;
    while (written < frames + inserted) {
        size_t n = 0;
        for (; n < buf.size() && written + n < frames + inserted; ++n) {
            const uint64_t at = written + n;
            if (inserted && at >= insertAt && at < insertAt + inserted) {
                buf[n] = 0;
                continue;
            }
            const float level = 0.3f + 0.25f * float((source / Rate) % 7) / 7.0f;
            noise = noise * 1664525u + 1013904223u;
            buf[n] = int16_t(level * tone[source++ % tone.size()] + float(int32_t(noise >> 20) - 2048));
        }
        if (!w->appendSamples(std::span<const int16_t>(buf.data(), n))) return false;
        written += n;
    }
    return w->close();
}

// CPU time of this process (user and system): steadier than the wall clock on a busy machine.
double cpuSeconds(const std::function<void()>& work) {
    timespec a{}, b{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    work();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    return double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9;
}

double bestCpu(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, cpuSeconds(work));
    return best;
}

uint64_t plainRead(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buf(1 << 20);
    uint64_t total = 0;
    for (ssize_t r; (r = ::read(fd, buf.data(), buf.size())) > 0;) total += uint64_t(r);
    ::close(fd);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const uint64_t frames = uint64_t(minutes * 60 * Rate);
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path() / ("bench_editor_summary." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path doc = dir / "doc.wav", edited = dir / "edited.wav";
    int status = 0;
    if (!writeDocument(doc, frames) || !writeDocument(edited, frames, frames / 2, Rate)) {
        std::fprintf(stderr, "cannot write the test documents in %s\n", dir.c_str());
        fs::remove_all(dir, ec);
        return 1;
    }
    std::printf("document: %.0f min, %llu frames, %.1f MB\n", minutes, (unsigned long long)frames,
                double(fs::file_size(doc)) / 1e6);
    plainRead(doc);
    plainRead(edited);

    const double readTime = bestOf(5, [&] { plainRead(doc); });
    std::unique_ptr<WaveSummary> summary;
    const double buildTime = bestOf(5, [&] { summary = WaveSummary::build(doc).summary; });
    const double readCpu = bestCpu(5, [&] { plainRead(doc); });
    const double buildCpu = bestCpu(5, [&] { summary = WaveSummary::build(doc).summary; });
    if (!summary) {
        std::fprintf(stderr, "the build failed\n");
        fs::remove_all(dir, ec);
        return 1;
    }
    std::printf("plain read of the file        %8.1f ms\n", readTime * 1e3);
    std::printf("summary build                 %8.1f ms  ratio %.2f (goal <= 1.5)\n", buildTime * 1e3,
                buildTime / readTime);
    std::printf("  in CPU time: read %.1f ms, build %.1f ms, ratio %.2f\n", readCpu * 1e3, buildCpu * 1e3,
                buildCpu / readCpu);
    std::printf("summary memory                %8.2f MB  (%zu levels, base block %u frames)\n",
                double(summary->memoryBytes()) / 1e6, summary->levelCount(), summary->baseBlock());

    std::unique_ptr<WaveSummary> rebuilt;
    const double rebuildTime = bestOf(5, [&] {
        rebuilt = WaveSummary::rebuildAfterEdit(*summary, edited, frames / 2, frames - frames / 2).summary;
    });
    std::printf("rebuild after a 1 s insert    %8.1f ms  ratio %.2f to the plain read%s\n", rebuildTime * 1e3,
                rebuildTime / readTime, rebuilt ? "" : "  FAILED");
    if (!rebuilt) status = 1;

    // The trivial baseline: 2,000 columns, each from one sample already in memory.
    constexpr size_t Width = 2000;
    std::vector<int16_t> samples(Width);
    for (size_t i = 0; i < Width; ++i) samples[i] = int16_t(i * 37);
    std::vector<WaveColumn> cols(Width);
    const int reps = 200;
    const double base = bestOf(5, [&] {
                            for (int r = 0; r < reps; ++r) {
                                for (size_t i = 0; i < Width; ++i) {
                                    const float v = float(samples[i]) / 32768.0f;
                                    cols[i] = WaveColumn{v, v, std::fabs(v)};
                                }
                                asm volatile("" : : "r"(cols.data()) : "memory");
                            }
                        }) /
                        reps;
    std::printf("trivial 2000-column baseline  %8.1f us\n", base * 1e6);
    struct Zoom {
        const char* what;
        uint64_t span;
    } zooms[] = {
        {"whole document", frames},
        {"10 minutes", 10 * 60 * Rate},
        {"1 minute", 60 * Rate},
        {"10 seconds", 10 * Rate},
        {"1 second", Rate},
        {"2000 samples", 2000},
        {"500 samples", 500},
    };
    for (const auto& z : zooms) {
        const uint64_t span = std::min(z.span, frames);
        uint64_t first = (frames - span) / 3;
        const int n = 50;
        const double t = bestOf(3, [&] {
                             for (int i = 0; i < n; ++i) {
                                 summary->query(first, first + span, 0, cols);
                                 first = (first + 7919) % (frames - span + 1);
                             }
                         }) /
                         n;
        const int level = summary->levelFor(double(span) / Width);
        const std::string from = level < 0 ? "samples" : "level " + std::to_string(level);
        std::printf("view of %-14s (%-7s) %8.1f us  ratio %6.1f  %s\n", z.what, from.c_str(), t * 1e6, t / base,
                    t < 2e-3 ? "under 2 ms" : "OVER 2 ms");
        if (t >= 2e-3) status = 1;
    }
    fs::remove_all(dir, ec);
    return status;
}
