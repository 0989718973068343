/*
 * Forwards calls to the wrapped VirtualReader, with the setup and block calls passing beforeCall
 * first. Block reads, page reads, writes and erases are appended to calls in the order they
 * arrive. Writes of block 0 also decode their pending-job record into headerRecords, and mutations
 * filters the log down to writes and erases.
 */
#include "support/recording_reader.h"

#include "cardfs/geometry.h"

namespace qbox::test {

std::vector<ReaderCall> RecordingReader::mutations() const {
    std::vector<ReaderCall> out;
    for (const auto& c : calls)
        if (c.kind == ReaderCall::Kind::WriteBlock || c.kind == ReaderCall::Kind::Erase) out.push_back(c);
    return out;
}

void RecordingReader::beforeCall() {
    // Checked before anything is logged or forwarded, so the first call after the cut neither
    // reaches the card nor appears in calls.
    if (stopAtPowerCut && inner_.powerCut()) throw PowerLost{};
}

int RecordingReader::SSFDCInitialize(int mode) {
    beforeCall();
    return inner_.SSFDCInitialize(mode);
}

int RecordingReader::DEVICESelectMode(int mode) {
    beforeCall();
    return inner_.DEVICESelectMode(mode);
}

uint32_t RecordingReader::SSFDCGetFlashID() {
    beforeCall();
    return inner_.SSFDCGetFlashID();
}

int RecordingReader::SSFDCReadBlockEx(std::span<uint8_t> buffer, uint32_t block, int unit) {
    beforeCall();
    calls.push_back({ReaderCall::Kind::ReadBlock, block});
    return inner_.SSFDCReadBlockEx(buffer, block, unit);
}

int RecordingReader::SSFDCReadPage(std::span<uint8_t> buffer, uint32_t page, int unit, int flags) {
    beforeCall();
    calls.push_back({ReaderCall::Kind::ReadPage, page});
    return inner_.SSFDCReadPage(buffer, page, unit, flags);
}

int RecordingReader::SSFDCWriteBlockEx(std::span<const uint8_t> buffer, uint32_t block, int unit) {
    beforeCall();
    calls.push_back({ReaderCall::Kind::WriteBlock, block});
    // Decoded only when a chip and its geometry are known and the buffer holds at least one raw
    // page, so that subspan(PageSize, SpareSize), the bytes after the first page's data, stays in
    // range.
    if (block == 0 && inner_.chip()) {
        const auto g = InitializeFlash(inner_.chip()->deviceCode);
        if (g && buffer.size() >= g->rawPageSize())
            headerRecords.push_back(readPendingJob(*g, buffer.subspan(g->PageSize, g->SpareSize)));
    }
    return inner_.SSFDCWriteBlockEx(buffer, block, unit);
}

int RecordingReader::SSFDCEraseBlock(uint32_t block, int unit) {
    beforeCall();
    calls.push_back({ReaderCall::Kind::Erase, block});
    return inner_.SSFDCEraseBlock(block, unit);
}

}  // namespace qbox::test
