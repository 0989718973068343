// The application shell: start-up (working folders, the windows and their order on screen),
// the single-instance rule, the catalogue applied to captions and hints, the message box, the
// status and progress windows, the layout rules, and help.

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include "app/charset_font.h"
#include "app/frm_show.h"
#include "app/help_window.h"
#include "app/message_box.h"
#include "app/single_instance.h"
#include "cardfs/card_usage_map.h"
#include "cardfs/job_text.h"
#include "editor/frm_edit.h"
#include "gui_fixture.h"
#include "main/card_file_header.h"
#include "main/form_main.h"
#include "main/layout_rules.h"
#include "main/main_texts.h"
#include "pcside/pc_panes.h"
#include "text/catalogue.h"
#include "voice/frm_progress.h"
#include "widgets/led_indicator.h"

using namespace qbox;
using namespace qbox::gui;
using namespace qbox::gui::test;

// Each test builds its own GuiFixture and starts a fresh application, so nothing carries over
// between slots; a slot ending in _data supplies rows, and Qt Test runs the slot of the same name
// once per row.
class ShellTest : public QObject {
    Q_OBJECT
private slots:
    void startupEmptiesTempButKeepsRecordings();
    void secondStartHandsOverAndTouchesNothing();
    void catalogueLabelsEveryCaptionAndHint_data();
    void catalogueLabelsEveryCaptionAndHint();
    void withoutCatalogueEverythingIsEmpty();
    void japaneseCatalogueDecodesAndPrefersJapaneseFonts();
    void messageBoxButtonsAndCaption_data();
    void messageBoxButtonsAndCaption();
    void statusWindowLocksMainAndEditorAndRecentres();
    void progressCancelSetsJobCancelledAndLocksWindows();
    void layoutTopToBottomAndRules();
    void minimumSizeKeepsEveryControlInView();
    void helpShowsTheShippedPage();
    void helpAndUsageMapOpenOverTheMainWindow();
    void pcListFollowsTheFolderOnDisk();
};

// Plants files in the scratch and voice folders, starts the application, then checks that the
// scratch folder has lost its files but kept its subfolder, and that the voice recording survived.
void ShellTest::startupEmptiesTempButKeepsRecordings() {
    GuiFixture f;
    QDir().mkpath(f.tempFolder() + QStringLiteral("keep-subfolder"));
    QDir().mkpath(f.voiceFolder());
    // Three one-byte files: two scratch files that start-up must remove and one voice file that it
    // must keep.
    for (const QString& path : {f.tempFolder() + QStringLiteral("temp_recording.tmp"), f.tempFolder() + QStringLiteral("clip.tmp"),
                                f.voiceFolder() + QStringLiteral("memo.zka")}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    QFile::setPermissions(f.tempFolder() + QStringLiteral("clip.tmp"), QFileDevice::ReadOwner);  // read-only goes too

    Quillbox& app = f.start();
    // Files | Hidden also counts hidden files, so any file left behind in the scratch folder,
    // read-only or hidden, fails the check.
    QVERIFY(QDir(f.tempFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QVERIFY(QFileInfo(f.tempFolder() + QStringLiteral("keep-subfolder")).isDir());
    QVERIFY(QFileInfo::exists(f.voiceFolder() + QStringLiteral("memo.zka")));
    QCOMPARE(app.main->windowTitle(), QStringLiteral("Quillbox 2.0"));
    QCOMPARE(f.control<QLineEdit>("m_EtDirectoryPath")->text(), f.voiceFolder());
    // memo.zka is the only file in the voice folder, so the PC list is expected to show exactly
    // one entry.
    QCOMPARE(app.main->pcPanes().fileCount(), 1);  // filter "*.*"
    QCOMPARE(f.control<QStatusBar>("m_StatusBar")->findChild<QLabel*>("m_StatusPanel1")->text(), QStringLiteral("0 M"));
    QVERIFY(!f.control<LedIndicator>("m_LedUSBConnect")->isLit());
    QVERIFY(!f.control<LedIndicator>("m_LedFlashIndex")->isLit());
    // All five windows exist; only the main window shows.
    QVERIFY(app.progress && app.conversion && app.editor && app.status);
    QVERIFY(!app.progress->isVisible() && !app.status->isVisible() && !app.editor->isVisible());
}

// Starts a second copy of the program while the first runs, and expects it to wake the first copy
// and exit at once without cleaning the scratch folder.
void ShellTest::secondStartHandsOverAndTouchesNothing() {
    GuiFixture f;
    Quillbox& app = f.start();
    // The spy is attached before the second process starts so that an activation arriving early is
    // still counted.
    QSignalSpy activated(app.instance.get(), &SingleInstance::activationRequested);
    app.main->showMinimized();
    // A file that the second start would delete if it emptied the scratch folder.
    QFile planted(f.tempFolder() + QStringLiteral("still-here.tmp"));
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.close();

    QProcess second;
    second.start(QStringLiteral(QBOX_QUILLBOX_PATH), {});
    QVERIFY(second.waitForStarted());
    QVERIFY(f.waitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    // Exactly one activation request is expected, not zero and not repeated.
    QVERIFY(f.waitFor([&] { return activated.count() == 1; }));
    QVERIFY(!app.main->isMinimized());
    QVERIFY(QFileInfo::exists(planted.fileName()));
}

void ShellTest::catalogueLabelsEveryCaptionAndHint_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("hint");
    // Pairs of object name and catalogue key for menus and menu actions; each is compared against
    // its caption text.
    const std::pair<const char*, const char*> captions[] = {
        {"m_MuFile", "FM_PDtitlefile"}, {"m_MuFileEdit", "FM_PDedit"}, {"m_MuFileConvert", "FM_PDconvert"},
        {"m_MuFileEmail", "FM_PDmail"}, {"m_MuFileExit", "FM_PDexit"}, {"m_MuRecorder", "FM_PDtitlememory"},
        {"m_MnRecorderFormat", "FM_PDflashformat"}, {"m_MuHelp", "FM_PDtitlehelp"}, {"m_MuHelpHelp", "FM_PDhelp"},
        {"m_PupPCPlay", "FM_PUHplay"}, {"m_PupPCRefresh", "FM_PUHrefresh"}, {"m_PupPCAttribute", "FM_PUHattr"},
        {"m_PupFlashPlay", "FM_PUFplay"}, {"m_PupFlashUp", "FM_PUFup"}, {"m_PupFlashDown", "FM_PUFdown"},
        {"m_PupFlashUpload", "FM_PUFupload"}, {"m_PupFlashSelectAll", "FM_PUFallssel"}, {"m_PupFlashErase", "FM_PUFdel"},
        {"m_MuReader", "FM_PDtitlereader"}, {"m_MnReaderInsert", "FM_PDinsertcard"}};
    // Caption rows have hint set to false, so shownText reads a menu title or an action text.
    for (const auto& [control, key] : captions) QTest::newRow(control) << control << key << false;
    // Pairs of object name and catalogue key for toolbar buttons and sliders; each is compared
    // against its tooltip.
    const std::pair<const char*, const char*> hints[] = {
        {"button_xqrecord", "FM_button_xqrecord"}, {"button_lprecord", "FM_button_lprecord"}, {"m_BtnPlay", "FM_button_play"},
        {"m_BtnStop", "FM_button_stop"}, {"m_BtnConvert", "FM_buttoN_Convert"}, {"m_VolMixerSlider", "FM_trackbar_wavvolume"},
        {"m_SldPlayPosition", "FM_trackbar_position"}, {"m_BtnOneLevelUp", "FM_button_onelevelup"},
        {"m_BtnFilePaste", "FM_button_paste"}, {"m_BtnFileToFlash", "FM_button_toflash"}, {"m_BtnFileToPC", "FM_button_tofile"}};
    for (const auto& [control, key] : hints) QTest::newRow(control) << control << key << true;
}

namespace {
// Picks the text a row checks: the tooltip when hint is set, otherwise a QMenu's title, otherwise
// the QAction's text.
QString shownText(QObject* object, bool hint) {
    if (hint) return qobject_cast<QWidget*>(object)->toolTip();
    if (auto* menu = qobject_cast<QMenu*>(object)) return menu->title();
    return qobject_cast<QAction*>(object)->text();
}
}  // namespace

void ShellTest::catalogueLabelsEveryCaptionAndHint() {
    QFETCH(QString, control);
    QFETCH(QString, key);
    QFETCH(bool, hint);
    GuiFixture f;
    Quillbox& app = f.start();
    QVERIFY(app.context.catalogue.loaded());
    const QString expected = QString::fromStdString(app.context.catalogue.text(key.toStdString()));
    // A non-empty expected text keeps the test from passing when both the catalogue entry and the
    // control are empty.
    QVERIFY(!expected.isEmpty());
    // Looks the control up by object name under the main window; the failure message carries the
    // name of the control that was not found.
    QObject* object = findObject(app.main.get(), control.toLatin1().constData());
    QVERIFY2(object, qPrintable(control));
    QCOMPARE(shownText(object, hint), expected);
}

void ShellTest::withoutCatalogueEverythingIsEmpty() {
    GuiFixture f;
    Quillbox& app = f.start();
    // A default-constructed Catalogue has no entries, so every lookup through it is expected to
    // give an empty string.
    const Catalogue none;
    applyMainTexts(app.main->ui, none);
    QCOMPARE(app.main->ui.m_MuFile->title(), QString());
    QCOMPARE(app.main->ui.m_MnRecorderFormat->text(), QString());
    QCOMPARE(app.main->ui.m_BtnFileToFlash->toolTip(), QString());
    // The box: no text, the application title as caption, empty button titles.
    showMessageBox(nullptr, none, QFont(), QString(), QString(), Buttons::YesNo, Icon::Warning);
    const ShownMessageBox& box = MessageBoxHook::log().back();
    QCOMPARE(box.caption, QStringLiteral("Quillbox 2.0"));
    QCOMPARE(box.text, QString());
    QCOMPARE(box.buttonTitles, (QStringList{QString(), QString()}));
    // The progress window's Cancel keeps its built-in title.
    TfrmProgress progress(none, nullptr, nullptr);
    QCOMPARE(progress.button_cancel->text(), QStringLiteral("&Cancel"));
}

void ShellTest::japaneseCatalogueDecodesAndPrefersJapaneseFonts() {
    GuiFixture f;
    Quillbox& app = f.start();
    // Loaded straight from the source tree and applied over the texts of the catalogue the
    // application started with.
    const Catalogue ja = Catalogue::load(QBOX_SOURCE_DIR "/share/ja/QTX-212.ini");
    QCOMPARE(ja.charset(), 128);
    applyMainTexts(app.main->ui, ja);
    QCOMPARE(app.main->ui.m_MuFile->title(), QString::fromStdString(ja.text("FM_PDtitlefile")));
    QVERIFY(app.main->ui.m_MuFile->title().contains(QChar(0x30D5)));  // フ of ファイル
    // Applying the catalogue is expected to set a font whose first family name contains "JP" on
    // the flash file list.
    const QStringList families = app.main->ui.m_LvFlashFileList->font().families();
    QVERIFY2(!families.isEmpty() && families.first().contains(QStringLiteral("JP")), qPrintable(families.join(',')));
    // A Western catalogue leaves the desktop font alone.
    QVERIFY(preferredFamiliesForCharset(0).isEmpty());
}

void ShellTest::messageBoxButtonsAndCaption_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("answer");
    // Each row gives the button set, the catalogue keys whose texts should title its buttons in
    // order, and the answer queued for the hook to return.
    QTest::newRow("ok") << int(Buttons::Ok) << QStringList{"FM_msg_dlg0"} << IdOk;
    QTest::newRow("yes-no") << int(Buttons::YesNo) << QStringList{"FM_msg_dlg1", "FM_msg_dlg2"} << IdNo;
    QTest::newRow("yes-no-cancel") << int(Buttons::YesNoCancel) << QStringList{"FM_msg_dlg1", "FM_msg_dlg2", "FM_msg_dlg3"} << IdCancel;
}

void ShellTest::messageBoxButtonsAndCaption() {
    QFETCH(int, buttons);
    QFETCH(QStringList, keys);
    QFETCH(int, answer);
    GuiFixture f;
    Quillbox& app = f.start();
    QStringList titles;
    for (const QString& key : keys) titles << QString::fromStdString(app.context.catalogue.text(key.toStdString()));
    // The queued answer is what the box returns, so the test needs no user to click.
    MessageBoxHook::queueAnswers({answer});
    const int got = app.main->jobUi().messageBox(Message::box("FM_kind_errormsg1", "FM_text_pen_errmsg6"), Icon::Error,
                                                 Buttons(buttons));
    QCOMPARE(got, answer);
    const ShownMessageBox& box = MessageBoxHook::log().back();
    QCOMPARE(box.buttonTitles, titles);
    QCOMPARE(box.caption, QString::fromStdString(app.context.catalogue.text("FM_kind_errormsg1")));
    QCOMPARE(box.text, QString::fromStdString(app.context.catalogue.text("FM_text_pen_errmsg6")));
    // Zero left in the queue shows that the box used up the single queued answer.
    QCOMPARE(MessageBoxHook::unansweredCount(), 0);
}

// While the status window shows, the main window and editor are disabled; closing it enables them,
// and each new showing puts it back in the same place.
void ShellTest::statusWindowLocksMainAndEditorAndRecentres() {
    GuiFixture f;
    Quillbox& app = f.start();
    TFrmShow& status = *app.status;
    status.showMessage(QStringLiteral("Reading"));
    QVERIFY(status.isVisible());
    QVERIFY(!app.main->isEnabled());
    QVERIFY(!app.editor->isEnabled());
    QCOMPARE(status.size(), QSize(424, 59));
    // The position of the first showing is taken as the centred one that later showings must
    // return to.
    const QPoint centre = status.pos();
    status.move(centre + QPoint(37, 23));  // the user moves it
    status.closeMessage();
    QVERIFY(app.main->isEnabled());
    QVERIFY(app.editor->isEnabled());
    status.showMessage(QStringLiteral("Reading again"));
    // The second showing ignores where the user left the window and comes back to the first
    // position.
    QCOMPARE(status.pos(), centre);
    // The progress window shown over it keeps the windows locked until both are gone.
    app.progress->show();
    status.closeMessage();
    QVERIFY(!app.main->isEnabled());
    app.progress->close();
    QVERIFY(app.main->isEnabled());
}

// Drives the progress window through GuiJobUi and checks its title, the total gauge, Cancel, and
// that the widest size texts fit their labels.
void ShellTest::progressCancelSetsJobCancelledAndLocksWindows() {
    GuiFixture f;
    Quillbox& app = f.start();
    GuiJobUi& ui = app.main->jobUi();
    ProgressWindow& progress = ui.progress();
    progress.setTitle(Message::key("FM_Caption_title2"));
    progress.setCurrent(40);
    progress.setTotal(250);  // kept within the gauge
    progress.show();
    QVERIFY(!app.main->isEnabled());
    QCOMPARE(app.progress->m_LblTitle->text(), QString::fromStdString(app.context.catalogue.text("FM_Caption_title2")));
    QCOMPARE(app.progress->m_GagTotal->value(), 100);
    // Cleared first so that only the click below can set it.
    ui.JobCancelled = false;
    QTest::mouseClick(app.progress->button_cancel, Qt::LeftButton);
    QVERIFY(ui.JobCancelled);
    progress.setCancelVisible(false);  // a job that cannot be cancelled
    QVERIFY(app.progress->button_cancel->isHidden());
    progress.setCancelVisible(true);
    // The longest texts of a batch on a 512 MiB card are shown whole.
    progress.setFileCount(fileCountText(500, 500));
    progress.setTotalWriteByte(totalKbytesText(524288, 524288));
    progress.setWriteByte(kbytesText(524288, 524288));
    // Lets the labels take their new text and layout before their widths are measured.
    QCoreApplication::processEvents();
    // Each label's inner width must be at least the pixel width of its text in its own font, so no
    // text is cut off.
    for (QLabel* label : {app.progress->m_LblFileCount, app.progress->m_LblTotalWriteByte, app.progress->m_LblWriteByte})
        QVERIFY2(label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(label->text()), qPrintable(label->text()));
    progress.close();
    QVERIFY(app.main->isEnabled());
    QVERIFY(!app.progress->isVisible());
}

// Checks the order and fixed heights of the bars, that the two folder trees keep the same width,
// where the copy buttons go, and that the card splitter comes back down.
void ShellTest::layoutTopToBottomAndRules() {
    GuiFixture f;
    Quillbox& app = f.start();
    TForm_Main& w = *app.main;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const MainControls& c = w.ui;
    // The y of a widget's top-left corner in the main window's coordinates.
    auto top = [&](QWidget* widget) { return widget->mapTo(&w, QPoint(0, 0)).y(); };
    // Expected order from top to bottom; each widget must start strictly below the one before it.
    const QList<QWidget*> order = {c.m_PnlTransport, c.m_PnlDisplay, c.m_PnlToolBar, c.m_SplPCPanes, c.m_SplFlashPanes, c.m_StatusBar};
    for (int i = 1; i < order.size(); ++i)
        QVERIFY2(top(order[i - 1]) < top(order[i]), qPrintable(order[i]->objectName()));
    QCOMPARE(c.m_PnlTransport->height(), 28);
    QCOMPARE(c.m_PnlDisplay->height(), 41);
    QCOMPARE(c.m_PnlToolBar->height(), 29);
    QCOMPARE(c.m_StatusBar->height(), 24);
    QVERIFY(w.minimumWidth() >= 300 && w.minimumHeight() >= 300);

    // The folder trees stay equally wide when either splitter is dragged.
    c.m_SplFlashPanes->setSizes({260, c.m_SplFlashPanes->width() - 260});
    // QSplitter::setSizes does not emit splitterMoved, so the test emits it to run the code that
    // keeps the other splitter in step.
    emit c.m_SplFlashPanes->splitterMoved(260, 1);
    QCOMPARE(c.m_SplPCPanes->sizes().value(0), c.m_SplFlashPanes->sizes().value(0));
    c.m_SplPCPanes->setSizes({10, c.m_SplPCPanes->width() - 10});
    emit c.m_SplPCPanes->splitterMoved(10, 1);
    // A drag to 10 px is expected to be pushed back to at least 50 px, with the flash tree
    // following the PC tree.
    QVERIFY(c.m_SplPCPanes->sizes().value(0) >= 50);
    QCOMPARE(c.m_SplPCPanes->sizes().value(0), c.m_SplFlashPanes->sizes().value(0));

    // The copy buttons: max(84, half the header - button - 2) from the left, the other 2 px right of it.
    for (int width : {150, 600}) {
        c.m_PnlFlashFileHeader->resize(width, c.m_PnlFlashFileHeader->height());
        // For width 150, 75 minus the button width minus 2 is below 84, so the button sits at 84;
        // for width 600 the half-header term wins unless the button is wider than 214 px.
        QCOMPARE(c.m_BtnFileToFlash->x(), std::max(84, width / 2 - c.m_BtnFileToFlash->width() - 2));
        QCOMPARE(c.m_BtnFileToPC->x(), c.m_BtnFileToFlash->x() + c.m_BtnFileToFlash->width() + 2);
    }

    // The card splitter comes back to at least 200 px from the top when the window is resized.
    c.m_Splitter->setSizes({50, c.m_Splitter->height() - 50});
    w.resize(w.width(), w.height() + 40);
    // Gives the resize events time to be handled before the splitter is measured.
    QTest::qWait(20);
    QVERIFY2(cardSplitterTop(c) >= 200, qPrintable(QString::number(cardSplitterTop(c))));
}

void ShellTest::helpShowsTheShippedPage() {
    GuiFixture f;
    Quillbox& app = f.start();
    // Calls the Help menu's handler directly, as a click on the menu item would.
    app.main->OnMuHelpHelpClick();
    HelpWindow* help = app.main->helpWindow();
    QVERIFY(help && help->isVisible());
    QCOMPARE(help->windowTitle(), QStringLiteral("Quillbox 2.0 Help"));
    // The shown page must contain this heading text, which shows the page was loaded and not left
    // blank.
    QVERIFY(help->browser()->toPlainText().contains(QStringLiteral("Formatting a card")));
}

// Shrinks the main window as far as it allows and checks that every bar, every control in a bar
// and both copy buttons stay whole, apart and inside the window.
void ShellTest::minimumSizeKeepsEveryControlInView() {
    GuiFixture f;
    Quillbox& app = f.start();
    TForm_Main& w = *app.main;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(1, 1);  // as small as the window lets itself be made
    QTest::qWait(20);
    QVERIFY(w.width() >= 300 && w.height() >= 300);
    const MainControls& c = w.ui;
    const QRect window = w.rect();
    // A widget's rectangle in the main window's coordinates, used to compare it with the window's
    // rect.
    auto inWindow = [&](const QWidget* widget) { return QRect(widget->mapTo(&w, QPoint(0, 0)), widget->size()); };
    // In every bar the controls lie side by side, whole, inside the bar and the window.
    for (QWidget* bar : std::initializer_list<QWidget*>{c.m_PnlTransport, c.m_PnlDisplay, c.m_PnlToolBar,
                                                        c.m_PnlFlashFileHeader, c.m_StatusBar}) {
        QVERIFY2(window.contains(inWindow(bar)), qPrintable(bar->objectName()));
        QList<QWidget*> parts;
        // Only visible direct children that are not separate windows count as parts of the bar.
        for (QWidget* child : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisible() && !child->isWindow()) parts << child;
        for (int i = 0; i < parts.size(); ++i) {
            const QString name = bar->objectName() + "/" + parts[i]->objectName() + parts[i]->metaObject()->className();
            QVERIFY2(bar->rect().contains(parts[i]->geometry()), qPrintable(name));
            // A part narrower than its minimum size hint fails, unless the hint's width is zero or
            // less, which gives no minimum.
            QVERIFY2(parts[i]->width() >= parts[i]->minimumSizeHint().width() || parts[i]->minimumSizeHint().width() <= 0,
                     qPrintable(name));
            // Each pair of parts is compared once; any overlap fails with both names.
            for (int j = i + 1; j < parts.size(); ++j)
                QVERIFY2(!parts[i]->geometry().intersects(parts[j]->geometry()),
                         qPrintable(name + " overlaps " + parts[j]->objectName() + parts[j]->metaObject()->className()));
        }
    }
    for (QWidget* button : std::initializer_list<QWidget*>{c.m_BtnFileToFlash, c.m_BtnFileToPC})
        QVERIFY2(window.contains(inWindow(button)) && inWindow(c.m_PnlFlashFileHeader).contains(inWindow(button)),
                 qPrintable(button->objectName()));
    // Both file lists must keep some height even at the smallest window size.
    QVERIFY(c.m_LvFlashFileList->height() > 0 && c.m_LvPCFileList->height() > 0);
}

// Opens the help window and the usage map, and expects each one centred on the main window as far
// as the screen allows, never at the screen's top-left corner and wholly on screen.
void ShellTest::helpAndUsageMapOpenOverTheMainWindow() {
    GuiFixture f;
    Quillbox& app = f.start();
    TForm_Main& w = *app.main;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Moving the main window off-centre makes centring on it differ from centring on the screen.
    w.move(w.screen()->availableGeometry().topLeft() + QPoint(37, 23));  // away from the screen's centre
    QTest::qWait(20);
    const QRect screen = w.screen()->availableGeometry();
    app.main->OnMuHelpHelpClick();
    // Checking this menu action is what opens the usage map.
    w.ui.m_MnReaderUsageMap->setChecked(true);
    for (QWidget* window : std::initializer_list<QWidget*>{app.main->helpWindow(), app.main->usageMap()}) {
        QVERIFY(window && window->isVisible());
        const QRect frame = window->frameGeometry();
        // Centred on the main window as far as the screen lets it be (the frame's width is only
        // known once a window is shown, hence a few pixels of slack).
        QVERIFY2(std::abs(frame.center().x() - w.frameGeometry().center().x()) <= 8 || frame.left() == screen.left() ||
                     frame.right() == screen.right(),
                 qPrintable(window->objectName()));
        // A window placed at the screen's top-left corner, and not over the main window, fails
        // here.
        QVERIFY2(frame.topLeft() != screen.topLeft(), qPrintable(window->objectName()));
        QVERIFY2(screen.contains(frame), qPrintable(window->objectName()));
    }
}

// Adds a file to the voice folder and then removes it, expecting the PC list to follow without a
// refresh call.
void ShellTest::pcListFollowsTheFolderOnDisk() {
    GuiFixture f;
    Quillbox& app = f.start();
    PcPanes& pc = app.main->pcPanes();
    const int before = pc.fileCount();
    pc.select({});
    QFile added(f.voiceFolder() + QStringLiteral("dropped-in.wav"));
    QVERIFY(added.open(QIODevice::WriteOnly));
    added.write("RIFF");
    added.close();
    // No refresh is called: the count has to change by itself within the fixture's wait, so the
    // list must notice the folder change on disk.
    QVERIFY(f.waitFor([&] { return pc.fileCount() == before + 1; }));
    // select returns how many of the given names it matched; only the new file is named.
    QVERIFY(pc.select({QStringLiteral("dropped-in.wav")}) == 1);
    QVERIFY(QFile::remove(added.fileName()));
    QVERIFY(f.waitFor([&] { return pc.fileCount() == before; }));
}

// QTEST_MAIN supplies main(), which creates the application object and runs every private slot;
// the moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(ShellTest)
#include "shell_test.moc"
