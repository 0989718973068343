#pragma once
// A status-bar indicator: a round lamp and a caption ("usb", "index"). The lamp is the only
// record of the state it shows, so other code asks it with isLit().

#include <QWidget>

namespace qbox::gui {

class LedIndicator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool lit READ isLit WRITE setLit NOTIFY litChanged)
public:
    LedIndicator(const QString& caption, QWidget* parent = nullptr);
    bool isLit() const { return lit_; }
    void setLit(bool lit);
    QSize sizeHint() const override;

signals:
    void litChanged(bool lit);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
    bool lit_ = false;
};

}  // namespace qbox::gui
