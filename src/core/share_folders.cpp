/*
 * Builds the ordered folder lists searched for files the program ships, and finds the first match
 * in them. The order is the executable's own folder, then optionally the user's config folder,
 * then the share folder beside the executable, each XDG_DATA_DIRS entry and the compiled-in share
 * folder. addOnce drops empty paths and lexically normalised duplicates, so each folder keeps the
 * rank of its first appearance. Home-based folders come from absolute environment values or the
 * password database, and are empty when neither gives an absolute path.
 */
#include "share_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#ifndef QBOX_SHARE_DIR
#define QBOX_SHARE_DIR "/usr/local/share/quillbox"
#endif

namespace qbox {
namespace {

namespace fs = std::filesystem;

void addOnce(std::vector<fs::path>& dirs, const fs::path& dir) {
    if (dir.empty()) return;
    const fs::path clean = dir.lexically_normal();
    if (std::find(dirs.begin(), dirs.end(), clean) == dirs.end()) dirs.push_back(clean);
}

}  // namespace

std::vector<fs::path> installedDataFolders(const fs::path& executableDir) {
    std::vector<fs::path> dirs;
    if (!executableDir.empty()) addOnce(dirs, executableDir / ".." / "share" / "quillbox");
    const char* env = std::getenv("XDG_DATA_DIRS");
    const std::string_view list = env && *env ? env : "/usr/local/share/:/usr/share/";
    // Looping while pos <= size lets a trailing colon produce an empty last entry, which
    // is_absolute rejects along with relative ones: "/a::/b" yields /a and /b.
    for (size_t pos = 0; pos <= list.size();) {
        const size_t colon = std::min(list.find(':', pos), list.size());
        const fs::path entry(list.substr(pos, colon - pos));
        if (entry.is_absolute()) addOnce(dirs, entry / "quillbox");
        pos = colon + 1;
    }
    addOnce(dirs, QBOX_SHARE_DIR);
    return dirs;
}

fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && fs::path(home).is_absolute()) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && fs::path(pw->pw_dir).is_absolute())
        return pw->pw_dir;
    return {};
}

fs::path xdgHomeFolder(const char* variable, const fs::path& fallback) {
    if (const char* xdg = std::getenv(variable); xdg && fs::path(xdg).is_absolute()) return xdg;
    const fs::path home = homeFolder();
    return home.empty() ? fs::path() : home / fallback;
}

fs::path userConfigFolder() {
    const fs::path config = xdgHomeFolder("XDG_CONFIG_HOME", ".config");
    return config.empty() ? config : config / "quillbox";
}

std::vector<fs::path> shippedFileFolders(const fs::path& executableDir, bool withUserConfig) {
    std::vector<fs::path> dirs;
    addOnce(dirs, executableDir);
    if (withUserConfig) addOnce(dirs, userConfigFolder());
    for (const auto& d : installedDataFolders(executableDir)) addOnce(dirs, d);
    return dirs;
}

fs::path findShippedFile(const fs::path& executableDir, const fs::path& name, bool withUserConfig) {
    for (const auto& dir : shippedFileFolders(executableDir, withUserConfig)) {
        std::error_code ec;
        // The error_code form keeps an unreadable folder from throwing; it simply does not match.
        if (fs::is_regular_file(dir / name, ec)) return dir / name;
    }
    return {};
}

}  // namespace qbox
