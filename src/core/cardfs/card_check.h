#pragma once
// The consistency checker: verifies a card from the card alone, reading and never writing. It
// checks the four system blocks (marker or signature, check bytes, copies equal to the
// originals), the header's fields, every file's chain (length from its page count, end mark,
// spare links, last page's byte count), that no block belongs to two files or to a file while
// marked free, bad or system, that no chained block lies outside a file, the folders' block
// totals, and the pending-job record. It terminates on any card: chain walks stop at a block
// seen before or a link past the card.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "reader/card_reader.h"

namespace qbox {

struct Finding {
    std::string text;  // one line, e.g. "block 12: chained to 30 but belongs to no file"
};

// Checks the card in the reader (initialising it and reading the flash ID first). An empty
// result means the card is consistent.
std::vector<Finding> checkCard(CardReader& reader);
// Checks a card image file through a virtual reader of its own.
std::vector<Finding> checkCardImage(const std::filesystem::path& image);

}  // namespace qbox
