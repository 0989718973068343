#pragma once
// A CardReader in front of a VirtualReader that logs every block operation in order, and can make
// a power cut stop the program: once the virtual reader has cut power, the next call throws
// PowerLost, which no job catches (it is not a std::exception), as if the machine had stopped.

#include <cstdint>
#include <vector>

#include "cardfs/pending_job.h"
#include "reader/virtual_reader.h"

namespace qbox::test {

struct PowerLost {};

struct ReaderCall {
    enum class Kind { ReadBlock, ReadPage, WriteBlock, Erase };
    Kind kind;
    uint32_t where;  // block (page for ReadPage)
    bool operator==(const ReaderCall&) const = default;
};

inline ReaderCall writeOf(uint32_t block) { return {ReaderCall::Kind::WriteBlock, block}; }
inline ReaderCall eraseOf(uint32_t block) { return {ReaderCall::Kind::Erase, block}; }
inline ReaderCall readOf(uint32_t block) { return {ReaderCall::Kind::ReadBlock, block}; }

class RecordingReader : public CardReader {
public:
    explicit RecordingReader(VirtualReader& inner) : inner_(inner) {}

    std::vector<ReaderCall> calls;
    // The pending-job record of every write of block 0, in order.
    std::vector<PendingJob> headerRecords;
    bool stopAtPowerCut = false;

    VirtualReader& inner() { return inner_; }
    // The block writes and erases logged so far.
    std::vector<ReaderCall> mutations() const;

    int SSFDCInitialize(int mode) override;
    void SSFDCClose() override { inner_.SSFDCClose(); }
    int DEVICESelectMode(int mode) override;
    uint32_t SSFDCGetFlashID() override;
    int SSFDCReadBlockEx(std::span<uint8_t> buffer, uint32_t block, int unit) override;
    int SSFDCReadPage(std::span<uint8_t> buffer, uint32_t page, int unit, int flags) override;
    int SSFDCWriteBlockEx(std::span<const uint8_t> buffer, uint32_t block, int unit) override;
    int SSFDCEraseBlock(uint32_t block, int unit) override;
    intptr_t DEVICEGetHandle() override { return inner_.DEVICEGetHandle(); }
    void DEVICESetHandle(intptr_t handle) override { inner_.DEVICESetHandle(handle); }
    void closeHandle(intptr_t handle) override { inner_.closeHandle(handle); }

private:
    void beforeCall();
    VirtualReader& inner_;
};

}  // namespace qbox::test
