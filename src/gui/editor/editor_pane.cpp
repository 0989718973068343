/*
 * Builds one editor pane: a framed column of waveform panels over a title bar. The `reference`
 * flag picks the object names and the set of title buttons; that pane cannot edit markers and has
 * no envelope view toggle. All panels are given the pane's shared `state`. setActiveLook writes
 * `state.active` and recolours the frame. Title buttons are kept by object name so other code can
 * find them through button().
 */
#include "editor/editor_pane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "widgets/icons.h"

namespace qbox::gui {

namespace {
// named("ScrollPanel", true) gives "ScrollPanel_up". An `upName` such as "cutterview_up" replaces
// the name whole, and the non-reference pane always gets `base`.
QString named(const char* base, bool reference, const char* upName = nullptr) {
    if (!reference) return QString::fromLatin1(base);
    return QString::fromLatin1(upName ? upName : base) + (upName ? QString() : QStringLiteral("_up"));
}
// A level line with points: the button that shows the volume envelope.
QIcon envelopeIcon() {
    // A 32×32 transparent pixmap with an orange line through four points, each marked by a 6×6
    // square.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF pts[] = {{3, 24}, {11, 10}, {21, 14}, {29, 6}};
    p.setPen(QPen(QColor(210, 120, 20), 2.5));
    p.drawPolyline(pts, 4);
    p.setPen(QPen(QColor(120, 60, 0), 1));
    p.setBrush(QColor(240, 150, 40));
    for (const QPointF& pt : pts) p.drawRect(QRectF(pt.x() - 3, pt.y() - 3, 6, 6));
    return QIcon(pm);
}
}  // namespace

EditorPane::EditorPane(bool reference, QWidget* parent) : QFrame(parent), reference_(reference) {
    setObjectName(reference ? QStringLiteral("cutterpanel_up") : QStringLiteral("CutterPanel"));
    setFrameShape(QFrame::Box);
    setLineWidth(3);
    setAutoFillBackground(true);

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(4, 4, 4, 4);
    box->setSpacing(0);

    // Every panel receives the same `state`, so a change there shows in all of them on the next
    // repaint.
    LocatorPanel = new MarkerStrip(state, this);
    LocatorPanel->setMarkersEditable(!reference);  // markers are edited on the edit pane only
    CutterViewTimePanel = new TimeRuler(state, false, this);
    CutterView = new WaveView(state, false, this);
    VolumeView = new EnvelopeView(state, this);
    VolumeView->setObjectName(reference ? QStringLiteral("VolumeView_up") : QStringLiteral("VolumeView"));
    // The envelope view stays hidden until the envelope button is checked.
    VolumeView->hide();
    ScrollPanel = new RangeScroller(state, this);
    FullViewTimePanel = new TimeRuler(state, true, this);
    FullView = new WaveView(state, true, this);
    LocatorPanel->setObjectName(named("LocatorPanel", reference));
    CutterViewTimePanel->setObjectName(named("CutterViewTimePanel", reference));
    CutterView->setObjectName(named("CutterView", reference, "cutterview_up"));
    ScrollPanel->setObjectName(named("ScrollPanel", reference));
    FullViewTimePanel->setObjectName(named("FullViewTimePanel", reference));
    FullView->setObjectName(named("FullView", reference));
    // The full view stays at 50 pixels high.
    FullView->setFixedHeight(50);
    // The keyboard reaches a pane through its detail view and its marker strip (Tab, F6); the
    // locator keys and the popup key act there.
    CutterView->setFocusPolicy(Qt::StrongFocus);
    LocatorPanel->setFocusPolicy(Qt::StrongFocus);

    box->addWidget(LocatorPanel);
    box->addWidget(CutterViewTimePanel);
    // Stretch 1 gives the detail view all spare height.
    box->addWidget(CutterView, 1);
    box->addWidget(VolumeView);
    box->addSpacing(2);
    box->addWidget(ScrollPanel);
    box->addSpacing(2);
    box->addWidget(FullViewTimePanel);
    box->addWidget(FullView);

    Titlepanel = new QFrame(this);
    Titlepanel->setObjectName(named("Titlepanel", reference));
    auto* row = new QHBoxLayout(Titlepanel);
    row->setContentsMargins(2, 3, 2, 0);
    row->setSpacing(1);
    label = new QLabel(Titlepanel);
    label->setObjectName(reference ? QStringLiteral("Label_view") : QStringLiteral("Label_edit"));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setMinimumWidth(70);
    row->addWidget(label);
    // The reference pane gets open, close, copy, block-save and range buttons. The edit pane adds
    // save-as, cut, trim, paste, silence, volume and envelope buttons.
    if (reference) {
        row->addWidget(addButton("Button_OpenUpFile", icons::openFile()));
        row->addWidget(addButton("button_upclose", icons::closeFile()));
        row->addSpacing(8);
        row->addWidget(addButton("button_viewcopy", icons::copy()));
        row->addWidget(addButton("button_upblocksave", icons::saveBlock()));
        row->addSpacing(8);
        row->addWidget(addButton("button_normalrangeup", icons::wholeRange()));
    } else {
        row->addWidget(addButton("Button_OpenDownFile", icons::openFile()));
        row->addWidget(addButton("button_downclose", icons::closeFile()));
        row->addWidget(addButton("button_saveas", icons::saveAs()));
        row->addWidget(addButton("button_downblocksave", icons::saveBlock()));
        row->addSpacing(8);
        row->addWidget(addButton("button_copy", icons::copy()));
        row->addWidget(addButton("button_cut", icons::cut()));
        row->addWidget(addButton("button_trim", icons::trim()));
        row->addWidget(addButton("button_paste", icons::paste()));
        row->addWidget(addButton("button_oneblank", icons::silence()));
        row->addSpacing(8);
        row->addWidget(addButton("button_scaleup", icons::volumeUp()));
        row->addWidget(addButton("button_scaledown", icons::volumeDown()));
        row->addWidget(addButton("button_reset", icons::volumeReset()));
        row->addWidget(addButton("button_envelope", envelopeIcon()));
        button("button_envelope")->setCheckable(true);
        // Checking the button shows the envelope view and unchecking hides it.
        connect(button("button_envelope"), &QToolButton::toggled, VolumeView, &QWidget::setVisible);
        row->addSpacing(8);
        row->addWidget(addButton("button_normalrange", icons::wholeRange()));
    }
    row->addSpacing(10);
    fileName = new QLabel(Titlepanel);
    fileName->setObjectName(reference ? QStringLiteral("panel_upfilename") : QStringLiteral("Panel_filename"));
    fileName->setFrameShape(QFrame::StyledPanel);
    fileName->setFrameShadow(QFrame::Sunken);
    fileName->setMinimumWidth(120);
    row->addWidget(fileName, 1);
    box->addWidget(Titlepanel);
    // Runs last because it needs Titlepanel and the panels, and it starts the pane inactive.
    setActiveLook(false);
}

// Buttons belong to Titlepanel and are stored by object name. button() returns null for a name
// that was never added.
QToolButton* EditorPane::addButton(const char* name, const QIcon& icon) {
    auto* b = new QToolButton(Titlepanel);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(icon);
    b->setAutoRaise(true);
    b->setIconSize(QSize(16, 16));
    buttons_.insert(b->objectName(), b);
    return b;
}

QToolButton* EditorPane::button(const char* name) const { return buttons_.value(QString::fromLatin1(name), nullptr); }

// ScrollPanel is not in this list; repaintPanels updates it separately.
QList<WavePanel*> EditorPane::panels() const {
    return {LocatorPanel, CutterViewTimePanel, CutterView, VolumeView, FullViewTimePanel, FullView};
}

void EditorPane::repaintPanels() {
    for (WavePanel* p : panels()) p->update();
    ScrollPanel->update();
}

void EditorPane::setActiveLook(bool active) {
    state.active = active;
    QPalette pal = palette();
    // The active pane gets a yellow frame; an inactive one takes the button colour.
    const QColor frame = active ? QColor(0xFF, 0xFF, 0x00) : pal.color(QPalette::Button);
    pal.setColor(QPalette::Window, frame);
    pal.setColor(QPalette::WindowText, active ? QColor(150, 130, 0) : QColor(150, 150, 150));
    setPalette(pal);
    // The title bar keeps the normal window colour inside the yellow frame.
    Titlepanel->setAutoFillBackground(true);
    QPalette tp = Titlepanel->palette();
    tp.setColor(QPalette::Window, palette().color(QPalette::Button));
    Titlepanel->setPalette(tp);
    repaintPanels();
}

void EditorPane::mousePressEvent(QMouseEvent* e) {
    // The signal fires before the frame's own press handling.
    emit framePressed();
    QFrame::mousePressEvent(e);
}

}  // namespace qbox::gui
