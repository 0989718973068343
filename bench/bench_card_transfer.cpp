// Writing files to the card and copying them back, against cp of the same bytes on the same disk,
// and the peak heap memory of both jobs. The card: a 512 MiB large-page card (device 0xAC); the
// files: 64 MiB in 8 files of 8 MiB. Each timed put starts from the empty card and includes the
// mount with recovery, as `qbox card put` does; each get copies the 8 files into an empty folder.
//
// Goals: put/cp <= 2.0 (a put writes every block twice: the erase ahead of it and the block);
// get/cp <= 1.5; peak heap of either job at most 8 raw blocks, whatever the files' size.
//
// Usage: bench_card_transfer [folder for the 560 MB image and the files]   (default: temp folder)

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "support/card_bench.h"

using namespace qbox;
using namespace qbox::bench;
namespace fs = std::filesystem;

// --- Heap accounting: every C++ allocation of the process, with its current total and peak ---
namespace {
std::atomic<size_t> heapNow{0}, heapPeak{0};
constexpr size_t kPrefix = 16;  // keeps the alignment malloc gives

void* allocate(size_t n) {
    auto* p = static_cast<unsigned char*>(std::malloc(n + kPrefix));
    if (!p) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(p) = n;
    const size_t now = heapNow += n;
    size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p + kPrefix;
}

void release(void* q) noexcept {
    if (!q) return;
    auto* p = static_cast<unsigned char*>(q) - kPrefix;
    heapNow -= *reinterpret_cast<size_t*>(p);
    std::free(p);
}
}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

namespace {

// The extra heap a piece of work needs at its peak.
size_t peakHeapOf(const std::function<void()>& work) {
    const size_t base = heapNow.load();
    heapPeak = base;
    work();
    return heapPeak.load() - base;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path work = folder / ("qbox_bench_transfer_" + std::to_string(::getpid()));
    const fs::path src = work / "src", cpDst = work / "cp", getDst = work / "get", image = work / "card.img";
    for (const auto& d : {src, cpDst, getDst}) fs::create_directories(d);
    constexpr int kFiles = 8, kRuns = 5;
    constexpr size_t kFileBytes = 8u << 20;

    std::vector<std::string> paths;
    {
        std::vector<char> bytes(kFileBytes);
        for (int f = 0; f < kFiles; ++f) {
            for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131 + size_t(f) * 17 + i / 4099) & 0xFF);
            paths.push_back((src / ("f" + std::to_string(f) + ".dat")).string());
            FILE* out = std::fopen(paths.back().c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
    }
    makeFormattedCard(image, 0xAC);
    QuietYesUi ui;
    tFAT0INFO emptyIndex;
    uint32_t rawBlock = 0;
    {
        VirtualReader r(image);
        FlashCard c(r, ui);
        c.connect();
        emptyIndex = c.FAT0Info;
        rawBlock = c.Geometry.RawBlockSize;
    }
    const auto emptyCard = [&] {
        VirtualReader r(image);
        FlashCard c(r, ui);
        c.connect();
        c.FAT0Info = emptyIndex;
        c.WriteIndexBack();
    };
    const auto clear = [](const fs::path& d) {
        for (const auto& e : fs::directory_iterator(d)) fs::remove(e.path());
    };
    bool ok = true;
    const auto put = [&] {
        VirtualReader r(image);
        FlashCard c(r, ui);
        ok = c.connectAndRecover() == FlashCard::ConnectResult::Mounted && c.WriteFlashFileList(1, paths) && ok;
    };
    const auto get = [&] {
        VirtualReader r(image);
        FlashCard c(r, ui);
        std::vector<int> all(kFiles);
        for (int i = 0; i < kFiles; ++i) all[size_t(i)] = i;
        ok = c.connectAndRecover() == FlashCard::ConnectResult::Mounted && c.UploadFlashFileList(1, all, getDst.string()) && ok;
    };
    const std::string cp = "cp " + quoted(src) + "/*.dat " + quoted(cpDst) + "/";

    const double tPut = bestOf(kRuns, put, emptyCard);
    const double tCpIn = bestOf(kRuns, [&] { shell(cp); }, [&] { clear(cpDst); });
    const double tGet = bestOf(kRuns, get, [&] { clear(getDst); });
    const double tCpOut = bestOf(kRuns, [&] { shell(cp); }, [&] { clear(cpDst); });
    ok = ok && std::system(("cmp -s " + quoted(src / "f5.dat") + " " + quoted(getDst / "f5.dat")).c_str()) == 0;

    emptyCard();
    const size_t peakPut = peakHeapOf(put);
    clear(getDst);
    const size_t peakGet = peakHeapOf(get);
    std::error_code ec;
    fs::remove_all(work, ec);

    const double putRatio = tPut / tCpIn, getRatio = tGet / tCpOut;
    const double putBlocks = double(peakPut) / rawBlock, getBlocks = double(peakGet) / rawBlock;
    std::printf("64 MiB in %d files on a 512 MiB large-page card (device 0xAC), best of %d runs, warm cache\n", kFiles, kRuns);
    std::printf("%-28s %9s %9s %7s %7s\n", "", "ms", "cp ms", "ratio", "goal");
    std::printf("%-28s %9.1f %9.1f %7.2f %7s\n", "put (mount + write) vs cp", tPut * 1e3, tCpIn * 1e3, putRatio, "<= 2.0");
    std::printf("%-28s %9.1f %9.1f %7.2f %7s\n", "get (mount + copy) vs cp", tGet * 1e3, tCpOut * 1e3, getRatio, "<= 1.5");
    std::printf("peak heap of a put: %zu KiB = %.1f raw blocks of %u bytes (the files: %zu MiB)\n", peakPut / 1024,
                putBlocks, rawBlock, kFiles * kFileBytes >> 20);
    std::printf("peak heap of a get: %zu KiB = %.1f raw blocks\n", peakGet / 1024, getBlocks);
    const bool met = ok && putRatio <= 2.0 && getRatio <= 1.5 && putBlocks <= 8 && getBlocks <= 8;
    std::printf("%s%s\n", met ? "goals met" : "GOALS MISSED", ok ? "" : " (a job failed or the copy differs)");
    return met ? 0 : 1;
}
