#include "reader/virtual_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace qbox {
namespace {

std::string describe(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// Full positioned read/write: retries short transfers and EINTR.
bool preadAll(int fd, uint8_t* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

bool pwriteAll(int fd, const uint8_t* data, size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

CardImageHeader parseHeader(const uint8_t* h, const std::filesystem::path& path) {
    if (std::memcmp(h, CardImageHeader::Magic, 8) != 0)
        throw ReaderError("not a card image (no QBOXCARD magic): " + path.string());
    const uint16_t version = uint16_t(h[8] | (h[9] << 8));
    if (version != CardImageHeader::Version)
        throw ReaderError("unsupported card image version " + std::to_string(version) + ": " + path.string());
    CardImageHeader header;
    header.makerCode = h[10];
    header.deviceCode = h[11];
    return header;
}

}  // namespace

VirtualReader::VirtualReader(std::filesystem::path image) : image_(std::move(image)) {}
VirtualReader::VirtualReader(ReaderSlot slot) : slot_(std::move(slot)) {}
VirtualReader::~VirtualReader() { closeCard(); }

void VirtualReader::createBlankImage(const std::filesystem::path& path, uint8_t makerCode, uint8_t deviceCode) {
    const auto chip = nandChipForDevice(deviceCode);
    if (!chip) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", deviceCode);
        throw ReaderError(std::string("unknown device code ") + code);
    }
    // Written beside the target and renamed into place, so a failure never leaves half an image.
    const auto tmp = std::filesystem::path(path.string() + ".part");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw ReaderError(describe("cannot create", tmp));
    std::vector<uint8_t> header(CardImageHeader::Size, 0);
    std::memcpy(header.data(), CardImageHeader::Magic, 8);
    header[8] = uint8_t(CardImageHeader::Version & 0xFF);
    header[9] = uint8_t(CardImageHeader::Version >> 8);
    header[10] = makerCode;
    header[11] = deviceCode;
    bool ok = pwriteAll(fd, header.data(), header.size(), 0);
    // A chunk of erased blocks at a time keeps memory small even for the largest card.
    const size_t blocksPerChunk = std::max<size_t>(1, (4u << 20) / chip->rawBlockSize());
    std::vector<uint8_t> erased(blocksPerChunk * chip->rawBlockSize(), 0xFF);
    for (uint32_t b = 0; ok && b < chip->blockCount; b += uint32_t(blocksPerChunk)) {
        const size_t blocks = std::min<size_t>(blocksPerChunk, chip->blockCount - b);
        ok = pwriteAll(fd, erased.data(), blocks * chip->rawBlockSize(),
                       off_t(CardImageHeader::Size + uint64_t(b) * chip->rawBlockSize()));
    }
    const int savedErrno = errno;
    ::close(fd);
    if (ok) {
        std::error_code ec;
        std::filesystem::rename(tmp, path, ec);
        if (!ec) return;
        errno = ec.value();
    } else {
        errno = savedErrno;
    }
    const std::string message = describe("cannot write card image", path);
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    throw ReaderError(message);
}

CardImageHeader VirtualReader::readImageHeader(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ReaderError(describe("cannot open card image", path));
    uint8_t h[CardImageHeader::Size];
    const bool ok = preadAll(fd, h, sizeof h, 0);
    ::close(fd);
    if (!ok) throw ReaderError("not a card image (shorter than its header): " + path.string());
    return parseHeader(h, path);
}

bool VirtualReader::readerPresent() const { return slot_ ? slot_->readerPresent() : true; }

std::optional<std::filesystem::path> VirtualReader::cardPath() const {
    if (slot_) return slot_->card();
    std::error_code ec;
    if (std::filesystem::exists(*image_, ec)) return image_;
    return std::nullopt;
}

void VirtualReader::countCall() {
    if (faults_.vanishAfterCalls && counts_.total() > *faults_.vanishAfterCalls) vanished_ = true;
    if (vanished_) throw ReaderError("the card reader is gone");
}

bool VirtualReader::openCard() {
    closeCard();
    const auto path = cardPath();
    if (!path) return false;
    // A card image the user may only read (a backup, a write-protected copy) is still a card:
    // it reads as usual and every write or erase fails with a ReaderError.
    int fd = ::open(path->c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t h[CardImageHeader::Size];
    std::optional<NandChip> chip;
    uint32_t id = 0;
    try {
        if (!preadAll(fd, h, sizeof h, 0)) throw ReaderError("short image");
        const CardImageHeader header = parseHeader(h, *path);
        id = (uint32_t(header.makerCode) << 8) | header.deviceCode;
        chip = nandChipForDevice(header.deviceCode);
        struct stat st {};
        // A card of a chip we know must be complete; a short image is not a card.
        if (chip && (::fstat(fd, &st) != 0 || uint64_t(st.st_size) < CardImageHeader::Size + chip->rawCardSize()))
            throw ReaderError("truncated image");
    } catch (const ReaderError&) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    chip_ = chip;  // an unknown device code still reports its flash ID, but no block can be moved
    flashId_ = id;
    openPath_ = *path;
    return true;
}

void VirtualReader::closeCard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    chip_.reset();
    flashId_ = 0;
    openPath_.clear();
}

int VirtualReader::SSFDCInitialize(int) {
    ++counts_.initialize;
    countCall();
    if (!readerPresent()) {
        closeCard();
        return 0;
    }
    openCard();
    handle_ = 1;
    return 1;
}

void VirtualReader::SSFDCClose() {
    ++counts_.close;
    closeCard();
    handle_ = -1;
}

int VirtualReader::DEVICESelectMode(int) {
    ++counts_.selectMode;
    countCall();
    return 1;
}

uint32_t VirtualReader::SSFDCGetFlashID() {
    ++counts_.getFlashId;
    countCall();
    // The card may have been pulled (or put in) since the reader was initialised.
    const auto path = cardPath();
    if (!path) {
        closeCard();
        return 0;
    }
    if (fd_ < 0 || *path != openPath_) openCard();
    return fd_ >= 0 ? flashId_ : 0;
}

bool VirtualReader::blockInRange(uint32_t block) const { return fd_ >= 0 && chip_ && block < chip_->blockCount; }

int VirtualReader::SSFDCReadBlockEx(std::span<uint8_t> buffer, uint32_t block, int) {
    ++counts_.readBlock;
    countCall();
    if (!blockInRange(block) || buffer.size() < chip_->rawBlockSize()) return 0;
    if (faults_.failingBlockReads.count(block)) return 0;
    const uint32_t raw = chip_->rawBlockSize();
    if (!preadAll(fd_, buffer.data(), raw, off_t(CardImageHeader::Size + uint64_t(block) * raw)))
        throw ReaderError(describe("cannot read card image", openPath_));
    for (const auto& f : faults_.bitFlips)
        if (f.block == block && f.offset < raw) buffer[f.offset] ^= f.mask;
    return 1;
}

int VirtualReader::SSFDCReadPage(std::span<uint8_t> buffer, uint32_t page, int, int) {
    ++counts_.readPage;
    countCall();
    if (fd_ < 0 || !chip_) return 0;
    const uint32_t block = page / chip_->pagesPerBlock;
    const uint32_t inBlock = page % chip_->pagesPerBlock;
    if (!blockInRange(block) || buffer.size() < chip_->rawPageSize()) return 0;
    if (faults_.failingPageReads.count(page)) return 0;
    const uint32_t raw = chip_->rawBlockSize();
    const uint64_t offset = CardImageHeader::Size + uint64_t(block) * raw + uint64_t(inBlock) * chip_->rawPageSize();
    if (!preadAll(fd_, buffer.data(), chip_->rawPageSize(), off_t(offset)))
        throw ReaderError(describe("cannot read card image", openPath_));
    const uint32_t pageStart = inBlock * chip_->rawPageSize();
    for (const auto& f : faults_.bitFlips)
        if (f.block == block && f.offset >= pageStart && f.offset < pageStart + chip_->rawPageSize())
            buffer[f.offset - pageStart] ^= f.mask;
    return 1;
}

bool VirtualReader::admitMutation(bool& torn) {
    torn = false;
    if (cutDone_) return false;
    ++mutations_;
    if (faults_.powerCutAfter && mutations_ >= *faults_.powerCutAfter) {
        cutDone_ = true;
        torn = faults_.tornPages.has_value();
        // A clean cut lets the n-th call complete; a torn one stops inside it.
        return true;
    }
    return true;
}

void VirtualReader::writeRaw(uint32_t block, const uint8_t* data, size_t size, uint64_t offsetInBlock) {
    const uint64_t offset = CardImageHeader::Size + uint64_t(block) * chip_->rawBlockSize() + offsetInBlock;
    if (!pwriteAll(fd_, data, size, off_t(offset))) throw ReaderError(describe("cannot write card image", openPath_));
}

int VirtualReader::SSFDCWriteBlockEx(std::span<const uint8_t> buffer, uint32_t block, int) {
    ++counts_.writeBlock;
    countCall();
    if (!blockInRange(block) || buffer.size() < chip_->rawBlockSize()) return 0;
    if (faults_.badBlocks.count(block)) return 0;
    if (auto it = faults_.writeFailures.find(block); it != faults_.writeFailures.end() && it->second != 0) {
        if (it->second > 0) --it->second;
        return 0;
    }
    bool torn = false;
    if (!admitMutation(torn)) return 1;  // after the power cut nothing reaches the card
    const uint32_t raw = chip_->rawBlockSize();
    if (torn) {
        const size_t pages = std::min<size_t>(*faults_.tornPages, chip_->pagesPerBlock);
        if (faults_.tornKeepsOldPages) {
            writeRaw(block, buffer.data(), pages * chip_->rawPageSize(), 0);
            return 1;
        }
        // The cut falls inside the write: the block is erased with only its first pages programmed.
        std::vector<uint8_t> image(raw, 0xFF);
        std::copy_n(buffer.data(), pages * chip_->rawPageSize(), image.data());
        writeRaw(block, image.data(), raw, 0);
        return 1;
    }
    writeRaw(block, buffer.data(), raw, 0);
    return 1;
}

int VirtualReader::SSFDCEraseBlock(uint32_t block, int) {
    ++counts_.erase;
    countCall();
    if (!blockInRange(block)) return 0;
    if (faults_.badBlocks.count(block)) return 0;
    bool torn = false;
    if (!admitMutation(torn)) return 1;
    const std::vector<uint8_t> erased(chip_->rawBlockSize(), 0xFF);
    writeRaw(block, erased.data(), erased.size(), 0);
    return 1;
}

intptr_t VirtualReader::DEVICEGetHandle() { return handle_; }
void VirtualReader::DEVICESetHandle(intptr_t handle) { handle_ = handle; }
void VirtualReader::closeHandle(intptr_t handle) {
    if (handle == handle_) closeCard();
}

}  // namespace qbox
