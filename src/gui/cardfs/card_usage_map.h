#pragma once
// The card usage map: one small square per block of the mounted card, coloured by what the
// chain table says of it (free, used by a file, bad, or kept by the file system: block 0, the
// system blocks and the reserved tail), with a legend and the count of each kind.

#include <QWidget>

#include <vector>

class QLabel;

namespace qbox {
class Catalogue;
class FlashCard;
}

namespace qbox::gui {

enum class BlockUse : uint8_t { Free, Used, Bad, System };

// The use of every block of the mounted card; empty when no card is mounted.
std::vector<BlockUse> cardBlockUse(const FlashCard& card);

class BlockMapView : public QWidget {
    Q_OBJECT
public:
    explicit BlockMapView(QWidget* parent = nullptr);
    void setBlocks(std::vector<BlockUse> blocks);
    const std::vector<BlockUse>& blocks() const { return blocks_; }
    static QColor colour(BlockUse use);
    QSize sizeHint() const override { return {520, 260}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<BlockUse> blocks_;
};

class CardUsageMap : public QWidget {
    Q_OBJECT
public:
    CardUsageMap(const Catalogue& catalogue, QWidget* parent);
    // Reads the card's state again (after a connection, a disconnection or a card job).
    void refresh(const FlashCard& card);
    BlockMapView* view() const { return view_; }

private:
    BlockMapView* view_;
    QLabel* legend_[4];
    QString names_[4];
};

}  // namespace qbox::gui
