// FlashCard: writing single blocks and the index write-back that every card job ends with.

#include <algorithm>
#include <string>
#include <tuple>

#include "cardfs/check_bytes.h"
#include "cardfs/flash_card.h"
#include "cardfs/raw_block.h"

namespace qbox {

void FlashCard::SetFAT0InfoToBuffer(const tFAT0INFO& image, std::span<uint8_t> headerData,
                                    std::span<uint8_t> tableData) const {
    ::qbox::SetFAT0InfoToBuffer(Geometry, image, headerData, tableData);
}

void FlashCard::SetDefaultFAT0Info(tFAT0INFO& image) {
    const size_t count = std::min<size_t>(BadBlockCount, BadBlockList.size());
    ::qbox::SetDefaultFAT0Info(Geometry, image, LedFlashIndex, std::span(BadBlockList).first(count));
}

int FlashCard::WriteFlashBlock(uint32_t block, std::span<const uint8_t> data, std::span<const uint8_t> spareImage) {
    const tFLASHGEOMETRY& g = Geometry;
    if (!g.known() || block >= g.BlockCount) return -1;
    const std::span<uint8_t> raw = rawBlockBuffer();
    composeRawBlock(g, data, spareImage, raw);
    try {
        return reader_.SSFDCWriteBlockEx(raw, block, 1) != 0 ? 0 : -1;
    } catch (const std::exception&) {
        return -2;
    }
}

bool FlashCard::WriteFATInfoToFlash(std::span<const uint8_t> headerData, std::span<const uint8_t> headerSpare,
                                    std::span<const uint8_t> tableData, std::span<const uint8_t> tableSpare) {
    const uint32_t table = FAT0Info.chainBlock(), headerCopy = FAT0Info.headerCopyBlock();
    const uint32_t tableCopy = FAT0Info.chainCopyBlock();
    // Never write a table over the header block or over another system block.
    if (table == 0 || table == headerCopy || table == tableCopy || headerCopy == 0 || tableCopy == 0 ||
        headerCopy == tableCopy)
        return false;
    // The chain table goes first. A cut after it leaves the old header, whose pending-job record
    // tells the recovery how to complete the new table's state (a written file's blocks are
    // linked again, a deleted file's blocks are already free). The header written first would
    // instead leave a header naming blocks that the old table still counts as free, and so would
    // a header written after a table that did not reach its block: nothing more is written then.
    if (WriteFlashBlock(table, tableData, tableSpare) < 0) return false;
    if (WriteFlashBlock(0, headerData, headerSpare) < 0) return false;
    // The copies follow the originals; the mount repairs a damaged original from them, and the
    // recovery brings copies that a cut left behind in line again. A copy that does not reach its
    // block leaves the card without a sound copy of its index: the job is done, but the person is
    // told that the card needs attention (once per block while it stays connected).
    std::string failed;
    for (const auto& [block, data, spare] : {std::tuple(tableCopy, tableData, tableSpare), std::tuple(headerCopy, headerData, headerSpare)}) {
        if (WriteFlashBlock(block, data, spare) >= 0 ||
            std::find(reportedCopyFailures_.begin(), reportedCopyFailures_.end(), block) != reportedCopyFailures_.end())
            continue;
        reportedCopyFailures_.push_back(block);
        failed += std::string(failed.empty() ? " " : ", ") + std::to_string(block);
    }
    if (!failed.empty()) {
        Message m = Message::box("FM_kind_errormsg1", "FM_text_pen_errmsg15");
        m.suffix = failed + ".";
        ui_.messageBox(m, Icon::Warning, Buttons::Ok);
    }
    return true;
}

bool FlashCard::WriteIndexBack(const std::optional<PendingJob>& job) {
    const tFLASHGEOMETRY& g = Geometry;
    if (IndexDamage) return false;  // the jobs refuse such a card first; this is the last guard
    std::vector<uint8_t> headerData(g.BlockDataSize), tableData(g.BlockDataSize);
    std::vector<uint8_t> headerSpare(g.spareImageSize()), tableSpare(g.spareImageSize());
    SetFAT0InfoToBuffer(FAT0Info, headerData, tableData);
    GetCheckSum(g, headerData, headerSpare);
    GetCheckSum(g, tableData, tableSpare);
    if (job) setPendingJob(g, headerSpare, *job);
    return WriteFATInfoToFlash(headerData, headerSpare, tableData, tableSpare);
}

std::span<uint8_t> FlashCard::rawBlockBuffer() {
    if (rawBlockBuffer_.size() != Geometry.RawBlockSize) {
        rawBlockBuffer_.clear();
        rawBlockBuffer_.shrink_to_fit();
        rawBlockBuffer_.resize(Geometry.RawBlockSize);
    }
    return rawBlockBuffer_;
}

int32_t FlashCard::GetFlashAvaliableBlockCount() const {
    // Counted the way GetFlashWriteableBlock searches, so a space check that passes is one the
    // allocation can keep: the reserved tail is ReservedTail + 1 blocks, and blocks a cut left
    // linked to no file, or system blocks placed higher up, are not free either.
    const tFLASHGEOMETRY& g = Geometry;
    if (!g.known()) return 0;
    const uint32_t last = std::min<uint32_t>(g.reservedTailStart(), tFAT0INFO::ChainTableEntries - 1);
    std::vector<bool> bad(size_t(last) + 1, false);
    const size_t listed = std::min<size_t>(BadBlockCount, BadBlockList.size());
    for (size_t i = 0; i < listed; ++i)
        if (BadBlockList[i] <= last) bad[BadBlockList[i]] = true;
    int32_t free = 0;
    for (uint32_t b = std::max<uint32_t>(FAT0Info.fifthSystemBlock() + 1u, 1); b <= last; ++b)
        if (FAT0Info.chainEntry(b) == ChainFree && !bad[b]) ++free;
    return free;
}

}  // namespace qbox
