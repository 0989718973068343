/*
 * Builds a formatted card image holding the requested files. The builder methods only collect
 * settings; build() writes a blank image, allocates free blocks file by file, writes each block
 * with its chain link in the spare area, fills the index entries, applies the optional edit and
 * then writes the index and its copies through writeIndex. index() and built() describe the result
 * only after build().
 */
#include "support/card_builder.h"

#include <algorithm>
#include <stdexcept>

#include "cardfs/check_bytes.h"
#include "cardfs/encoding.h"
#include "cardfs/raw_block.h"

namespace qbox::test {

CardBuilder::CardBuilder(uint8_t deviceCode, uint8_t makerCode) : makerCode_(makerCode) {
    const auto g = InitializeFlash(deviceCode, makerCode);
    // Throws for a device code InitializeFlash does not know, so no builder exists without a
    // geometry.
    if (!g) throw std::invalid_argument("unknown device code");
    geometry_ = *g;
}

CardBuilder& CardBuilder::badBlocks(std::vector<uint32_t> blocks) {
    badBlocks_ = std::move(blocks);
    return *this;
}

CardBuilder& CardBuilder::file(CardFile f) {
    files_.push_back(std::move(f));
    return *this;
}

CardBuilder& CardBuilder::files(int folder, int count, uint32_t contentBytes) {
    for (int i = 1; i <= count; ++i) {
        CardFile f;
        f.folder = folder;
        // Single digits get a leading zero: 1 gives F01, 12 gives F12.
        f.name = (i < 10 ? "F0" : "F") + std::to_string(i);
        f.contentBytes = contentBytes;
        files_.push_back(f);
    }
    return *this;
}

CardBuilder& CardBuilder::editIndex(std::function<void(tFAT0INFO&)> edit) {
    edit_ = std::move(edit);
    return *this;
}

CardBuilder& CardBuilder::pendingJob(PendingJob job) {
    job_ = job;
    return *this;
}

std::vector<uint8_t> CardBuilder::cardHeader(const CardFile& f) {
    std::vector<uint8_t> h(256, 0xFF);
    std::copy_n("FILE", 4, h.begin());
    // Byte 4 is 0 when the quality byte is 0xFF and 1 otherwise.
    h[4] = f.quality == 0xFF ? 0 : 1;
    std::copy(f.when.begin(), f.when.end(), h.begin() + 5);
    h[11] = f.eraseProtect;
    h[32] = f.quality;
    // The name, up to 127 bytes from byte 112, ends before the extension, which fills at most
    // bytes 240 to 255.
    std::copy_n(f.name.begin(), std::min<size_t>(f.name.size(), 127), h.begin() + 112);
    std::copy_n(f.ext.begin(), std::min<size_t>(f.ext.size(), 16), h.begin() + 240);
    return h;
}

void CardBuilder::build(const std::filesystem::path& image) {
    const tFLASHGEOMETRY& g = geometry_;
    VirtualReader::createBlankImage(image, makerCode_, uint8_t(g.DeviceCode));
    VirtualReader reader(image);
    if ((reader.SSFDCInitialize(0) & 0xFF) == 0) throw std::runtime_error("reader not ready");

    index_ = tFAT0INFO{};
    SetDefaultFAT0Info(g, index_, false, badBlocks_);
    index_.setModelText();
    built_.clear();

    std::vector<uint8_t> data(g.BlockDataSize), spare(g.spareImageSize()), raw(g.RawBlockSize);
    // Files go into blocks after the fifth system block; allocate skips any block whose chain
    // entry is not free, such as bad blocks, and steps past each block it hands out, so no block
    // is given twice even before its chain entry is set.
    uint32_t nextFree = index_.fifthSystemBlock() + 1u;
    const auto allocate = [&] {
        while (nextFree < g.reservedTailStart() && index_.chainEntry(nextFree) != ChainFree) ++nextFree;
        if (nextFree >= g.reservedTailStart()) throw std::runtime_error("card full");
        return nextFree++;
    };

    for (size_t fi = 0; fi < files_.size(); ++fi) {
        const CardFile& f = files_[fi];
        BuiltFile b;
        b.file = f;
        b.number = index_.folderFileCount(f.folder) + 1;
        const uint64_t stored = uint64_t(g.PageSize) + f.contentBytes;
        // Page 0 of the first block holds the header, so the stored size is one page plus the
        // content: with 512-byte pages, 1000 content bytes and 16384 data bytes per block, 1512
        // bytes need one block.
        const uint32_t blocks = uint32_t((stored + g.BlockDataSize - 1) / g.BlockDataSize);
        for (uint32_t k = 0; k < blocks; ++k) b.blocks.push_back(allocate());

        const auto header = cardHeader(f);
        uint64_t content = 0;
        for (uint32_t k = 0; k < blocks; ++k) {
            std::fill(data.begin(), data.end(), 0xFF);
            uint32_t start = 0;
            if (k == 0) {
                std::copy(header.begin(), header.end(), data.begin());
                std::fill(data.begin() + 256, data.begin() + 512, 0);
                // The second half of page 0 is zeroed and holds the name again, one character per
                // two-byte unit, up to 127 characters.
                for (size_t c = 0; c < f.name.size() && c < 127; ++c) data[256 + 2 * c] = uint8_t(f.name[c]);
                start = g.PageSize;
            }
            uint32_t end = start;
            while (end < g.BlockDataSize && content < f.contentBytes) data[end++] = contentByte(fi, content++);
            std::fill(spare.begin(), spare.end(), 0xFF);
            const bool last = k + 1 == blocks;
            // The spare's first two bytes link each block to the file's next block, or hold
            // ChainEnd in the last one.
            writeBE16(spare, 0, last ? ChainEnd : b.blocks[k + 1]);
            if (last) {
                // A last block ending on a page boundary has a full last page; an end of 1512 with
                // 512-byte pages gives 488 bytes and 3 pages in that block.
                b.lastPageBytes = end % g.PageSize == 0 ? g.PageSize : end % g.PageSize;
                writeBE16(spare, size_t(g.PagesPerBlock - 1) * g.SpareSize, b.lastPageBytes);
                b.pageCount = (blocks - 1) * g.PagesPerBlock + (end + g.PageSize - 1) / g.PageSize;
            }
            composeRawBlock(g, data, spare, raw);
            if (reader.SSFDCWriteBlockEx(raw, b.blocks[k], 1) == 0) throw std::runtime_error("block write failed");
            index_.setChainEntry(b.blocks[k], last ? ChainEnd : uint16_t(b.blocks[k + 1]));
        }
        index_.setFileEntry(f.folder, size_t(b.number - 1), uint16_t(b.blocks[0]), b.pageCount);
        index_.setFolderFileCount(f.folder, uint16_t(b.number));
        index_.setFolderBlockTotal(f.folder, index_.folderBlockTotal(f.folder) + blocks);
        built_.push_back(std::move(b));
    }
    // The edit runs after all files are placed, so it can damage entries the loop has just filled.
    if (edit_) edit_(index_);
    writeIndex(reader, g, index_, job_);
}

std::vector<uint8_t> readRawBlock(VirtualReader& reader, uint32_t block) {
    std::vector<uint8_t> raw(reader.chip()->rawBlockSize());
    if (reader.SSFDCReadBlockEx(raw, block, 1) == 0) throw std::runtime_error("block read failed");
    return raw;
}

void editBlock(VirtualReader& reader, uint32_t block, const std::function<void(std::vector<uint8_t>&)>& edit) {
    auto raw = readRawBlock(reader, block);
    edit(raw);
    if (reader.SSFDCWriteBlockEx(raw, block, 1) == 0) throw std::runtime_error("block write failed");
}

void writeIndex(VirtualReader& reader, const tFLASHGEOMETRY& g, const tFAT0INFO& index,
                const std::optional<PendingJob>& job) {
    std::vector<uint8_t> headerData(g.BlockDataSize), tableData(g.BlockDataSize);
    std::vector<uint8_t> headerSpare(g.spareImageSize()), tableSpare(g.spareImageSize()), raw(g.RawBlockSize);
    SetFAT0InfoToBuffer(g, index, headerData, tableData);
    GetCheckSum(g, headerData, headerSpare);
    GetCheckSum(g, tableData, tableSpare);
    // The pending job goes only into the header spare, so the header block and its copy carry it
    // while the chain tables do not.
    if (job) setPendingJob(g, headerSpare, *job);
    const auto put = [&](uint32_t block, const std::vector<uint8_t>& data, const std::vector<uint8_t>& spare) {
        composeRawBlock(g, data, spare, raw);
        // A damaged index may name blocks past the card, or block 0 for a table: those are skipped.
        if (block >= g.BlockCount || (block == 0 && &data == &tableData)) return;
        if (reader.SSFDCWriteBlockEx(raw, block, 1) == 0) throw std::runtime_error("index write failed");
    };
    // Header at block 0, chain table at the block the index names, then the header copy and the
    // table copy.
    put(0, headerData, headerSpare);
    put(index.chainBlock(), tableData, tableSpare);
    put(index.headerCopyBlock(), headerData, headerSpare);
    put(index.chainCopyBlock(), tableData, tableSpare);
}

}  // namespace qbox::test
