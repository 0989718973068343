#pragma once
// The help page that ships with Quillbox ("quillbox-help.html"), shown in a window of its own.

#include <QString>
#include <QWidget>

class QTextBrowser;

namespace qbox::gui {

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);
    // The help page: beside the executable, then in the installed share folder; empty when none.
    static QString findHelpPage(const QString& programFolder);
    // Loads the page and shows the window at its contents; false when there is no page.
    bool showPage(const QString& path);
    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_;
};

}  // namespace qbox::gui
