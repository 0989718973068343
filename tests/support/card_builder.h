#pragma once
// Small cards built in code for tests: a formatted card (index with check bytes and copies, as a
// format leaves it) holding the files asked for, written into a card image through the virtual
// reader, plus helpers to damage single blocks or rewrite the index afterwards.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cardfs/fat0_info.h"
#include "cardfs/geometry.h"
#include "cardfs/pending_job.h"
#include "reader/virtual_reader.h"

namespace qbox::test {

struct CardFile {
    int folder = 1;                   // 1..4
    std::string name = "MEMO";        // 8-bit bytes as stored
    std::string ext = "ZKA";
    uint8_t quality = 0xAA;           // header byte 32; 0xFF for a file that is not a voice file
    uint8_t eraseProtect = 0xFF;      // header byte 11
    std::array<uint8_t, 6> when = {4, 12, 31, 13, 5, 0};  // year, month, day, hour, minute, second
    uint32_t contentBytes = 1000;     // bytes stored after page 0 of the first block
};

// Where a built file lies.
struct BuiltFile {
    CardFile file;
    int number = 0;                   // 1-based within its folder
    std::vector<uint32_t> blocks;     // in chain order
    uint32_t pageCount = 0;
    uint32_t lastPageBytes = 0;
};

class CardBuilder {
public:
    explicit CardBuilder(uint8_t deviceCode = 0x73, uint8_t makerCode = 0xEC);

    CardBuilder& badBlocks(std::vector<uint32_t> blocks);
    CardBuilder& file(CardFile f);
    // `count` files of `contentBytes` each in one folder, named F01, F02, ...
    CardBuilder& files(int folder, int count, uint32_t contentBytes);
    // Applied to the index right before it is written (to make a damaged but well-checked card).
    CardBuilder& editIndex(std::function<void(tFAT0INFO&)> edit);
    CardBuilder& pendingJob(PendingJob job);

    // Writes the card image: blank card, file blocks with their spare links, then the index (header
    // block, chain table and both copies, with check bytes).
    void build(const std::filesystem::path& image);

    const tFLASHGEOMETRY& geometry() const { return geometry_; }
    const tFAT0INFO& index() const { return index_; }
    const std::vector<BuiltFile>& built() const { return built_; }

    // The page-0 header (256 bytes) a built file carries.
    static std::vector<uint8_t> cardHeader(const CardFile& f);
    // The byte at `offset` of a file's content (what follows page 0).
    static uint8_t contentByte(size_t fileIndex, size_t offset) { return uint8_t(1 + (offset * 7 + fileIndex * 31) % 250); }

private:
    uint8_t makerCode_;
    tFLASHGEOMETRY geometry_;
    tFAT0INFO index_;
    std::vector<uint32_t> badBlocks_;
    std::vector<CardFile> files_;
    std::vector<BuiltFile> built_;
    std::function<void(tFAT0INFO&)> edit_;
    std::optional<PendingJob> job_;
};

// Reads a raw block, lets `edit` change it, writes it back (through an initialised reader).
void editBlock(VirtualReader& reader, uint32_t block, const std::function<void(std::vector<uint8_t>& raw)>& edit);
std::vector<uint8_t> readRawBlock(VirtualReader& reader, uint32_t block);
// Writes an index (header block, chain table and copies, with valid check bytes) as given.
void writeIndex(VirtualReader& reader, const tFLASHGEOMETRY& g, const tFAT0INFO& index,
                const std::optional<PendingJob>& job = std::nullopt);

}  // namespace qbox::test
