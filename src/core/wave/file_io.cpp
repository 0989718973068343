/*
 * Guards both ends of a conversion. openInputFile hands out a read stream only for a regular file.
 * StagedFile creates a randomly named, exclusively locked temporary file beside the output, lets
 * callers write it through duplicated streams, and then either fsyncs it and renames it onto the
 * final name or unlinks it. removeStaleStagedFiles recognises the same naming through
 * isStagedFileName and deletes leftovers whose lock nobody holds. Callers must flush or close
 * every stream from openStream before commit, because commit syncs only what has reached the
 * descriptor.
 */
#include "wave/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace qbox {
namespace {

namespace fs = std::filesystem;

constexpr const char* StagedSuffix = ".qbox-tmp";
constexpr size_t StagedRandomChars = 6;
// With the dots, the 6 random characters and the 9-character suffix around it, a cut name gives at
// most 217 characters.
constexpr size_t StagedNameChars = 200;  // of the final name, at most
// 36 characters; sizeof minus one leaves the terminating NUL out of the random pick.
constexpr const char RandomAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

void setWhy(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

std::string nonRegularReason(mode_t mode) {
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file (a device)";
    if (S_ISSOCK(mode)) return "not a regular file (a socket)";
    return "not a regular file";
}

}  // namespace

// The type check runs on the open descriptor, so it judges the very file that will be read. The
// non-blocking flag is then cleared so the stream reads normally, and once fdopen succeeds the
// stream owns the descriptor.
std::FILE* openInputFile(const fs::path& path, std::string* why) {
    // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        setWhy(why, std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        setWhy(why, std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        setWhy(why, nonRegularReason(st.st_mode));
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        setWhy(why, std::strerror(errno));
        ::close(fd);
    }
    return f;
}

// The shortest accepted name is 18 characters, e.g. ".a.abc123.qbox-tmp": the random part starts
// at 18 - 9 - 6 = 3, and index 2 must be the dot. Upper-case letters fail the alphabet check.
bool isStagedFileName(const std::string& name) {
    // "." + final name + "." + 6 characters + suffix
    const size_t suffix = std::strlen(StagedSuffix);
    if (name.size() < 1 + 1 + 1 + StagedRandomChars + suffix || name[0] != '.') return false;
    if (name.compare(name.size() - suffix, suffix, StagedSuffix) != 0) return false;
    const size_t randomStart = name.size() - suffix - StagedRandomChars;
    if (name[randomStart - 1] != '.') return false;
    for (size_t i = randomStart; i < randomStart + StagedRandomChars; ++i)
        if (name[i] == '\0' || !std::strchr(RandomAlphabet, name[i])) return false;
    return true;
}

std::unique_ptr<StagedFile> StagedFile::create(const fs::path& final, std::string* why) {
    thread_local std::minstd_rand random{std::random_device{}()};
    const fs::path folder = final.has_parent_path() ? final.parent_path() : fs::path(".");
    std::unique_ptr<StagedFile> s(new StagedFile);
    s->final_ = final;
    // O_EXCL makes each attempt either create a new file or fail with EEXIST, which only leads to
    // another random name; any other error ends creation. On a null return the object is destroyed
    // with fd_ still -1, so discard does nothing.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A long final name is cut, so that the temporary name fits wherever the final one does.
        std::string name = "." + final.filename().string().substr(0, StagedNameChars) + ".";
        for (size_t i = 0; i < StagedRandomChars; ++i) name += RandomAlphabet[random() % (sizeof RandomAlphabet - 1)];
        name += StagedSuffix;
        const fs::path candidate = folder / name;
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            setWhy(why, std::strerror(errno));
            return nullptr;
        }
        ::flock(fd, LOCK_EX | LOCK_NB);  // a fresh file: nobody else can hold it
        s->fd_ = fd;
        s->temp_ = candidate;
        return s;
    }
    setWhy(why, "no free temporary file name");
    return nullptr;
}

StagedFile::~StagedFile() { discard(); }

// dup gives the stream its own descriptor sharing the file offset, so fclose on it leaves fd_ and
// the lock open. Streams from several calls write through that one offset.
std::FILE* StagedFile::openStream(std::string* why) {
    if (fd_ < 0 || done_) {
        setWhy(why, "the temporary file is gone");
        return nullptr;
    }
    const int fd = ::dup(fd_);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        setWhy(why, std::strerror(errno));
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return f;
}

// A failure changes nothing: fd_ stays open and locked, so commit may be retried or the file
// discarded.
bool StagedFile::commit(bool replace, std::string* why) {
    if (fd_ < 0 || done_) {
        setWhy(why, "the temporary file is gone");
        return false;
    }
    if (::fsync(fd_) != 0) {
        setWhy(why, std::strerror(errno));
        return false;
    }
    int rc;
    if (replace) {
        rc = ::rename(temp_.c_str(), final_.c_str());
    } else {
        rc = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the flag: the check and the rename are two steps there.
            struct stat st {};
            // A present final name sets errno to EEXIST while rc stays nonzero, so the failure
            // text below reads "File exists".
            if (::lstat(final_.c_str(), &st) == 0) errno = EEXIST;
            else rc = ::rename(temp_.c_str(), final_.c_str());
        }
    }
    if (rc != 0) {
        setWhy(why, std::strerror(errno));
        return false;
    }
    // Closing releases the lock; temp_ now names nothing.
    done_ = true;
    ::close(fd_);
    fd_ = -1;
    return true;
}

void StagedFile::discard() {
    // Repeated calls, and calls after a successful commit, return here because fd_ is already -1.
    if (fd_ < 0) return;
    if (!done_) ::unlink(temp_.c_str());
    ::close(fd_);
    fd_ = -1;
    done_ = true;
}

int removeStaleStagedFiles(const fs::path& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return 0;
    const int dirFd = ::dirfd(dir);
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!isStagedFileName(name)) continue;
        // O_NOFOLLOW skips symbolic links, and O_NONBLOCK keeps a FIFO of that name from blocking
        // the open.
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        // Only our own regular files, and only when no conversion holds them.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat now {};
            // Still the same file under that name (not replaced while we looked).
            if (::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
                now.st_dev == st.st_dev && ::unlinkat(dirFd, name.c_str(), 0) == 0)
                ++removed;
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace qbox
