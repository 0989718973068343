/*
 * Connects the card reader, identifies the card's geometry from its flash ID, and mounts the
 * card's index. The mount reads block 0 (the header) and the chain-table block it names, and falls
 * back to a verified copy found by scanning the card when either fails. It then checks the index
 * for ranges, overlapping chains and freed files, and builds the per-folder file lists from each
 * file's first page. Repairs are written back only after the index they give has passed those
 * checks. A damaged index leaves the card mounted for listing only, with IndexDamage set. The
 * connection flags and Geometry are the state shared by every step, so connect must run before any
 * read.
 */
#include "cardfs/flash_card.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "cardfs/check_bytes.h"
#include "cardfs/encoding.h"
#include "cardfs/raw_block.h"
#include "text/codepage.h"

namespace qbox {
namespace {

// Indexed by folder number 1..4; index 0 is a placeholder because folders start at 1.
constexpr char FolderLetters[] = "?ABCDE";

// Formats a code as "0x" plus at least two upper-case hex digits, e.g. 7 gives "0x07".
std::string hexCode(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

}  // namespace

FlashCard::FlashCard(CardReader& reader, JobUi& ui, std::string codePage)
    : reader_(reader), ui_(ui), codePage_(std::move(codePage)) {}

// --- Connection ------------------------------------------------------------------------------

FlashCard::ConnectResult FlashCard::connect() {
    // When already connected nothing is reset, not even the list of reported copy failures.
    if (LedUSBConnect) return ConnectResult::AlreadyConnected;
    reportedCopyFailures_.clear();
    try {
        // Only the low byte of the initialise result counts; zero means the reader is not ready,
        // and it is closed again before returning.
        if ((reader_.SSFDCInitialize(0) & 0xFF) == 0) {
            reader_.SSFDCClose();
            return ConnectResult::ReaderNotReady;
        }
        reader_.DEVICESelectMode(0);
        const uint32_t id = reader_.SSFDCGetFlashID();
        // A flash ID of zero means no card answered.
        if (id == 0) {
            LedUSBConnect = LedFlashIndex = false;
            return ConnectResult::NoCard;
        }
        // The maker code is bits 8..15 and the device code the low byte, e.g. ID 0x1234 gives
        // maker 0x12 and device 0x34.
        const uint32_t maker = (id >> 8) & 0xFF;
        const uint32_t device = id & 0xFF;
        if (!::qbox::InitializeFlash(uint8_t(device))) {
            // Without a geometry no block of this card can be addressed: refuse it untouched.
            LedUSBConnect = LedFlashIndex = false;
            Message m = Message::plainText("This card type is not supported (device code " + hexCode(device) +
                                           ", maker code " + hexCode(maker) + ").");
            m.captionKey = "FM_kind_errormsg1";
            ui_.messageBox(m, Icon::Error, Buttons::Ok);
            return ConnectResult::UnsupportedCard;
        }
        // Both codes must be in Geometry before the member InitializeFlash runs, because it looks
        // the geometry up from them; false there also empties the bad-block list.
        Geometry.MakerCode = maker;
        Geometry.DeviceCode = device;
        LedUSBConnect = true;
        InitializeFlash(false);
        // GetFlashIndex clears LedUSBConnect only when the model field does not match, which is
        // what separates ModelRefused from a plain failed mount.
        if (!GetFlashIndex()) return LedUSBConnect ? ConnectResult::Unmounted : ConnectResult::ModelRefused;
        return ConnectResult::Mounted;
    } catch (const std::exception&) {
        // Any exception from the reader leaves both status flags off.
        LedUSBConnect = LedFlashIndex = false;
        return ConnectResult::Failed;
    }
}

void FlashCard::DisconnectUSB() {
    // The list keeps its size; only its entries are zeroed.
    std::fill(BadBlockList.begin(), BadBlockList.end(), 0);
    BadBlockCount = 0;
    LedUSBConnect = LedFlashIndex = false;
}

FlashCard::ConnectResult FlashCard::deviceArrived() {
    try {
        // A handle of -1 means none is open; with a handle already open the card is left alone.
        if (reader_.DEVICEGetHandle() != -1) return ConnectResult::AlreadyConnected;
    } catch (const std::exception&) {
        return ConnectResult::Failed;
    }
    return connect();
}

void FlashCard::deviceRemoved() {
    try {
        const intptr_t handle = reader_.DEVICEGetHandle();
        if (handle == -1) return;
        reader_.closeHandle(handle);
        // Resetting the handle to -1 lets the next arrival connect again.
        reader_.DEVICESetHandle(-1);
    } catch (const std::exception&) {
        // The reader is gone either way.
    }
    // The card state is torn down even when closing the handle threw.
    DisconnectUSB();
}

bool FlashCard::InitializeFlash(bool keepBadBlocks) {
    // Looked up from both codes; on failure Geometry keeps its old values.
    const auto g = ::qbox::InitializeFlash(uint8_t(Geometry.DeviceCode), uint8_t(Geometry.MakerCode));
    if (!g) return false;
    Geometry = *g;
    if (!keepBadBlocks) {
        BadBlockList.assign(Geometry.BlockCount, 0);
        BadBlockCount = 0;
    } else if (BadBlockList.size() < Geometry.BlockCount) {
        BadBlockList.resize(Geometry.BlockCount, 0);
    }
    return true;
}

// --- Block reader --------------------------------------------------------------------------------

int FlashCard::flash_blockreading(int kind, uint32_t block, uint32_t& next, std::span<uint8_t> data) {
    const tFLASHGEOMETRY& g = Geometry;
    std::span<uint8_t> raw;
    try {
        // The shared raw buffer is allocated on first use; a failure is reported here and read as
        // "not read".
        raw = rawBlockBuffer();
    } catch (const std::bad_alloc&) {
        ui_.messageBox(Message::box("FM_kind_errormsg0", "FM_text_system_errmsg0"), Icon::Error, Buttons::Ok);
        return BlockNotRead;
    }
    // The caller's data span must hold BlockDataSize bytes; on this path it is left untouched.
    if (!g.known() || block >= g.BlockCount || data.size() < g.BlockDataSize) return BlockNotRead;
    try {
        // The reader returns 0 on a failed read.
        if (reader_.SSFDCReadBlockEx(raw, block, 1) == 0) return BlockNotRead;
    } catch (const std::exception&) {
        return BlockNotRead;
    }
    // Data is copied before validation, so a result of -1 still leaves data filled with what was
    // read.
    rawBlockData(g, raw, data);
    switch (kind) {
        case HeaderBlockKind:
            if (!std::equal(IndexMarker.begin(), IndexMarker.end(), raw.begin())) return BlockNotValid;
            // Check bytes are verified for pages 0 to min(8, PagesPerBlock - 1): with 32 pages
            // that is 0..8, with 8 pages 0..7.
            return CheckCheckSum(g, raw, std::min(HeaderCheckedLastPage, g.PagesPerBlock - 1)) ? 0 : BlockNotValid;
        case ChainBlockKind:
            // The chain-table block is recognised by its first two bytes, both 0xFA.
            if (raw[0] != 0xFA || raw[1] != 0xFA) return BlockNotValid;
            return CheckCheckSum(g, raw, g.TableLastPage) ? 0 : BlockNotValid;
        case FileBlockKind: {
            // The link to the next block sits big-endian at the start of page 0's spare bytes;
            // next is only written for this kind.
            next = readBE16(raw, rawSpareOffset(g, 0));
            const uint32_t count = readBE16(raw, rawSpareOffset(g, g.PagesPerBlock - 1));
            // A count of 0xFFFF (none written) gives 0; any other value, up to 65534, is returned
            // as the byte count.
            return count == 0xFFFF ? 0 : int(count);
        }
        default: return BlockNotValid;
    }
}

// --- Mount ---------------------------------------------------------------------------------------

void FlashCard::reportIndexNotFound(const std::string& detail) {
    // Clearing the index flag here means every caller that reports this also leaves the card
    // unmounted.
    LedFlashIndex = false;
    Message m = Message::box("FM_kind_errormsg1", "FM_text_pen_errmsg5");
    if (!detail.empty()) m.suffix = "\n(" + detail + ")";
    ui_.messageBox(m, Icon::Error, Buttons::Ok);
}

std::optional<std::string> FlashCard::findHeaderDamage(const tFAT0INFO& image, std::span<const uint8_t> headerData) const {
    const tFLASHGEOMETRY& g = Geometry;
    const auto header = image.headerPage();
    // The folder count and the files-per-folder limit may each be at most MaxFilesPerFolder.
    if (header[fat0_offset::FolderCount] > MaxFilesPerFolder)
        return "the header names " + std::to_string(header[fat0_offset::FolderCount]) + " folders";
    if (header[fat0_offset::MaxFiles] > MaxFilesPerFolder)
        return "the header allows " + std::to_string(header[fat0_offset::MaxFiles]) + " files per folder (at most 99)";
    const uint32_t badCount = header[fat0_offset::BadBlockCount];
    if (badCount > BadBlockListEntries) return "the header lists " + std::to_string(badCount) + " bad blocks (at most 128)";
    for (uint32_t i = 0; i < badCount; ++i) {
        const uint32_t b = image.badBlockEntry(i);
        // Entries of 0xFFFF are empty slots and are not range-checked.
        if (b != 0xFFFF && b >= g.BlockCount)
            return "bad block " + std::to_string(b) + " lies past the card's " + std::to_string(g.BlockCount) + " blocks";
    }
    // System blocks 1..5 must be nonzero (block 0 is the header) and lie inside the card.
    for (int k = 1; k <= 5; ++k) {
        const uint32_t b = image.systemBlock(k);
        if (b == 0 || b >= g.BlockCount)
            return "system block " + std::to_string(k) + " is named as block " + std::to_string(b) + " of " +
                   std::to_string(g.BlockCount);
    }
    // Only the first DefaultFolderCount folders are checked, matching what loadFolderRecords
    // reads.
    const int folders = std::min<int>(header[fat0_offset::FolderCount], DefaultFolderCount);
    for (int f = 1; f <= folders; ++f) {
        // Folder f's record starts at page f of the header data, e.g. folder 2 at byte 1024 with
        // 512-byte pages.
        const auto record = headerData.subspan(size_t(f) * g.PageSize, tFAT0INFO::FolderSlotSize);
        const uint32_t count = readBE16(record, folder_offset::FileCount);
        const std::string folder = std::string("folder ") + FolderLetters[f];
        if (count > MaxFilesPerFolder) return folder + " lists " + std::to_string(count) + " files (at most 99)";
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t first = readBE16(record, folder_offset::entry(i));
            // Only each file's first block is range-checked here; whole chains are checked in
            // findStructureDamage.
            if (first >= g.BlockCount)
                return "file " + std::to_string(i + 1) + " of " + folder + " starts at block " + std::to_string(first) +
                       ", past the card's " + std::to_string(g.BlockCount) + " blocks";
        }
    }
    return std::nullopt;
}

void FlashCard::loadFolderRecords(tFAT0INFO& image, std::span<const uint8_t> headerData) const {
    // Only the four folders the system works with are read; a record the card does not provide
    // is empty rather than whatever the previous card left.
    const int stored = image.folderCount();
    for (int f = 1; f <= DefaultFolderCount; ++f) {
        auto slot = image.folderSlot(f);
        if (f <= stored) {
            std::copy_n(headerData.begin() + long(size_t(f) * Geometry.PageSize), slot.size(), slot.begin());
        } else {
            // The slot is blanked to 0xFF, then its file count and block total are set to zero
            // explicitly.
            std::ranges::fill(slot, 0xFF);
            image.setFolderFileCount(f, 0);
            image.setFolderBlockTotal(f, 0);
        }
    }
}

bool FlashCard::GetFlashHeaderInfo(tFAT0INFO& image) {
    const tFLASHGEOMETRY& g = Geometry;
    // Cleared first so a damage found on a previous card does not carry over to this mount.
    IndexDamage.reset();
    std::vector<uint8_t> data(g.BlockDataSize);
    uint32_t next = 0;
    // A damaged original is repaired from its copy only once the index it gives has been found
    // sound: before that nothing is written, so a hostile header cannot name a file's block as
    // the place a repair goes.
    std::optional<std::vector<uint8_t>> headerRepair, tableRepair;
    std::vector<uint8_t> block0;  // as read, when it verified
    PendingJob record;
    // Any negative result (not read or not valid) starts the search for a copy from block 1.
    if (flash_blockreading(HeaderBlockKind, 0, next, data) < 0) {
        headerRepair = searchCopy(1, true);
        // searchCopy checked pages up to TableLastPage; the copy must also pass the header's own
        // check range.
        if (!headerRepair || !CheckCheckSum(g, *headerRepair, std::min(HeaderCheckedLastPage, g.PagesPerBlock - 1))) {
            reportIndexNotFound();
            return false;
        }
        rawBlockData(g, *headerRepair, data);
        // The pending-job record is taken from page 0's spare bytes of whichever block supplied
        // the header.
        record = readPendingJob(g, std::span(*headerRepair).subspan(g.PageSize, g.SpareSize));
    } else {
        // The shared raw buffer still holds block 0 as read; it is copied because the chain-table
        // read below reuses that buffer.
        const auto raw = rawBlockBuffer();
        block0.assign(raw.begin(), raw.end());
        record = readPendingJob(g, std::span(block0).subspan(g.PageSize, g.SpareSize));
    }
    // The header page goes into image first, because the model and range checks read it from
    // there.
    std::copy_n(data.begin(), tFAT0INFO::HeaderPageSize, image.headerPage().begin());

    // A foreign model clears LedUSBConnect, which connect turns into ModelRefused.
    if (!isRecorderModel(image.modelField())) {
        LedUSBConnect = false;
        ui_.messageBox(Message::plainText(std::string(ModelMismatchText)), Icon::None, Buttons::Ok);
        return false;
    }
    if (const auto damage = findHeaderDamage(image, data)) {
        reportIndexNotFound(*damage);
        return false;
    }

    // All BadBlockListEntries slots are copied, whatever the count says; empty (0xFFFF) slots
    // become 0, and the list is grown to hold at least BlockCount and BadBlockListEntries entries.
    const auto loadBadBlocks = [&] {
        BadBlockCount = image.badBlockCount();
        if (BadBlockList.size() < std::max<size_t>(g.BlockCount, BadBlockListEntries))
            BadBlockList.resize(std::max<size_t>(g.BlockCount, BadBlockListEntries), 0);
        for (uint32_t i = 0; i < BadBlockListEntries; ++i) {
            const uint16_t b = image.badBlockEntry(i);
            BadBlockList[i] = b == 0xFFFF ? 0 : b;
        }
    };
    loadBadBlocks();
    loadFolderRecords(image, data);

    // The chain block number was already range-checked by findHeaderDamage.
    const uint32_t chainBlock = image.chainBlock();
    if (flash_blockreading(ChainBlockKind, chainBlock, next, data) < 0) {
        // The copy is found by its chain-table signature, scanning from block 1.
        tableRepair = searchCopy(1, false);
        if (!tableRepair) {
            reportIndexNotFound();
            return false;
        }
        rawBlockData(g, *tableRepair, data);
    }
    // Two bytes per block, capped by the image's table, e.g. 1024 blocks take 2048 bytes.
    const size_t tableBytes = std::min<size_t>(size_t(g.BlockCount) * 2, image.chainTable().size());
    std::copy_n(data.begin(), tableBytes, image.chainTable().begin());

    // A cut inside the write of block 0 leaves its first pages new and the rest old, every page
    // whole: such a block verifies, yet its folder records may lose or double a file. The header
    // copy, written after block 0, still holds the index as it was before that write-back; it
    // replaces block 0 like any damaged original.
    if (!headerRepair) {
        // Only considered when block 0 was read directly; a header already taken from its copy has
        // nothing to compare against.
        if (auto before = headerCopyBeforeTornWrite(image, block0)) {
            headerRepair = std::move(before);
            rawBlockData(g, *headerRepair, data);
            std::copy_n(data.begin(), tFAT0INFO::HeaderPageSize, image.headerPage().begin());
            loadBadBlocks();
            loadFolderRecords(image, data);
            // The pending-job record is also taken from the copy, so recovery acts on the job as
            // it stood before the torn write.
            record = readPendingJob(g, std::span(*headerRepair).subspan(g.PageSize, g.SpareSize));
        }
    }

    // A format cut short rebuilds every system block anyway: its old layout need not be sound.
    if (record.kind() != PendingJob::Kind::Format && (IndexDamage = findStructureDamage(image))) {
        reportDamage(*IndexDamage + "; it can be listed and copied to the PC, and formatting it makes it usable again");
        return true;
    }
    // Unless a deletion or format to finish explains it, a file must start in a block the table
    // gives to a file: a listed file whose blocks are free would be overwritten by the next write,
    // and deleting it then would free the blocks of that write's file.
    if (record.kind() != PendingJob::Kind::Format && (IndexDamage = findFreedFile(image, folderFreedBy(record)))) {
        reportDamage(*IndexDamage + "; it can be listed and copied to the PC, and formatting it makes it usable again");
        return true;
    }
    // Repairs are written only now, header before table; a write that fails to read back fails the
    // mount.
    if (headerRepair && !writeRepair(0, *headerRepair, HeaderBlockKind)) return false;
    if (tableRepair && !writeRepair(chainBlock, *tableRepair, ChainBlockKind)) return false;
    return true;
}

int FlashCard::folderFreedBy(const PendingJob& record) {
    using K = PendingJob::Kind;
    // Only a delete or delete-all names a folder; every other record gives 0, which matches no
    // folder.
    return record.kind() == K::Delete || record.kind() == K::DeleteAll ? record.folder() : 0;
}

std::optional<std::string> FlashCard::findFreedFile(const tFAT0INFO& image, int exceptFolder) const {
    // First blocks past the card or past the table are not judged here; findHeaderDamage has
    // already range-checked them.
    const uint32_t limit = std::min<uint32_t>(Geometry.BlockCount, tFAT0INFO::ChainTableEntries);
    for (int f = 1; f <= DefaultFolderCount; ++f) {
        if (f == exceptFolder) continue;
        // Counts are capped at MaxFilesPerFolder, so an oversized count cannot run past the folder
        // record.
        for (size_t i = 0; i < std::min<size_t>(image.folderFileCount(f), MaxFilesPerFolder); ++i)
            if (const uint32_t b = image.fileFirstBlock(f, i); b < limit && image.chainEntry(b) == ChainFree)
                return std::string("file ") + FolderLetters[f] + "#" + std::to_string(i + 1) + " starts in block " +
                       std::to_string(b) + ", which the chain table marks free";
    }
    return std::nullopt;
}

bool FlashCard::writeRepair(uint32_t block, const std::vector<uint8_t>& raw, int kind) {
    std::vector<uint8_t> data(Geometry.BlockDataSize);
    uint32_t next = 0;
    // A throwing write is ignored; the read-back below alone decides success.
    try {
        // The copy goes over the damaged block as it is, spare bytes (and so the header's
        // pending-job record) included; the read-back verifies it.
        reader_.SSFDCWriteBlockEx(raw, block, 1);
    } catch (const std::exception&) {
    }
    // A read-back that is not valid is reported as the index not being found, and the mount fails.
    if (flash_blockreading(kind, block, next, data) < 0) {
        reportIndexNotFound();
        return false;
    }
    return true;
}

std::optional<std::string> FlashCard::findStructureDamage(const tFAT0INFO& image) const {
    const tFLASHGEOMETRY& g = Geometry;
    // The check is for exactly four folders; fewer as well as more counts as damage.
    if (image.folderCount() != DefaultFolderCount)
        return "the header names " + std::to_string(image.folderCount()) + " folders instead of 4";
    // Block 0 and the five system blocks: distinct, and marked as system blocks in the table.
    std::vector<int> role(g.BlockCount, -1);  // k of system block k (0: the header block)
    // Each system block's role is its number k; block 0 has role 0 as the header.
    role[0] = 0;
    for (int k = 1; k <= 5; ++k) {
        const uint32_t b = image.systemBlock(k);
        // A duplicate names both roles, e.g. system blocks 2 and 4 both at block 7 gives "system
        // blocks 2 and 4 are both block 7".
        if (role[b] >= 0)
            return "system blocks " + std::to_string(role[b]) + " and " + std::to_string(k) + " are both block " +
                   std::to_string(b);
        role[b] = k;
        if (image.chainEntry(b) != ChainSystem)
            return "system block " + std::to_string(k) + " (block " + std::to_string(b) +
                   ") is not marked as a system block in the chain table";
    }
    // No file's chain, as far as its page count reaches, runs into one of them, into another
    // file's blocks or round into itself: deleting such a file would free blocks another file
    // (or the index) still holds.
    std::vector<int> owner(g.BlockCount, -1);  // folder * 100 + file position
    const auto fileName = [](int id) { return std::string(1, FolderLetters[id / 100]) + "#" + std::to_string(id % 100 + 1); };
    for (int f = 1; f <= DefaultFolderCount; ++f) {
        const uint32_t count = std::min<uint32_t>(image.folderFileCount(f), MaxFilesPerFolder);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t pages = image.filePageCount(f, i);
            // Blocks are the page count rounded up to whole blocks, at least one: 70 pages at 32
            // per block gives 3, and 0 pages gives 1.
            const uint32_t blocks = std::max<uint32_t>(1, (pages + g.PagesPerBlock - 1) / g.PagesPerBlock);
            uint32_t b = image.fileFirstBlock(f, i);
            // Bounded by BlockCount steps and in-range blocks, so the walk ends even on a looping
            // table.
            for (uint32_t n = 0; n < blocks && n < g.BlockCount && b < g.BlockCount; ++n) {
                if (role[b] >= 0)
                    return std::string("file ") + FolderLetters[f] + "#" + std::to_string(i + 1) + " uses block " +
                           std::to_string(b) + ", which is " +
                           (role[b] == 0 ? std::string("the header block") : "system block " + std::to_string(role[b]));
                const int id = f * 100 + int(i);
                // Meeting the same file's block again means its chain loops back on itself.
                if (owner[b] == id) return "file " + fileName(id) + " comes round to its block " + std::to_string(b) + " again";
                if (owner[b] >= 0)
                    return "files " + fileName(owner[b]) + " and " + fileName(id) + " both use block " + std::to_string(b);
                owner[b] = id;
                const uint16_t link = image.chainEntry(b);
                // A value that is not a link (an end mark or free) ends the walk early without
                // error.
                if (!isChainLink(link)) break;
                b = link;
            }
        }
    }
    return std::nullopt;
}

bool FlashCard::refuseDamagedCard() {
    // Does nothing and allows the job when the mount found no damage.
    if (!IndexDamage) return false;
    reportDamage(*IndexDamage + "; only formatting can change it");
    return true;
}

// A header copy always goes over block 0.
bool FlashCard::FindINDEXToLinear(uint32_t firstBlock) { return findCopyLinear(firstBlock, true, 0); }
// The chain-table copy goes to the block the mounted header names.
bool FlashCard::FindChainToLinear(uint32_t firstBlock) { return findCopyLinear(firstBlock, false, FAT0Info.chainBlock()); }
bool FlashCard::FindChainToLinear(uint32_t firstBlock, uint32_t targetBlock) {
    return findCopyLinear(firstBlock, false, targetBlock);
}

bool FlashCard::findCopyLinear(uint32_t firstBlock, bool header, uint32_t targetBlock) {
    // Refuses without a known geometry or with a target past the card.
    if (!Geometry.known() || targetBlock >= Geometry.BlockCount) return false;
    const auto copy = searchCopy(firstBlock, header);
    if (!copy) return false;
    // True once a copy was found, even if the write threw; the caller's re-read decides.
    try {
        // The copy goes over the damaged block as it is, spare bytes (and so the header's
        // pending-job record) included; the caller's re-read verifies it.
        reader_.SSFDCWriteBlockEx(*copy, targetBlock, 1);
    } catch (const std::exception&) {
    }
    return true;
}

std::optional<std::vector<uint8_t>> FlashCard::searchCopy(uint32_t firstBlock, bool header) {
    const tFLASHGEOMETRY& g = Geometry;
    if (!g.known()) return std::nullopt;
    std::vector<uint8_t> raw(g.RawBlockSize);
    const std::string key = "FM_Caption_text4";
    ui_.showStatus(Message::key(key));
    ui_.pump();
    // The search runs up to and including the first block of the reserved tail.
    const uint32_t last = g.reservedTailStart();
    for (uint32_t a = firstBlock; a <= last; ++a) {
        // A countdown that ends at 1.
        ui_.showStatus(Message::key(key, {}, " - " + std::to_string(g.BlockCount - g.ReservedTail - a)));
        ui_.pump();
        try {
            // Only page 0 is read first, to test the signature cheaply; a failed or throwing read
            // stops the whole search rather than skipping the block.
            if (reader_.SSFDCReadPage(raw, a * g.PagesPerBlock, 1, 0) == 0) break;
            const bool candidate = header ? std::equal(IndexMarker.begin(), IndexMarker.end(), raw.begin())
                                          : raw[0] == 0xFA && raw[1] == 0xFA;
            if (!candidate) continue;
            // A candidate whose full read fails is skipped and the search goes on.
            if (reader_.SSFDCReadBlockEx(raw, a, 1) == 0) continue;
            // Both kinds are verified up to TableLastPage.
            if (!CheckCheckSum(g, raw, g.TableLastPage)) continue;
            // The status window is closed on every exit, found or not.
            ui_.closeStatus();
            return raw;
        } catch (const std::exception&) {
            break;
        }
    }
    ui_.closeStatus();
    return std::nullopt;
}

void FlashCard::clearFolderLists() {
    for (int f = 1; f <= DefaultFolderCount; ++f) {
        FlashFolderFiles[size_t(f)].clear();
        FlashFolderFileCount[size_t(f)] = 0;
    }
}

bool FlashCard::GetFlashIndex() {
    // The index flag stays off until every folder list has loaded.
    LedFlashIndex = false;
    if (!GetFlashHeaderInfo(FAT0Info)) return false;
    // The folder count is set to DefaultFolderCount in memory only, after the header was checked,
    // so later write-backs carry four folders.
    FAT0Info.setHeaderByte(fat0_offset::FolderCount, DefaultFolderCount);
    for (int f = 1; f <= DefaultFolderCount; ++f) {
        const uint32_t count = FAT0Info.folderFileCount(f);
        auto& list = FlashFolderFiles[size_t(f)];
        try {
            // The list is reset to count default records before each one is filled from the card.
            list.assign(count, tFLASHFILEINFO{});
        } catch (const std::bad_alloc&) {
            // On any failure every folder list is emptied, so no partial listing survives.
            clearFolderLists();
            ui_.messageBox(Message::box("FM_kind_errormsg0", "FM_text_system_errmsg0"), Icon::Error, Buttons::Ok);
            return false;
        }
        FlashFolderFileCount[size_t(f)] = count;
        if (!GetFlashFolderFileInfo(f, list, count)) {
            clearFolderLists();
            ui_.messageBox(Message::box("FM_kind_errormsg1", "FM_text_pen_errmsg6"), Icon::Error, Buttons::Ok);
            return false;
        }
    }
    LedFlashIndex = true;
    return true;
}

bool FlashCard::GetFlashFolderFileInfo(int folder, std::vector<tFLASHFILEINFO>& list, uint32_t count) {
    const tFLASHGEOMETRY& g = Geometry;
    // Folder must be 1..4 and count at most MaxFilesPerFolder.
    if (folder < 1 || folder > DefaultFolderCount || count > MaxFilesPerFolder) return false;
    std::vector<uint8_t> raw;
    try {
        raw.resize(g.RawBlockSize);
        // The list only grows; extra records beyond count are left as they were.
        if (list.size() < count) list.resize(count);
    } catch (const std::bad_alloc&) {
        ui_.messageBox(Message::box("FM_kind_errormsg0", "FM_text_pen_errmsg0"), Icon::Error, Buttons::Ok);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        tFLASHFILEINFO& info = list[i];
        info.FirstBlock = FAT0Info.fileFirstBlock(folder, i);
        info.PageCount = FAT0Info.filePageCount(folder, i);
        // One file with an out-of-range first block fails the whole folder.
        if (uint32_t(info.FirstBlock) >= g.BlockCount) return false;
        try {
            // Page 0 of the first block is page block * PagesPerBlock, e.g. block 10 with 32 pages
            // per block is page 320.
            if (reader_.SSFDCReadPage(raw, uint32_t(info.FirstBlock) * g.PagesPerBlock, 1, 0) == 0) return false;
        } catch (const std::exception&) {
            return false;
        }
        // Only the first 256 bytes of that page feed the file record.
        info.setFromCardHeader(std::span(raw).first(256));
    }
    return true;
}

void FlashCard::GetFlashBlockNextChainInfo(uint32_t next, std::span<uint8_t> spareImage, int32_t lastPageBytes) {
    const tFLASHGEOMETRY& g = Geometry;
    // Capped so a short span is never overrun; the rest of the image is 0xFF.
    const size_t size = std::min<size_t>(spareImage.size(), g.spareImageSize());
    std::fill_n(spareImage.begin(), size, 0xFF);
    if (next != 0) {
        // The link is written big-endian at the start of the image, where flash_blockreading reads
        // next from.
        writeBE16(spareImage, 0, next);
        try {
            reader_.SSFDCEraseBlock(next, 1);  // ready to be written; a failure shows when it is
        } catch (const std::exception&) {
        }
    } else {
        // The last block of a file gets ChainEnd instead of a link.
        writeBE16(spareImage, 0, ChainEnd);
    }
    // The count goes at the start of the last page's spare bytes, e.g. byte 496 with 32 pages and
    // 16 spare bytes.
    if (lastPageBytes != -1) writeBE16(spareImage, size_t(g.PagesPerBlock - 1) * g.SpareSize, uint32_t(lastPageBytes));
}

std::optional<PendingJob> FlashCard::readPendingJobRecord() {
    const tFLASHGEOMETRY& g = Geometry;
    if (!g.known()) return std::nullopt;
    std::vector<uint8_t> raw(g.RawBlockSize);
    try {
        // Only page 0 of block 0 is read; its spare bytes follow the page data in the buffer.
        if (reader_.SSFDCReadPage(raw, 0, 1, 0) == 0) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return readPendingJob(g, std::span(raw).subspan(g.PageSize, g.SpareSize));
}

// --- Texts ---------------------------------------------------------------------------------------

std::string FlashCard::GetRecorderModel(std::span<const uint8_t> modelField) const {
    // Only ModelWidth bytes of the field are taken before decoding.
    return decodeName(ArrayToString(modelField, fat0_offset::ModelWidth));
}

// Decoded with the code page given at construction.
std::string FlashCard::decodeName(std::string_view bytes) const { return decodeToUtf8(bytes, codePage_.c_str()); }

}  // namespace qbox
