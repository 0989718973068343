/*
 * Exposes a drag of card files in two formats from one QMimeData subclass. Quillbox's own targets
 * get the folder and positions as text in a private format. Other programs get a URL list, built
 * on their first request by the export function and then reused.
 */
#include "dnd/card_drag_data.h"

namespace qbox::gui {

namespace {
// The standard MIME type that file managers read a dragged file list from.
const QString UriList = QStringLiteral("text/uri-list");
}

QString CardDragData::format() { return QStringLiteral("application/x-quillbox-card-files"); }
QString pcDragFormat() { return QStringLiteral("application/x-quillbox-pc-files"); }

CardDragData::CardDragData(int folder, QList<int> positions, std::function<QList<QUrl>()> exportFiles)
    : folder_(folder), positions_(std::move(positions)), exportFiles_(std::move(exportFiles)) {}

const CardDragData* CardDragData::from(const QMimeData* data) { return qobject_cast<const CardDragData*>(data); }

QStringList CardDragData::formats() const { return {format(), UriList}; }

bool CardDragData::hasFormat(const QString& mimeType) const { return mimeType == format() || mimeType == UriList; }

QVariant CardDragData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == format()) {
        // The private format is plain text; folder 2 with positions 0 and 3 gives "2\n0\n3".
        QByteArray text = QByteArray::number(folder_);
        for (int p : positions_) text += '\n' + QByteArray::number(p);
        return text;
    }
    if (mimeType != UriList) return {};
    // The export runs on the first URL request only and its result is cached in `exported_`, even
    // when empty. A missing export function gives an empty list.
    if (!exported_) exported_ = exportFiles_ ? exportFiles_() : QList<QUrl>();
    // Byte-array or string requests get the encoded URLs, each ended by CRLF. Any other requested
    // type gets a variant list of QUrl.
    if (type.id() == QMetaType::QByteArray || type.id() == QMetaType::QString) {
        QByteArray text;
        for (const QUrl& url : *exported_) text += url.toEncoded() + "\r\n";
        return text;
    }
    QVariantList urls;
    for (const QUrl& url : *exported_) urls << url;
    return urls;
}

}  // namespace qbox::gui
