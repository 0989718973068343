#pragma once
// The main window. It owns the controls and the handlers the user reaches; each handler is thin
// and hands the work to the part of the program it belongs to (the PC panes, the card link and
// card panes, the card commands, the conversion command).

#include <QMainWindow>

#include <memory>

#include "app/app_context.h"
#include "app/gui_job_ui.h"
#include "main/main_controls.h"

namespace qbox::gui {

class CardCommands;
class CardSession;
class CardUsageMap;
class Conversion;
class DragDrop;
class Mail;
class HelpWindow;
class PcPanes;
class SlotWatcher;
class TFrmEdit;
class TFrmShow;
class TfrmConvDialog;
class TfrmProgress;
class Transport;

class TForm_Main : public QMainWindow {
    Q_OBJECT
public:
    // FormCreate: loads the catalogue, creates and empties the working folders, points the PC
    // panes at VoiceFolder and starts watching the reader's slot.
    explicit TForm_Main(AppContext& context);
    ~TForm_Main() override;

    // The windows created after the main window.
    void attachWindows(TfrmProgress* progress, TfrmConvDialog* conversion, TFrmEdit* editor, TFrmShow* status);

    MainControls ui;

    AppContext& context() { return context_; }
    GuiJobUi& jobUi() { return jobUi_; }
    PcPanes& pcPanes() { return *pcPanes_; }
    CardSession& card() { return *card_; }
    CardCommands& commands() { return *commands_; }
    TfrmProgress* progressWindow() const { return progress_; }
    TFrmShow* statusWindow() const { return status_; }
    TfrmConvDialog* conversionDialog() const { return conversionDialog_; }
    QWidget* editorWindow() const;
    Transport& transport() { return *transport_; }
    DragDrop& dragDrop() { return *dragDrop_; }
    Mail& mail() { return *mail_; }
    HelpWindow* helpWindow() const { return help_; }
    CardUsageMap* usageMap() const { return usageMap_; }

    void GetMessageFromINIFile();
    int Ext_MessageBox(const QString& caption, const QString& message, Buttons buttons, Icon kind);

    // Connection (the device-change handling and the card link)
    void connect_action();
    void DisconnectUSB();
    void WndProc(int deviceEvent);

    // Handlers
    void OnMuFileExitClick();
    void OnMuHelpHelpClick();
    void OnBtnConvertClick();
    void OnBtnWaveEditClick();
    void OnPupPCWaveEditClick();
    void OnMuFileEditClick();
    void OnMuRecorderFormatClick();
    void OnBtnFileToFlashClick();
    void OnBtnFileToPCClick();
    void OnBtnEmailClick();

protected:
    void showEvent(QShowEvent* event) override;    // FormShow
    void closeEvent(QCloseEvent* event) override;  // FormClose

private:
    void FormCreate();
    void connectHandlers();

    AppContext& context_;
    GuiJobUi jobUi_;
    std::unique_ptr<PcPanes> pcPanes_;
    std::unique_ptr<CardSession> card_;
    std::unique_ptr<Conversion> conversion_;
    std::unique_ptr<CardCommands> commands_;
    SlotWatcher* slotWatcher_ = nullptr;
    Transport* transport_ = nullptr;
    DragDrop* dragDrop_ = nullptr;
    Mail* mail_ = nullptr;
    HelpWindow* help_ = nullptr;
    CardUsageMap* usageMap_ = nullptr;
    TfrmProgress* progress_ = nullptr;
    TfrmConvDialog* conversionDialog_ = nullptr;
    TFrmEdit* editor_ = nullptr;
    TFrmShow* status_ = nullptr;
    bool shownOnce_ = false;
    bool closed_ = false;
};

}  // namespace qbox::gui
