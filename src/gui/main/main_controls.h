#pragma once
// The controls of the main window, by the names the rest of the program uses (each is also the
// control's object name, which the GUI tests look it up by).

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QMenu;
class QProgressBar;
class QSlider;
class QSplitter;
class QStatusBar;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QWidget;

namespace qbox::gui {

class LedIndicator;
class LedReadout;
class LevelMeter;
class ScrollingText;
class CardFileHeader;

struct MainControls {
    // Main menu
    QMenu* m_MuFile = nullptr;
    QAction* m_MuFileEdit = nullptr;
    QAction* m_MuFileConvert = nullptr;
    QAction* m_MuFileEmail = nullptr;
    QAction* m_MuFileExit = nullptr;
    QMenu* m_MuRecorder = nullptr;
    QAction* m_MnRecorderFormat = nullptr;
    QMenu* m_MuReader;  // the virtual reader: insert a card image, eject, usage map
    QAction* m_MnReaderInsert = nullptr;
    QAction* m_MnReaderEject = nullptr;
    QAction* m_MnReaderUsageMap = nullptr;
    QMenu* m_MuHelp = nullptr;
    QAction* m_MuHelpHelp = nullptr;

    // Transport tool bar
    QWidget* m_PnlTransport = nullptr;
    QToolButton* button_xqrecord = nullptr;
    QToolButton* button_hqrecord = nullptr;
    QToolButton* button_sprecord = nullptr;
    QToolButton* button_lprecord = nullptr;
    QToolButton* m_BtnPlay = nullptr;
    QToolButton* m_BtnPause = nullptr;
    QToolButton* m_BtnStop = nullptr;
    QSlider* m_VolMixerSlider = nullptr;
    QSlider* m_SldPlayPosition = nullptr;
    QLabel* m_PnlRetryCount = nullptr;

    // Display panel
    QWidget* m_PnlDisplay = nullptr;
    LedReadout* m_LedPlayHour = nullptr;
    LedReadout* m_LedPlayMinute = nullptr;
    LedReadout* m_LedPlaySecond = nullptr;
    LevelMeter* m_LevelMeter = nullptr;
    LedReadout* m_LedFileKind = nullptr;
    LedReadout* m_LedTotalTime = nullptr;
    LedReadout* m_LedBitRate = nullptr;
    LedReadout* m_LedMode = nullptr;
    ScrollingText* m_ScrFileName = nullptr;

    // PC tool bar
    QWidget* m_PnlToolBar = nullptr;
    QToolButton* m_BtnConvert = nullptr;
    QToolButton* m_BtnWaveEdit = nullptr;
    QToolButton* m_BtnEmail = nullptr;
    QToolButton* m_BtnOneLevelUp = nullptr;
    QToolButton* m_BtnNewFolder = nullptr;
    QToolButton* m_BtnFileViewStyle = nullptr;
    QToolButton* m_BtnFileCopy = nullptr;
    QToolButton* m_BtnFileCut = nullptr;
    QToolButton* m_BtnFilePaste = nullptr;
    QLineEdit* m_EtDirectoryPath = nullptr;
    QComboBox* m_CbFileFilter = nullptr;

    // PC panes
    QSplitter* m_SplPCPanes = nullptr;
    QComboBox* m_CbPCPlaces = nullptr;  // where the folder tree starts: home, recordings, volumes, file system
    QTreeView* m_TvPCFolderList = nullptr;
    QTreeView* m_LvPCFileList = nullptr;  // the report (details) style of the file list
    QListView* m_LvPCFileIcons = nullptr;  // the icon and list styles: same model, same selection
    QStackedWidget* m_PnlPCFileViews = nullptr;
    QMenu* m_PupMuPC = nullptr;
    QAction* m_PupPCPlay = nullptr;
    QAction* m_PupPCPause = nullptr;
    QAction* m_PupPCStop = nullptr;
    QAction* m_PupPCOpen = nullptr;
    QAction* m_PupPCConvert = nullptr;
    QAction* m_PupPCWaveEdit = nullptr;
    QAction* m_PupPCEmail = nullptr;
    QAction* m_PupPCCut = nullptr;
    QAction* m_PupPCCopy = nullptr;
    QAction* m_PupPCPaste = nullptr;
    QAction* m_PupPCSelectAll = nullptr;
    QAction* m_PupPCErase = nullptr;
    QAction* m_PupPCAttribute = nullptr;
    QAction* m_PupPCRename = nullptr;
    QAction* m_PupPCRefresh = nullptr;

    // The splitter between the PC panes and the card panes
    QSplitter* m_Splitter = nullptr;

    // Card panes
    QSplitter* m_SplFlashPanes = nullptr;
    QLabel* m_PnlFlashFolderHeader = nullptr;
    QTreeWidget* m_TvFlashFolderList = nullptr;
    CardFileHeader* m_PnlFlashFileHeader = nullptr;
    QToolButton* m_BtnFileToFlash = nullptr;
    QToolButton* m_BtnFileToPC = nullptr;
    QTreeWidget* m_LvFlashFileList = nullptr;
    QMenu* m_PupMuFlash = nullptr;
    QAction* m_PupFlashPlay = nullptr;
    QAction* m_PupFlashPause = nullptr;
    QAction* m_PupFlashStop = nullptr;
    QAction* m_PupFlashUp = nullptr;
    QAction* m_PupFlashDown = nullptr;
    QAction* m_PupFlashUpload = nullptr;
    QAction* m_PupFlashSelectAll = nullptr;
    QAction* m_PupFlashErase = nullptr;

    // Status bar: panel 0 the indicators, 1 the capacity, 2 the memory gauge, 3 the totals
    QStatusBar* m_StatusBar = nullptr;
    LedIndicator* m_LedUSBConnect = nullptr;
    LedIndicator* m_LedFlashIndex = nullptr;
    QLabel* m_StatusPanel1;
    QProgressBar* m_GagFlashMemory = nullptr;
    QLabel* m_StatusPanel3;
};

}  // namespace qbox::gui
