#include "editor/temp_store.h"

#include <fcntl.h>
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

TempStore::TempStore(fs::path folder) : folder_(std::move(folder)) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (!fs::is_directory(folder_))
        throw std::runtime_error("cannot create the editor's temporary folder " + folder_.string());
}

std::optional<NewTempFile> TempStore::create(std::string* why) {
    static thread_local std::mt19937 rng{std::random_device{}()};
    int lastErrno = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "w%08X.TMP", static_cast<unsigned>(rng()));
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
