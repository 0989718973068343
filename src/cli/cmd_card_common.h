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
    CardSession(Context& ctx, std::string image);
    // Checks that the image is a complete card image (printing why not) and connects, which
    // mounts the card. Returns the connection's result, or nothing when the image is unusable.
    std::optional<FlashCard::ConnectResult> open();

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

// "0x73" for a code.
std::string hexByte(uint32_t value);
// Width of UTF-8 text in characters.
size_t textWidth(const std::string& utf8);
// Pads UTF-8 text to a width: left-aligned, right-aligned or centred.
std::string padRight(const std::string& s, size_t width);
std::string padLeft(const std::string& s, size_t width);
std::string centre(const std::string& s, size_t width);

}  // namespace qbox::cli
