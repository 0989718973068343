/*
 * Encodes and decodes the five-byte pending-job record: the factories pick a code letter from the
 * folder number, kind() and folder() map the code back, and readPendingJob and setPendingJob place
 * the record in the last five bytes of a page's spare area, with the first block stored high byte
 * first.
 */
#include "cardfs/pending_job.h"

#include <cstdio>
#include <stdexcept>

#include "voice/quality_mode.h"

namespace qbox {

PendingJob PendingJob::write(int folder, uint8_t fileNumber, uint8_t qualityCode, uint16_t first) {
    // Folder 1..4 becomes '1'..'4', the range kind() reads as a write.
    return PendingJob{uint8_t('0' + folder), fileNumber, qualityCode, first};
}

PendingJob PendingJob::deleteFile(int folder, uint8_t fileNumber) {
    // Folder 1 gives 'A' ('@' + 1), so folder() recovers it as code - '@'.
    return PendingJob{uint8_t('@' + folder), fileNumber, 0xFF, 0xFFFF};
}

PendingJob PendingJob::format() { return PendingJob{FormatCode, 0xFF, 0xFF, 0xFFFF}; }

PendingJob::Kind PendingJob::kind() const {
    if (code == NoJob) return Kind::None;
    if (code >= '1' && code <= '4') return Kind::Write;
    if (code >= 'A' && code <= 'D') return Kind::Delete;
    if (code >= 'Q' && code <= 'T') return Kind::DeleteAll;
    if (code == FormatCode) return Kind::Format;
    return Kind::Unknown;
}

int PendingJob::folder() const {
    switch (kind()) {
        case Kind::Write: return code - '0';
        case Kind::Delete: return code - '@';
        // Delete-all codes 'Q'..'T' stand one letter past 'P', so 'Q' gives folder 1.
        case Kind::DeleteAll: return code - 'P';
        default: return 0;
    }
}

std::string PendingJob::describe() const {
    char buf[128];
    // For kinds without a folder this yields '@', but only the write, delete and delete-all cases
    // print it.
    const char letter = char('A' + folder() - 1);
    switch (kind()) {
        case Kind::None: return "none";
        case Kind::Write:
            std::snprintf(buf, sizeof buf, "write into folder %c (file %u, %s, first block %u)", letter, number,
                          std::string(qualityText(quality)).c_str(), firstBlock);
            return buf;
        case Kind::Delete:
            std::snprintf(buf, sizeof buf, "delete file %u of folder %c", number, letter);
            return buf;
        case Kind::DeleteAll:
            std::snprintf(buf, sizeof buf, "delete every file of folder %c", letter);
            return buf;
        case Kind::Format: return "format";
        case Kind::Unknown: break;
    }
    std::snprintf(buf, sizeof buf, "unknown job code 0x%02X", code);
    return buf;
}

PendingJob readPendingJob(const tFLASHGEOMETRY& g, std::span<const uint8_t> spare) {
    if (g.SpareSize < 5 || spare.size() < g.SpareSize) throw std::invalid_argument("spare area smaller than a page's");
    // For a 16-byte spare area this is bytes 11..15; the size check above keeps the subspan inside
    // the span.
    const auto r = spare.subspan(g.SpareSize - 5, 5);
    return PendingJob{r[0], r[1], r[2], uint16_t(r[3] << 8 | r[4])};
}

void setPendingJob(const tFLASHGEOMETRY& g, std::span<uint8_t> spare, const PendingJob& job) {
    if (g.SpareSize < 5 || spare.size() < g.SpareSize) throw std::invalid_argument("spare area smaller than a page's");
    const auto r = spare.subspan(g.SpareSize - 5, 5);
    r[0] = job.code;
    r[1] = job.number;
    r[2] = job.quality;
    r[3] = uint8_t(job.firstBlock >> 8);
    r[4] = uint8_t(job.firstBlock);
}

}  // namespace qbox
