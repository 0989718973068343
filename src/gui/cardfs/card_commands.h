#pragma once
// The card commands of the main window, each handed to the card's job in the core: copy PC files
// to the card, copy card files to the PC, delete, move up and down, format. Every job runs with
// device changes held back and the card panes kept in step with the card while the job lets
// window events run, and ends with the folder shown again.

#include <QObject>
#include <QStringList>

namespace qbox::gui {

class CardSession;
class GuiJobUi;
class PcPanes;
struct MainControls;

// At most this many files take part in one transfer.
inline constexpr int TransferSelectionLimit = 500;

class CardCommands : public QObject {
    Q_OBJECT
public:
    CardCommands(MainControls& c, CardSession& session, GuiJobUi& jobUi, PcPanes& pc, QObject* parent = nullptr);

    void OnBtnFileToFlashClick();
    void OnBtnFileToPCClick();
    void DeleteFlashFile();
    void UpFlashFile();
    void DownFlashFile();
    void OnMuRecorderFormatClick();

    // What "something plays or records" means to the commands; set by playback when it exists.
    std::function<bool()> isBusyWithAudio = [] { return false; };

private:
    // Runs a card job: device changes wait, the file list follows the card at every pause.
    template <typename F>
    auto runJob(int folder, F&& job);
    bool requireMounted();
    void syncList(int folder);

    MainControls& c_;
    CardSession& session_;
    GuiJobUi& jobUi_;
    PcPanes& pc_;
};

}  // namespace qbox::gui
