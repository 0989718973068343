#pragma once
// The pending-job record: the last five spare bytes of page 0 of the header block (and of its
// copy) name a card job that was started and not yet finished. The final write-back of every job
// replaces them with 0xFF.

#include <cstdint>
#include <span>
#include <string>

#include "cardfs/geometry.h"

namespace qbox {

struct PendingJob {
    enum class Kind { None, Write, Delete, DeleteAll, Format, Unknown };

    static constexpr uint8_t NoJob = 0xFF;
    static constexpr uint8_t FormatCode = 0x66;  // 'f'

    uint8_t code = NoJob;        // spare byte SpareSize - 5
    uint8_t number = 0xFF;       // write: the new file's number; delete: the file's number
    uint8_t quality = 0xFF;      // write: the quality code of the file being written
    uint16_t firstBlock = 0xFFFF;  // write: the new file's first block

    static PendingJob write(int folder, uint8_t fileNumber, uint8_t qualityCode, uint16_t first);
    static PendingJob deleteFile(int folder, uint8_t fileNumber);
    static PendingJob format();

    Kind kind() const;
    // The folder 1..4 a write, delete or delete-all job acts on; 0 for the others.
    int folder() const;
    bool empty() const { return code == NoJob; }
    bool operator==(const PendingJob&) const = default;
    // One line for people: "none", "write into folder B (file 3, SP, first block 12)", ...
    std::string describe() const;
};

// The record in the spare bytes of page 0 (a span of at least SpareSize bytes: page 0's spare
// area, or the start of a spare image).
PendingJob readPendingJob(const tFLASHGEOMETRY& g, std::span<const uint8_t> page0Spare);
// Sets the record in a spare image (or page 0's spare area).
void setPendingJob(const tFLASHGEOMETRY& g, std::span<uint8_t> page0Spare, const PendingJob& job);

}  // namespace qbox
