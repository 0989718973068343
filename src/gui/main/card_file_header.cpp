/*
 * Keeps two fixed-size tool buttons side by side in a 30-pixel header strip. On each resize,
 * place() centres them vertically and sets them just left of the middle, never left of
 * ButtonsLeft; the size hints use the same numbers.
 */
#include "main/card_file_header.h"

#include <QToolButton>

#include <algorithm>

#include "widgets/icons.h"

namespace qbox::gui {

namespace {
constexpr int ButtonsLeft = 84;  // the buttons never start left of this
}  // namespace

CardFileHeader::CardFileHeader(QWidget* parent) : QWidget(parent) {
    auto make = [this](const char* name, const QIcon& icon) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(name));
        b->setIcon(icon);
        b->setIconSize(QSize(20, 20));
        b->setAutoRaise(false);
        b->setFixedSize(40, 26);
        return b;
    };
    toCard_ = make("m_BtnFileToFlash", icons::toCard());
    toPc_ = make("m_BtnFileToPC", icons::toPc());
    setFixedHeight(30);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
}

// With 40-pixel buttons this is 84 + 80 + 8 = 172 wide.
QSize CardFileHeader::sizeHint() const { return {ButtonsLeft + 2 * toCard_->width() + 8, 30}; }
// Both buttons stay in view: the header is never narrower than where place() puts them.
QSize CardFileHeader::minimumSizeHint() const { return {ButtonsLeft + 2 * toCard_->width() + 2 + 4, 30}; }

void CardFileHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void CardFileHeader::place() {
    const int y = (height() - toCard_->height()) / 2;
    // At width 300, left is max(84, 150 - 40 - 2) = 108, so toPc_ starts at 150, the middle; at
    // width 200 it clamps to 84.
    const int left = std::max(ButtonsLeft, width() / 2 - toCard_->width() - 2);
    toCard_->move(left, y);
    toPc_->move(left + toCard_->width() + 2, y);
}

}  // namespace qbox::gui
