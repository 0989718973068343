#include "reader/virtual_reader.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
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

// Who holds the flock on a file, from the kernel's lock table: "qbox, process 1234", or empty
// when it cannot be told (no /proc, another pid namespace).
std::string lockHolder(dev_t dev, ino_t ino) {
    std::ifstream locks("/proc/locks");
    std::string line, fallback;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 08:01:131090 0 EOF"; "1: -> FLOCK ..." lines are waiters.
        std::istringstream fields(line);
        std::string number, type, advisory, mode, id;
        long pid = 0;
        if (!(fields >> number >> type >> advisory >> mode >> pid >> id) || type != "FLOCK") continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(id.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3 || inode != ino || pid <= 0) continue;
        std::string name;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::getline(comm, name);
        std::string holder = (name.empty() ? "" : name + ", ") + "process " + std::to_string(pid);
        // Stacked file systems may report another device than stat(): the inode alone is the fallback.
        if (major == ::major(dev) && minor == ::minor(dev)) return holder;
        if (fallback.empty()) fallback = std::move(holder);
    }
    return fallback;
}

// The cards this program holds. A program holds a card once, however many of its readers have it
// open (a check or a test may look at a card beside the session that has it); other programs
// are kept out by an exclusive flock. The lock lives on a duplicate of the first reader's file
// descriptor, kept here until the program's last reader of the card closes it.
class HeldCards {
public:
    // Holds the card open as `fd` for one more reader of this program, waiting up to `wait` for
    // another program to let go of it. False when that program still holds it.
    static bool hold(int fd, const struct stat& st, std::chrono::milliseconds wait) {
        std::lock_guard guard(mutex_);
        auto& held = cards();
        if (auto it = held.find({st.st_dev, st.st_ino}); it != held.end()) {
            ++it->second.readers;
            return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + wait;
        bool locked = true;
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                locked = false;  // a file system without flock: the card stays usable, unlocked
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const int lockFd = locked ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (locked && lockFd < 0) {
            ::flock(fd, LOCK_UN);
            throw ReaderError(std::string("cannot keep the card's lock: ") + std::strerror(errno));
        }
        held[{st.st_dev, st.st_ino}] = {lockFd, 1};
        return true;
    }
    static void release(dev_t dev, ino_t ino) {
        std::lock_guard guard(mutex_);
        auto& held = cards();
        const auto it = held.find({dev, ino});
        if (it == held.end() || --it->second.readers > 0) return;
        if (it->second.lockFd >= 0) ::close(it->second.lockFd);
        held.erase(it);
    }

private:
    struct Card {
        int lockFd;
        int readers;
    };
    static std::map<std::pair<dev_t, ino_t>, Card>& cards() {
        static std::map<std::pair<dev_t, ino_t>, Card> held;
        return held;
    }
    static inline std::mutex mutex_;
};

}  // namespace

CardInUseError::CardInUseError(std::filesystem::path image, std::string holder)
    : ReaderError(image.string() + ": the card is in use by another program" + (holder.empty() ? "" : " (" + holder + ")")),
      image_(std::move(image)),
      holder_(std::move(holder)) {}

VirtualReader::VirtualReader(std::filesystem::path image) : image_(std::move(image)) {}
VirtualReader::VirtualReader(ReaderSlot slot)
    : slot_(std::move(slot)), slotCard_((slot_->folder() / ReaderSlot::CardFileName).string()) {}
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
    pulled_ = false;
    inUse_.reset();
    const auto path = cardPath();
    if (!path) return false;
    int fd = -1;
    struct stat opened {};
    for (int attempt = 0;; ++attempt) {
        // A card image the user may only read (a backup, a write-protected copy) is still a card:
        // it reads as usual and every write or erase fails with a ReaderError.
        fd = ::open(path->c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        if (::fstat(fd, &opened) != 0) {
            ::close(fd);
            return false;
        }
        // The card is this program's alone until it is closed. The lock belongs to the file, not
        // to a path, so the symlink in a slot and the image's own path meet at it, and it goes
        // with a killed process.
        if (!HeldCards::hold(fd, opened, lockWait_)) {
            ::close(fd);
            // Named as the user knows it: the image a slot's link leads to, or the path given.
            std::error_code ec;
            auto image = slot_ ? std::filesystem::weakly_canonical(*path, ec) : *path;
            if (ec) image = *path;
            inUse_.emplace(image, lockHolder(opened.st_dev, opened.st_ino));
            throw *inUse_;
        }
        // While this reader waited, the program that held the card may have put a new image in its
        // place: the file held now would be one nobody sees again. The path is opened afresh.
        struct stat now {};
        if (::stat(path->c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) break;
        HeldCards::release(opened.st_dev, opened.st_ino);
        ::close(fd);
        if (attempt >= 4) return false;
    }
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
        HeldCards::release(opened.st_dev, opened.st_ino);
        return false;
    }
    fd_ = fd;
    openDev_ = opened.st_dev;
    openIno_ = opened.st_ino;
    chip_ = chip;  // an unknown device code still reports its flash ID, but no block can be moved
    flashId_ = id;
    openPath_ = *path;
    return true;
}

void VirtualReader::closeCard() {
    if (fd_ >= 0) {
        ::close(fd_);
        HeldCards::release(openDev_, openIno_);  // the last reader of the card lets go of it
    }
    fd_ = -1;
    openDev_ = 0;
    openIno_ = 0;
    chip_.reset();
    flashId_ = 0;
    openPath_.clear();
}

int VirtualReader::SSFDCInitialize(int) {
    ++counts_.initialize;
    countCall();
    inUse_.reset();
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
    if (fd_ < 0 || *path != openPath_ || (slot_ && !slotHoldsOpenCard())) openCard();
    return fd_ >= 0 ? flashId_ : 0;
}

bool VirtualReader::slotHoldsOpenCard() const {
    struct stat st {};
    return ::stat(slotCard_.c_str(), &st) == 0 && st.st_dev == openDev_ && st.st_ino == openIno_;
}

void VirtualReader::requireCardInSlot() {
    if (!slot_) return;
    if (fd_ >= 0 && !slotHoldsOpenCard()) {
        // Pulled (or swapped for another image): this reader has no card any more, and the image,
        // wherever it is now, is free for others.
        closeCard();
        pulled_ = true;
    }
    if (pulled_) throw ReaderError("the card was taken out of the reader");
}

bool VirtualReader::blockInRange(uint32_t block) const { return fd_ >= 0 && chip_ && block < chip_->blockCount; }

int VirtualReader::SSFDCReadBlockEx(std::span<uint8_t> buffer, uint32_t block, int) {
    ++counts_.readBlock;
    countCall();
    requireCardInSlot();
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
    requireCardInSlot();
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
    requireCardInSlot();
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
    requireCardInSlot();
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
