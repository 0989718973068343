// FlashCard: copying card files to a PC folder. The card is only read. A voice file comes back
// with its 256-byte card header followed by its frames; any other file comes back as the bytes
// it had on the PC. Names from the card are made safe before they become PC paths.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "cardfs/encoding.h"
#include "cardfs/flash_card.h"
#include "cardfs/job_text.h"
#include "cardfs/pc_file_name.h"
#include "voice/voice_header.h"

namespace qbox {
namespace {

// The PC file being written, closed on every path.
class OutputFile {
public:
    explicit OutputFile(const std::string& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)) {}
    ~OutputFile() { close(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool write(std::span<const uint8_t> bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    bool close() {
        if (fd_ < 0) return true;
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && uint8_t(s.front()) <= 0x20) s.remove_prefix(1);
    while (!s.empty() && uint8_t(s.back()) <= 0x20) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string FlashCard::pcFileName(const tFLASHFILEINFO& info) const {
    const std::string name = decodeName(ArrayToString(info.FileName, info.FileName.size()));
    const std::string ext = decodeName(trimmed(ArrayToString(info.FileExt, info.FileExt.size())));
    return safePcFileName(name, ext);
}

bool FlashCard::UploadFlashFileList(int folder, std::span<const int> positions, const std::string& destination) {
    if (folder < 1 || folder > DefaultFolderCount) return false;
    const auto& files = FlashFolderFiles[size_t(folder)];
    // Visited from the last position to the first, each once.
    std::vector<int> order;
    for (int p : positions)
        if (p >= 0 && size_t(p) < files.size()) order.push_back(p);
    std::sort(order.begin(), order.end(), std::greater<>());
    order.erase(std::unique(order.begin(), order.end()), order.end());

    ProgressWindow& progress = ui_.progress();
    progress.setTitle(Message::key("FM_Caption_title3"));
    progress.setDirectory("");
    progress.setFileName("");
    progress.setCurrent(0);
    progress.setTotal(0);
    progress.show();

    uint64_t total = 0;
    for (int p : order) total += uint64_t(files[size_t(p)].PageCount) * Geometry.PageSize;
    uint64_t done = 0;
    for (size_t n = 0; n < order.size(); ++n) {
        progress.setFileCount(fileCountText(long(n + 1), long(order.size())));
        progress.setTotalWriteByte(totalKbytesText(double(done) / 1024, double(total) / 1024));
        const uint64_t size = uint64_t(files[size_t(order[n])].PageCount) * Geometry.PageSize;
        if (!UploadFlashFile(folder, order[n] + 1, done, total, destination)) {
            progress.close();
            return false;
        }
        done += size;
    }
    progress.close();
    return true;
}

bool FlashCard::UploadFlashFile(int folder, int number, uint64_t before, uint64_t total, const std::string& destination) {
    const tFLASHGEOMETRY& g = Geometry;
    if (folder < 1 || folder > DefaultFolderCount || number < 1 ||
        size_t(number) > FlashFolderFiles[size_t(folder)].size())
        return false;
    const tFLASHFILEINFO info = FlashFolderFiles[size_t(folder)][size_t(number - 1)];
    const std::string name = pcFileName(info);
    const std::string path = joinPath(destination, name);

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        Message m = Message::box("FM_kind_errormsg2", "FM_text_system_errmsg5");
        m.prefix = name + " : ";
        if (ui_.messageBox(m, Icon::Warning, Buttons::YesNo) != IdYes) return true;
        // Only the name goes: a link is removed, never what it points to; a folder stays and the
        // copy below then reports that it cannot create the file.
        if (!S_ISDIR(st.st_mode)) ::unlink(path.c_str());
    }

    const uint32_t pageCount = info.PageCount;
    ProgressWindow& progress = ui_.progress();
    progress.setDirectory(destination);
    progress.setFileName(name);
    progress.setCurrent(0);
    progress.setWriteByte(kbytesText(0, double(pageCount) * g.PageSize / 1024));
    ui_.JobCancelled = false;

    const uint32_t blocks = (pageCount + g.PagesPerBlock - 1) / g.PagesPerBlock;
    const uint32_t lastPages = pageCount % g.PagesPerBlock == 0 ? g.PagesPerBlock : pageCount % g.PagesPerBlock;
    try {
        CardBlockList = fileChain(folder, size_t(number - 1));
    } catch (const std::exception&) {
        CardBlockList.clear();
    }
    if (blocks == 0 || CardBlockList.size() != blocks || uint32_t(info.FirstBlock) != CardBlockList.front()) {
        CardBlockList.clear();
        reportDamage("file " + std::to_string(number) + " of folder " + char('A' + folder - 1) + " (" + name +
                     ") has no complete chain of blocks in the chain table");
        return false;
    }

    std::vector<uint8_t> buffer;
    try {
        buffer.resize(g.BlockDataSize);
    } catch (const std::bad_alloc&) {
        CardBlockList.clear();
        ui_.messageBox(Message::box("FM_kind_errormsg0", "FM_text_system_errmsg0"), Icon::Error, Buttons::Ok);
        return false;
    }
    // The copy is made under a name of its own and takes the file's name once complete, so a
    // copy that is killed never leaves a short file under the card file's name. A leftover of
    // such a copy goes first.
    const std::string partial = path + ".part";
    if (::lstat(partial.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(partial.c_str());
    OutputFile out(partial);
    if (!out.isOpen() || (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        if (out.isOpen()) {
            out.close();
            ::unlink(partial.c_str());
        }
        CardBlockList.clear();
        ui_.messageBox(Message::box("FM_kind_errormsg0", "FM_text_pen_errmsg2"), Icon::Error, Buttons::Ok);
        return false;
    }
    const auto giveUp = [&](bool removeFile) {
        out.close();
        CardBlockList.clear();
        if (removeFile || ::rename(partial.c_str(), path.c_str()) != 0) ::unlink(partial.c_str());
        return false;
    };

    const double fileKb = double(pageCount) * g.PageSize / 1024;
    double doneBytes = 0;  // card bytes read, the last block only as far as its pages reach
    for (uint32_t j = 1; j <= blocks; ++j) {
        uint32_t next = 0;
        const int e = flash_blockreading(FileBlockKind, CardBlockList[j - 1], next, buffer);
        if (e == BlockNotRead) {
            progress.close();
            ui_.messageBox(Message::box("FM_kind_errormsg1", "FM_text_pen_errmsg6"), Icon::Error, Buttons::Ok);
            return giveUp(false);  // what was copied stays on the PC
        }
        // A byte count the writer cannot have stored is read as a full page.
        const uint32_t lastBytes = std::min<uint32_t>(uint32_t(std::max(e, 0)), g.PageSize);
        const size_t length = j == blocks ? size_t(lastBytes) + size_t(lastPages - 1) * g.PageSize : g.BlockDataSize;
        std::span<const uint8_t> bytes(buffer.data(), length);
        bool written = true;
        if (j == 1) {
            uint8_t bits = 0, channels = 0, quality = 0;
            int32_t rate = 0;
            const auto header = std::span<const uint8_t, VoiceHeaderSize>(buffer.data(), VoiceHeaderSize);
            // Every file begins with a card header; a first block without one holds something
            // else (an index written over it, another file's data), never this file.
            if (!std::equal(header.begin(), header.begin() + 4, "FILE")) {
                progress.close();
                reportDamage("file " + std::to_string(number) + " of folder " + char('A' + folder - 1) + " (" + name +
                             ") does not begin with a file header in block " + std::to_string(CardBlockList[0]));
                return giveUp(true);
            }
            const std::span<const uint8_t> frames = length > g.PageSize ? bytes.subspan(g.PageSize) : std::span<const uint8_t>();
            if (CheckKestrelfile(header, bits, rate, channels, quality) == VoiceFileResult)
                written = out.write(header) && out.write(frames);
            else
                written = out.write(frames);
        } else {
            written = out.write(bytes);
        }
        if (!written) {
            progress.close();
            ui_.messageBox(Message::box("FM_kind_errormsg0", "FM_text_pen_errmsg2"), Icon::Error, Buttons::Ok);
            return giveUp(true);
        }

        doneBytes += double(j == blocks ? size_t(lastPages) * g.PageSize : g.BlockDataSize);
        progress.setCurrent(percentOf(j, blocks));
        progress.setWriteByte(kbytesText(doneBytes / 1024, fileKb));
        progress.setTotal(percentOf(doneBytes + double(before), double(total)));
        progress.setTotalWriteByte(totalKbytesTextOneSpace((doneBytes + double(before)) / 1024, double(total) / 1024));
        if (ui_.JobCancelled || !LedUSBConnect) return giveUp(true);
        ui_.pump();
    }
    const bool closed = out.close() && ::rename(partial.c_str(), path.c_str()) == 0;
    CardBlockList.clear();
    if (!closed) {
        ::unlink(partial.c_str());
        ui_.messageBox(Message::box("FM_kind_errormsg0", "FM_text_pen_errmsg2"), Icon::Error, Buttons::Ok);
        return false;
    }
    return !ui_.JobCancelled;
}

}  // namespace qbox
