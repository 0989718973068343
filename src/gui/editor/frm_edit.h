#pragma once
// The wave editor's window. It is created at start-up with the other windows and lives for the
// whole run; its panes and commands are not built yet, so nothing shows it.

#include <QMainWindow>

namespace qbox::gui {

class TFrmEdit : public QMainWindow {
    Q_OBJECT
public:
    explicit TFrmEdit(QWidget* parent = nullptr);
};

}  // namespace qbox::gui
