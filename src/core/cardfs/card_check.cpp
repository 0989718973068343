/*
 * Checks a card without writing to it. Checker::run identifies the geometry from the flash ID,
 * then loads the header block, or the header copy the mount would use. It next loads the chain
 * table or its copy into a tFAT0INFO image and records every inconsistency as a one-line Finding.
 * checkHeaderFields builds the system_ and bad_ sets that every later check consults. checkFiles
 * fills owner_, which checkUnownedChains reads, so the checks must run in the order run calls
 * them. Reader failures and exceptions become findings or empty reads, never thrown errors.
 */
#include "cardfs/card_check.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <span>

#include "cardfs/check_bytes.h"
#include "cardfs/encoding.h"
#include "cardfs/fat0_info.h"
#include "cardfs/geometry.h"
#include "cardfs/pending_job.h"
#include "cardfs/raw_block.h"
#include "reader/virtual_reader.h"

namespace qbox {
namespace {

using Raw = std::vector<uint8_t>;

// Formats at least four upper-case hex digits after "0x": 0xEEEE gives "0xEEEE", 12 gives
// "0x000C".
std::string hex16(uint32_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

// Card bytes for a line of text: printable ASCII as it is, everything else as \xNN.
std::string printable(std::string_view bytes) {
    std::string out;
    // Each byte is handled unsigned, so 0xFF becomes the four characters "\xFF" and a newline
    // becomes "\x0A".
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string fileName(int folder, uint32_t number) {
    // Folder 1 maps to letter A: folder 2, number 5 gives "file B#5".
    return std::string("file ") + char('A' + folder - 1) + "#" + std::to_string(number);
}

// Holds the state of one check of one card; run is meant to be called once, since the findings and
// the block sets only grow.
class Checker {
public:
    explicit Checker(CardReader& reader) : reader_(reader) {}
    std::vector<Finding> run();

private:
    void add(std::string text) { findings_.push_back({std::move(text)}); }
    std::optional<Raw> readBlock(uint32_t block);
    std::optional<Raw> readPage(uint32_t page);
    // Marker (or signature) and the check bytes of every page; adds findings, true when valid.
    bool verifySystemBlock(const std::string& what, uint32_t block, const Raw& raw, bool header);
    std::optional<Raw> findHeaderCopy();
    bool checkHeaderFields();
    void checkCopy(const std::string& what, uint32_t block, const Raw& original);
    void checkChainMarks();
    void checkFiles();
    void checkFile(int folder, uint32_t number, uint32_t first, uint32_t pages);
    void checkUnownedChains();
    void checkPendingJob();

    CardReader& reader_;
    // Geometry chosen from the flash ID in run; all block and page sizes below come from it.
    tFLASHGEOMETRY g_;
    tFAT0INFO image_;
    // The raw header block the check relies on: block 0 when it is valid, otherwise the copy
    // findHeaderCopy found.
    Raw header_;
    std::vector<Finding> findings_;
    // system_ holds every block whose chain entry must be ChainSystem (block 0, the five
    // header-named blocks and the reserved tail). bad_ holds the header's bad-list entries that
    // lie on the card.
    std::set<uint32_t> system_, bad_;
    // Maps each block to the first file whose chain claimed it; a later claimant is reported and
    // stops its walk.
    std::map<uint32_t, std::string> owner_;
};

// Reads one whole raw block (page data and spare bytes, RawBlockSize). The reader's nonzero return
// means success; a zero return or an exception gives nullopt.
std::optional<Raw> Checker::readBlock(uint32_t block) {
    Raw raw(g_.RawBlockSize);
    try {
        if (reader_.SSFDCReadBlockEx(raw, block, 1) != 0) return raw;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<Raw> Checker::readPage(uint32_t page) {
    Raw raw(g_.rawPageSize());
    try {
        if (reader_.SSFDCReadPage(raw, page, 1, 0) != 0) return raw;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool Checker::verifySystemBlock(const std::string& what, uint32_t block, const Raw& raw, bool header) {
    const std::string where = "block " + std::to_string(block) + " (" + what + "): ";
    // A header must begin with the IndexMarker bytes; a chain-table block must begin with the two
    // bytes 0xFA 0xFA.
    const bool marked = header ? std::equal(IndexMarker.begin(), IndexMarker.end(), raw.begin())
                               : raw[0] == 0xFA && raw[1] == 0xFA;
    if (!marked) {
        add(where + (header ? "no \"ThisBlockIsIndex\" marker" : "no 0xFAFA signature"));
        return false;
    }
    bool valid = true;
    // Every page is checked and each bad one reported, rather than stopping at the first.
    for (uint32_t p = 0; p < g_.PagesPerBlock; ++p) {
        // The subspan starts at page p and lastPage 0 is passed, so only page p's check byte is
        // tested.
        if (!CheckCheckSum(g_, std::span(raw).subspan(size_t(p) * g_.rawPageSize()), 0)) {
            add(where + "check byte of page " + std::to_string(p) + " is wrong");
            valid = false;
        }
    }
    return valid;
}

std::optional<Raw> Checker::findHeaderCopy() {
    // The same search the mount makes, without writing anything.
    for (uint32_t a = 1; a <= g_.reservedTailStart(); ++a) {
        // Only page 0 of each candidate is read for the marker; the whole block is read only when
        // it matches. An unreadable page ends the search with no copy.
        const auto page = readPage(a * g_.PagesPerBlock);
        if (!page) return std::nullopt;
        if (!std::equal(IndexMarker.begin(), IndexMarker.end(), page->begin())) continue;
        auto raw = readBlock(a);
        // The copy must carry valid check bytes on pages 0..TableLastPage; the first block that
        // does is taken.
        if (raw && CheckCheckSum(g_, *raw, g_.TableLastPage)) {
            add("the mount would repair block 0 from the header copy in block " + std::to_string(a));
            return raw;
        }
    }
    return std::nullopt;
}

std::vector<Finding> Checker::run() {
    uint32_t id = 0;
    try {
        // A zero low byte of the initialise result is taken as a reader that is not ready.
        if ((reader_.SSFDCInitialize(0) & 0xFF) == 0) {
            add("the card reader is not ready");
            return findings_;
        }
        reader_.DEVICESelectMode(0);
        id = reader_.SSFDCGetFlashID();
    } catch (const std::exception& e) {
        add(std::string("the card reader failed: ") + e.what());
        return findings_;
    }
    if (id == 0) {
        add("there is no card in the reader");
        return findings_;
    }
    // The low byte of the ID is the device code named in the message below; the high byte is
    // passed as the second argument.
    const auto g = InitializeFlash(uint8_t(id & 0xFF), uint8_t(id >> 8));
    if (!g) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "device code 0x%02X is not supported", id & 0xFF);
        add(buf);
        return findings_;
    }
    g_ = *g;

    // Header block.
    auto block0 = readBlock(0);
    if (!block0) add("block 0 (header): cannot be read");
    // When block 0 cannot be read, or fails its marker or check bytes, the copy search still runs,
    // and only a failure of both stops the check.
    if (block0 && verifySystemBlock("header", 0, *block0, true)) {
        header_ = *block0;
    } else if (auto copy = findHeaderCopy()) {
        header_ = *copy;
    } else {
        add("no valid header block or header copy: the card is not formatted for the recorder");
        return findings_;
    }
    Raw data(g_.BlockDataSize);
    // rawBlockData drops the spare bytes, leaving the pages' data back to back. The header fields
    // come from data page 0 and folder f's slot from data page f: folder 2 starts at 2 * PageSize.
    rawBlockData(g_, header_, data);
    std::copy_n(data.begin(), tFAT0INFO::HeaderPageSize, image_.headerPage().begin());
    for (int f = 1; f <= DefaultFolderCount; ++f)
        std::copy_n(data.begin() + long(size_t(f) * g_.PageSize), tFAT0INFO::FolderSlotSize, image_.folderSlot(f).begin());
    // A false result means the chain table or one of its copies cannot be located, so nothing
    // further can be checked.
    if (!checkHeaderFields()) return findings_;

    // Chain table, or its copy when the table is damaged.
    const uint32_t chain = image_.chainBlock();
    auto table = readBlock(chain);
    if (!table) add("block " + std::to_string(chain) + " (chain table): cannot be read");
    // A missing or invalid table falls back to the copy block, which is then reported as the
    // mount's repair source.
    if (!table || !verifySystemBlock("chain table", chain, *table, false)) {
        const uint32_t copyBlock = image_.chainCopyBlock();
        table = readBlock(copyBlock);
        if (!table || !verifySystemBlock("chain-table copy", copyBlock, *table, false)) {
            add("no valid chain table or chain-table copy");
            return findings_;
        }
        add("the mount would repair the chain table from its copy in block " + std::to_string(copyBlock));
    } else {
        // The copy is compared only when the original is valid; when the copy is in use there is
        // nothing to compare it with.
        checkCopy("chain-table copy", image_.chainCopyBlock(), *table);
    }
    // Runs only when block 0 itself was taken as the header; this is false both when block 0 was
    // unreadable and when the copy replaced it.
    if (header_ == block0) checkCopy("header copy", image_.headerCopyBlock(), header_);
    rawBlockData(g_, *table, data);
    // The chain table is two bytes per block from the start of the data, so a 1024-block card uses
    // 2048 bytes.
    std::copy_n(data.begin(), size_t(g_.BlockCount) * 2, image_.chainTable().begin());
    if (image_.chainEntry(0) != ChainSystem) add("chain table: entry 0 is " + hex16(image_.chainEntry(0)) + ", not 0xFAFA");

    // checkFiles must precede checkUnownedChains, which relies on the owner_ map it fills.
    checkChainMarks();
    checkFiles();
    checkUnownedChains();
    checkPendingJob();
    return findings_;
}

// Reports every header field out of range and builds bad_ and system_. It returns false only when
// system block 1, 2 or 3 is out of range, or when any system block lies past the card.
bool Checker::checkHeaderFields() {
    if (!isRecorderModel(image_.modelField()))
        add("header: the model text \"" + printable(ArrayToString(image_.modelField(), fat0_offset::ModelWidth)) + "\" is not \"" +
            std::string(RecorderModel) + "\"");
    if (image_.folderCount() != DefaultFolderCount)
        add("header: folder count " + std::to_string(image_.folderCount()) + ", not 4");
    if (image_.maxFiles() > MaxFilesPerFolder)
        add("header: maximum files per folder " + std::to_string(image_.maxFiles()) + ", above 99");
    else if (image_.maxFiles() == 0)
        add("header: maximum files per folder 0: no file can be written to any folder");
    if (image_.headerWord(fat0_offset::HeaderBlock) != 0)
        add("header: header block number " + std::to_string(image_.headerWord(fat0_offset::HeaderBlock)) + ", not 0");
    const uint32_t badCount = image_.badBlockCount();
    if (badCount > BadBlockListEntries) add("header: " + std::to_string(badCount) + " bad blocks listed, above 128");
    // At most 128 entries are read even when the count is larger. Entries past the card are
    // reported and left out of bad_.
    for (uint32_t i = 0; i < std::min(badCount, BadBlockListEntries); ++i) {
        const uint32_t b = image_.badBlockEntry(i);
        if (b >= g_.BlockCount)
            add("header: bad-block list entry " + std::to_string(i) + " names block " + std::to_string(b) + ", past the card");
        else
            bad_.insert(b);
    }
    bool usable = true;
    system_.insert(0);
    // Valid system blocks lie in 1..reservedTailStart - 1. With a tail start of 1000, a value of
    // 1000 is reported as "outside 1..999".
    for (int k = 1; k <= 5; ++k) {
        const uint32_t b = image_.systemBlock(k);
        if (b == 0 || b >= g_.reservedTailStart()) {
            add("header: system block " + std::to_string(k) + " is block " + std::to_string(b) +
                ", outside 1.." + std::to_string(g_.reservedTailStart() - 1));
            if (k <= 3 || b >= g_.BlockCount) usable = false;  // the table or a copy cannot be found
            continue;
        }
        // insert returns false for a block already in the set, such as block 0 or an earlier
        // system block, so a duplicate is reported.
        if (!system_.insert(b).second) add("header: system block " + std::to_string(k) + " is block " + std::to_string(b) + " twice");
        if (bad_.count(b)) add("header: system block " + std::to_string(b) + " is listed as bad");
    }
    // Every block from the reserved tail start to the card's end is counted as system, so its
    // chain entry must be ChainSystem.
    for (uint32_t t = g_.reservedTailStart(); t < g_.BlockCount; ++t) system_.insert(t);
    return usable;
}

void Checker::checkCopy(const std::string& what, uint32_t block, const Raw& original) {
    // The comparison covers the whole raw block, spare bytes included, so a copy with different
    // check bytes also differs.
    const auto copy = readBlock(block);
    if (!copy) {
        add("block " + std::to_string(block) + " (" + what + "): cannot be read");
    } else if (*copy != original) {
        add("block " + std::to_string(block) + " (" + what + "): differs from the original");
    }
}

void Checker::checkChainMarks() {
    // Each block is judged by one rule in order: system set, bad set, a stray system or bad mark,
    // then a link past the card. Free entries and end marks pass here; whether they belong to a
    // file is checked later.
    for (uint32_t b = 0; b < g_.BlockCount; ++b) {
        const uint16_t e = image_.chainEntry(b);
        const std::string where = "block " + std::to_string(b) + ": ";
        if (system_.count(b)) {
            if (e != ChainSystem) add(where + "a system block, but its chain entry is " + hex16(e));
        } else if (bad_.count(b)) {
            if (e != ChainBad) add(where + "listed as bad, but its chain entry is " + hex16(e));
        } else if (e == ChainSystem) {
            add(where + "marked as a system block (0xFAFA) but is none");
        } else if (e == ChainBad) {
            add(where + "marked bad (0xEEEE) but missing from the bad-block list");
        } else if (isChainLink(e) && e >= g_.BlockCount) {
            add(where + "links to block " + std::to_string(e) + ", past the card");
        }
    }
}

void Checker::checkFiles() {
    for (int f = 1; f <= DefaultFolderCount; ++f) {
        const uint32_t count = image_.folderFileCount(f);
        // A count above 99 skips the folder's file checks and its block-total comparison.
        if (count > MaxFilesPerFolder) {
            // The record has room for 99 entries only: what follows them is no file.
            add(std::string("folder ") + char('A' + f - 1) + ": " + std::to_string(count) + " files, above 99");
            continue;
        }
        // The total is summed as 64-bit so many large page counts cannot wrap before the
        // comparison. Pages of 33 and 64 at 32 per block need 2 + 2 = 4.
        uint64_t blocks = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t pages = image_.filePageCount(f, i);
            blocks += (pages + g_.PagesPerBlock - 1) / g_.PagesPerBlock;
            checkFile(f, i + 1, image_.fileFirstBlock(f, i), pages);
        }
        if (blocks != image_.folderBlockTotal(f))
            add(std::string("folder ") + char('A' + f - 1) + ": block total " + std::to_string(image_.folderBlockTotal(f)) +
                ", but its files need " + std::to_string(blocks));
    }
}

// Walks the chain from first, claiming each block in owner_. It stops at a block past the card, a
// repeat, a block another file claimed, an end mark or a non-link entry. System or bad blocks are
// reported but still followed. The length and spare checks run only for a chain that reached
// ChainEnd.
void Checker::checkFile(int folder, uint32_t number, uint32_t first, uint32_t pages) {
    const std::string name = fileName(folder, number);
    // A page count of 0 needs 0 blocks, so an ended chain of any length is also reported as the
    // wrong length.
    if (pages == 0) add(name + ": page count 0");
    const uint32_t needed = (pages + g_.PagesPerBlock - 1) / g_.PagesPerBlock;

    std::vector<uint32_t> chain;
    std::set<uint32_t> seen;
    bool ended = false;
    for (uint32_t b = first;;) {
        const std::string where = name + ": block " + std::to_string(b);
        if (b >= g_.BlockCount) {
            add(where + " lies past the card");
            break;
        }
        if (!seen.insert(b).second) {
            add(where + " comes round again: the chain loops");
            break;
        }
        if (system_.count(b)) add(where + " is a system block");
        if (bad_.count(b)) add(where + " is listed as bad");
        if (auto [it, fresh] = owner_.emplace(b, name); !fresh) {
            add(where + " also belongs to " + it->second);
            break;
        }
        chain.push_back(b);
        const uint16_t e = image_.chainEntry(b);
        if (e == ChainEnd) {
            ended = true;
            break;
        }
        if (!isChainLink(e)) {
            // Any non-link value other than free or bad is named "system" here.
            add(where + " is marked " + (e == ChainFree ? "free" : e == ChainBad ? "bad" : "system") + " in the chain table");
            break;
        }
        b = e;
    }
    if (ended && chain.size() != needed)
        add(name + ": " + std::to_string(chain.size()) + " blocks chained, its " + std::to_string(pages) + " pages need " +
            std::to_string(needed));
    if (!ended) return;

    // The spare links must tell the same chain, and the last block the last page's byte count.
    for (size_t k = 0; k < chain.size(); ++k) {
        const std::string where = name + ": block " + std::to_string(chain[k]);
        const auto page0 = readPage(chain[k] * g_.PagesPerBlock);
        if (!page0) {
            add(where + ": page 0 cannot be read");
            continue;
        }
        const uint32_t link = readBE16(*page0, g_.PageSize);
        const uint32_t expected = k + 1 < chain.size() ? chain[k + 1] : ChainEnd;
        if (link != expected) add(where + ": spare link " + hex16(link) + ", chain table says " + hex16(expected));
    }
    // The page number is the last page of the last block: block 40 at 32 pages per block gives 40
    // * 32 + 31 = 1311.
    const auto last = readPage(chain.back() * g_.PagesPerBlock + g_.PagesPerBlock - 1);
    if (!last) {
        add(name + ": the last page of block " + std::to_string(chain.back()) + " cannot be read");
        return;
    }
    const uint32_t bytes = readBE16(*last, g_.PageSize);
    // The last page's spare holds its byte count, which must lie in 1..PageSize.
    if (bytes == 0 || bytes > g_.PageSize)
        add(name + ": last block " + std::to_string(chain.back()) + " holds last-page byte count " + hex16(bytes) +
            ", not 1.." + std::to_string(g_.PageSize));
}

void Checker::checkUnownedChains() {
    // A block counts as unowned when its entry is an end mark or a link on the card and no file,
    // system set or bad list accounts for it.
    const auto unowned = [&](uint32_t b) {
        const uint16_t e = image_.chainEntry(b);
        return (e == ChainEnd || (isChainLink(e) && e < g_.BlockCount)) && !owner_.count(b) && !system_.count(b) &&
               !bad_.count(b);
    };
    // A chain no folder lists that runs whole from a file header to the end mark is a recording
    // (a write-back torn inside block 0 can leave one): named as such, with its blocks.
    std::set<uint32_t> linkedTo, named;
    // Every block that any entry links to is collected here, including owned ones, so only blocks
    // nothing links to can head a recording.
    for (uint32_t b = 0; b < g_.BlockCount; ++b)
        if (const uint16_t e = image_.chainEntry(b); isChainLink(e) && e < g_.BlockCount) linkedTo.insert(e);
    struct Recording {
        uint32_t head;
        std::vector<uint32_t> chain;
        std::string name;
    };
    std::vector<Recording> recordings;
    std::map<uint32_t, int> uses;
    for (uint32_t head = 0; head < g_.BlockCount; ++head) {
        if (!unowned(head) || linkedTo.count(head)) continue;
        std::vector<uint32_t> chain;
        std::set<uint32_t> seen;
        bool whole = false;
        // The walk stops at the card's end, at a block that is not unowned or at a repeat; only
        // reaching ChainEnd makes the chain whole.
        for (uint32_t b = head; b < g_.BlockCount && unowned(b) && seen.insert(b).second;) {
            chain.push_back(b);
            const uint16_t e = image_.chainEntry(b);
            if (e == ChainEnd) {
                whole = true;
                break;
            }
            b = e;
        }
        // Only a whole chain has its head's page 0 read, and that page must begin with the four
        // bytes "FILE" to count as a recording.
        const auto page0 = whole ? readPage(head * g_.PagesPerBlock) : std::nullopt;
        if (!page0 || !std::equal(page0->begin(), page0->begin() + 4, "FILE")) continue;
        // The name is taken from page bytes 112..239 and cut at the first 0xFF, then at the first
        // NUL.
        std::string name(page0->begin() + 112, page0->begin() + 240);
        name = name.substr(0, name.find('\xFF'));
        name = name.substr(0, name.find('\0'));
        // uses counts, for each block, how many recordings include it; a count above 1 marks
        // chains that run into one block.
        for (uint32_t b : chain) ++uses[b];
        recordings.push_back({head, std::move(chain), std::move(name)});
    }
    for (const Recording& r : recordings) {
        // What no mount lists again stays as it is: two such chains running into one block, and a
        // chain whose last block does not end a file (end mark and last-page byte count).
        std::string why = "a mount that changes or copies files lists it again in a folder with room";
        const auto last = readBlock(r.chain.back());
        // Unlike checkFile, the last block is read whole, so the spare offsets of page 0 (link)
        // and the last page (byte count) are computed with rawSpareOffset.
        const uint32_t lastBytes = last ? readBE16(*last, rawSpareOffset(g_, g_.PagesPerBlock - 1)) : 0;
        // Shared blocks take precedence over a bad ending; otherwise the default reason, that a
        // mount lists it again, stands.
        if (std::any_of(r.chain.begin(), r.chain.end(), [&](uint32_t b) { return uses[b] > 1; }))
            why = "it shares blocks with another such chain, so no mount lists it again";
        else if (!last || readBE16(*last, rawSpareOffset(g_, 0)) != ChainEnd || lastBytes < 1 || lastBytes > g_.PageSize)
            why = "its last block does not end a file (end mark and last-page byte count), so no mount lists it again";
        add("block " + std::to_string(r.head) + ": starts a whole recording (\"" + printable(r.name) + "\", " +
            std::to_string(r.chain.size()) + (r.chain.size() == 1 ? " block" : " blocks") + ") that no folder lists; " +
            why);
        named.insert(r.chain.begin(), r.chain.end());
    }
    // What is left is every unowned block outside a named recording: partial chains, chains
    // without the "FILE" header and chains that share no whole recording.
    for (uint32_t b = 0; b < g_.BlockCount; ++b) {
        if (unowned(b) && !named.count(b))
            add("block " + std::to_string(b) + ": chained (" + hex16(image_.chainEntry(b)) + ") but belongs to no file");
    }
}

void Checker::checkPendingJob() {
    // The record is parsed from the header block's first-page spare bytes, which directly follow
    // page 0's data in the raw image.
    const PendingJob job = readPendingJob(g_, std::span(header_).subspan(g_.PageSize, g_.SpareSize));
    const std::string what = "pending-job record (" + job.describe() + "): ";
    const int f = job.folder();
    // Even a record that can be finished means the card is not as its last job meant to leave it.
    if (job.kind() != PendingJob::Kind::None && job.kind() != PendingJob::Kind::Unknown)
        add(what + "a job was cut short; the next mount that changes or copies files finishes it");
    switch (job.kind()) {
        case PendingJob::Kind::None:
            // An empty record must have every other field erased as well: number 0xFF, quality
            // 0xFF, first block 0xFFFF.
            if (job.number != 0xFF || job.quality != 0xFF || job.firstBlock != 0xFFFF)
                add("pending-job record: no job code, but the other bytes are set");
            return;
        case PendingJob::Kind::Write: {
            const uint32_t count = image_.folderFileCount(f);
            // A cut write was creating the next file: a folder holding 4 files expects number 5,
            // and never above 99.
            if (job.number != count + 1 || job.number > MaxFilesPerFolder)
                add(what + "the new file's number should be " + std::to_string(count + 1));
            if (job.quality != 0xFF && job.quality != 0x55 && job.quality != 0xAA && job.quality != 0xBB && job.quality != 0xCC)
                add(what + "unknown quality code");
            // The first block must lie after the fifth system block and before the reserved tail,
            // and must still be free because its chain was never written.
            if (job.firstBlock <= image_.fifthSystemBlock() || job.firstBlock >= g_.reservedTailStart())
                add(what + "the first block lies outside the blocks files are written to");
            else if (image_.chainEntry(job.firstBlock) != ChainFree)
                add(what + "the first block is not free in the chain table");
            return;
        }
        case PendingJob::Kind::Delete:
            // The number must name an existing file, from 1 to the folder's count.
            if (job.number < 1 || job.number > image_.folderFileCount(f)) add(what + "the folder has no such file");
            return;
        case PendingJob::Kind::DeleteAll:
        // These jobs carry no fields that the card's state could contradict, so only the cut-short
        // finding above is added.
        case PendingJob::Kind::Format: return;
        case PendingJob::Kind::Unknown: add(what + "not a job this system knows"); return;
    }
}

}  // namespace

// A fresh Checker is built for each call, so no findings or block sets carry over between checks.
std::vector<Finding> checkCard(CardReader& reader) { return Checker(reader).run(); }

std::vector<Finding> checkCardImage(const std::filesystem::path& image) {
    // The virtual reader exists only for this call and is destroyed once the findings are
    // returned.
    VirtualReader reader(image);
    return checkCard(reader);
}

}  // namespace qbox
