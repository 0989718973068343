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

    // The jobs behind the buttons and the drops, on files named by the caller. Each refuses while
    // something plays or records, and without a mounted card (with the not-mounted message).
    // Writes PC files (the first 500) into card folder `folder`; false when nothing ran.
    bool writeFilesToCard(int folder, QStringList paths);
    // Copies the card files at `positions` (0-based) of `folder` into PC folder `destination`.
    bool copyFilesToPc(int folder, const QList<int>& positions, const QString& destination);
    // Moves the card files at `positions` of `source` to the end of folder `target`, in order.
    bool moveFilesToFolder(int source, const QList<int>& positions, int target);
    // Puts the file at position `from` of `folder` at position `to` (0-based).
    bool reorderFile(int folder, int from, int to);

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
