/*
 * Answers and changes what the reader slot folder holds: the folder's presence stands for the
 * reader, and a "card.img" entry in it for the card. insert replaces that entry by renaming a
 * freshly made symlink over it, eject removes only the entry, and card reports the entry when it
 * resolves to something other than a directory.
 */
#include "reader/reader_slot.h"

#include <unistd.h>

#include <cstdlib>

#include "reader/card_reader.h"

namespace qbox {

std::filesystem::path ReaderSlot::defaultFolder() {
    if (const char* slot = std::getenv("QUILLBOX_READER_SLOT"); slot && *slot) return slot;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && std::filesystem::path(runtime).is_absolute())
        return std::filesystem::path(runtime) / "quillbox" / "reader";
    // The uid in the path gives each user their own slot under the shared temp directory.
    return std::filesystem::temp_directory_path() / ("quillbox-" + std::to_string(::getuid())) / "reader";
}

bool ReaderSlot::readerPresent() const {
    std::error_code ec;
    return std::filesystem::is_directory(folder_, ec);
}

std::optional<std::filesystem::path> ReaderSlot::card() const {
    if (!readerPresent()) return std::nullopt;
    const auto image = folder_ / CardFileName;
    std::error_code ec;
    // exists() follows the symlink: a dangling link is no card.
    if (!std::filesystem::exists(image, ec) || std::filesystem::is_directory(image, ec)) return std::nullopt;
    return image;
}

void ReaderSlot::insert(const std::filesystem::path& image) const {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) throw ReaderError("cannot create the reader slot " + folder_.string() + ": " + ec.message());
    // The link target is made absolute because a relative target would be resolved against the
    // slot folder, not against the caller's working directory.
    const auto target = std::filesystem::absolute(image, ec);
    const auto link = folder_ / CardFileName;
    const auto tmp = folder_ / ".card.img.new";
    // A temp link left by an earlier failed insert is cleared first, since create_symlink fails
    // when the name already exists.
    std::filesystem::remove(tmp, ec);
    // A new link renamed over the old one: the slot never shows a half-inserted card.
    std::filesystem::create_symlink(target, tmp, ec);
    if (!ec) std::filesystem::rename(tmp, link, ec);
    if (ec) throw ReaderError("cannot insert " + image.string() + " into " + folder_.string() + ": " + ec.message());
}

void ReaderSlot::eject() const {
    std::error_code ec;
    std::filesystem::remove(folder_ / CardFileName, ec);
    if (ec) throw ReaderError("cannot eject the card from " + folder_.string() + ": " + ec.message());
}

}  // namespace qbox
