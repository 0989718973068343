/*
 * Builds the main window's whole widget tree and stores each control in MainControls. The menus
 * come first, then a column of the transport bar, the LED display panel, the PC tool bar and a
 * vertical splitter with the PC panes above the card panes, and last the status bar. Each control
 * stored there gets its field name as object name through named or menuItem. buildMainWindow runs
 * the builders in that order and installs the layout rules last, because they reach into the
 * splitters and trees. Code that reads MainControls must run after buildMainWindow.
 */
#include "main/main_layout.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "main/card_file_header.h"
#include "main/layout_rules.h"
#include "widgets/icons.h"
#include "widgets/led_indicator.h"
#include "widgets/led_readout.h"
#include "widgets/level_meter.h"
#include "widgets/scrolling_text.h"

namespace qbox::gui {

namespace {

// Sets the object name and returns the same pointer, so a control can be created, named and stored
// in one expression.
template <typename T>
T* named(T* object, const char* name) {
    object->setObjectName(QLatin1String(name));
    return object;
}

// Menu items are named the same way; the text passed in is the design text shown when the menu is
// built.
QAction* menuItem(QMenu* menu, const char* name, const QString& design) {
    QAction* a = menu->addAction(design);
    a->setObjectName(QLatin1String(name));
    return a;
}

// Each button is 24 pixels high with a 16-pixel icon. Icon-only buttons are fixed at 26 pixels
// wide, while a button with text shows it beside the icon and takes the width that needs.
QToolButton* toolButton(QWidget* parent, const char* name, const QIcon& icon, const QString& text = QString()) {
    auto* b = named(new QToolButton(parent), name);
    b->setIcon(icon);
    b->setIconSize(QSize(16, 16));
    b->setAutoRaise(true);
    if (!text.isEmpty()) {
        b->setText(text);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    b->setFixedHeight(24);
    if (text.isEmpty()) b->setFixedWidth(26);
    return b;
}

// At 20 pixels, the line fits inside the 28- and 29-pixel bars with their 2-pixel top and bottom
// margins.
QFrame* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setFixedHeight(20);
    return line;
}

void buildMenus(QMainWindow* w, MainControls& c) {
    QMenuBar* bar = w->menuBar();
    c.m_MuFile = named(bar->addMenu(QStringLiteral("&File")), "m_MuFile");
    c.m_MuFileEdit = menuItem(c.m_MuFile, "m_MuFileEdit", QStringLiteral("WAV &Edit"));
    c.m_MuFileConvert = menuItem(c.m_MuFile, "m_MuFileConvert", QStringLiteral("File &Conversion"));
    c.m_MuFileEmail = menuItem(c.m_MuFile, "m_MuFileEmail", QStringLiteral("Send E-Mai&l"));
    c.m_MuFile->addSeparator();
    c.m_MuFileExit = menuItem(c.m_MuFile, "m_MuFileExit", QStringLiteral("E&xit"));
    c.m_MuRecorder = named(bar->addMenu(QStringLiteral("VoiceRecorder")), "m_MuRecorder");
    c.m_MnRecorderFormat = menuItem(c.m_MuRecorder, "m_MnRecorderFormat", QStringLiteral("&Initialize"));
    c.m_MuReader = named(bar->addMenu(QStringLiteral("&Reader")), "m_MuReader");
    c.m_MnReaderInsert = menuItem(c.m_MuReader, "m_MnReaderInsert", QStringLiteral("&Insert Card Image..."));
    c.m_MnReaderEject = menuItem(c.m_MuReader, "m_MnReaderEject", QStringLiteral("&Eject"));
    c.m_MuReader->addSeparator();
    c.m_MnReaderUsageMap = menuItem(c.m_MuReader, "m_MnReaderUsageMap", QStringLiteral("Card &Usage Map"));
    // The item is checkable because the main window shows and hides the usage map on its toggled
    // signal.
    c.m_MnReaderUsageMap->setCheckable(true);
    c.m_MuHelp = named(bar->addMenu(QStringLiteral("Help")), "m_MuHelp");
    c.m_MuHelpHelp = menuItem(c.m_MuHelp, "m_MuHelpHelp", QStringLiteral("&Help"));
    c.m_MuHelpHelp->setShortcut(QKeySequence::HelpContents);
}

QWidget* buildTransportBar(QWidget* parent, MainControls& c) {
    auto* bar = c.m_PnlTransport = named(new QWidget(parent), "m_PnlTransport");
    // 28 pixels is the 24-pixel buttons plus the 2-pixel top and bottom margins.
    bar->setFixedHeight(28);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    c.button_xqrecord = toolButton(bar, "button_xqrecord", icons::record(QStringLiteral("XQ")));
    c.button_hqrecord = toolButton(bar, "button_hqrecord", icons::record(QStringLiteral("HQ")));
    c.button_sprecord = toolButton(bar, "button_sprecord", icons::record(QStringLiteral("SP")));
    c.button_lprecord = toolButton(bar, "button_lprecord", icons::record(QStringLiteral("LP")));
    c.m_BtnPlay = toolButton(bar, "m_BtnPlay", icons::play());
    c.m_BtnPause = toolButton(bar, "m_BtnPause", icons::pause());
    c.m_BtnStop = toolButton(bar, "m_BtnStop", icons::stop());
    for (QWidget* b : {c.button_xqrecord, c.button_hqrecord, c.button_sprecord, c.button_lprecord}) row->addWidget(b);
    row->addWidget(separator(bar));
    for (QWidget* b : {c.m_BtnPlay, c.m_BtnPause, c.m_BtnStop}) row->addWidget(b);
    row->addWidget(separator(bar));
    row->addWidget(new QLabel(QStringLiteral("Vol"), bar));
    c.m_VolMixerSlider = named(new QSlider(Qt::Horizontal, bar), "m_VolMixerSlider");
    // The volume runs from 0 to 100 and starts at 80.
    c.m_VolMixerSlider->setRange(0, 100);
    c.m_VolMixerSlider->setValue(80);
    c.m_VolMixerSlider->setFixedWidth(90);
    row->addWidget(c.m_VolMixerSlider);
    row->addSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("Pos"), bar));
    c.m_SldPlayPosition = named(new QSlider(Qt::Horizontal, bar), "m_SldPlayPosition");
    // The range 0 to 0 keeps the position slider still until something sets a real range. Its
    // stretch of 1 gives it the width the fixed controls leave.
    c.m_SldPlayPosition->setRange(0, 0);
    c.m_SldPlayPosition->setMinimumWidth(60);
    row->addWidget(c.m_SldPlayPosition, 1);
    // The retry counter starts hidden and shows two digits.
    c.m_PnlRetryCount = named(new QLabel(QStringLiteral("00"), bar), "m_PnlRetryCount");
    c.m_PnlRetryCount->hide();
    row->addWidget(c.m_PnlRetryCount);
    return bar;
}

QWidget* buildDisplayPanel(QWidget* parent, MainControls& c) {
    auto* panel = named(new QFrame(parent), "m_PnlDisplay");
    c.m_PnlDisplay = panel;
    // The panel is fixed at 41 pixels. Its dark window colour and pale text colour apply to plain
    // labels such as "Kbps", while the colons carry their own bright style.
    panel->setFixedHeight(41);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Sunken);
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, QColor(10, 20, 12));
    pal.setColor(QPalette::WindowText, QColor(150, 190, 150));
    panel->setPalette(pal);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(3);
    // Each call makes a new label, because one widget cannot sit in a layout twice.
    auto colon = [panel] {
        auto* l = new QLabel(QStringLiteral(":"), panel);
        l->setStyleSheet(QStringLiteral("color: rgb(80,255,120); font-weight: bold;"));
        return l;
    };
    // The clock starts at zero, with 3 digits for hours and 2 each for minutes and seconds.
    c.m_LedPlayHour = named(new LedReadout(QStringLiteral("000"), 3, panel), "m_LedPlayHour");
    c.m_LedPlayMinute = named(new LedReadout(QStringLiteral("00"), 2, panel), "m_LedPlayMinute");
    c.m_LedPlaySecond = named(new LedReadout(QStringLiteral("00"), 2, panel), "m_LedPlaySecond");
    row->addWidget(c.m_LedPlayHour);
    row->addWidget(colon());
    row->addWidget(c.m_LedPlayMinute);
    row->addWidget(colon());
    row->addWidget(c.m_LedPlaySecond);
    row->addSpacing(6);
    c.m_LevelMeter = named(new LevelMeter(panel), "m_LevelMeter");
    // The level meter and the scrolling file name share the spare width in the ratio 2 to 3.
    row->addWidget(c.m_LevelMeter, 2);
    row->addSpacing(6);
    // Room for the longest texts they get: "ZKA-XQ", and "1411.20" for a CD-quality WAV file.
    c.m_LedFileKind = named(new LedReadout(QStringLiteral("none"), 6, panel), "m_LedFileKind");
    c.m_LedFileKind->setColour(QColor(255, 190, 60));
    row->addWidget(c.m_LedFileKind);
    c.m_LedTotalTime = named(new LedReadout(QStringLiteral("000:00:00"), 9, panel), "m_LedTotalTime");
    row->addWidget(c.m_LedTotalTime);
    c.m_LedBitRate = named(new LedReadout(QStringLiteral("0"), 7, panel), "m_LedBitRate");
    row->addWidget(c.m_LedBitRate);
    auto* kbps = new QLabel(QStringLiteral("Kbps"), panel);
    row->addWidget(kbps);
    // The mode readout starts empty, with room for 2 characters.
    c.m_LedMode = named(new LedReadout(QString(), 2, panel), "m_LedMode");
    c.m_LedMode->setColour(QColor(255, 190, 60));
    row->addWidget(c.m_LedMode);
    c.m_ScrFileName = named(new ScrollingText(panel), "m_ScrFileName");
    row->addWidget(c.m_ScrFileName, 3);
    return panel;
}

QWidget* buildPcToolBar(QWidget* parent, MainControls& c) {
    auto* bar = c.m_PnlToolBar = named(new QWidget(parent), "m_PnlToolBar");
    bar->setFixedHeight(29);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    c.m_BtnConvert = toolButton(bar, "m_BtnConvert", icons::convert(), QStringLiteral("Convert"));
    c.m_BtnWaveEdit = toolButton(bar, "m_BtnWaveEdit", icons::waveEdit(), QStringLiteral("Wave edit"));
    c.m_BtnEmail = toolButton(bar, "m_BtnEmail", icons::email(), QStringLiteral("E-mail"));
    c.m_BtnOneLevelUp = toolButton(bar, "m_BtnOneLevelUp", icons::oneLevelUp());
    c.m_BtnNewFolder = toolButton(bar, "m_BtnNewFolder", icons::newFolder());
    c.m_BtnFileViewStyle = toolButton(bar, "m_BtnFileViewStyle", icons::viewStyle());
    c.m_BtnFileCopy = toolButton(bar, "m_BtnFileCopy", icons::copy());
    c.m_BtnFileCut = toolButton(bar, "m_BtnFileCut", icons::cut());
    c.m_BtnFilePaste = toolButton(bar, "m_BtnFilePaste", icons::paste());
    for (QWidget* b : {c.m_BtnConvert, c.m_BtnWaveEdit, c.m_BtnEmail}) row->addWidget(b);
    row->addWidget(separator(bar));
    for (QWidget* b : {c.m_BtnOneLevelUp, c.m_BtnNewFolder, c.m_BtnFileViewStyle}) row->addWidget(b);
    row->addWidget(separator(bar));
    for (QWidget* b : {c.m_BtnFileCopy, c.m_BtnFileCut, c.m_BtnFilePaste}) row->addWidget(b);
    row->addSpacing(4);
    c.m_EtDirectoryPath = named(new QLineEdit(bar), "m_EtDirectoryPath");
    c.m_EtDirectoryPath->setMinimumWidth(60);
    // With stretch 1, the path edit takes whatever width the buttons and the filter box (at least
    // 110 pixels) leave.
    row->addWidget(c.m_EtDirectoryPath, 1);
    row->addSpacing(2);  // the filter box sits 2 pixels right of the path edit
    c.m_CbFileFilter = named(new QComboBox(bar), "m_CbFileFilter");
    c.m_CbFileFilter->setEditable(true);
    // This is the design entry; the main window adds "*.*" after it.
    c.m_CbFileFilter->addItem(QStringLiteral("*.wav;*.zka"));
    c.m_CbFileFilter->setMinimumWidth(110);
    c.m_CbFileFilter->setInsertPolicy(QComboBox::NoInsert);  // Enter adds the entry itself, after its rules
    c.m_CbFileFilter->setCompleter(nullptr);  // a typed filter is taken as typed, never completed
    row->setSpacing(2);
    row->addWidget(c.m_CbFileFilter);
    return bar;
}

void buildPcPopup(QWidget* parent, MainControls& c) {
    // The popup is parented to the widget passed in, so it is deleted with it. It appears only
    // when code pops it up, which is why both file views ask for a custom context menu.
    c.m_PupMuPC = named(new QMenu(parent), "m_PupMuPC");
    QMenu* m = c.m_PupMuPC;
    c.m_PupPCPlay = menuItem(m, "m_PupPCPlay", QStringLiteral("Play"));
    c.m_PupPCPause = menuItem(m, "m_PupPCPause", QStringLiteral("Pause"));
    c.m_PupPCStop = menuItem(m, "m_PupPCStop", QStringLiteral("Stop"));
    m->addSeparator();
    c.m_PupPCOpen = menuItem(m, "m_PupPCOpen", QStringLiteral("Open"));
    c.m_PupPCConvert = menuItem(m, "m_PupPCConvert", QStringLiteral("Convert"));
    c.m_PupPCWaveEdit = menuItem(m, "m_PupPCWaveEdit", QStringLiteral("Wave edit"));
    c.m_PupPCEmail = menuItem(m, "m_PupPCEmail", QStringLiteral("E-mail"));
    m->addSeparator();
    c.m_PupPCCut = menuItem(m, "m_PupPCCut", QStringLiteral("Cut"));
    c.m_PupPCCopy = menuItem(m, "m_PupPCCopy", QStringLiteral("Copy"));
    c.m_PupPCPaste = menuItem(m, "m_PupPCPaste", QStringLiteral("Paste"));
    m->addSeparator();
    c.m_PupPCSelectAll = menuItem(m, "m_PupPCSelectAll", QStringLiteral("Select all"));
    c.m_PupPCErase = menuItem(m, "m_PupPCErase", QStringLiteral("Delete"));
    c.m_PupPCAttribute = menuItem(m, "m_PupPCAttribute", QStringLiteral("Properties"));
    c.m_PupPCRename = menuItem(m, "m_PupPCRename", QStringLiteral("Rename"));
    m->addSeparator();
    c.m_PupPCRefresh = menuItem(m, "m_PupPCRefresh", QStringLiteral("Refresh"));
}

QWidget* buildPcPanes(QWidget* parent, MainControls& c) {
    c.m_SplPCPanes = named(new QSplitter(Qt::Horizontal, parent), "m_SplPCPanes");
    auto* left = new QWidget(c.m_SplPCPanes);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(2);
    c.m_CbPCPlaces = named(new QComboBox(left), "m_CbPCPlaces");
    c.m_CbPCPlaces->setAccessibleName(QStringLiteral("Places"));
    c.m_TvPCFolderList = named(new QTreeView(left), "m_TvPCFolderList");
    // In the left column, the places box sits over the folder tree, which takes all the extra
    // height.
    leftColumn->addWidget(c.m_CbPCPlaces);
    leftColumn->addWidget(c.m_TvPCFolderList, 1);
    c.m_PnlPCFileViews = named(new QStackedWidget(c.m_SplPCPanes), "m_PnlPCFileViews");
    c.m_LvPCFileList = named(new QTreeView(c.m_PnlPCFileViews), "m_LvPCFileList");
    c.m_LvPCFileList->setRootIsDecorated(false);
    c.m_LvPCFileList->setUniformRowHeights(true);
    c.m_LvPCFileList->setAllColumnsShowFocus(true);
    c.m_LvPCFileIcons = named(new QListView(c.m_PnlPCFileViews), "m_LvPCFileIcons");
    // Both file styles get the same selection mode and the same custom context menu request.
    // Switching styles therefore changes neither how files are picked nor how the popup is asked
    // for.
    for (QAbstractItemView* view : std::initializer_list<QAbstractItemView*>{c.m_LvPCFileList, c.m_LvPCFileIcons}) {
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        c.m_PnlPCFileViews->addWidget(view);
    }
    // The details style is shown first.
    c.m_PnlPCFileViews->setCurrentWidget(c.m_LvPCFileList);
    c.m_TvPCFolderList->setHeaderHidden(true);
    c.m_SplPCPanes->setChildrenCollapsible(false);
    c.m_SplPCPanes->setStretchFactor(1, 1);
    // The folder tree starts 204 pixels wide. Stretch factor 1 on the file views means a wider
    // window widens only the file side, and with collapsing off neither pane can be dragged away.
    // The layout rules keep the tree at least 50 pixels wide and equal to the card tree.
    c.m_SplPCPanes->setSizes({204, MainDesignWidth - 204});
    // A 50-pixel minimum height keeps the vertical splitter from squeezing the PC panes away.
    c.m_SplPCPanes->setMinimumHeight(50);
    buildPcPopup(parent, c);
    return c.m_SplPCPanes;
}

void buildCardPopup(QWidget* parent, MainControls& c) {
    c.m_PupMuFlash = named(new QMenu(parent), "m_PupMuFlash");
    QMenu* m = c.m_PupMuFlash;
    c.m_PupFlashPlay = menuItem(m, "m_PupFlashPlay", QStringLiteral("Play"));
    c.m_PupFlashPause = menuItem(m, "m_PupFlashPause", QStringLiteral("Pause"));
    c.m_PupFlashStop = menuItem(m, "m_PupFlashStop", QStringLiteral("Stop"));
    m->addSeparator();
    c.m_PupFlashUp = menuItem(m, "m_PupFlashUp", QStringLiteral("Move &Up"));
    c.m_PupFlashDown = menuItem(m, "m_PupFlashDown", QStringLiteral("Move &Down"));
    c.m_PupFlashUpload = menuItem(m, "m_PupFlashUpload", QStringLiteral("Upl&oad"));
    m->addSeparator();
    c.m_PupFlashSelectAll = menuItem(m, "m_PupFlashSelectAll", QStringLiteral("Select all"));
    m->addSeparator();
    c.m_PupFlashErase = menuItem(m, "m_PupFlashErase", QStringLiteral("Erase"));
}

QWidget* buildCardPanes(QWidget* parent, MainControls& c) {
    c.m_SplFlashPanes = named(new QSplitter(Qt::Horizontal, parent), "m_SplFlashPanes");
    c.m_SplFlashPanes->setChildrenCollapsible(false);

    auto* left = new QWidget(c.m_SplFlashPanes);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    // The caption is 30 pixels high and bold on the button colour; its leading spaces indent the
    // text.
    c.m_PnlFlashFolderHeader = named(new QLabel(QStringLiteral("  Voice folder"), left), "m_PnlFlashFolderHeader");
    c.m_PnlFlashFolderHeader->setFixedHeight(30);
    c.m_PnlFlashFolderHeader->setAutoFillBackground(true);
    c.m_PnlFlashFolderHeader->setBackgroundRole(QPalette::Button);
    QFont headerFont = c.m_PnlFlashFolderHeader->font();
    headerFont.setBold(true);
    c.m_PnlFlashFolderHeader->setFont(headerFont);
    c.m_TvFlashFolderList = named(new QTreeWidget(left), "m_TvFlashFolderList");
    c.m_TvFlashFolderList->setHeaderHidden(true);
    c.m_TvFlashFolderList->setColumnCount(1);
    // Card folders cannot be edited in place.
    c.m_TvFlashFolderList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    c.m_TvFlashFolderList->setIconSize(QSize(16, 16));
    leftColumn->addWidget(c.m_PnlFlashFolderHeader);
    leftColumn->addWidget(c.m_TvFlashFolderList, 1);

    auto* right = new QWidget(c.m_SplFlashPanes);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(0, 0, 0, 0);
    rightColumn->setSpacing(0);
    // The transfer buttons live inside CardFileHeader, which places them itself. Their pointers
    // are copied into MainControls so the rest of the program reaches them there.
    c.m_PnlFlashFileHeader = named(new CardFileHeader(right), "m_PnlFlashFileHeader");
    c.m_BtnFileToFlash = c.m_PnlFlashFileHeader->toCard();
    c.m_BtnFileToPC = c.m_PnlFlashFileHeader->toPc();
    c.m_LvFlashFileList = named(new QTreeWidget(right), "m_LvFlashFileList");
    QTreeWidget* list = c.m_LvFlashFileList;
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setAllColumnsShowFocus(true);
    list->setHeaderLabels({QStringLiteral("No/Filename"), QStringLiteral("Ext"), QStringLiteral("RecMode"),
                           QStringLiteral("Size"), QStringLiteral("Recorded"), QStringLiteral("E.P.")});
    // There is one alignment per column, each also centred vertically: names and extension left,
    // mode and date centred, size right, E.P. left.
    const Qt::Alignment align[] = {Qt::AlignLeft, Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignHCenter, Qt::AlignLeft};
    for (int col = 0; col < 6; ++col) list->headerItem()->setTextAlignment(col, align[col] | Qt::AlignVCenter);
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    // widths[0] is only a placeholder, since column 0 stretches and the loop starts at 1. With
    // stretch-last off, spare width goes to the names, and column 5 then sizes to its contents
    // instead of keeping 40.
    const int widths[] = {0, 40, 70, 90, 130, 40};
    for (int col = 1; col < 6; ++col) list->setColumnWidth(col, widths[col]);
    header->setSectionResizeMode(5, QHeaderView::ResizeToContents);
    rightColumn->addWidget(c.m_PnlFlashFileHeader);
    rightColumn->addWidget(list, 1);

    c.m_SplFlashPanes->setStretchFactor(1, 1);
    // It starts at the same 204 pixels as the PC tree, so the two trees line up from the start.
    c.m_SplFlashPanes->setSizes({204, MainDesignWidth - 204});
    buildCardPopup(parent, c);
    return c.m_SplFlashPanes;
}

void buildStatusBar(QMainWindow* w, MainControls& c) {
    c.m_StatusBar = named(new QStatusBar(w), "m_StatusBar");
    c.m_StatusBar->setFixedHeight(24);
    c.m_StatusBar->setSizeGripEnabled(true);
    w->setStatusBar(c.m_StatusBar);

    // Panel 0 holds the two indicators side by side, pushed left by the trailing stretch and at
    // least 100 pixels wide.
    auto* panel0 = named(new QWidget(c.m_StatusBar), "m_StatusPanel0");
    auto* leds = new QHBoxLayout(panel0);
    leds->setContentsMargins(2, 0, 2, 0);
    leds->setSpacing(6);
    c.m_LedUSBConnect = named(new LedIndicator(QStringLiteral("usb"), panel0), "m_LedUSBConnect");
    c.m_LedFlashIndex = named(new LedIndicator(QStringLiteral("index"), panel0), "m_LedFlashIndex");
    leds->addWidget(c.m_LedUSBConnect);
    leds->addWidget(c.m_LedFlashIndex);
    leds->addStretch(1);
    panel0->setMinimumWidth(100);

    c.m_StatusPanel1 = named(new QLabel(QStringLiteral("0 M"), c.m_StatusBar), "m_StatusPanel1");
    c.m_StatusPanel1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    c.m_StatusPanel1->setMinimumWidth(40);
    c.m_GagFlashMemory = named(new QProgressBar(c.m_StatusBar), "m_GagFlashMemory");
    // The memory gauge runs from 0 to 100 and starts empty.
    c.m_GagFlashMemory->setRange(0, 100);
    c.m_GagFlashMemory->setValue(0);
    c.m_GagFlashMemory->setFixedWidth(140);
    c.m_GagFlashMemory->setFixedHeight(16);
    c.m_StatusPanel3 = named(new QLabel(c.m_StatusBar), "m_StatusPanel3");
    c.m_StatusPanel3->setMinimumWidth(50);
    // The panels are added in order 0 to 3; panel 3 has stretch 1 and takes the rest of the bar.
    c.m_StatusBar->addWidget(panel0);
    c.m_StatusBar->addWidget(c.m_StatusPanel1);
    c.m_StatusBar->addWidget(c.m_GagFlashMemory);
    c.m_StatusBar->addWidget(c.m_StatusPanel3, 1);
}

}  // namespace

void buildMainWindow(QMainWindow* w, MainControls& c) {
    buildMenus(w, c);
    auto* central = new QWidget(w);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTransportBar(central, c));
    column->addWidget(buildDisplayPanel(central, c));
    column->addWidget(buildPcToolBar(central, c));
    c.m_Splitter = named(new QSplitter(Qt::Vertical, central), "m_Splitter");
    // Neither pane can collapse. Stretch factor 1 sends changes in window height to the card
    // panes, which start at 120 pixels under the PC panes' 276.
    c.m_Splitter->setChildrenCollapsible(false);
    c.m_Splitter->addWidget(buildPcPanes(c.m_Splitter, c));
    c.m_Splitter->addWidget(buildCardPanes(c.m_Splitter, c));
    c.m_Splitter->setStretchFactor(1, 1);
    c.m_Splitter->setSizes({276, 120});
    column->addWidget(c.m_Splitter, 1);
    w->setCentralWidget(central);
    buildStatusBar(w, c);
    // The rules are installed last, once every splitter and tree they touch exists.
    installLayoutRules(w, c);
}

}  // namespace qbox::gui
