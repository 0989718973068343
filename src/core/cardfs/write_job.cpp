// FlashCard: writing PC files into a card folder. Each file is journalled: its first block is
// erased, the pending-job record naming it is written with the header block, then the file goes
// block by block into a chain whose next block is erased before the block linking to it is
// written. Only the final write-back records the file in the folder and clears the record, so a
// cut at any point leaves either the old folder or, after the recovery at the next mount, a file
// made of what reached the card.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "cardfs/encoding.h"
#include "cardfs/flash_card.h"
#include "cardfs/job_text.h"
#include "cardfs/raw_block.h"
#include "text/codepage.h"
#include "voice/quality_mode.h"
#include "voice/voice_header.h"

namespace qbox {
namespace {

constexpr size_t MaxTransferFiles = 500;

// A file opened for reading, closed on every path.
class InputFile {
public:
    explicit InputFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~InputFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The size of a regular file; nothing for anything else (a folder, a device, a pipe).
    std::optional<uint64_t> regularFileSize() const {
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        return uint64_t(st.st_size);
    }
    // Reads exactly out.size() bytes; false at an error or an early end of the file.
    bool readExactly(std::span<uint8_t> out) {
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::read(fd_, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }

private:
    int fd_;
};

std::string trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

struct PcName {
    std::string folder;    // the PC folder, as the progress window shows it
    std::string fileName;  // last path component, trimmed
    std::string base;      // without the extension
    std::string ext;       // after the last dot, trimmed, upper case
};

PcName splitPcName(const std::string& path) {
    PcName n;
    const size_t slash = path.find_last_of('/');
    n.folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    n.fileName = trimBlanks(slash == std::string::npos ? path : std::string_view(path).substr(slash + 1));
    const size_t dot = n.fileName.find_last_of('.');
    n.base = dot == std::string::npos ? n.fileName : n.fileName.substr(0, dot);
    n.ext = dot == std::string::npos ? std::string() : upperAscii(trimBlanks(std::string_view(n.fileName).substr(dot + 1)));
    return n;
}

// Clears the record a bad-block retirement would write again, on every way out of a file write.
struct ActiveRecordGuard {
    std::optional<PendingJob>& record;
    ~ActiveRecordGuard() { record.reset(); }
};

}  // namespace

bool FlashCard::WriteFlashFileList(int folder, std::span<const std::string> paths) {
    if (refuseDamagedCard()) return false;
    if (paths.size() > MaxTransferFiles) paths = paths.first(MaxTransferFiles);
    ProgressWindow& progress = ui_.progress();
    progress.setTitle(Message::key("FM_Caption_title2"));
    progress.setDirectory("");
    progress.setFileName("");
    progress.setCurrent(0);
    progress.setTotal(0);
    progress.show();

    // The batch needs the blocks each file takes as it is stored (page 0 holds a header and the
    // name; a voice file's own header is not stored twice), added up per file, so the check agrees
    // with the one each file makes and a batch that passes it is not stopped half-way for space.
    std::vector<uint64_t> sizes;
    uint64_t total = 0;
    int64_t needed = 0;
    for (const auto& path : paths) {
        struct stat st {};
        const uint64_t size = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
        sizes.push_back(size);
        total += size;
        const uint64_t following = splitPcName(path).ext == "ZKA" ? size - std::min<uint64_t>(size, VoiceHeaderSize) : size;
        needed += int64_t((Geometry.PageSize + following + Geometry.BlockDataSize - 1) / Geometry.BlockDataSize);
    }
    if (needed > GetFlashAvaliableBlockCount()) {
        progress.close();
        ui_.messageBox(Message::box("FM_kind_errormsg1", "FM_text_pen_errmsg0"), Icon::Error, Buttons::Ok);
        return false;
    }

    uint64_t done = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        progress.setFileCount(fileCountText(long(i + 1), long(paths.size())));
        progress.setTotalWriteByte(totalKbytesText(double(done) / 1024, double(total) / 1024));
        if (!WriteFlashFile(paths[i], folder, done, total)) {
            progress.close();
            return false;
        }
        done += sizes[i];
    }
    progress.close();
    return true;
}

uint32_t FlashCard::WriteFlashPreProcess(int folder, uint8_t qualityCode, std::span<const uint32_t> exclusions) {
    const uint32_t first = GetFlashWriteableBlock(FAT0Info, uint32_t(FAT0Info.fifthSystemBlock()) + 1, exclusions);
    if (first == 0) return 0;
    // Erased before the record names it, so a cut before its first write leaves the recovery an
    // empty block to find rather than what an earlier, deleted file left there.
    try {
        reader_.SSFDCEraseBlock(first, 1);
    } catch (const std::exception&) {
    }
    const uint16_t c = FAT0Info.folderFileCount(folder);
    const PendingJob record = PendingJob::write(folder, uint8_t(c + 1), qualityCode, uint16_t(first));
    if (!indexWriteBack(record, "FM_text_system_errmsg0")) return 0;
    activeWriteRecord_ = record;
    return first;
}

bool FlashCard::WriteFlashFile(const std::string& path, int folder, uint64_t before, uint64_t total) {
    const tFLASHGEOMETRY& g = Geometry;
    const auto errorBox = [&](const char* caption, const char* text) {
        ui_.messageBox(Message::box(caption, text), Icon::Error, Buttons::Ok);
        return false;
    };
    if (folder < 1 || folder > DefaultFolderCount || refuseDamagedCard()) return false;
    if (FlashFolderFileCount[size_t(folder)] >= FAT0Info.maxFiles())
        return errorBox("FM_kind_errormsg1", "FM_text_pen_errmsg12");

    std::vector<uint32_t> blocks;
    std::vector<uint8_t> spare, data;
    try {
        blocks.reserve(64);
        spare.resize(g.spareImageSize());
        data.resize(g.BlockDataSize);
    } catch (const std::bad_alloc&) {
        return errorBox("FM_kind_errormsg0", "FM_text_system_errmsg0");
    }

    InputFile file(path);
    const auto fileSize = file.regularFileSize();
    if (!fileSize || *fileSize == 0) return errorBox("FM_kind_errormsg0", "FM_text_system_errmsg3");

    const PcName name = splitPcName(path);
    const char* cp = codePage_.c_str();
    VoiceHeader header = blankVoiceHeader();
    uint8_t quality = 0xFF;
    uint64_t following = 0;  // bytes stored after page 0
    if (name.ext == "ZKA") {
        uint8_t bits = 0, channels = 0;
        int32_t rate = 0;
        if (!file.readExactly(header) || CheckKestrelfile(header, bits, rate, channels, quality) != VoiceFileResult)
            return errorBox("FM_kind_errormsg0", "FM_text_system_errmsg3");
        std::fill(header.begin() + header_offset::Name, header.begin() + header_offset::Extension, 0xFF);
        const std::string cardName = encodeFromUtf8Cut(name.base, cp, HeaderMaxNameBytes);
        std::copy(cardName.begin(), cardName.end(), header.begin() + header_offset::Name);
        following = *fileSize - VoiceHeaderSize;
    } else {
        MakeKestrelFileHeader(header, 0xFF, 0xFFFF, 0xFF, path, NonVoiceHeaderKind, cp);
        following = *fileSize;
    }

    tFLASHFILEINFO info;
    info.RecMode = std::string(qualityText(quality));
    std::copy_n(header.begin() + header_offset::Date, 3, info.RecDate.begin());
    std::copy_n(header.begin() + header_offset::Date + 3, 3, info.RecTime.begin());
    info.EraseProtect = header[header_offset::EraseProtection] == EraseProtected ? 'P' : 'N';

    const uint64_t stored = g.PageSize + following;  // L: page 0 included
    const uint64_t blockCount = (stored + g.BlockDataSize - 1) / g.BlockDataSize;
    if (int64_t(blockCount) > GetFlashAvaliableBlockCount()) return errorBox("FM_kind_errormsg1", "FM_text_pen_errmsg0");

    ProgressWindow& progress = ui_.progress();
    progress.setDirectory(name.folder);
    progress.setFileName(name.fileName);
    progress.setCurrent(0);
    progress.setWriteByte(kbytesText(0, double(*fileSize) / 1024));
    ui_.JobCancelled = false;

    ActiveRecordGuard guard{activeWriteRecord_};
    const uint32_t first = WriteFlashPreProcess(folder, quality, {});

    const std::string cardName = encodeFromUtf8Cut(name.base, cp, HeaderMaxNameBytes);
    std::copy(cardName.begin(), cardName.end(), info.FileName.begin());
    const std::string cardExt = encodeFromUtf8Cut(name.ext, cp, HeaderExtensionWidth);
    std::copy(cardExt.begin(), cardExt.end(), info.FileExt.begin());
    info.FirstBlock = int32_t(first);

    // The name as 16-bit little-endian characters: 128 of them fit, a shorter name ends in zeros.
    const std::string wideName = encodeFromUtf8(decodeToUtf8(encodeFromUtf8(name.base, cp), cp), "UTF-16LE");

    // Undoes a file that is not to be kept: its blocks are erased and the unchanged index written
    // back without the record. A reader failure stops it, leaving the record for the recovery.
    const auto rollBack = [&] {
        progress.setTitle(Message::key("FM_Caption_title4"));
        progress.setDirectory(name.folder);
        progress.setFileName(name.fileName);
        progress.setCurrent(0);
        for (size_t i = blocks.size(); i-- > 0;) {
            try {
                reader_.SSFDCEraseBlock(blocks[i], 1);
            } catch (const std::exception&) {
                return false;
            }
            progress.setCurrent(percentOf(double(i) * g.BlockDataSize, double(stored)));
            progress.setWriteByte(kbytesText(double(i) * g.BlockDataSize / 1024, double(stored) / 1024));
            ui_.pump();
        }
        activeWriteRecord_.reset();
        indexWriteBack(std::nullopt, "FM_text_system_errmsg0");
        return false;
    };

    uint32_t current = first;
    uint64_t done = 0;
    // Bytes of the PC file taken so far, which the byte counts show (a voice file's header was
    // read before the loop); `done` counts what is stored, page 0 included.
    uint64_t fileDone = *fileSize - following;
    uint32_t lastPages = 0;
    for (uint64_t k = 0; k < blockCount; ++k) {
        if (current == 0) return errorBox("FM_kind_errormsg1", "FM_text_pen_errmsg1");

        // The block's data: page 0 of the first block carries the card header and the name.
        std::fill(data.begin(), data.end(), 0xFF);
        uint64_t e = 0;
        size_t offset = 0;
        if (k == 0) {
            std::copy(header.begin(), header.end(), data.begin());
            std::fill(data.begin() + VoiceHeaderSize, data.begin() + 2 * VoiceHeaderSize, 0x00);
            std::copy_n(wideName.begin(), std::min<size_t>(wideName.size(), VoiceHeaderSize), data.begin() + VoiceHeaderSize);
            offset = g.PageSize;
            e = g.PageSize;
        }
        const size_t want = size_t(std::min<uint64_t>(g.BlockDataSize - offset, stored - done - e));
        if (!file.readExactly(std::span(data).subspan(offset, want))) {
            // The file changed under the job: nothing half-read is kept.
            rollBack();
            return errorBox("FM_kind_errormsg0", "FM_text_system_errmsg3");
        }
        e += want;
        done += e;
        fileDone += want;
        if (done >= stored) lastPages = uint32_t((e + g.PageSize - 1) / g.PageSize);
        blocks.push_back(current);

        const bool last = k == blockCount - 1;
        const int32_t lastPageBytes = last ? int32_t(e % g.PageSize == 0 ? g.PageSize : e % g.PageSize) : -1;
        uint32_t next = 0;
        if (!last) {
            try {
                next = GetFlashWriteableBlock(FAT0Info, current + 1, blocks);
            } catch (const std::exception&) {
                next = 0;
            }
        }
        GetFlashBlockNextChainInfo(next, spare, lastPageBytes);
        int r = WriteFlashBlock(current, data, spare);
        if (r == -1) r = WriteFlashBlock(current, data, spare);
        while (r == -1) {
            // The block is retired and the file goes on in the next writable block above it.
            if (BadBlockCount >= 127) {
                errorBox("FM_kind_errormsg1", "FM_text_pen_errmsg4");
                DisconnectUSB();
                return false;
            }
            const uint32_t replacement = GetFlashWriteableBlock(FAT0Info, current + 1, blocks);
            if (replacement != 0) {
                try {
                    reader_.SSFDCEraseBlock(replacement, 1);
                } catch (const std::exception&) {
                }
                if (k == 0) activeWriteRecord_->firstBlock = uint16_t(replacement);
            }
            AddFlashBadBlock(FAT0Info, current);
            if (replacement == 0) return errorBox("FM_kind_errormsg1", "FM_text_pen_errmsg1");
            current = replacement;
            blocks.back() = current;
            if (k == 0) info.FirstBlock = int32_t(current);
            next = last ? 0 : GetFlashWriteableBlock(FAT0Info, current + 1, blocks);
            GetFlashBlockNextChainInfo(next, spare, lastPageBytes);
            // The block before links to the replacement, so the spare links keep describing the
            // chain the table will record.
            if (k > 0 && !relinkBlock(blocks[blocks.size() - 2], current)) r = -2;
            else r = WriteFlashBlock(current, data, spare);
        }
        if (r == -2) {
            progress.close();
            return errorBox("FM_kind_errormsg1", "FM_text_pen_errmsg6");
        }

        progress.setCurrent(percentOf(double(done), double(stored)));
        progress.setWriteByte(kbytesText(double(fileDone) / 1024, double(*fileSize) / 1024));
        progress.setTotalWriteByte(totalKbytesText(double(before + fileDone) / 1024, double(total) / 1024));
        progress.setTotal(percentOf(double(before + fileDone), double(total)));
        current = next;
        ui_.pump();
        if (ui_.JobCancelled) return rollBack();
    }

    activeWriteRecord_.reset();
    if (!WriteIndexModify(folder, uint32_t(blocks.size()), lastPages, blocks))
        return errorBox("FM_kind_errormsg1", "FM_text_pen_errmsg3");
    info.PageCount = uint32_t(blocks.size() - 1) * g.PagesPerBlock + lastPages;
    FlashFolderFiles[size_t(folder)].push_back(info);
    FlashFolderFileCount[size_t(folder)] += 1;
    return true;
}

bool FlashCard::relinkBlock(uint32_t block, uint32_t next) {
    const tFLASHGEOMETRY& g = Geometry;
    try {
        std::vector<uint8_t> raw(g.RawBlockSize);
        if (reader_.SSFDCReadBlockEx(raw, block, 1) == 0) return false;
        writeBE16(raw, rawSpareOffset(g, 0), next);
        return reader_.SSFDCWriteBlockEx(raw, block, 1) != 0;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace qbox
