// Put and get of 64 MiB of PC files on a 512 MiB large-page card (device 0xEC: 4096 blocks of
// 64 pages of 2048 + 64 bytes), each against the same bytes copied by `cp --reflink=never` (run
// as a process, so it really copies) into or out of a folder on the same disk, in the same run.
// The card jobs are timed as a `qbox card put|get` runs them: mount with recovery, then the job.
// The files: 16 of 4 MiB each, not voice files (stored whole behind a built header).
//
// Goals: put/cp <= 2.0, get/cp <= 1.5. Every block of a put is written once and the block after
// it erased in advance (both a full raw block on the virtual reader), so a put moves about twice
// the bytes cp does.
//
// Peak memory: a counting allocator records the heap in use at the peak of a put or get above what
// was in use before, for the job on a mounted card and for a whole session that mounts the card
// first. Goal: a few raw blocks (job <= 4, session <= 8), the same for a 1 MiB and a 64 MiB file.
//
// Usage: bench_card_transfer [folder]   (default: the system temp folder; needs about 900 MB)

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "support/card_bench.h"

using namespace qbox;
using namespace qbox::bench;
namespace fs = std::filesystem;

// --- A counting allocator: every operator new/delete of the program goes through it ------------
// (kept out of line, so the compiler does not pair the malloc inside with a delete elsewhere)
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

constexpr uint8_t kDevice = 0xEC;
constexpr int kFiles = 16;
constexpr size_t kFileBytes = size_t(4) << 20;
constexpr int kRuns = 9;

// The heap in use at the peak of `work`, above what was in use when it started.
// Measurements may nest: the outer one still sees the peak of the inner one and of what came before.
size_t peakHeapOf(const std::function<void()>& work) {
    const size_t base = liveBytes, outerPeak = peakBytes;
    peakBytes = liveBytes;
    work();
    const size_t peak = peakBytes;
    peakBytes = std::max(outerPeak, peak);
    return peak - base;
}

void writePcFile(const fs::path& path, size_t size, uint64_t seed) {
    std::vector<uint8_t> bytes(size);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = uint8_t(x >> 24);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
}

std::vector<char> slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void freshFolder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

// A card session as a command opens it: reader, UI and card, mounted with recovery.
struct Session {
    VirtualReader reader;
    QuietYesUi ui;
    FlashCard card{reader, ui};
    explicit Session(const fs::path& image) : reader(image) {}
    explicit Session(const ReaderSlot& slot) : reader(slot) {}
    bool mount() { return card.connectAndRecover() == FlashCard::ConnectResult::Mounted; }
};

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) /
                          ("qbox_bench_transfer_" + std::to_string(::getpid()));
    const fs::path src = work / "pc", cpIn = work / "cp-in", cpOut = work / "cp-out", got = work / "got";
    const fs::path image = work / "card.img";
    fs::create_directories(src);
    std::vector<std::string> paths;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "rec%02d.dat", i + 1);
        writePcFile(src / name, kFileBytes, uint64_t(i + 1));
        paths.push_back((src / name).string());
    }
    std::vector<int> positions(kFiles);
    for (int i = 0; i < kFiles; ++i) positions[size_t(i)] = i;
    makeFormattedCard(image, kDevice);

    // Put, cp in, get, cp out, in turn, so that every one meets the machine in the same state.
    // The application's reader sits in a slot and looks at it on every block call: timed too.
    const ReaderSlot slot(work / "slot");
    slot.insert(image);
    double put = 1e300, get = 1e300, cpInTime = 1e300, cpOutTime = 1e300, putSlot = 1e300, getSlot = 1e300;
    bool ok = true;
    for (int run = 0; run < kRuns; ++run) {
        emptyTheCard(image);
        {
            Session s(image);
            put = std::min(put, seconds([&] { ok = s.mount() && s.card.WriteFlashFileList(1, paths) && ok; }));
        }
        freshFolder(cpIn);
        std::vector<std::string> cp = {"cp", "--reflink=never"};
        cp.insert(cp.end(), paths.begin(), paths.end());
        cp.push_back(cpIn.string());
        cpInTime = std::min(cpInTime, seconds([&] { runProgram(cp); }));

        freshFolder(got);
        {
            Session s(image);
            get = std::min(get, seconds([&] { ok = s.mount() && s.card.UploadFlashFileList(1, positions, got.string()) && ok; }));
        }
        freshFolder(cpOut);
        cp = {"cp", "--reflink=never"};
        for (const auto& p : paths) cp.push_back((cpIn / fs::path(p).filename()).string());
        cp.push_back(cpOut.string());
        cpOutTime = std::min(cpOutTime, seconds([&] { runProgram(cp); }));

        emptyTheCard(image);
        {
            Session s(slot);
            putSlot = std::min(putSlot, seconds([&] { ok = s.mount() && s.card.WriteFlashFileList(1, paths) && ok; }));
        }
        freshFolder(got);
        {
            Session s(slot);
            getSlot = std::min(getSlot, seconds([&] { ok = s.mount() && s.card.UploadFlashFileList(1, positions, got.string()) && ok; }));
        }
    }
    for (const auto& p : paths) ok = ok && slurp(p) == slurp(got / fs::path(p).filename());

    // Peak heap of put and get, for files of 1 MiB and of 64 MiB: of the job on a mounted card,
    // and of a whole session as a command runs it (reader, card, mount and job).
    const fs::path small = work / "short.dat", large = work / "long.dat";
    writePcFile(small, size_t(1) << 20, 101);
    writePcFile(large, size_t(64) << 20, 102);
    struct Peaks {
        size_t job = 0, session = 0;
    } put1[2], get1[2];
    const fs::path one[2] = {small, large};
    for (int i = 0; i < 2; ++i) {
        const std::vector<std::string> single = {one[i].string()};
        const std::vector<int> first = {0};
        emptyTheCard(image);
        put1[i].session = peakHeapOf([&] {
            Session s(image);
            ok = s.mount() && ok;
            put1[i].job = peakHeapOf([&] { ok = s.card.WriteFlashFileList(1, single) && ok; });
        });
        freshFolder(got);
        get1[i].session = peakHeapOf([&] {
            Session s(image);
            ok = s.mount() && ok;
            get1[i].job = peakHeapOf([&] { ok = s.card.UploadFlashFileList(1, first, got.string()) && ok; });
        });
        // Named as the card names it: the folder holds this one file.
        ok = ok && !fs::is_empty(got) && slurp(one[i]) == slurp(fs::directory_iterator(got)->path());
    }
    tFLASHGEOMETRY g;
    {
        Session s(image);
        ok = s.mount() && ok;
        g = s.card.Geometry;
    }
    std::error_code ec;
    fs::remove_all(work, ec);

    const double mib = double(kFiles) * double(kFileBytes) / double(1 << 20);
    std::printf("512 MiB large-page card (device 0x%02X, %u blocks of %u KiB data, %u bytes raw), %d files of %zu MiB,\n"
                "best of %d runs, warm cache; baseline: cp --reflink=never as a process\n",
                kDevice, g.BlockCount, g.BlockDataSize / 1024, g.RawBlockSize, kFiles, kFileBytes >> 20, kRuns);
    std::printf("%-28s %9s %9s %7s %6s\n", "", "ms", "cp ms", "ratio", "goal");
    const double putRatio = put / cpInTime, getRatio = get / cpOutTime;
    std::printf("%-28s %9.1f %9.1f %7.2f %6s\n", "put 64 MiB", put * 1e3, cpInTime * 1e3, putRatio, "<= 2.0");
    std::printf("%-28s %9.1f %9.1f %7.2f %6s\n", "get 64 MiB", get * 1e3, cpOutTime * 1e3, getRatio, "<= 1.5");
    std::printf("%-28s %9.1f %9.1f %7.2f %6s\n", "put 64 MiB through a slot", putSlot * 1e3, cpInTime * 1e3,
                putSlot / cpInTime, "<= 2.0");
    std::printf("%-28s %9.1f %9.1f %7.2f %6s\n", "get 64 MiB through a slot", getSlot * 1e3, cpOutTime * 1e3,
                getSlot / cpOutTime, "<= 1.5");
    std::printf("through a slot / image path: put %.3f, get %.3f\n", putSlot / put, getSlot / get);
    std::printf("throughput: put %.0f MiB/s, get %.0f MiB/s, cp in %.0f MiB/s, cp out %.0f MiB/s\n", mib / put, mib / get,
                mib / cpInTime, mib / cpOutTime);
    const double block = g.RawBlockSize;
    std::printf("peak heap in raw blocks of %u bytes: the job on a mounted card / the whole session with its mount\n",
                g.RawBlockSize);
    const auto peaks = [&](const char* what, const Peaks (&p)[2]) {
        std::printf("  %s   1 MiB: %5.2f / %5.2f    64 MiB: %5.2f / %5.2f\n", what, double(p[0].job) / block,
                    double(p[0].session) / block, double(p[1].job) / block, double(p[1].session) / block);
    };
    peaks("put", put1);
    peaks("get", get1);
    // A few blocks, and a file 64 times larger adds no more than its block list (4 bytes a block).
    bool memoryOk = true;
    for (const auto* p : {put1, get1})
        memoryOk = memoryOk && p[1].job <= 4 * g.RawBlockSize && p[1].session <= 8 * g.RawBlockSize &&
                   p[1].job <= p[0].job + 4096 && p[1].session <= p[0].session + 4096;
    const bool goals = ok && putRatio <= 2.0 && getRatio <= 1.5 && memoryOk;
    std::printf("%s (files back byte for byte: %s)\n", goals ? "goals met" : "GOALS MISSED", ok ? "yes" : "NO");
    return goals ? 0 : 1;
}
