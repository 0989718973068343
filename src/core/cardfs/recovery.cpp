// FlashCard: finishing a card job that was cut short. Every mount after a connection reads the
// pending-job record of the header block and acts on it: an interrupted write becomes a file of
// the blocks that reached the card, an interrupted deletion is done again, a deletion of all files
// of a folder is carried out, an interrupted format runs again. Afterwards the card is mounted
// anew, and the copies of the header and chain-table blocks are brought in line with the
// originals, so that a later damaged original is repaired from a copy of the same state. A block
// that a cut left marked bad in only one of the header and the table is marked bad in both.

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "cardfs/check_bytes.h"
#include "cardfs/encoding.h"
#include "cardfs/flash_card.h"
#include "cardfs/raw_block.h"

namespace qbox {
namespace {

// The position after the last byte that is not 0xFF (0 for an erased block).
size_t usedLength(std::span<const uint8_t> data) {
    size_t n = data.size();
    while (n > 0 && data[n - 1] == 0xFF) --n;
    return n;
}

}  // namespace

FlashCard::ConnectResult FlashCard::connectAndRecover(RecoveryReport* report) {
    const ConnectResult r = connect();
    if (r != ConnectResult::Mounted) return r;
    CheckFlashRemainJob(report);
    if (LedFlashIndex) return ConnectResult::Mounted;
    return LedUSBConnect ? ConnectResult::Unmounted : ConnectResult::Failed;
}

bool FlashCard::CheckFlashRemainJob(RecoveryReport* report) {
    if (report) *report = {};
    const tFLASHGEOMETRY& g = Geometry;
    // A damaged card is left as it is: no job is finished and no copy rewritten on it.
    if (IndexDamage) return true;
    std::vector<uint8_t> raw;
    try {
        raw.assign(g.RawBlockSize, 0);
    } catch (const std::bad_alloc&) {
        return true;
    }
    bool read = false;
    try {
        read = reader_.SSFDCReadBlockEx(raw, 0, 1) != 0;  // a failed read leaves zeros: job code 0x00, no known job
    } catch (const std::exception&) {
        return true;
    }
    const PendingJob job = readPendingJob(g, std::span(raw).subspan(g.PageSize, g.SpareSize));
    if (report) report->job = job;
    if (job.empty()) {
        syncSystemBlockCopies(report);
        return true;
    }
    // The header copy must hold what block 0 holds before the job's write-backs start: a cut that
    // tears one of them is undone from the copy at the next mount.
    if (read && job.kind() != PendingJob::Kind::Unknown) syncHeaderCopy(raw);
    ui_.showStatus(Message::key("FM_Caption_text3"));
    ui_.pump();

    const int folder = job.folder();
    switch (job.kind()) {
        case PendingJob::Kind::Write: {
            std::vector<uint32_t> blocks;
            uint32_t n = 0, lastPages = 0;
            if (GetEndOfBlockAndFix(job.firstBlock, n, job.quality, blocks, lastPages))
                WriteIndexModify(folder, n, lastPages, blocks);
            break;
        }
        case PendingJob::Kind::Delete:
            if (!DeletingFlashFile(FAT0Info, folder, job.number)) {
                ui_.closeStatus();
                return true;
            }
            break;
        case PendingJob::Kind::DeleteAll:
            // The record stays on the card until the last file is gone, so a cut on the way is
            // finished at the next mount too.
            if (FAT0Info.folderFileCount(folder) == 0) indexWriteBack(std::nullopt, "FM_text_system_errmsg0");
            for (int k = FAT0Info.folderFileCount(folder); k >= 1; --k) {
                const auto keep = k > 1 ? std::optional<PendingJob>(job) : std::nullopt;
                if (!DeletingFlashFile(FAT0Info, folder, k, keep)) {
                    ui_.closeStatus();
                    return true;
                }
            }
            break;
        case PendingJob::Kind::Format:
            StartFormatFlashMemory();
            if (!LedFlashIndex) {
                ui_.closeStatus();
                DisconnectUSB();
                return false;
            }
            break;
        case PendingJob::Kind::None:
        case PendingJob::Kind::Unknown:
            break;
    }

    const bool mounted = GetFlashIndex();
    ui_.closeStatus();
    if (!mounted) {
        DisconnectUSB();
        return false;
    }
    syncSystemBlockCopies(report);
    return true;
}

bool FlashCard::GetEndOfBlockAndFix(uint32_t first, uint32_t& blockCount, uint8_t /*qualityCode*/,
                                    std::vector<uint32_t>& blocks, uint32_t& lastPages) {
    const tFLASHGEOMETRY& g = Geometry;
    blockCount = 0;
    lastPages = 0;
    blocks.clear();
    std::vector<uint8_t> raw, data;
    std::vector<bool> unusable;
    try {
        raw.resize(g.RawBlockSize);
        data.resize(g.BlockDataSize);
        unusable.assign(g.BlockCount, false);
    } catch (const std::bad_alloc&) {
        ui_.messageBox(Message::box("FM_kind_errormsg0", "FM_text_system_errmsg0"), Icon::Error, Buttons::Ok);
        return false;
    }

    // A block can belong to the interrupted file only when it is an allocatable block that no
    // committed file owns. Blocks are also marked once visited, so the walk ends on any card.
    const auto badEnd = BadBlockList.begin() + long(std::min<size_t>(BadBlockCount, BadBlockList.size()));
    for (auto it = BadBlockList.begin(); it != badEnd; ++it)
        if (*it < g.BlockCount) unusable[*it] = true;
    for (int f = 1; f <= DefaultFolderCount; ++f)
        for (size_t i = 0; i < std::min<size_t>(FAT0Info.folderFileCount(f), MaxFilesPerFolder); ++i)
            for (uint32_t b : fileChain(f, i)) unusable[b] = true;
    const uint32_t lowest = uint32_t(FAT0Info.fifthSystemBlock()) + 1;
    const auto candidate = [&](uint32_t b) {
        if (b < lowest || b > g.reservedTailStart() || b >= g.BlockCount || unusable[b]) return false;
        const uint16_t entry = FAT0Info.chainEntry(b);
        return entry != ChainSystem && entry != ChainBad;
    };
    const auto readRaw = [&](uint32_t b) {
        try {
            if (reader_.SSFDCReadBlockEx(raw, b, 1) != 0) return true;
        } catch (const std::exception&) {
        }
        ui_.messageBox(Message::box("FM_kind_errormsg1", "FM_text_pen_errmsg13"), Icon::Error, Buttons::Ok);
        return false;
    };
    const auto nothingToAdd = [&] {
        // Nothing of the file reached the card: the record is only cleared.
        indexWriteBack(std::nullopt, "FM_text_system_errmsg0");
        blocks.clear();
        return false;
    };

    if (!candidate(first)) return nothingToAdd();
    uint32_t b = first;
    uint32_t link = 0;
    for (;;) {
        if (!readRaw(b)) return false;
        unusable[b] = true;
        blocks.push_back(b);
        link = readBE16(raw, rawSpareOffset(g, 0));
        if (link == ChainEnd || !candidate(link)) break;
        b = link;
    }
    rawBlockData(g, raw, data);
    size_t used = usedLength(data);
    if (used == 0) {
        // Erased in advance and never written: the file ends at the block before.
        blocks.pop_back();
        if (blocks.empty()) return nothingToAdd();
        b = blocks.back();
        if (!readRaw(b)) return false;
        rawBlockData(g, raw, data);
        used = usedLength(data);
        link = readBE16(raw, rawSpareOffset(g, 0));
    }

    lastPages = uint32_t((used + g.PageSize - 1) / g.PageSize);
    uint32_t lastBytes = uint32_t(used % g.PageSize == 0 ? g.PageSize : used % g.PageSize);
    // A completely written last block also carries its last page's byte count: trusted when it
    // does not cut off bytes the block holds, it keeps trailing 0xFF bytes of the file's data.
    const uint32_t stored = readBE16(raw, rawSpareOffset(g, g.PagesPerBlock - 1));
    if (link == ChainEnd && stored >= 1 && stored <= g.PageSize &&
        uint64_t(lastPages - 1) * g.PageSize + stored >= used)
        lastBytes = stored;

    // A last block the writer finished already carries this mark; rewriting it anyway would only
    // give a cut the chance to tear a block whose data is complete.
    const std::vector<uint8_t> asRead(raw);
    for (uint32_t k = 0; k < g.SpareSize; ++k) raw[rawSpareOffset(g, 0, k)] = 0xFF;
    writeBE16(raw, rawSpareOffset(g, 0), ChainEnd);
    writeBE16(raw, rawSpareOffset(g, g.PagesPerBlock - 1), lastBytes);
    if (raw != asRead) {
        try {
            reader_.SSFDCWriteBlockEx(raw, b, 1);
        } catch (const std::exception&) {
        }
    }
    blockCount = uint32_t(blocks.size());
    return true;
}

std::optional<std::vector<uint8_t>> FlashCard::headerCopyBeforeTornWrite(const tFAT0INFO& image,
                                                                         std::span<const uint8_t> block0) {
    const tFLASHGEOMETRY& g = Geometry;
    const uint32_t copyBlock = image.headerCopyBlock();
    if (!g.known() || block0.size() != g.RawBlockSize || copyBlock == 0 || copyBlock >= g.BlockCount) return std::nullopt;
    // Every write-back that finishes a job clears the record, and page 0 is the first page to
    // reach the card: a torn one carries no record. A block 0 that does is finished by the
    // recovery of its job, whatever its folder records show.
    if (!readPendingJob(g, block0.subspan(g.PageSize, g.SpareSize)).empty()) return std::nullopt;
    std::vector<uint8_t> copy(g.RawBlockSize);
    try {
        if (reader_.SSFDCReadBlockEx(copy, copyBlock, 1) == 0) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!std::equal(IndexMarker.begin(), IndexMarker.end(), copy.begin()) ||
        !CheckCheckSum(g, copy, std::min(HeaderCheckedLastPage, g.PagesPerBlock - 1)))
        return std::nullopt;
    // Only the header page and the folder pages carry the index (data and record alike).
    const int folders = std::min<int>(image.folderCount(), DefaultFolderCount);
    const size_t indexBytes = size_t(folders + 1) * g.rawPageSize();
    if (std::equal(copy.begin(), copy.begin() + long(indexBytes), block0.begin())) return std::nullopt;

    // The copy read with the same chain table. It must name the same table and copies, or the
    // table just loaded is not the one it goes with.
    std::vector<uint8_t> copyData(g.BlockDataSize);
    rawBlockData(g, copy, copyData);
    tFAT0INFO before = image;
    std::copy_n(copyData.begin(), tFAT0INFO::HeaderPageSize, before.headerPage().begin());
    if (!isRecorderModel(before.modelField()) || findHeaderDamage(before, copyData)) return std::nullopt;
    if (before.chainBlock() != image.chainBlock() || before.headerCopyBlock() != copyBlock ||
        before.chainCopyBlock() != image.chainCopyBlock())
        return std::nullopt;
    loadFolderRecords(before, copyData);
    const PendingJob record = readPendingJob(g, std::span(copy).subspan(g.PageSize, g.SpareSize));
    // A format cut short rebuilds every system block anyway.
    if (record.kind() != PendingJob::Kind::Format && findStructureDamage(before)) return std::nullopt;
    // A copy that lists a file whose blocks the table has freed goes with that table only when it
    // holds the deletion (or format) that freed them: the copy of a deletion's record write-back.
    // Without a record it missed a write-back, and is no earlier state of this one.
    if (record.kind() != PendingJob::Kind::Format && findFreedFile(before, folderFreedBy(record))) return std::nullopt;

    const uint32_t limit = std::min<uint32_t>(g.BlockCount, tFAT0INFO::ChainTableEntries);
    std::vector<bool> owned(limit, false), listedBefore(limit, false);
    const auto files = [](const tFAT0INFO& t, auto&& visit) {
        for (int f = 1; f <= DefaultFolderCount; ++f)
            for (size_t i = 0; i < std::min<size_t>(t.folderFileCount(f), MaxFilesPerFolder); ++i) visit(f, i);
    };
    // The copy goes over block 0 only when that loses no file: the write-backs that can tear
    // this way (moves, reorders, deletions, the format) list in block 0 only files the index
    // before them listed. A file block 0 lists and the copy does not (a recording the recorder,
    // which leaves the copy as it is, made since) keeps block 0 as it is. A file is its first
    // block and page count: its name and data lie in its own blocks.
    std::vector<std::pair<uint16_t, uint32_t>> entriesBefore;
    files(before, [&](int f, size_t i) { entriesBefore.emplace_back(before.fileFirstBlock(f, i), before.filePageCount(f, i)); });
    std::sort(entriesBefore.begin(), entriesBefore.end());
    bool onlyFilesOfTheCopy = true;
    files(image, [&](int f, size_t i) {
        const std::pair<uint16_t, uint32_t> entry(image.fileFirstBlock(f, i), image.filePageCount(f, i));
        if (!std::binary_search(entriesBefore.begin(), entriesBefore.end(), entry)) onlyFilesOfTheCopy = false;
    });
    if (!onlyFilesOfTheCopy) return std::nullopt;
    bool torn = false;
    // A file listed twice, or two files whose chains meet.
    files(image, [&](int f, size_t i) {
        for (uint32_t b : fileChainIn(g, image, f, i)) {
            if (owned[b]) torn = true;
            owned[b] = true;
        }
    });
    files(before, [&](int f, size_t i) {
        if (const uint32_t b = before.fileFirstBlock(f, i); b < limit) listedBefore[b] = true;
    });
    // A file the copy lists too, whose first block the table no longer gives to a file: the
    // table was written for the job, block 0 only partly.
    files(image, [&](int f, size_t i) {
        const uint32_t b = image.fileFirstBlock(f, i);
        if (b < limit && listedBefore[b] && !isChainLink(image.chainEntry(b)) && image.chainEntry(b) != ChainEnd) torn = true;
    });
    // A file of the copy whose chain the table still holds and no file of block 0 reaches: block
    // 0 took it out of one folder record and did not get to the other.
    files(before, [&](int f, size_t i) {
        const uint32_t b = before.fileFirstBlock(f, i);
        const uint16_t entry = b < limit ? image.chainEntry(b) : ChainFree;
        if (b != 0 && b < limit && (isChainLink(entry) || entry == ChainEnd) && !owned[b]) torn = true;
    });
    if (!torn) return std::nullopt;
    return copy;
}

void FlashCard::syncSystemBlockCopies(RecoveryReport* report) {
    const tFLASHGEOMETRY& g = Geometry;
    const uint32_t table = FAT0Info.chainBlock(), headerCopy = FAT0Info.headerCopyBlock();
    const uint32_t tableCopy = FAT0Info.chainCopyBlock();
    const uint32_t targets[] = {table, headerCopy, tableCopy};
    for (uint32_t t : targets)
        if (t == 0 || t >= g.BlockCount) return;
    if (table == headerCopy || table == tableCopy || headerCopy == tableCopy) return;
    try {
        std::vector<uint8_t> block0(g.RawBlockSize);
        if (reader_.SSFDCReadBlockEx(block0, 0, 1) == 0) return;
        const PendingJob record = readPendingJob(g, std::span(block0).subspan(g.PageSize, g.SpareSize));
        // What the card holds, for memory to go back to when the index cannot be written.
        const tFAT0INFO asOnCard = FAT0Info;
        const uint32_t badCount = BadBlockCount;
        const auto badList = BadBlockList;
        reconcileBadBlocks();
        std::vector<std::pair<int, uint32_t>> relisted;
        if (record.empty()) {
            std::vector<bool> keep;
            relisted = relistUnlistedRecordings(keep);
            reclaimOrphanedBlocks(keep);
        }
        std::vector<uint8_t> expectedHeader(g.RawBlockSize), expectedTable(g.RawBlockSize);
        {
            std::vector<uint8_t> headerData(g.BlockDataSize), tableData(g.BlockDataSize);
            std::vector<uint8_t> headerSpare(g.spareImageSize()), tableSpare(g.spareImageSize());
            SetFAT0InfoToBuffer(FAT0Info, headerData, tableData);
            GetCheckSum(g, headerData, headerSpare);
            GetCheckSum(g, tableData, tableSpare);
            setPendingJob(g, headerSpare, record);
            composeRawBlock(g, headerData, headerSpare, expectedHeader);
            composeRawBlock(g, tableData, tableSpare, expectedTable);
        }
        // Copies first: while an original is rewritten, its copy already holds the same state.
        // Block 0 was read above; only this loop writes, and block 0 comes last.
        const std::pair<uint32_t, const std::vector<uint8_t>*> order[] = {
            {tableCopy, &expectedTable}, {headerCopy, &expectedHeader}, {table, &expectedTable}};
        // A copy that cannot be written leaves the originals standing; the table or block 0 not
        // written (a read-only image, a failing block) leaves the card as it was: memory goes back
        // to it and nothing is reported as listed again.
        const auto write = [&](uint32_t block, const std::vector<uint8_t>& image) {
            try {
                return reader_.SSFDCWriteBlockEx(image, block, 1) != 0;
            } catch (const ReaderError&) {
                return false;
            }
        };
        std::vector<uint8_t> raw(g.RawBlockSize);
        bool written = true;
        for (const auto& [block, expected] : order) {
            if (reader_.SSFDCReadBlockEx(raw, block, 1) == 0) continue;
            if (std::memcmp(raw.data(), expected->data(), raw.size()) != 0 && !write(block, *expected) && block == table)
                written = false;
        }
        if (written && std::memcmp(block0.data(), expectedHeader.data(), block0.size()) != 0)
            written = write(0, expectedHeader);
        if (!written) {
            FAT0Info = asOnCard;
            BadBlockCount = badCount;
            BadBlockList = badList;
            if (report) report->indexNotWritten = true;
            return;
        }
        if (!relisted.empty()) {
            std::string which;
            for (const auto& [f, number] : relisted) {
                const uint32_t count = FAT0Info.folderFileCount(f);
                FlashFolderFiles[size_t(f)].assign(count, tFLASHFILEINFO{});
                FlashFolderFileCount[size_t(f)] = GetFlashFolderFileInfo(f, FlashFolderFiles[size_t(f)], count) ? count : 0;
                if (FlashFolderFileCount[size_t(f)] == 0) FlashFolderFiles[size_t(f)].clear();
                which += std::string(which.empty() ? " " : ", ") + char('A' + f - 1) + "#" + std::to_string(number);
            }
            if (report) report->relisted = relisted;
            Message m = Message::box("FM_kind_errormsg2", "FM_text_pen_errmsg14");
            m.suffix = which + ".";
            ui_.messageBox(m, Icon::Information, Buttons::Ok);
        }
    } catch (const std::exception&) {
        // The reader failed; the next mount tries again.
    }
}

void FlashCard::syncHeaderCopy(std::span<const uint8_t> block0) {
    const tFLASHGEOMETRY& g = Geometry;
    const uint32_t copyBlock = FAT0Info.headerCopyBlock();
    if (copyBlock == 0 || copyBlock >= g.BlockCount || copyBlock == FAT0Info.chainBlock() ||
        copyBlock == FAT0Info.chainCopyBlock() || block0.size() != g.RawBlockSize)
        return;
    try {
        std::vector<uint8_t> copy(g.RawBlockSize);
        if (reader_.SSFDCReadBlockEx(copy, copyBlock, 1) == 0) return;
        if (!std::equal(copy.begin(), copy.end(), block0.begin())) reader_.SSFDCWriteBlockEx(block0, copyBlock, 1);
    } catch (const std::exception&) {
        // The reader failed; the job's own write-backs go on regardless.
    }
}

void FlashCard::reconcileBadBlocks() {
    const tFLASHGEOMETRY& g = Geometry;
    const uint32_t limit = std::min<uint32_t>(g.BlockCount, tFAT0INFO::ChainTableEntries);
    const uint32_t listed = std::min<uint32_t>(BadBlockCount, BadBlockListEntries);
    for (uint32_t i = 0; i < listed && i < BadBlockList.size(); ++i) {
        const uint32_t b = BadBlockList[i];
        if (b != 0 && b < limit && FAT0Info.chainEntry(b) == ChainFree) FAT0Info.setChainEntry(b, ChainBad);
    }
    for (uint32_t b = 1; b < limit && BadBlockCount < BadBlockListEntries; ++b) {
        if (FAT0Info.chainEntry(b) != ChainBad) continue;
        const auto end = BadBlockList.begin() + long(std::min<size_t>(BadBlockCount, BadBlockList.size()));
        if (std::find(BadBlockList.begin(), end, b) != end) continue;
        if (BadBlockList.size() <= BadBlockCount) BadBlockList.resize(BadBlockCount + 1, 0);
        BadBlockList[BadBlockCount] = b;
        FAT0Info.setBadBlockEntry(BadBlockCount, uint16_t(b));
        ++BadBlockCount;
        FAT0Info.setHeaderByte(fat0_offset::BadBlockCount, uint8_t(BadBlockCount));
    }
}

std::vector<std::pair<int, uint32_t>> FlashCard::relistUnlistedRecordings(std::vector<bool>& keep) {
    const tFLASHGEOMETRY& g = Geometry;
    std::vector<std::pair<int, uint32_t>> relisted;
    const uint32_t limit = std::min<uint32_t>(g.BlockCount, tFAT0INFO::ChainTableEntries);
    keep.assign(limit, false);
    const uint32_t lowest = uint32_t(FAT0Info.fifthSystemBlock()) + 1;
    const uint32_t past = std::min(g.reservedTailStart(), limit);  // the reserved tail holds no file
    std::vector<bool> owned(limit, false), linkedTo(limit, false), bad(limit, false);
    for (int f = 1; f <= DefaultFolderCount; ++f)
        for (size_t i = 0; i < std::min<size_t>(FAT0Info.folderFileCount(f), MaxFilesPerFolder); ++i)
            for (uint32_t b : fileChain(f, i)) owned[b] = true;
    for (uint32_t b = 1; b < limit; ++b)
        if (const uint16_t e = FAT0Info.chainEntry(b); isChainLink(e) && e < limit) linkedTo[e] = true;
    for (uint32_t i = 0; i < std::min<uint32_t>(BadBlockCount, uint32_t(BadBlockList.size())); ++i)
        if (BadBlockList[i] < limit) bad[BadBlockList[i]] = true;

    // A whole chain: from a block no entry links to, through blocks no file owns, to the end
    // mark. A deleted file's tail that a torn table write left linked starts in the middle of
    // the file's data, not with a file header, and is reclaimed as before.
    struct Unlisted {
        std::vector<uint32_t> chain;
        uint32_t pages = 0;
        int folder = 0;
    };
    std::vector<Unlisted> found;
    std::vector<uint32_t> visitedBy(limit, 0);
    std::vector<uint8_t> page(g.rawPageSize());
    for (uint32_t head = std::max<uint32_t>(lowest, 1); head < past; ++head) {
        const uint16_t entry = FAT0Info.chainEntry(head);
        if (owned[head] || linkedTo[head] || !(isChainLink(entry) || entry == ChainEnd)) continue;
        Unlisted u;
        bool whole = false;
        for (uint32_t b = head;;) {
            if (b < lowest || b >= past || owned[b] || bad[b] || visitedBy[b] == head) break;
            visitedBy[b] = head;
            u.chain.push_back(b);
            const uint16_t e = FAT0Info.chainEntry(b);
            if (e == ChainEnd) {
                whole = true;
                break;
            }
            if (!isChainLink(e)) break;
            b = e;
        }
        if (!whole) continue;
        if (reader_.SSFDCReadPage(page, head * g.PagesPerBlock, 1, 0) == 0) continue;
        if (!std::equal(page.begin(), page.begin() + 4, "FILE")) continue;
        found.push_back(std::move(u));
    }
    // Two such chains that run into one block cannot both be recordings, and nothing tells which
    // one is: listed both, they would cross (the next mount finds the card damaged, and deleting
    // one frees the other's tail). Neither is listed, and neither is freed; the checker names them.
    std::vector<uint8_t> uses(limit, 0);
    for (const Unlisted& u : found)
        for (uint32_t b : u.chain) uses[b] = uint8_t(std::min(2, uses[b] + 1));
    std::erase_if(found, [&](const Unlisted& u) {
        if (std::none_of(u.chain.begin(), u.chain.end(), [&](uint32_t b) { return uses[b] > 1; })) return false;
        for (uint32_t b : u.chain) keep[b] = true;
        return true;
    });
    if (found.empty()) return relisted;

    // The header copy as it is on the card: it lags behind block 0 after a torn write-back, so it
    // still lists a file that the torn block 0 dropped, or holds the record of the write whose
    // final write-back tore.
    std::optional<tFAT0INFO> copy;
    PendingJob copyRecord;
    if (const uint32_t copyBlock = FAT0Info.headerCopyBlock(); copyBlock != 0 && copyBlock < g.BlockCount) {
        std::vector<uint8_t> raw(g.RawBlockSize), data(g.BlockDataSize);
        if (reader_.SSFDCReadBlockEx(raw, copyBlock, 1) != 0 && std::equal(IndexMarker.begin(), IndexMarker.end(), raw.begin()) &&
            CheckCheckSum(g, raw, std::min(HeaderCheckedLastPage, g.PagesPerBlock - 1))) {
            rawBlockData(g, raw, data);
            copy = FAT0Info;
            std::copy_n(data.begin(), tFAT0INFO::HeaderPageSize, copy->headerPage().begin());
            if (findHeaderDamage(*copy, data)) {
                copy.reset();
            } else {
                loadFolderRecords(*copy, data);
                copyRecord = readPendingJob(g, std::span(raw).subspan(g.PageSize, g.SpareSize));
            }
        }
    }
    const uint32_t room = std::min<uint32_t>(FAT0Info.maxFiles(), MaxFilesPerFolder);
    std::vector<uint8_t> raw(g.RawBlockSize), data(g.BlockDataSize);
    for (Unlisted& u : found) {
        const uint32_t head = u.chain.front(), n = uint32_t(u.chain.size());
        if (copy) {
            for (int f = 1; f <= DefaultFolderCount && !u.folder; ++f)
                for (size_t i = 0; i < std::min<size_t>(copy->folderFileCount(f), MaxFilesPerFolder); ++i) {
                    if (copy->fileFirstBlock(f, i) != head) continue;
                    u.folder = f;
                    const uint32_t pages = copy->filePageCount(f, i);
                    if (pages > 0 && (pages + g.PagesPerBlock - 1) / g.PagesPerBlock == n) u.pages = pages;
                    break;
                }
            if (!u.folder && copyRecord.kind() == PendingJob::Kind::Write && copyRecord.firstBlock == head)
                u.folder = copyRecord.folder();
        }
        // A file's writer ends its last block with the end mark and the last page's byte count. A
        // chain whose last block carries neither (an erased block, one the writer never finished)
        // is no recording to list: its erased pages would play as hours of silence runs, and a copy
        // to the PC would leave out its last page. It stays as it is, listed nowhere, like one
        // whose last block cannot be read.
        bool ends = reader_.SSFDCReadBlockEx(raw, u.chain.back(), 1) != 0;
        const uint32_t lastBytes = ends ? readBE16(raw, rawSpareOffset(g, g.PagesPerBlock - 1)) : 0;
        ends = ends && readBE16(raw, rawSpareOffset(g, 0)) == ChainEnd && lastBytes >= 1 && lastBytes <= g.PageSize;
        if (!ends) {
            for (uint32_t b : u.chain) keep[b] = true;
            continue;
        }
        rawBlockData(g, raw, data);
        // Else pages up to the last byte of the last block that is not 0xFF, as for a write cut short.
        if (u.pages == 0)
            u.pages = (n - 1) * g.PagesPerBlock + std::max<uint32_t>(1, uint32_t((usedLength(data) + g.PageSize - 1) / g.PageSize));
        if (u.folder < 1 || u.folder > DefaultFolderCount || FAT0Info.folderFileCount(u.folder) >= room) {
            u.folder = 0;
            for (int f = 1; f <= DefaultFolderCount && !u.folder; ++f)
                if (FAT0Info.folderFileCount(f) < room) u.folder = f;
        }
        if (!u.folder) {
            // Every folder is full: the blocks stay chained, and the checker names them.
            for (uint32_t b : u.chain) keep[b] = true;
            continue;
        }
        const uint16_t c = FAT0Info.folderFileCount(u.folder);
        FAT0Info.setFileEntry(u.folder, c, uint16_t(head), u.pages);
        FAT0Info.setFolderFileCount(u.folder, uint16_t(c + 1));
        FAT0Info.setFolderBlockTotal(u.folder, FAT0Info.folderBlockTotal(u.folder) + n);
        relisted.emplace_back(u.folder, uint32_t(c) + 1);
    }
    return relisted;
}

void FlashCard::reclaimOrphanedBlocks(const std::vector<bool>& keep) {
    const tFLASHGEOMETRY& g = Geometry;
    const uint32_t limit = std::min<uint32_t>(g.BlockCount, tFAT0INFO::ChainTableEntries);
    std::vector<bool> owned(limit, false);
    for (int f = 1; f <= DefaultFolderCount; ++f)
        for (size_t i = 0; i < std::min<size_t>(FAT0Info.folderFileCount(f), MaxFilesPerFolder); ++i)
            for (uint32_t b : fileChain(f, i)) owned[b] = true;
    for (uint32_t b = 1; b < limit; ++b) {
        const uint16_t entry = FAT0Info.chainEntry(b);
        if ((isChainLink(entry) || entry == ChainEnd) && !owned[b] && !(b < keep.size() && keep[b]))
            FAT0Info.setChainEntry(b, ChainFree);
    }
}

void FlashCard::reportDamage(const std::string& what) {
    Message m = Message::plainText("The card is damaged: " + what + ".");
    m.captionKey = "FM_kind_errormsg1";
    ui_.messageBox(m, Icon::Error, Buttons::Ok);
}

}  // namespace qbox
