#pragma once
// Text that comes from a card or a file name, made fit to show: control characters become their
// visible symbols (a line break "␊", escape "␛", DEL "␡"), so a name stays on one line, shows
// every character it holds and passes no escape sequence on to a screen reader.

#include <QString>

#include <string_view>

namespace qbox::gui {

QString shownText(QString text);
QString shownText(std::string_view utf8);

}  // namespace qbox::gui
