#pragma once
// What the card jobs need of a card reader: initialise, select mode, flash ID, raw block read,
// page read, raw block write, erase and the device handle. The virtual reader implements it on
// card image files; a real USB backend could implement the same interface.
//
// Raw block images are laid out as the reader moves them: page 0 data, page 0 spare, page 1
// data, ... (RawBlockSize bytes). Blocks are addressed by number, pages by absolute number
// (block * PagesPerBlock + page). Any operation may throw ReaderError (a vanished reader, an I/O
// error of the backing store); callers treat an exception as a failed call.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace qbox {

class ReaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class CardReader {
public:
    virtual ~CardReader() = default;

    // Low byte of the result nonzero: the reader is ready.
    virtual int SSFDCInitialize(int mode) = 0;
    // Called only when SSFDCInitialize failed.
    virtual void SSFDCClose() = 0;
    // Called once after a successful SSFDCInitialize; the result is not used.
    virtual int DEVICESelectMode(int mode) = 0;
    // 0: no card; otherwise bits 15..8 the maker code and bits 7..0 the device code.
    virtual uint32_t SSFDCGetFlashID() = 0;
    // Nonzero: buffer holds the block's raw image (buffer.size() >= RawBlockSize). 0: failure.
    virtual int SSFDCReadBlockEx(std::span<uint8_t> buffer, uint32_t block, int unit) = 0;
    // Nonzero: the page's data bytes start at buffer offset 0, its spare bytes follow them. 0: failure.
    virtual int SSFDCReadPage(std::span<uint8_t> buffer, uint32_t page, int unit, int flags) = 0;
    // Nonzero: the block now holds exactly the given raw image, whatever it held before. 0: failure.
    virtual int SSFDCWriteBlockEx(std::span<const uint8_t> buffer, uint32_t block, int unit) = 0;
    // Leaves every byte of the block 0xFF; callers ignore the result.
    virtual int SSFDCEraseBlock(uint32_t block, int unit) = 0;
    // The open device handle, -1 when none is open.
    virtual intptr_t DEVICEGetHandle() = 0;
    virtual void DEVICESetHandle(intptr_t handle) = 0;
    // Closes the device handle (what the platform's CloseHandle did for the real reader).
    virtual void closeHandle(intptr_t handle) = 0;
};

}  // namespace qbox
