#pragma once
// The virtual card reader: a CardReader backed by a card image file (format in
// docs/card-image-format.md), with fault injection for tests in the spirit of Linux's nandsim.
// Every write and erase is one positioned write, so a killed process leaves every completed
// call on disk.
//
// Like a real reader's device handle, the open card is exclusive: the program holds a lock on
// the image file (an flock, so a symlink in a slot and the direct path lock the same file, and a
// process that dies lets go of it) from opening the card to closing it; the readers of one
// program share it. A reader whose card another program holds waits a short while, then refuses
// with CardInUseError.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <sys/types.h>
#include <vector>

#include "reader/card_reader.h"
#include "reader/nand_chip.h"
#include "reader/reader_slot.h"

namespace qbox {

struct CardImageHeader {
    static constexpr uint32_t Size = 512;
    static constexpr char Magic[9] = "QBOXCARD";
    static constexpr uint16_t Version = 1;
    uint8_t makerCode = 0;
    uint8_t deviceCode = 0;
};

// Faults to inject. Blocks and pages are the reader's absolute numbers.
struct FaultPlan {
    // Factory bad blocks: every write and every erase fails and leaves the block unchanged;
    // reads return what the image holds.
    std::set<uint32_t> badBlocks;
    // A block whose writes fail the given number of times (then succeed); -1 fails for ever.
    std::map<uint32_t, int> writeFailures;
    std::set<uint32_t> failingBlockReads;   // SSFDCReadBlockEx returns 0
    std::set<uint32_t> failingPageReads;    // SSFDCReadPage returns 0 (absolute page numbers)
    struct BitFlip {
        uint32_t block;
        uint32_t offset;  // byte offset in the raw block image
        uint8_t mask;     // XORed into the byte on every read
    };
    std::vector<BitFlip> bitFlips;
    // The reader vanishes after this many calls of any kind: from then on every call throws
    // ReaderError, SSFDCInitialize included.
    std::optional<uint64_t> vanishAfterCalls;
    // Power cut: the n-th mutating call (write or erase, counted from 1) is the last one that
    // reaches the image; later mutating calls return success but change nothing (the process
    // believes it goes on; the test then remounts the image). With `tornPages` set, the n-th
    // call itself is torn: the block is left erased with only its first tornPages pages written
    // (for an erase the block is simply erased).
    std::optional<uint64_t> powerCutAfter;
    std::optional<uint32_t> tornPages;
    // A torn write that keeps the block's old pages past the tear instead of leaving them erased
    // (a write cut short between the host and the chip, or in the image file): each page on
    // either side of the tear is whole, so per-page check bytes cannot tell the halves apart.
    bool tornKeepsOldPages = false;
};

// The card image is held by another program (or another reader of this one).
class CardInUseError : public ReaderError {
public:
    CardInUseError(std::filesystem::path image, std::string holder);
    const std::filesystem::path& image() const { return image_; }
    // "qbox, process 1234" when the holder can be told, else empty.
    const std::string& holder() const { return holder_; }

private:
    std::filesystem::path image_;
    std::string holder_;
};

struct CallCounts {
    uint64_t initialize = 0, close = 0, selectMode = 0, getFlashId = 0;
    uint64_t readBlock = 0, readPage = 0, writeBlock = 0, erase = 0;
    uint64_t mutating() const { return writeBlock + erase; }
    uint64_t total() const { return initialize + close + selectMode + getFlashId + readBlock + readPage + writeBlock + erase; }
};

class VirtualReader : public CardReader {
public:
    // A reader with the card image at `image` inserted. The image is opened on initialisation and
    // reopened by every new initialisation; a missing image means "no card".
    explicit VirtualReader(std::filesystem::path image);
    // The reader of a slot folder: present while the folder exists, its card whatever the slot
    // holds at the time of initialisation (and still holds when the flash ID is asked). Once that
    // card is taken out of the slot, or another image is put in its place, every block call
    // throws ReaderError, as a real reader's calls fail when its card is pulled.
    explicit VirtualReader(ReaderSlot slot);

    // How long opening a card waits for another program to let go of it.
    static constexpr std::chrono::milliseconds DefaultLockWait{2000};
    ~VirtualReader() override;

    // Writes a blank card image (every byte 0xFF). Throws ReaderError for an unknown device code
    // or an I/O error; never leaves half an image behind.
    static void createBlankImage(const std::filesystem::path& path, uint8_t makerCode, uint8_t deviceCode);
    // Reads the header of an image; throws ReaderError when it is not a valid card image.
    static CardImageHeader readImageHeader(const std::filesystem::path& path);

    // Opens the card; throws CardInUseError when another program holds it past the lock wait.
    int SSFDCInitialize(int mode) override;
    void SSFDCClose() override;
    int DEVICESelectMode(int mode) override;
    uint32_t SSFDCGetFlashID() override;
    int SSFDCReadBlockEx(std::span<uint8_t> buffer, uint32_t block, int unit) override;
    int SSFDCReadPage(std::span<uint8_t> buffer, uint32_t page, int unit, int flags) override;
    int SSFDCWriteBlockEx(std::span<const uint8_t> buffer, uint32_t block, int unit) override;
    int SSFDCEraseBlock(uint32_t block, int unit) override;
    intptr_t DEVICEGetHandle() override;
    void DEVICESetHandle(intptr_t handle) override;
    void closeHandle(intptr_t handle) override;

    FaultPlan& faults() { return faults_; }
    const CallCounts& counts() const { return counts_; }
    void resetCounts() { counts_ = {}; }
    // The chip of the inserted card, once initialised.
    std::optional<NandChip> chip() const { return chip_; }
    // True once the power cut of the fault plan has happened.
    bool powerCut() const { return cutDone_; }
    void setLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }
    // The refusal of the last attempt to open the card when another program held it; cleared
    // when a card opens.
    const std::optional<CardInUseError>& cardInUse() const { return inUse_; }
    // True when the card opened through the slot has since been taken out or replaced.
    bool cardPulled() const { return pulled_; }

private:
    bool openCard();
    void closeCard();
    void countCall();
    // Slot readers: throws ReaderError once the opened card is no longer the one in the slot.
    void requireCardInSlot();
    bool slotHoldsOpenCard() const;
    bool blockInRange(uint32_t block) const;
    void writeRaw(uint32_t block, const uint8_t* data, size_t size, uint64_t offsetInBlock);
    // True when this mutating call may reach the image (handles the power cut); sets `torn`.
    bool admitMutation(bool& torn);

    bool readerPresent() const;
    std::optional<std::filesystem::path> cardPath() const;

    std::optional<std::filesystem::path> image_;
    std::optional<ReaderSlot> slot_;
    std::string slotCard_;  // the slot's card entry, looked at on every block call
    std::filesystem::path openPath_;
    int fd_ = -1;
    dev_t openDev_ = 0;
    ino_t openIno_ = 0;
    std::chrono::milliseconds lockWait_ = DefaultLockWait;
    std::optional<CardInUseError> inUse_;
    bool pulled_ = false;
    std::optional<NandChip> chip_;
    uint32_t flashId_ = 0;
    intptr_t handle_ = -1;
    FaultPlan faults_;
    CallCounts counts_;
    uint64_t mutations_ = 0;
    bool cutDone_ = false;
    bool vanished_ = false;
};

}  // namespace qbox
