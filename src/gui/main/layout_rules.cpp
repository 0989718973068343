#include "main/layout_rules.h"

#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QTreeView>
#include <QTreeWidget>

#include "main/main_controls.h"

namespace qbox::gui {

namespace {

constexpr int MinTreeWidth = 50;
constexpr int MinTopAfterDrag = 100;
constexpr int MinTopAfterResize = 200;
constexpr QSize MinWindowSize(300, 300);

// The window is never smaller than 300 x 300, nor smaller than its controls need side by side:
// below that the bars would overlap or push buttons out of view. Texts from the catalogue (and
// their font) change what the controls need, so this is kept up to date.
void keepMinimumSize(QMainWindow* w) {
    QLayout* layout = w->layout();
    if (!layout) return;
    const QSize need = layout->totalMinimumSize().expandedTo(MinWindowSize);
    if (w->minimumSize() != need) w->setMinimumSize(need);
}

// Top of the splitter below the menu bar (the client area starts under the menu).
int clientOffset(QSplitter* s) {
    auto* w = qobject_cast<QMainWindow*>(s->window());
    const int menu = w && w->menuWidget() ? w->menuWidget()->height() : 0;
    return s->mapTo(s->window(), QPoint(0, 0)).y() - menu;
}

// Moves the handle between the PC and the card panes so that it lies at least `minTop` pixels
// below the top of the client area, keeping what the card panes need.
void keepSplitterBelow(const MainControls& c, int minTop) {
    QSplitter* s = c.m_Splitter;
    const QList<int> sizes = s->sizes();
    if (sizes.size() != 2) return;
    const int offset = clientOffset(s);
    const int top = offset + sizes[0];
    if (top >= minTop) return;
    const int total = sizes[0] + sizes[1];
    const int cardMin = s->widget(1)->minimumSizeHint().height();
    const int first = std::min(minTop - offset, total - cardMin);
    if (first > sizes[0]) s->setSizes({first, total - first});
}

class RulesFilter : public QObject {
public:
    RulesFilter(QMainWindow* w, MainControls& c) : QObject(w), c_(c) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != parent()) return false;
        if (event->type() == QEvent::Resize) keepSplitterBelow(c_, MinTopAfterResize);
        if (event->type() == QEvent::LayoutRequest) keepMinimumSize(static_cast<QMainWindow*>(parent()));
        return false;
    }

private:
    MainControls& c_;
};

void syncTrees(QSplitter* from, QSplitter* to) {
    QList<int> a = from->sizes();
    QList<int> b = to->sizes();
    if (a.size() != 2 || b.size() != 2 || a[0] == b[0]) return;
    const int total = b[0] + b[1];
    const int tree = std::max(MinTreeWidth, a[0]);
    QSignalBlocker block(to);
    to->setSizes({tree, std::max(0, total - tree)});
}

}  // namespace

int cardSplitterTop(const MainControls& c) {
    QSplitter* s = c.m_Splitter;
    return clientOffset(s) + s->sizes().value(0);
}

void installLayoutRules(QMainWindow* window, MainControls& c) {
    c.m_TvPCFolderList->setMinimumWidth(MinTreeWidth);
    c.m_TvFlashFolderList->parentWidget()->setMinimumWidth(MinTreeWidth);
    QObject::connect(c.m_SplPCPanes, &QSplitter::splitterMoved, window,
                     [&c](int, int) { syncTrees(c.m_SplPCPanes, c.m_SplFlashPanes); });
    QObject::connect(c.m_SplFlashPanes, &QSplitter::splitterMoved, window,
                     [&c](int, int) { syncTrees(c.m_SplFlashPanes, c.m_SplPCPanes); });
    QObject::connect(c.m_Splitter, &QSplitter::splitterMoved, window,
                     [&c](int, int) { keepSplitterBelow(c, MinTopAfterDrag); });
    window->installEventFilter(new RulesFilter(window, c));
    keepMinimumSize(window);
}

}  // namespace qbox::gui
