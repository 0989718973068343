/*
 * Builds a per-block usage list from the mounted card and paints it as a grid of coloured squares.
 * cardBlockUse classifies each block from the FAT chain entries and then marks listed bad blocks,
 * BlockMapView sizes its cells to the widget and paints one square per block, and CardUsageMap
 * puts the view over a two-by-two legend whose labels carry the count of each kind. refresh has to
 * be called again whenever the card changes, since nothing here watches it.
 */
#include "cardfs/card_usage_map.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "cardfs/flash_card.h"
#include "text/catalogue.h"

namespace qbox::gui {

std::vector<BlockUse> cardBlockUse(const FlashCard& card) {
    std::vector<BlockUse> blocks;
    if (!card.LedUSBConnect || !card.LedFlashIndex) return blocks;
    // Blocks past the chain table's size are left out even if the geometry reports more.
    const uint32_t count = std::min<uint32_t>(card.Geometry.BlockCount, tFAT0INFO::ChainTableEntries);
    blocks.reserve(count);
    for (uint32_t b = 0; b < count; ++b) {
        const uint16_t entry = card.FAT0Info.chainEntry(b);
        if (entry == ChainFree) blocks.push_back(BlockUse::Free);
        else if (entry == ChainBad) blocks.push_back(BlockUse::Bad);
        else if (entry == ChainSystem) blocks.push_back(BlockUse::System);
        else blocks.push_back(BlockUse::Used);
    }
    // Bad-block list entries override the chain classification. Only the first BadBlockCount
    // entries are used, and each must be a block inside the map.
    for (uint32_t i = 0; i < card.BadBlockCount && i < card.BadBlockList.size(); ++i)
        if (card.BadBlockList[i] < blocks.size()) blocks[card.BadBlockList[i]] = BlockUse::Bad;
    return blocks;
}

BlockMapView::BlockMapView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("m_BlockMapView"));
    setMinimumSize(200, 100);
}

void BlockMapView::setBlocks(std::vector<BlockUse> blocks) {
    blocks_ = std::move(blocks);
    update();
}

QColor BlockMapView::colour(BlockUse use) {
    switch (use) {
        case BlockUse::Free: return QColor(225, 232, 225);
        case BlockUse::Used: return QColor(60, 130, 220);
        case BlockUse::Bad: return QColor(215, 45, 35);
        case BlockUse::System: return QColor(120, 120, 130);
    }
    // Reached only for a value outside the four enumerators.
    return Qt::black;
}

void BlockMapView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    if (blocks_.empty()) return;
    // The largest square cell with which every block fits.
    const double n = double(blocks_.size());
    // The first guess is the square root of the area per block, lowered until the grid holds every
    // block. For example, a 100x100 widget with 10 blocks starts at 31 (3x3 = 9 cells, too few)
    // and stops at 25 (4x4 = 16).
    int cell = std::max(1, int(std::floor(std::sqrt(double(width()) * height() / n))));
    while (cell > 1 && (width() / cell) * (height() / cell) < int(n)) --cell;
    const int cols = std::max(1, width() / cell);
    // Cells of 4 pixels or more leave a 1-pixel gap so neighbours stay apart. Smaller cells touch.
    const int gap = cell >= 4 ? 1 : 0;
    for (size_t i = 0; i < blocks_.size(); ++i) {
        // Blocks fill row by row from the top-left, `cols` per row.
        const int x = int(i % size_t(cols)) * cell;
        const int y = int(i / size_t(cols)) * cell;
        p.fillRect(x, y, cell - gap, cell - gap, colour(blocks_[i]));
    }
}

// Qt::Tool makes it a small separate window above its parent.
CardUsageMap::CardUsageMap(const Catalogue& catalogue, QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName(QStringLiteral("CardUsageMap"));
    setWindowTitle(QString::fromStdString(catalogue.text("FM_map_title")));
    view_ = new BlockMapView(this);
    auto* column = new QVBoxLayout(this);
    column->addWidget(view_, 1);
    auto* legend = new QGridLayout;
    const char* keys[] = {"FM_map_free", "FM_map_used", "FM_map_bad", "FM_map_system"};
    const BlockUse uses[] = {BlockUse::Free, BlockUse::Used, BlockUse::Bad, BlockUse::System};
    for (int i = 0; i < 4; ++i) {
        auto* swatch = new QLabel(this);
        swatch->setFixedSize(12, 12);
        swatch->setAutoFillBackground(true);
        QPalette pal = swatch->palette();
        pal.setColor(QPalette::Window, BlockMapView::colour(uses[i]));
        swatch->setPalette(pal);
        names_[i] = QString::fromStdString(catalogue.text(keys[i]));
        legend_[i] = new QLabel(names_[i], this);
        // Legend entries sit two per row. Each swatch takes an even column and its label the next
        // one.
        legend->addWidget(swatch, i / 2, (i % 2) * 2);
        legend->addWidget(legend_[i], i / 2, (i % 2) * 2 + 1);
    }
    legend->setColumnStretch(1, 1);
    legend->setColumnStretch(3, 1);
    column->addLayout(legend);
    resize(560, 340);
}

void CardUsageMap::refresh(const FlashCard& card) {
    std::vector<BlockUse> blocks = cardBlockUse(card);
    int counts[4] = {0, 0, 0, 0};
    // The counts are indexed by the enum's value, so their order must match the `keys` and `uses`
    // arrays in the constructor.
    for (BlockUse use : blocks) ++counts[int(use)];
    for (int i = 0; i < 4; ++i) legend_[i]->setText(QStringLiteral("%1: %2").arg(names_[i]).arg(counts[i]));
    view_->setBlocks(std::move(blocks));
}

}  // namespace qbox::gui
