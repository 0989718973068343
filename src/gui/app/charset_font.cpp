/*
 * Maps a catalogue character-set number to font families for its script and puts them ahead of a
 * base font's own families. The base font still covers whatever the preferred families lack.
 */
#include "app/charset_font.h"

namespace qbox::gui {

QStringList preferredFamiliesForCharset(int charset) {
    switch (charset) {
        case 128:  // Japanese
            return {QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans JP"), QStringLiteral("IPAGothic"),
                    QStringLiteral("IPAPGothic"), QStringLiteral("TakaoPGothic"), QStringLiteral("VL PGothic")};
        case 129:  // Korean
            return {QStringLiteral("Noto Sans CJK KR"), QStringLiteral("Noto Sans KR"), QStringLiteral("NanumGothic"),
                    QStringLiteral("UnDotum")};
        case 134:  // Simplified Chinese
            return {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                    QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("AR PL UMing CN")};
        case 136:  // Traditional Chinese
            return {QStringLiteral("Noto Sans CJK TC"), QStringLiteral("Noto Sans TC"),
                    QStringLiteral("AR PL UMing TW"), QStringLiteral("WenQuanYi Micro Hei")};
        default:
            return {};
    }
}

// Example: charset 129 on a base font with the family "Sans" gives Noto Sans CJK KR, Noto Sans KR,
// NanumGothic, UnDotum, Sans. An unlisted charset returns the base font unchanged.
QFont fontForCharset(const QFont& base, int charset) {
    const QStringList preferred = preferredFamiliesForCharset(charset);
    if (preferred.isEmpty()) return base;
    QFont font = base;
    QStringList families = preferred;
    // When families() is empty, the single family() stands in, so the base face is never dropped
    // from the list.
    families.append(base.families().isEmpty() ? QStringList{base.family()} : base.families());
    font.setFamilies(families);
    return font;
}

}  // namespace qbox::gui
