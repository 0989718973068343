#pragma once
// The catalogue's "Charset" applied to fonts. Texts inside the program are Unicode, so the
// character set does not change what a font can encode; it chooses the families tried first,
// so that Japanese, Korean and Chinese names are drawn with glyphs of their own language (the
// same code point looks different in each) and every other script with the desktop font.

#include <QFont>
#include <QStringList>

namespace qbox::gui {

// Font families preferred for a "Charset" number; empty for the Western and other Latin,
// Greek, Cyrillic, Hebrew, Arabic, Baltic and Thai sets, which the desktop font covers.
QStringList preferredFamiliesForCharset(int charset);
// `base` with the preferred families of the charset tried first.
QFont fontForCharset(const QFont& base, int charset);

}  // namespace qbox::gui
