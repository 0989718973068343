#include "editor/temp_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace qbox::editor {

namespace fs = std::filesystem;

fs::path editorTempFolder(const fs::path& dataFolder) { return dataFolder / "tempdata" / "editor"; }

namespace {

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
    unsigned id = 0;
    char tail[8] = {};
    if (name.size() != 10 || std::sscanf(name.c_str(), "i%4X%7s", &id, tail) != 2 || std::string(tail) != ".lock")
        return std::nullopt;
    return id;
}

}  // namespace

TempStore::TempStore(fs::path folder) : folder_(std::move(folder)) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (!fs::is_directory(folder_))
        throw std::runtime_error("cannot create the editor's temporary folder " + folder_.string());
    removeLeftovers();
    claimInstance();
}

TempStore::~TempStore() {
    if (instanceFd_ < 0) return;
    ::unlink((folder_ / instanceFileName(instance_)).c_str());
    ::close(instanceFd_);
}

void TempStore::removeLeftovers() {
    std::error_code ec;
    std::vector<unsigned> dead;
    for (const auto& e : fs::directory_iterator(folder_, ec)) {
        const auto id = instanceOf(e.path().filename().string());
        if (!id) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A running program holds the lock of its instance file for as long as it runs.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            char prefix[8];
            std::snprintf(prefix, sizeof prefix, "w%04X", *id);
            for (const auto& f : fs::directory_iterator(folder_, ec)) {
                const std::string name = f.path().filename().string();
                if (name.size() == 13 && name.compare(0, 5, prefix) == 0 && name.compare(9, 4, ".TMP") == 0)
                    fs::remove(f.path(), ec);
            }
            fs::remove(e.path(), ec);  // the files first: until this goes, nobody takes the number
        }
        ::close(fd);
    }
}

void TempStore::claimInstance() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned id = randomNames()() & 0xFFFF;
        // Locked before it has its name, so that no other program ever sees it unlocked.
        const fs::path staged = folder_ / (instanceFileName(id) + "." + std::to_string(::getpid()));
        const int fd = ::open(staged.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) break;
        ::flock(fd, LOCK_EX | LOCK_NB);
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
        if (lastErrno != EEXIST) break;
    }
    if (why) *why = "cannot create a temporary file in " + folder_.string() + ": " + std::strerror(lastErrno);
    return std::nullopt;
}

void TempStore::DeleteTempFile(const fs::path& path, const fs::path& inUse) {
    if (!inUse.empty() && path == inUse) return;
    auto it = std::find(tempFiles_.begin(), tempFiles_.end(), path);
    if (it == tempFiles_.end()) return;
    std::error_code ec;
    fs::remove(path, ec);
    tempFiles_.erase(it);
}

void TempStore::DeleteTempFiles(const fs::path& inUse) {
    for (size_t i = tempFiles_.size(); i-- > 0;) {
        if (i >= tempFiles_.size()) continue;
        DeleteTempFile(fs::path(tempFiles_[i]), inUse);
    }
}

}  // namespace qbox::editor
