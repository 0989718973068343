#pragma once
// The conversion command: the PC list's selected WAV files become voice files of the chosen
// mode and its voice files WAV files, in the output folder the dialog names.

#include <QObject>

namespace qbox::gui {

class GuiJobUi;
class PcPanes;
class TfrmConvDialog;
struct AppContext;

class Conversion : public QObject {
    Q_OBJECT
public:
    Conversion(AppContext& context, GuiJobUi& jobUi, PcPanes& pc, QObject* parent = nullptr);
    void setDialog(TfrmConvDialog* dialog) { dialog_ = dialog; }

    // OnBtnConvertClick: nothing without a selection; else the dialog, then the run.
    void OnBtnConvertClick();
    void StartFileConversion();

    // Whether the last run was started (for callers that refresh other views).
    bool lastRunStarted() const { return lastRunStarted_; }

private:
    AppContext& context_;
    GuiJobUi& jobUi_;
    PcPanes& pc_;
    TfrmConvDialog* dialog_ = nullptr;
    bool lastRunStarted_ = false;
};

}  // namespace qbox::gui
