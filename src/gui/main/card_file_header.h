#pragma once
// The header above the card file list: the copy-to-card button at max(84, half the header's
// width - its width - 2) from the left and the copy-to-PC button 2 pixels to its right, so the
// pair sits in the middle of a wide header and never slides under the left edge.

#include <QWidget>

class QToolButton;

namespace qbox::gui {

class CardFileHeader : public QWidget {
    Q_OBJECT
public:
    explicit CardFileHeader(QWidget* parent = nullptr);
    QToolButton* toCard() const { return toCard_; }
    QToolButton* toPc() const { return toPc_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    QToolButton* toCard_;
    QToolButton* toPc_;
};

}  // namespace qbox::gui
