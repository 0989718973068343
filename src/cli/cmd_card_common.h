#pragma once
// What the `qbox card` commands share: a card image opened in a virtual reader of its own, the
// terminal's JobUi and the FlashCard on them.

#include <memory>
#include <string>
#include <vector>

#include "cardfs/flash_card.h"
#include "command.h"
#include "reader/virtual_reader.h"
#include "terminal_ui.h"

namespace qbox::cli {

class CardSession {
public:
    // assumeYes: questions are answered Yes (--yes) instead of asked.
    CardSession(Context& ctx, std::string image, bool assumeYes = false);
    // Checks that the image is a complete card image (printing why not) and connects, which
    // mounts the card. Returns the connection's result, or nothing when the image is unusable.
    // With `recover`, a mounted card's interrupted job is finished first, as a connection does.
    std::optional<FlashCard::ConnectResult> open(bool recover = false);

    const std::string& image() const { return image_; }
    VirtualReader& reader() { return *reader_; }
    TerminalUi& ui() { return ui_; }
    FlashCard& card() { return *card_; }

private:
    std::string image_;
    TerminalUi ui_;
    std::unique_ptr<VirtualReader> reader_;
    std::unique_ptr<FlashCard> card_;
};

// File numbers (1-based) as given on the command line; throws UsageError for one that is not a
// number of 1 or more.
std::vector<int> parseFileNumbers(const std::vector<std::string>& args);
// Positions (0-based) of 1-based file numbers that must all exist in a folder of `count` files;
// prints which does not and returns nothing.
std::optional<std::vector<int>> positionsInFolder(const std::vector<int>& numbers, int folder, size_t count);

// "0x73" for a code.
std::string hexByte(uint32_t value);
// Width of UTF-8 text in characters.
size_t textWidth(const std::string& utf8);
// Pads UTF-8 text to a width: left-aligned, right-aligned or centred.
std::string padRight(const std::string& s, size_t width);
std::string padLeft(const std::string& s, size_t width);
std::string centre(const std::string& s, size_t width);

}  // namespace qbox::cli
