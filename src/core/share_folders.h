#pragma once
// Where the programs find what they ship with (the message catalogue, the help page).
//
// A file beside the executable wins: that is the build tree, or a copy placed there on
// purpose. An installation keeps its files in <prefix>/share/quillbox, found from the
// executable's own place (bin/../share/quillbox), so a tree installed under any prefix, or
// moved, still finds them; then the XDG data folders ($XDG_DATA_DIRS, each /quillbox); last
// the prefix the programs were built for. The person's own catalogue in the XDG config folder
// comes before all installed ones.

#include <filesystem>
#include <vector>

namespace qbox {

// The installed data folders in the order they are searched, without duplicates.
std::vector<std::filesystem::path> installedDataFolders(const std::filesystem::path& executableDir);

// The person's home folder: $HOME when it is an absolute path, else the one the user database
// names (a program started with HOME unset or empty); empty when neither is known.
std::filesystem::path homeFolder();

// The folder an XDG base directory variable names (XDG_CONFIG_HOME, XDG_DATA_HOME), or
// ~/`fallback` when it is unset, empty or relative (the base directory rules ignore relative
// values); empty when no home folder is known either.
std::filesystem::path xdgHomeFolder(const char* variable, const std::filesystem::path& fallback);

// $XDG_CONFIG_HOME/quillbox, or ~/.config/quillbox; empty when neither can be named.
std::filesystem::path userConfigFolder();

// The folders a shipped file is searched in: beside the executable, then the installed data
// folders. `withUserConfig` puts the user's config folder between the two (the catalogue).
std::vector<std::filesystem::path> shippedFileFolders(const std::filesystem::path& executableDir, bool withUserConfig);

// The first regular file named `name` in those folders, or an empty path.
std::filesystem::path findShippedFile(const std::filesystem::path& executableDir, const std::filesystem::path& name,
                                      bool withUserConfig);

}  // namespace qbox
