// The wave editor's views on a one-hour 16 kHz 16-bit mono document (115 MB), made in a
// temporary folder and removed afterwards:
// - opening it ready to use (format check, display data, the document in place) against one
//   plain read of the same file, both from the page cache; goal within 2x;
// - a repaint of the detail view 1,600 pixels wide at several zooms, from the whole hour down to
//   fewer samples than pixels, against painting the same view empty; goal under 8 ms a repaint;
// - scrolling at full zoom: repaints of successive windows one sample per pixel wide.
// Repaints are timed in CPU time of the painting thread (the median of many), so a busy machine
// does not blur them.
//
// Usage: bench_editor_view [minutes of audio, default 60]

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <filesystem>
#include <vector>

#include "editor/clipboard_store.h"
#include "editor/editor_engine.h"
#include "editor/temp_store.h"
#include "support/timing.h"
#include "wave/wave_writer.h"
#include "widgets/wave_panels.h"

using namespace qbox;
using namespace qbox::bench;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t Rate = 16000;
constexpr int Width = 1600, Height = 160;

bool writeDocument(const fs::path& path, uint64_t frames) {
    auto w = WaveWriter::create(path, Rate, 16, 1);
    if (!w) return false;
    std::vector<int16_t> buf(1 << 16);
    uint32_t noise = 12345;
    double phase = 0;
    for (uint64_t written = 0; written < frames;) {
        size_t n = 0;
        for (; n < buf.size() && written + n < frames; ++n) {
            const uint64_t at = written + n;
            phase += 2 * M_PI * (140 + 40 * std::sin(double(at) / Rate * 0.7)) / Rate;
            const double level = 0.2 + 0.6 * std::pow(std::sin(double(at) / Rate * 0.9), 2);
            noise = noise * 1664525u + 1013904223u;
            buf[n] = int16_t(level * 12000 * std::sin(phase) + double(int32_t(noise >> 20) - 2048));
        }
        if (!w->appendSamples(std::span<const int16_t>(buf.data(), n))) return false;
        written += n;
    }
    return w->close();
}

uint64_t plainRead(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> buf(1 << 20);
    uint64_t total = 0;
    for (ssize_t r; (r = ::read(fd, buf.data(), buf.size())) > 0;) total += uint64_t(r);
    ::close(fd);
    return total;
}

// CPU time of this thread in milliseconds: steadier than the wall clock on a shared machine.
double threadMs(const std::function<void()>& work) {
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    work();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    return (double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9) * 1000;
}

// Median of `runs` repaints of the view into an image, in milliseconds of CPU time.
double repaintMs(gui::WaveView& view, QImage& image, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) t.push_back(threadMs([&] { view.render(&image); }));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const uint64_t frames = uint64_t(minutes * 60 * Rate);
    const fs::path dir = fs::temp_directory_path() / ("qbox-bench-view-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path doc = dir / "hour.wav";
    if (!writeDocument(doc, frames)) {
        std::fprintf(stderr, "cannot write %s\n", doc.c_str());
        return 1;
    }
    std::printf("document: %.1f min at %u Hz, %.1f MB\n", minutes, Rate, double(fs::file_size(doc)) / 1e6);

    // Opening, ready to use, against one plain read.
    editor::TempStore temp(dir / "editor");
    editor::MemoryClipboard clip(dir / "editor" / "clip.tmp");
    editor::EditorEngine engine(temp, clip);
    std::shared_ptr<editor::WaveSummary> summary;
    engine.buildDisplay = [&](const fs::path& file, const editor::Progress&) {
        summary = editor::WaveSummary::build(file).summary;
        return summary != nullptr;
    };
    plainRead(doc);
    const double readTime = bestOf(5, [&] { plainRead(doc); });
    const double openTime = bestOf(3, [&] {
        engine.closeFile(editor::Pane::Edit);
        summary.reset();
        if (!engine.openFile(editor::Pane::Edit, doc).done()) std::abort();
    });
    std::printf("open ready to use: %.3f s, one read %.3f s, ratio %.2f (goal <= 2.00)\n", openTime, readTime,
                openTime / readTime);

    // Repaints of the detail view at several zooms against painting it empty.
    gui::PaneState state;
    editor::Document empty;
    state.doc = &empty;
    state.active = true;
    gui::WaveView view(state, false, nullptr);
    view.resize(Width, Height);
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    repaintMs(view, image, 5);
    const double emptyMs = repaintMs(view, image, 41);
    std::printf("empty view %d px: %.3f ms\n", Width, emptyMs);

    state.doc = &engine.edit();
    state.summary = summary;
    const int64_t n = engine.edit().samples();
    engine.edit().Locator = n / 3;
    engine.setSelection(editor::Pane::Edit, n / 4, n / 2);
    std::printf("%-28s %10s %10s\n", "window", "ms", "ratio");
    double worst = 0;
    for (double seconds : {3600.0, 600.0, 60.0, 10.0, 1.0, 0.1, 0.05}) {
        const int64_t w = std::min<int64_t>(n, int64_t(seconds * Rate));
        state.viewFirst = n / 2 - w / 2;
        state.viewLast = state.viewFirst + w;
        const double ms = repaintMs(view, image, 21);
        worst = std::max(worst, ms);
        std::printf("%8.2f s (%9.2f samples/px) %10.3f %10.2f\n", seconds, double(w) / Width, ms, ms / emptyMs);
    }
    std::printf("worst repaint %.3f ms (goal < 8 ms), %.2f x the empty view\n", worst, worst / emptyMs);

    // Scrolling at full zoom: successive windows of one sample per pixel, a screen apart.
    std::vector<double> t;
    for (int i = 0; i < 200; ++i) {
        state.viewFirst = int64_t(i) * Width * 37 % (n - Width);
        state.viewLast = state.viewFirst + Width;
        t.push_back(threadMs([&] { view.render(&image); }));
    }
    std::sort(t.begin(), t.end());
    std::printf("scrolling at full zoom: median %.3f ms, 95th percentile %.3f ms, %.2f x the empty view\n",
                t[t.size() / 2], t[t.size() * 95 / 100], t[t.size() / 2] / emptyMs);

    fs::remove_all(dir);
    return 0;
}
