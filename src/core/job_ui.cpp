/*
 * Turns a Message into the text and caption a box shows, looking keys up in the catalogue, with
 * plain text or the application title as fallbacks.
 */
#include "job_ui.h"

#include "text/catalogue.h"

namespace qbox {

std::string renderText(const Catalogue& catalogue, const Message& m) {
    std::string body = m.textKey.empty() ? m.plain : catalogue.text(m.textKey);
    return m.prefix + body + m.suffix;
}

std::string renderCaption(const Catalogue& catalogue, const Message& m) {
    std::string caption = m.captionKey.empty() ? std::string() : catalogue.text(m.captionKey);
    // A key whose catalogue text comes back empty also gets the application title, not only an
    // empty key.
    return caption.empty() ? std::string(ApplicationTitle) : caption;
}

}  // namespace qbox
