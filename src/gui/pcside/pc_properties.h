#pragma once
// Properties of PC files: the desktop file manager's own window when one answers on the session
// bus, else a small window of ours with name, place, type, size, date and permissions.

#include <QStringList>

class QDialog;
class QObject;
class QWidget;

namespace qbox::gui {

// Asks the file manager over D-Bus; where none answers, shows ours over `parent`.
void showFileProperties(QWidget* parent, const QStringList& paths);
// Ours: a window that is not modal and goes away when closed ("m_DlgPCProperties").
QDialog* showOwnFileProperties(QWidget* parent, const QStringList& paths);

}  // namespace qbox::gui
