#pragma once
// The virtual reader's slot: a folder that stands for the reader. The reader is present while the
// folder exists, and the card while the folder holds "card.img" (a symlink to an image elsewhere
// serves). The GUI watches the folder for arrival and removal; the core answers what is there now.

#include <filesystem>
#include <optional>

namespace qbox {

class ReaderSlot {
public:
    static constexpr const char* CardFileName = "card.img";

    explicit ReaderSlot(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // $QUILLBOX_READER_SLOT, else $XDG_RUNTIME_DIR/quillbox/reader, else /tmp/quillbox-<uid>/reader.
    static std::filesystem::path defaultFolder();

    const std::filesystem::path& folder() const { return folder_; }
    bool readerPresent() const;
    // The card image in the slot, when the reader is present and holds one.
    std::optional<std::filesystem::path> card() const;
    // Puts an image into the slot as a symlink (creating the slot folder); replaces a card already there.
    void insert(const std::filesystem::path& image) const;
    // Takes the card out of the slot (the image itself is kept).
    void eject() const;

private:
    std::filesystem::path folder_;
};

}  // namespace qbox
