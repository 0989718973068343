/*
 * Lets several programs share the editor's temporary folder. Each program claims a random
 * sixteen-bit instance number by creating "iXXXX.lock" and holding an exclusive flock on it until
 * it ends, and names its temporary files "w" plus that number. The constructor runs
 * removeLeftovers before claimInstance. An instance file whose lock can be taken belongs to a
 * killed program, so recoverDocument first hard-links the document its record names into the
 * recovery folder, and only then are that instance's files deleted. noteDocument keeps this
 * program's record current, and tempFiles_ lists the only files the delete methods remove.
 */
#include "editor/temp_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace qbox::editor {

namespace fs = std::filesystem;

fs::path editorTempFolder(const fs::path& dataFolder) { return dataFolder / "tempdata" / "editor"; }

namespace {

// One generator per thread, seeded once from std::random_device on first use; it picks instance
// numbers and the last four digits of document names.
std::mt19937& randomNames() {
    static thread_local std::mt19937 rng{std::random_device{}()};
    return rng;
}

std::string instanceFileName(unsigned instance) {
    char name[32];
    std::snprintf(name, sizeof name, "i%04X.lock", instance);
    return name;
}

// "iXXXX.lock": the instance number; nothing for other names.
std::optional<unsigned> instanceOf(const std::string& name) {
    // The name must be exactly ten characters that scan as "i", the hex number and a tail equal to
    // ".lock". The longer staged names of claimInstance ("iXXXX.lock.<pid>") never match, so a
    // half-made claim is never taken for an instance file.
    unsigned id = 0;
    char tail[8] = {};
    if (name.size() != 10 || std::sscanf(name.c_str(), "i%4X%7s", &id, tail) != 2 || std::string(tail) != ".lock")
        return std::nullopt;
    return id;
}

// The instance file's record of the open edit document.
constexpr const char* RecordHeader = "quillbox editor document";
constexpr const char* RecordEnd = "end";

// True for the thirteen-character names create makes for this instance: "w", its four hex digits,
// any four characters and ".TMP". Instance 0x2A owns "w002A1F3C.TMP", for example.
bool isDocumentOf(unsigned instance, const std::string& name) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "w%04X", instance);
    return name.size() == 13 && name.compare(0, 5, prefix) == 0 && name.compare(9, 4, ".TMP") == 0;
}

// Reads with pread from offset 0, so the descriptor's position does not matter. It stops at end of
// file, on an error, or once more than 64 KiB is held, which bounds what a damaged instance file
// can cost.
std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0 || text.size() > 65536) break;
        text.append(buf, size_t(n));
        at += n;
    }
    return text;
}

// "<stem> (recovered YYYY-MM-DD HH.MM.SS)" from the time the document was last written.
std::string recoveredStem(const fs::path& original, const struct stat& st) {
    std::string stem = original.stem().string();
    if (stem.empty()) stem = "document";
    std::tm tm{};
    ::localtime_r(&st.st_mtim.tv_sec, &tm);
    char when[40];
    std::strftime(when, sizeof when, " (recovered %Y-%m-%d %H.%M.%S)", &tm);
    return stem + when;
}

}  // namespace

TempStore::TempStore(fs::path folder) : folder_(std::move(folder)) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (!fs::is_directory(folder_))
        throw std::runtime_error("cannot create the editor's temporary folder " + folder_.string());
    // Leftovers are handled before this program claims a number, so this program's own new
    // instance file is never among those examined.
    removeLeftovers();
    claimInstance();
}

TempStore::~TempStore() {
    // Without an instance file (claimInstance gave up) there is nothing to remove. Otherwise the
    // name is unlinked before the descriptor closes, so no other program sees the file unlocked.
    if (instanceFd_ < 0) return;
    ::unlink((folder_ / instanceFileName(instance_)).c_str());
    ::close(instanceFd_);
}

bool TempStore::otherProgramsRunning() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec)) {
        const auto id = instanceOf(e.path().filename().string());
        // This program's own file is skipped: its exclusive lock, held through another open file
        // description, would make the shared attempt below fail too.
        if (!id || (instanceFd_ >= 0 && *id == instance_)) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A running program holds the lock of its instance file; a killed one's is free.
        const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        if (held) return true;
    }
    return false;
}

void TempStore::removeLeftovers() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_, ec)) {
        const auto id = instanceOf(e.path().filename().string());
        if (!id) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A running program holds the lock of its instance file for as long as it runs.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && recoverDocument(fd, *id)) {
            // The instance's "w" files are deleted only after its document was kept or none was
            // recorded; when recovery fails they stay for the next start.
            for (const auto& f : fs::directory_iterator(folder_, ec))
                if (isDocumentOf(*id, f.path().filename().string())) fs::remove(f.path(), ec);
            fs::remove(e.path(), ec);  // the files first: until this goes, nobody takes the number
        }
        ::close(fd);
    }
}

bool TempStore::recoverDocument(int instanceFd, unsigned instance) {
    // Lines: header, the document's file name, the file it was opened from, end.
    std::vector<std::string> lines;
    const std::string text = readAll(instanceFd);
    // Only lines ended by a newline are kept, so text after the last newline is dropped.
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    // Returning true lets removeLeftovers delete the instance's files.
    if (lines.size() < 4 || lines[0] != RecordHeader || lines[3] != RecordEnd) return true;  // nothing recorded
    const std::string name = lines[1];
    const fs::path original = lines[2];
    if (!isDocumentOf(instance, name)) return true;
    const fs::path document = folder_ / name;
    struct stat st {};
    // lstat rather than stat: a symbolic link, or anything but a regular file, is not recovered.
    if (::lstat(document.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;

    std::error_code ec;
    const fs::path into = recoveryFolder();
    fs::create_directories(into, ec);
    const std::string stem = recoveredStem(original, st);
    // The names tried are "<stem>.wav", then "<stem> 2.wav" and so on up to " 999". When all of
    // them exist, the document stays and false is returned.
    for (int n = 1; n < 1000; ++n) {
        const fs::path kept = into / (stem + (n > 1 ? " " + std::to_string(n) : std::string()) + ".wav");
        // A link never replaces a file already there; the document's own name goes only after.
        if (::link(document.c_str(), kept.c_str()) != 0) {
            if (errno == EEXIST) continue;
            // Any other failure of link gives false, so the instance's files are kept.
            return false;
        }
        // "wx" creates the .origin file only when none exists. If it cannot be written, the
        // document is still kept, with its original unknown.
        if (std::FILE* f = std::fopen((kept.string() + ".origin").c_str(), "wx")) {
            std::fprintf(f, "%s\n", original.c_str());
            std::fclose(f);
        }
        ::unlink(document.c_str());
        return true;
    }
    return false;
}

void TempStore::noteDocument(const fs::path& current, const fs::path& original) {
    if (instanceFd_ < 0) return;
    std::string record;
    // The document is recorded only when `current` is in this store's folder, is listed in
    // tempFiles_ and is named as this instance's document, and `original` holds no newline that
    // would break the line-based record.
    const bool ours = !current.empty() && current.parent_path() == folder_ &&
                      std::find(tempFiles_.begin(), tempFiles_.end(), current) != tempFiles_.end() &&
                      isDocumentOf(instance_, current.filename().string()) &&
                      original.string().find('\n') == std::string::npos;
    if (ours)
        record = std::string(RecordHeader) + "\n" + current.filename().string() + "\n" + original.string() + "\n" +
                 RecordEnd + "\n";
    // Written whole, then cut to its length: a record cut short by a kill has no end line.
    if (!record.empty()) (void)!::pwrite(instanceFd_, record.data(), record.size(), 0);
    (void)!::ftruncate(instanceFd_, off_t(record.size()));
}

std::vector<TempStore::RecoveredDocument> TempStore::recoveredDocuments() const {
    std::vector<RecoveredDocument> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(recoveryFolder(), ec)) {
        if (e.path().extension() != ".wav" || !e.is_regular_file(ec)) continue;
        RecoveredDocument d{e.path(), {}};
        if (std::FILE* f = std::fopen((e.path().string() + ".origin").c_str(), "r")) {
            char line[4096];
            // Only the first line of the ".origin" file is used, at most 4095 characters; without
            // that file the original stays empty.
            if (std::fgets(line, sizeof line, f)) {
                std::string s = line;
                if (!s.empty() && s.back() == '\n') s.pop_back();
                d.original = s;
            }
            std::fclose(f);
        }
        found.push_back(std::move(d));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
    return found;
}

void TempStore::claimInstance() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned id = randomNames()() & 0xFFFF;
        // Locked before it has its name, so that no other program ever sees it unlocked.
        const fs::path staged = folder_ / (instanceFileName(id) + "." + std::to_string(::getpid()));
        // O_EXCL, with the pid in the name, keeps the staged file this program's own; any failure
        // to create it ends the attempts.
        const int fd = ::open(staged.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) break;
        ::flock(fd, LOCK_EX | LOCK_NB);
        // link refuses an existing name, so only one program gets each number. The staged name is
        // removed either way, and the open descriptor keeps the file alive.
        const bool named = ::link(staged.c_str(), (folder_ / instanceFileName(id)).c_str()) == 0;
        ::unlink(staged.c_str());
        if (named) {
            instance_ = id;
            instanceFd_ = fd;
            return;
        }
        ::close(fd);
    }
    // Without an instance file the files still work; they are only not cleaned up after a kill.
    instance_ = randomNames()() & 0xFFFF;
}

std::optional<NewTempFile> TempStore::create(std::string* why) {
    std::mt19937& rng = randomNames();
    int lastErrno = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "w%04X%04X.TMP", instance_, static_cast<unsigned>(rng() & 0xFFFF));
        fs::path path = folder_ / name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return NewTempFile{path, fd};
        lastErrno = errno;
        // Only a name collision is retried; any other error is reported at once with its reason.
        if (lastErrno != EEXIST) break;
    }
    if (why) *why = "cannot create a temporary file in " + folder_.string() + ": " + std::strerror(lastErrno);
    return std::nullopt;
}

void TempStore::DeleteTempFile(const fs::path& path, const fs::path& inUse) {
    // The document in use is never deleted, even when listed; an empty `inUse` protects nothing.
    if (!inUse.empty() && path == inUse) return;
    auto it = std::find(tempFiles_.begin(), tempFiles_.end(), path);
    if (it == tempFiles_.end()) return;
    std::error_code ec;
    fs::remove(path, ec);
    tempFiles_.erase(it);
}

void TempStore::DeleteTempFiles(const fs::path& inUse) {
    for (size_t i = tempFiles_.size(); i-- > 0;) {
        // The path is copied before the call because DeleteTempFile erases the entry a reference
        // would point to. It removes the first equal entry, so with duplicates the list can shrink
        // below i, and this check skips such an index.
        if (i >= tempFiles_.size()) continue;
        DeleteTempFile(fs::path(tempFiles_[i]), inUse);
    }
}

}  // namespace qbox::editor
