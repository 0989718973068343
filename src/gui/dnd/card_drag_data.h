#pragma once
// What a drag of card files carries. Quillbox's own drop targets read the card folder and the
// file positions from a private format and act on the card directly. Other programs (a file
// manager, the desktop) see an ordinary list of files: only when such a target asks for it are
// the files copied off the card, into a private folder, and their addresses handed out.

#include <QList>
#include <QMimeData>
#include <QUrl>

#include <functional>
#include <optional>

namespace qbox::gui {

class CardDragData : public QMimeData {
    Q_OBJECT
public:
    // The private format of a card drag: the folder (1..4), then the 0-based positions, one a line.
    static QString format();

    // `exportFiles` copies the files off the card and returns the addresses of the copies; it is
    // called at most once, when a target first asks for the file list.
    CardDragData(int folder, QList<int> positions, std::function<QList<QUrl>()> exportFiles);

    int folder() const { return folder_; }
    const QList<int>& positions() const { return positions_; }
    // Whether a target has asked for the files (and they were copied off the card).
    bool exported() const { return exported_.has_value(); }

    // The card drag `data` is, or nothing when it is not one of ours.
    static const CardDragData* from(const QMimeData* data);

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    int folder_;
    QList<int> positions_;
    std::function<QList<QUrl>()> exportFiles_;
    mutable std::optional<QList<QUrl>> exported_;
};

// The private format that marks a drag of Quillbox's own PC file list (which also carries the
// files as an ordinary list, for other programs).
QString pcDragFormat();

}  // namespace qbox::gui
