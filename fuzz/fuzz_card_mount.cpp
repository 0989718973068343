// Fuzzes mounting a card: a small valid card (formatted, three files in two folders, made once in
// code) has bytes of its system blocks and first file blocks changed by the input, optionally with
// their check bytes made valid again, and is then mounted with recovery, checked, listed and, when
// it mounts sound, given a move and a delete. The card lives in memory; blocks never written read
// as erased.
//
// Invariants besides the sanitizers': a card the mount finds damaged is not changed at all, and
// the checker and every job end on any card.
//
// Input: byte 0 picks the card (bits 0 and 7 both set: large pages), whether the check bytes of the system blocks
// are recomputed after the edits (bit 1) and the pending-job record (bits 2..4: none, write,
// delete, delete all, format, the input's own bytes). Then edits of 4 + n bytes each: block
// (0..15), BE16 offset within the raw block, length n, n bytes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cardfs/card_check.h"
#include "cardfs/check_bytes.h"
#include "cardfs/flash_card.h"
#include "cardfs/pending_job.h"
#include "cardfs/raw_block.h"
#include "job_ui.h"
#include <unistd.h>

namespace {

using namespace qbox;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

class QuietUi : public JobUi, private ProgressWindow {
public:
    int messageBox(const Message&, Icon, Buttons buttons) override { return buttons == Buttons::Ok ? IdOk : IdYes; }
    void showStatus(const Message&) override {}
    void closeStatus() override {}
    ProgressWindow& progress() override { return *this; }
    void pump() override {}

private:
    void setTitle(const Message&) override {}
    void setDirectory(std::string_view) override {}
    void setFileName(std::string_view) override {}
    void setCurrent(int) override {}
    void setWriteByte(std::string_view) override {}
    void setTotal(int) override {}
    void setFileCount(std::string_view) override {}
    void setTotalWriteByte(std::string_view) override {}
    void setCancelVisible(bool) override {}
    void show() override {}
    void close() override {}
};

// A card in memory: only blocks that were written are stored.
class MemoryReader : public CardReader {
public:
    MemoryReader(uint8_t device, tFLASHGEOMETRY g) : device_(device), g_(g) {}
    std::map<uint32_t, std::vector<uint8_t>> blocks;
    uint64_t mutations = 0;

    int SSFDCInitialize(int) override { return 1; }
    void SSFDCClose() override {}
    int DEVICESelectMode(int) override { return 1; }
    uint32_t SSFDCGetFlashID() override { return 0xEC00u | device_; }
    int SSFDCReadBlockEx(std::span<uint8_t> buffer, uint32_t block, int) override {
        if (block >= g_.BlockCount || buffer.size() < g_.RawBlockSize) return 0;
        const auto it = blocks.find(block);
        if (it == blocks.end()) std::fill_n(buffer.begin(), g_.RawBlockSize, 0xFF);
        else std::copy(it->second.begin(), it->second.end(), buffer.begin());
        return 1;
    }
    int SSFDCReadPage(std::span<uint8_t> buffer, uint32_t page, int, int) override {
        const uint32_t block = page / g_.PagesPerBlock, p = page % g_.PagesPerBlock;
        if (block >= g_.BlockCount || buffer.size() < g_.rawPageSize()) return 0;
        const auto it = blocks.find(block);
        if (it == blocks.end()) std::fill_n(buffer.begin(), g_.rawPageSize(), 0xFF);
        else std::copy_n(it->second.begin() + long(p * g_.rawPageSize()), g_.rawPageSize(), buffer.begin());
        return 1;
    }
    int SSFDCWriteBlockEx(std::span<const uint8_t> buffer, uint32_t block, int) override {
        if (block >= g_.BlockCount || buffer.size() < g_.RawBlockSize) return 0;
        ++mutations;
        blocks[block].assign(buffer.begin(), buffer.begin() + g_.RawBlockSize);
        return 1;
    }
    int SSFDCEraseBlock(uint32_t block, int) override {
        if (block >= g_.BlockCount) return 0;
        ++mutations;
        blocks.erase(block);
        return 1;
    }
    intptr_t DEVICEGetHandle() override { return 1; }
    void DEVICESetHandle(intptr_t) override {}
    void closeHandle(intptr_t) override {}

private:
    uint8_t device_;
    tFLASHGEOMETRY g_;
};

struct BaseCard {
    tFLASHGEOMETRY g;
    std::map<uint32_t, std::vector<uint8_t>> blocks;
};

// Formats a blank card and writes three files into it through the card jobs themselves.
BaseCard makeBase(uint8_t device) {
    BaseCard base;
    base.g = *InitializeFlash(device);
    MemoryReader reader(device, base.g);
    QuietUi ui;
    FlashCard card(reader, ui);
    check(card.connect() == FlashCard::ConnectResult::Unmounted);
    card.FAT0Info.setModelText();
    card.SetDefaultFAT0Info(card.FAT0Info);
    check(card.WriteIndexBack());
    check(card.GetFlashIndex());
    const auto dir = std::filesystem::temp_directory_path() / ("qbox-fuzz-mount-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::pair<int, size_t> files[] = {{1, size_t(base.g.BlockDataSize) * 2 + 77}, {1, 300}, {2, 5000}};
    int n = 0;
    for (const auto& [folder, size] : files) {
        const auto path = dir / ("F" + std::to_string(++n) + ".DAT");
        std::ofstream out(path, std::ios::binary);
        for (size_t i = 0; i < size; ++i) out.put(char(1 + (i * 7 + size_t(n) * 31) % 250));
        out.close();
        const std::string paths[] = {path.string()};
        check(card.WriteFlashFileList(folder, paths));
    }
    std::filesystem::remove_all(dir);
    base.blocks = reader.blocks;
    return base;
}

const BaseCard& base(bool large) {
    static const BaseCard small = makeBase(0x73), big = makeBase(0xA1);
    return large ? big : small;
}

void recomputeCheckBytes(const tFLASHGEOMETRY& g, std::vector<uint8_t>& raw) {
    std::vector<uint8_t> data(g.BlockDataSize), spare(g.spareImageSize());
    rawBlockData(g, raw, data);
    rawSpareImage(g, raw, spare);
    const PendingJob job = readPendingJob(g, spare);
    GetCheckSum(g, data, spare);
    setPendingJob(g, spare, job);
    composeRawBlock(g, data, spare, raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    const bool large = (flags & 0x81) == 0x81;  // one input in four on the slower large-page card
    const BaseCard& b = base(large);
    const tFLASHGEOMETRY& g = b.g;
    MemoryReader reader(large ? 0xA1 : 0x73, g);
    reader.blocks = b.blocks;

    size_t pos = 1;
    while (pos + 4 <= size) {
        const uint32_t block = data[pos] % 16;
        const uint32_t offset = (uint32_t(data[pos + 1]) << 8 | data[pos + 2]) % g.RawBlockSize;
        const size_t n = std::min<size_t>({data[pos + 3], size - pos - 4, g.RawBlockSize - offset});
        auto& raw = reader.blocks[block];
        if (raw.empty()) raw.assign(g.RawBlockSize, 0xFF);
        std::copy_n(data + pos + 4, n, raw.begin() + offset);
        pos += 4 + n;
    }
    const std::vector<uint8_t> tail(data + std::min(size, pos), data + size);
    auto& block0 = reader.blocks[0];
    if (block0.empty()) block0.assign(g.RawBlockSize, 0xFF);
    std::span<uint8_t> spare0 = std::span(block0).subspan(g.PageSize, g.SpareSize);
    switch ((flags >> 2) & 7) {
        case 1: setPendingJob(g, spare0, PendingJob::write(1, 3, 0xAA, uint16_t(6 + (flags >> 5)))); break;
        case 2: setPendingJob(g, spare0, PendingJob::deleteFile(1 + (flags >> 5) % 4, uint8_t(flags >> 5))); break;
        case 3: setPendingJob(g, spare0, PendingJob{uint8_t('Q' + (flags >> 5) % 4), 0xFF, 0xFF, 0xFFFF}); break;
        case 4: setPendingJob(g, spare0, PendingJob::format()); break;
        case 5:
            if (tail.size() >= 5)
                setPendingJob(g, spare0, PendingJob{tail[0], tail[1], tail[2], uint16_t(tail[3] << 8 | tail[4])});
            break;
        default: break;
    }
    if (flags & 2)
        for (uint32_t blk = 0; blk <= 5; ++blk)
            if (auto it = reader.blocks.find(blk); it != reader.blocks.end()) recomputeCheckBytes(g, it->second);

    // The checker ends on any card.
    (void)checkCard(reader);

    const auto before = reader.blocks;
    QuietUi ui;
    FlashCard card(reader, ui);
    const auto result = card.connectAndRecover();
    if (card.IndexDamage) {
        // Nothing is written to a damaged card, and no job but the format changes it.
        check(reader.blocks == before);
        const int first[] = {0};
        check(!card.DeleteFlashFile(1, first));
        check(!card.MoveFlashFilesToFolder(1, first, 2));
        check(reader.blocks == before);
        return 0;
    }
    if (result != FlashCard::ConnectResult::Mounted) return 0;
    for (int f = 1; f <= 4; ++f) check(card.FlashFolderFiles[size_t(f)].size() == card.FlashFolderFileCount[size_t(f)]);
    check(card.GetFlashAvaliableBlockCount() >= 0);
    const int first[] = {0};
    card.MoveFlashFilesToFolder(1, first, 3);
    card.DeleteFlashFile(2, first);
    return 0;
}
