// Mount and consistency check of a full card against the bare reader calls they need. The card:
// a 128 MiB small-page card (device 0x79, 8192 blocks) with 4 folders of 99 files of about 20
// blocks each. Baselines in the same run: for the mount, exactly its reader calls (the header block,
// its copy, the chain-table block, page 0 of every file) with nothing done with the bytes; for the check, one
// sequential read of the whole image (what a copy of the card costs).
//
// Goals: mount/bare <= 2 (the mount adds only verification and decoding); check/whole-image
// read <= 1 (the check reads far less than the whole card).
//
// Usage: bench_card_mount [folder for the 138 MB image]   (default: the system temp folder)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "cardfs/card_check.h"
#include "cardfs/encoding.h"
#include "cardfs/flash_card.h"
#include "reader/virtual_reader.h"
#include "support/card_bench.h"

using namespace qbox;
using qbox::bench::bestOf;
namespace fs = std::filesystem;

namespace {

// Writes 4 × 99 files of `blocksPerFile` blocks each and a formatted index.
void buildCard(const fs::path& image, uint32_t blocksPerFile) {
    VirtualReader::createBlankImage(image, 0xEC, 0x79);
    VirtualReader reader(image);
    reader.SSFDCInitialize(0);
    qbox::bench::QuietYesUi ui;
    FlashCard card(reader, ui);
    card.Geometry.DeviceCode = 0x79;
    card.InitializeFlash(false);
    const tFLASHGEOMETRY& g = card.Geometry;
    card.FAT0Info.setModelText();
    card.SetDefaultFAT0Info(card.FAT0Info);
    std::vector<uint8_t> data(g.BlockDataSize), spare(g.spareImageSize());
    uint32_t next = card.FAT0Info.fifthSystemBlock() + 1u;
    for (int f = 1; f <= 4; ++f) {
        for (uint32_t i = 0; i < MaxFilesPerFolder; ++i) {
            const uint32_t first = next;
            for (uint32_t k = 0; k < blocksPerFile; ++k, ++next) {
                for (size_t j = 0; j < data.size(); ++j) data[j] = uint8_t(1 + (j * 7 + next) % 250);
                const bool last = k + 1 == blocksPerFile;
                std::fill(spare.begin(), spare.end(), 0xFF);
                writeBE16(spare, 0, last ? ChainEnd : next + 1);
                if (last) writeBE16(spare, size_t(g.PagesPerBlock - 1) * g.SpareSize, g.PageSize);
                card.WriteFlashBlock(next, data, spare);
                card.FAT0Info.setChainEntry(next, last ? ChainEnd : uint16_t(next + 1));
            }
            card.FAT0Info.setFileEntry(f, i, uint16_t(first), blocksPerFile * g.PagesPerBlock);
        }
        card.FAT0Info.setFolderFileCount(f, MaxFilesPerFolder);
        card.FAT0Info.setFolderBlockTotal(f, MaxFilesPerFolder * blocksPerFile);
    }
    card.WriteIndexBack();
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path image = folder / ("qbox_bench_card_" + std::to_string(::getpid()) + ".img");
    constexpr uint32_t kBlocksPerFile = 20;
    constexpr int kRuns = 7;
    buildCard(image, kBlocksPerFile);

    qbox::bench::QuietYesUi ui;
    bool mounted = true;
    constexpr int kMounts = 50;  // per timed run: a single mount takes well under a millisecond
    const double mount = bestOf(kRuns, [&] {
        for (int m = 0; m < kMounts; ++m) {
            VirtualReader reader(image);
            FlashCard card(reader, ui);
            mounted = mounted && card.connect() == FlashCard::ConnectResult::Mounted;
        }
    }) / kMounts;
    const double bareMount = bestOf(kRuns, [&] {
        for (int m = 0; m < kMounts; ++m) {
            VirtualReader reader(image);
            reader.SSFDCInitialize(0);
            reader.DEVICESelectMode(0);
            reader.SSFDCGetFlashID();
            std::vector<uint8_t> raw(reader.chip()->rawBlockSize());
            reader.SSFDCReadBlockEx(raw, 0, 1);
            reader.SSFDCReadBlockEx(raw, 2, 1);  // the header copy, which tells a torn block 0
            reader.SSFDCReadBlockEx(raw, 1, 1);
            for (uint32_t i = 0; i < 4 * MaxFilesPerFolder; ++i)
                reader.SSFDCReadPage(raw, (6 + i * kBlocksPerFile) * reader.chip()->pagesPerBlock, 1, 0);
        }
    }) / kMounts;
    size_t findings = 0;
    const double check = bestOf(kRuns, [&] { findings = checkCardImage(image).size(); });
    const double wholeRead = bestOf(kRuns, [&] {
        const int fd = ::open(image.c_str(), O_RDONLY);
        std::vector<char> buf(1 << 20);
        while (::read(fd, buf.data(), buf.size()) > 0) {
        }
        ::close(fd);
    });
    std::error_code ec;
    fs::remove(image, ec);

    std::printf("Card of 8192 blocks (device 0x79), 4 x 99 files of %u blocks, best of %d runs, warm cache\n",
                kBlocksPerFile, kRuns);
    std::printf("%-34s %10s %10s %7s\n", "", "ms", "baseline", "ratio");
    std::printf("%-34s %10.2f %10.2f %7.2f\n", "mount vs its bare reader calls", mount * 1e3, bareMount * 1e3,
                mount / bareMount);
    std::printf("%-34s %10.2f %10.2f %7.2f\n", "check vs reading the whole image", check * 1e3, wholeRead * 1e3,
                check / wholeRead);
    const bool ok = mounted && findings == 0 && mount / bareMount <= 2.0 && check / wholeRead <= 1.0;
    std::printf("%s (mounted: %s, findings: %zu)\n", ok ? "goals met" : "GOALS MISSED", mounted ? "yes" : "no", findings);
    return ok ? 0 : 1;
}
