#include "editor/frm_edit.h"

namespace qbox::gui {

TFrmEdit::TFrmEdit(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("FrmEdit"));
    resize(760, 520);
}

}  // namespace qbox::gui
