#pragma once
// PC file names made from card file names. A card is untrusted input: the name a file gets on
// the PC never leaves the chosen folder, never starts with a dot (no hidden file by accident),
// and carries no control characters or path separators.

#include <string>
#include <string_view>

namespace qbox {

// A safe single path component from a card name and extension (both UTF-8, as decoded from the
// card's code page). Name and extension end at their first zero byte, as the card list and the
// recorder show them, so a file is copied under the name it is listed with. Separators ('/',
// '\\'), control characters (C0, DEL, C1) become '_'; a leading dot becomes '_'; a name that ends
// up empty becomes "untitled". The extension, when not empty after trimming, is appended after a
// dot and cleaned the same way.
std::string safePcFileName(std::string_view name, std::string_view extension);

}  // namespace qbox
