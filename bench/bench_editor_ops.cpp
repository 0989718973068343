// Paste, Cut and Trim of the wave editor on a one-hour 16 kHz 16-bit mono document (115 MB),
// each against `cp --reflink=never` of the same file (run as a process, so it really copies) in
// the same folder, in the same run. Dirty pages are written back (sync) before every timed run,
// so neither side pays for the other's writes. Every edit writes a complete new file, so cp of the document
// is the floor; the goal is edit/cp <= 1.5.
//
// Peak memory: a counting allocator records the heap in use at the peak of a Paste above what was
// in use before it, for the one-hour document and for a six-minute one. Goal: a few 32 KiB chunks,
// the same for both lengths.
//
// Usage: bench_editor_ops [folder]   (default: the system temp folder; needs about 400 MB)

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "editor/editor_engine.h"
#include "support/timing.h"

using namespace qbox::editor;
using namespace qbox::bench;
namespace fs = std::filesystem;

namespace {
size_t liveBytes = 0, peakBytes = 0;
}  // namespace

__attribute__((noinline)) void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    liveBytes += ::malloc_usable_size(p);
    peakBytes = std::max(peakBytes, liveBytes);
    return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    if (!p) return;
    liveBytes -= ::malloc_usable_size(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

constexpr uint32_t kRate = 16000;
constexpr int kRuns = 5;

void putLe32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
}

// A 16-bit mono WAV file of a slow sawtooth, written in 1 MiB blocks.
void makeDocument(const fs::path& path, uint64_t samples) {
    std::string h = "RIFF";
    putLe32(h, static_cast<uint32_t>(36 + samples * 2));
    h += "WAVEfmt ";
    putLe32(h, 16);
    h += std::string("\x01\x00\x01\x00", 4);
    putLe32(h, kRate);
    putLe32(h, kRate * 2);
    h += std::string("\x02\x00\x10\x00", 4);
    h += "data";
    putLe32(h, static_cast<uint32_t>(samples * 2));
    std::ofstream out(path, std::ios::binary);
    out.write(h.data(), static_cast<std::streamsize>(h.size()));
    std::vector<int16_t> block(1 << 19);
    for (uint64_t done = 0; done < samples;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), samples - done));
        for (size_t i = 0; i < n; ++i) block[i] = static_cast<int16_t>((done + i) % 4000 * 8 - 16000);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n * 2));
        done += n;
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void check(const OpResult& r, const char* what) {
    if (!r.done()) throw std::runtime_error(std::string(what) + " failed: " + r.why);
}

struct Setup {
    TempStore store;
    MemoryClipboard clip;
    EditorEngine engine;
    explicit Setup(const fs::path& folder)
        : store(folder / "editor"), clip(folder / "editor" / "clip.tmp"), engine(store, clip) {}
};

// Opens the document and fills the clipboard with ten seconds from its middle.
void prepare(Setup& s, const fs::path& doc) {
    check(s.engine.openFile(Pane::Edit, doc), "open");
    const int64_t mid = s.engine.edit().samples() / 2;
    s.engine.setSelection(Pane::Edit, mid, mid + 10 * kRate);
    check(s.engine.Copy(Pane::Edit, CopyCommand::EditButton), "copy");
}

// Heap in use at the peak of one Paste, above what was in use before it.
size_t pastePeak(const fs::path& folder, uint64_t samples) {
    const fs::path doc = folder / "peak.wav";
    makeDocument(doc, samples);
    size_t peak = 0;
    {
        Setup s(folder);
        prepare(s, doc);
        s.engine.edit().Locator = s.engine.edit().samples() / 3;
        const size_t before = liveBytes;
        peakBytes = liveBytes;
        check(s.engine.Paste(), "paste");
        peak = peakBytes - before;
        s.engine.closeWindow();
    }
    fs::remove(doc);
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path folder = base / ("qbox_bench_editor_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    int status = 0;
    try {
        const uint64_t hour = uint64_t{3600} * kRate;
        const fs::path doc = folder / "hour.wav";
        makeDocument(doc, hour);
        const double mb = static_cast<double>(fs::file_size(doc)) / 1e6;

        const std::string cp = "cp --reflink=never '" + doc.string() + "' '" + (folder / "copy.wav").string() + "'";
        Setup s(folder);
        prepare(s, doc);
        const int64_t n = s.engine.edit().samples();
        auto undo = [&] {
            if (s.engine.CanUndo()) check(s.engine.Undo(), "undo");
        };
        // The runs interleave cp and the edits, so a change in the machine's load meets both.
        double tCp = 1e300, tPaste = 1e300, tCut = 1e300, tTrim = 1e300;
        for (int run = 0; run < kRuns; ++run) {
            fs::remove(folder / "copy.wav");
            ::sync();
            tCp = std::min(tCp, seconds([&] { ::run(cp); }));
            fs::remove(folder / "copy.wav");
            s.engine.edit().Locator = n / 3;
            ::sync();
            tPaste = std::min(tPaste, seconds([&] { check(s.engine.Paste(), "paste"); }));
            undo();
            s.engine.setSelection(Pane::Edit, n / 2, n / 2 + 10 * kRate);
            ::sync();
            tCut = std::min(tCut, seconds([&] { check(s.engine.Cut(CopyCommand::EditButton, 2000), "cut"); }));
            undo();
            s.engine.setSelection(Pane::Edit, kRate, n - kRate);
            ::sync();
            tTrim = std::min(tTrim, seconds([&] { check(s.engine.Trim(2000), "trim"); }));
            undo();
        }
        undo();
        s.engine.closeWindow();
        fs::remove(doc);

        const size_t peakHour = pastePeak(folder, hour);
        const size_t peakShort = pastePeak(folder, hour / 10);

        std::printf("editor operations on a one-hour 16 kHz mono document (%.1f MB), best of %d interleaved runs, warm cache, sync before each;\n"
                    "baseline: cp --reflink=never of the document as a process\n",
                    mb, kRuns);
        std::printf("  cp            %7.3f s\n", tCp);
        std::printf("  Paste (10 s)  %7.3f s   ratio %.2f   (goal <= 1.5)\n", tPaste, tPaste / tCp);
        std::printf("  Cut (10 s)    %7.3f s   ratio %.2f   (goal <= 1.5)\n", tCut, tCut / tCp);
        std::printf("  Trim (all but 2 s) %7.3f s   ratio %.2f   (goal <= 1.5)\n", tTrim, tTrim / tCp);
        std::printf("peak heap of a Paste above what was in use: one hour %zu bytes (%.1f chunks of 32 KiB), "
                    "six minutes %zu bytes; ratio hour/six minutes %.2f (goal: about 1)\n",
                    peakHour, static_cast<double>(peakHour) / 32768.0, peakShort,
                    peakShort ? static_cast<double>(peakHour) / static_cast<double>(peakShort) : 0.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_editor_ops: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status;
}
