#pragma once
// 8-bit text on the card and in the catalogue is in a Windows code page that the catalogue's
// "Charset" names; everything inside the program is UTF-8.

#include <string>
#include <string_view>

namespace qbox {

// iconv name of the code page for a "Charset" number (0 and 1 and unknown numbers: CP1252).
const char* codePageForCharset(int charset);

// Bytes in `codePage` to UTF-8. Bytes that do not decode become U+FFFD; never fails.
std::string decodeToUtf8(std::string_view bytes, const char* codePage);
// UTF-8 to `codePage`. Characters the code page lacks become '?'; invalid UTF-8 likewise.
std::string encodeFromUtf8(std::string_view utf8, const char* codePage);
// A name for a card's fixed-width name field: the longest run of whole characters of utf8 whose
// encoding in codePage fits in maxBytes (never half a character). The field ends at its first 0xFF
// byte and the name as listed at its first zero byte, so a character that encodes to either
// (CP1252 "ÿ", CP1251 "я") is stored as its capital where that encodes safely ("Ÿ", "Я"), else as
// '?': the rest of the name is kept.
std::string encodeFromUtf8Cut(std::string_view utf8, const char* codePage, size_t maxBytes);

}  // namespace qbox
