#pragma once
// One pane of the wave editor: the marker strip, the detail ruler and view, the range scroller,
// the overview ruler and view, and the title bar with the pane's label, buttons and file name.
// The reference pane and the edit pane are the same class; object names follow the pane
// ("CutterView" below, "cutterview_up" above).

#include <QFrame>
#include <QMap>

#include "widgets/wave_panels.h"

class QLabel;
class QToolButton;

namespace qbox::gui {

class EditorPane : public QFrame {
    Q_OBJECT
public:
    EditorPane(bool reference, QWidget* parent);

    bool isReference() const { return reference_; }
    PaneState state;

    MarkerStrip* LocatorPanel = nullptr;
    TimeRuler* CutterViewTimePanel = nullptr;
    WaveView* CutterView = nullptr;
    EnvelopeView* VolumeView = nullptr;  // hidden until the edit pane's envelope button shows it
    RangeScroller* ScrollPanel = nullptr;
    TimeRuler* FullViewTimePanel = nullptr;
    WaveView* FullView = nullptr;
    QFrame* Titlepanel = nullptr;
    QLabel* label = nullptr;     // Label_edit / Label_view
    QLabel* fileName = nullptr;  // Panel_filename / panel_upfilename

    // Title-bar buttons by their names (button_cut, button_viewcopy ...).
    QToolButton* button(const char* name) const;
    const QMap<QString, QToolButton*>& buttons() const { return buttons_; }

    // Every panel of the pane.
    QList<WavePanel*> panels() const;
    void repaintPanels();
    // Active: the yellow frame and the view colours; inactive: silver and no input.
    void setActiveLook(bool active);

signals:
    void framePressed();

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    QToolButton* addButton(const char* name, const QIcon& icon);
    bool reference_;
    QMap<QString, QToolButton*> buttons_;
};

}  // namespace qbox::gui
