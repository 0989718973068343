#include "app/shown_text.h"

namespace qbox::gui {

QString shownText(QString text) {
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20) c = QChar(char16_t(0x2400 + u));
        else if (u == 0x7F) c = QChar(char16_t(0x2421));
        else if (u >= 0x80 && u < 0xA0) c = QChar(char16_t(0xFFFD));
        // Direction overrides and isolates would reorder the rest of the row.
        else if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) c = QChar(char16_t(0xFFFD));
    }
    return text;
}

QString shownText(std::string_view utf8) { return shownText(QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))); }

}  // namespace qbox::gui
