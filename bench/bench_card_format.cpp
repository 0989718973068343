// Format of a 512 MiB large-page card (device 0xEC: 4096 blocks of 64 pages of 2048 + 64 bytes)
// against `dd` (run as a process) writing three times the card's raw size into a file on the same
// disk: the format writes the test pattern into every tested block, reads it back and erases the
// block, so it moves about three raw cards' worth of bytes.
//
// The format is timed as `qbox card format --yes` runs it: mount with recovery, the question
// answered Yes, the pending-job record, the block test, the new index and the mount of it.
//
// Goal: format/dd <= 1.5.
//
// Usage: bench_card_format [folder]   (default: the system temp folder; needs about 2.2 GB)

#include <cstdio>
#include <filesystem>

#include "support/card_bench.h"

using namespace qbox;
using namespace qbox::bench;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    constexpr uint8_t kDevice = 0xEC;
    constexpr int kRuns = 3;
    const fs::path work = (argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path()) /
                          ("qbox_bench_format_" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path image = work / "card.img", ddOut = work / "dd.out";
    makeFormattedCard(image, kDevice);

    double format = 1e300, dd = 1e300;
    bool ok = true;
    tFLASHGEOMETRY g;
    uint32_t badBlocks = 0;
    for (int run = 0; run < kRuns; ++run) {
        {
            VirtualReader reader(image);
            SilentUi ui;
            FlashCard card(reader, ui);
            format = std::min(format, secondsOf([&] {
                                  ok = card.connectAndRecover() == FlashCard::ConnectResult::Mounted &&
                                       card.PreFlashFormat() && ok;
                              }));
            g = card.Geometry;
            badBlocks = card.BadBlockCount;
        }
        fs::remove(ddOut);
        const std::vector<std::string> ddArgs = {"dd",  "if=/dev/zero", "of=" + ddOut.string(),
                                                 "bs=" + std::to_string(g.RawBlockSize),
                                                 "count=" + std::to_string(3 * g.BlockCount), "status=none"};
        dd = std::min(dd, secondsOf([&] { runProgram(ddArgs); }));
    }
    std::error_code ec;
    fs::remove_all(work, ec);

    const double ratio = format / dd;
    const double rawMiB = double(g.RawBlockSize) * g.BlockCount / double(1 << 20);
    std::printf("512 MiB large-page card (device 0x%02X, %u blocks, %.0f MiB raw), best of %d runs, warm cache\n",
                kDevice, g.BlockCount, rawMiB, kRuns);
    std::printf("%-40s %9s %9s %7s %6s\n", "", "ms", "dd ms", "ratio", "goal");
    std::printf("%-40s %9.1f %9.1f %7.2f %6s\n", "format vs dd of 3 x the raw size", format * 1e3, dd * 1e3, ratio,
                "<= 1.5");
    std::printf("format: %.0f MiB/s of raw card, dd: %.0f MiB/s; bad blocks found: %u\n", rawMiB / format,
                3 * rawMiB / dd, badBlocks);
    const bool goals = ok && badBlocks == 0 && ratio <= 1.5;
    std::printf("%s (formatted and mounted: %s)\n", goals ? "goals met" : "GOALS MISSED", ok ? "yes" : "NO");
    return goals ? 0 : 1;
}
