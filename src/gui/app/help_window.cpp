/*
 * Shows the shipped HTML help in a text browser that fills a top-level window. findHelpPage
 * locates the file, and showPage loads it and brings the window forward.
 */
#include "app/help_window.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "app/window_util.h"
#include "share_folders.h"

namespace qbox::gui {

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("HelpWindow"));
    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("m_HelpBrowser"));
    // Web links open in the desktop browser, not inside the help window.
    browser_->setOpenExternalLinks(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(browser_);
    resize(640, 560);
}

QString HelpWindow::findHelpPage(const QString& programFolder) {
    const auto path = findShippedFile(programFolder.toStdString(), "quillbox-help.html", false);
    return QString::fromStdString(path.string());
}

bool HelpWindow::showPage(const QString& path) {
    // An empty path, which findHelpPage returns when no page exists, shows nothing.
    if (path.isEmpty()) return false;
    browser_->setSource(QUrl::fromLocalFile(path));
    browser_->scrollToAnchor(QStringLiteral("contents"));
    // The window title is taken from the loaded document's title.
    setWindowTitle(browser_->documentTitle());
    // Centred over the parent's window only when first shown; a window that is already visible
    // keeps its place.
    if (!isVisible()) centreOnWindow(this, parentWidget() ? parentWidget()->window() : nullptr);
    show();
    raise();
    activateWindow();
    return true;
}

}  // namespace qbox::gui
