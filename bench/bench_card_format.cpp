// Formatting a 512 MiB large-page card (device 0xEC: 4096 blocks, of which 4058 are tested)
// against dd moving three times the card's raw size, the I/O a format makes: every block is
// written with the test pattern, read back and erased. The baseline: dd writing the raw card,
// reading it, and writing it again, block by block in a file of the card's size. The format is
// timed as `qbox card format --yes` runs it: mount with recovery, the pending-job record, the
// block test, the new index and the mount of it.
//
// Goal: format/dd <= 1.5 (the format adds the pattern comparison and the index).
//
// Usage: bench_card_format [folder for the 560 MB image]   (default: the system temp folder)

#include <unistd.h>

#include <cstdio>

#include "support/card_bench.h"

using namespace qbox;
using namespace qbox::bench;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path work = folder / ("qbox_bench_format_" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path image = work / "card.img", raw = work / "raw.bin";
    constexpr int kRuns = 3;
    constexpr uint8_t kDevice = 0xEC;
    makeFormattedCard(image, kDevice);
    const auto g = *InitializeFlash(kDevice);

    QuietYesUi ui;
    bool ok = true;
    const double tFormat = bestOf(kRuns, [&] {
        VirtualReader r(image);
        FlashCard c(r, ui);
        ok = c.connectAndRecover() == FlashCard::ConnectResult::Mounted && c.PreFlashFormat() && ok;
        ok = ok && c.BadBlockCount == 0 && c.GetFlashAvaliableBlockCount() == int32_t(g.BlockCount - 6 - (g.ReservedTail + 1));
    });
    const std::string bs = " bs=" + std::to_string(g.RawBlockSize) + " count=" + std::to_string(g.BlockCount);
    shell("dd if=/dev/zero of=" + quoted(raw) + bs + " status=none");
    const double tDd = bestOf(kRuns, [&] {
        shell("dd if=/dev/zero of=" + quoted(raw) + bs + " conv=notrunc status=none");
        shell("dd if=" + quoted(raw) + " of=/dev/null" + bs + " status=none");
        shell("dd if=/dev/zero of=" + quoted(raw) + bs + " conv=notrunc status=none");
    });
    std::error_code ec;
    fs::remove_all(work, ec);

    const double ratio = tFormat / tDd;
    std::printf("Format of a 512 MiB large-page card (device 0x%02X, %u blocks of %u raw bytes), best of %d runs\n",
                kDevice, g.BlockCount, g.RawBlockSize, kRuns);
    std::printf("%-36s %9s %9s %7s %7s\n", "", "ms", "dd ms", "ratio", "goal");
    std::printf("%-36s %9.1f %9.1f %7.2f %7s\n", "format vs dd of 3 x the raw card", tFormat * 1e3, tDd * 1e3, ratio, "<= 1.5");
    const double rawMiB = double(g.RawBlockSize) * g.BlockCount / double(1 << 20);
    std::printf("format: %.0f MiB/s of raw card; dd: %.0f MiB/s moved\n", rawMiB / tFormat, 3 * rawMiB / tDd);
    const bool met = ok && ratio <= 1.5;
    std::printf("%s%s\n", met ? "goals met" : "GOALS MISSED", ok ? "" : " (the format failed)");
    return met ? 0 : 1;
}
