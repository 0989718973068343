// The card through the main window: mounting at start-up and on arrival, removal, a card of
// another model, a blank card and its format, copying to the card and back, deleting, moving,
// cancelling a write from the progress window, pulling the card during a write, the full folder,
// the popup menu's states, and a long write on a large card that keeps the window responsive.

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "app/message_box.h"
#include "cardfs/card_commands.h"
#include "cardfs/card_panes.h"
#include "cardfs/card_session.h"
#include "cardfs/card_usage_map.h"
#include "cardfs/flash_card.h"
#include "gui_fixture.h"
#include "main/form_main.h"
#include "pcside/pc_panes.h"
#include "support/card_builder.h"
#include "voice/frm_progress.h"
#include "widgets/led_indicator.h"

using namespace qbox;
using namespace qbox::gui;
using namespace qbox::gui::test;
using qbox::test::CardBuilder;
using qbox::test::CardFile;

namespace {

// Lit states of the two card LEDs. The defaulted == lets QCOMPARE compare pairs.
struct Leds {
    bool usb, index;
    bool operator==(const Leds&) const = default;
};

// Adds card helpers to the GUI fixture. control<T> finds a widget by its object name.
class CardFixture : public GuiFixture {
public:
    // Builds a card image and puts it into the slot.
    QString insert(CardBuilder builder, const QString& name = QStringLiteral("card.img")) {
        // The image goes into the scratch folder. Its path is returned so a test can put the same
        // image back after ejecting it.
        const QString image = scratch() + QLatin1Char('/') + name;
        builder.build(image.toStdString());
        ReaderSlot(slot().toStdString()).insert(image.toStdString());
        return image;
    }
    // The USB LED is lit with a card in the slot, and the index LED once its index is mounted. A
    // blank card shows {true, false}.
    Leds leds() { return {control<LedIndicator>("m_LedUSBConnect")->isLit(), control<LedIndicator>("m_LedFlashIndex")->isLit()}; }
    QTreeWidget* list() { return control<QTreeWidget>("m_LvFlashFileList"); }
    QTreeWidget* tree() { return control<QTreeWidget>("m_TvFlashFolderList"); }
    // Column 0 of each card list row, for example "# 1/MEMO".
    QStringList captions() {
        QStringList rows;
        for (int i = 0; i < list()->topLevelItemCount(); ++i) rows << list()->topLevelItem(i)->text(0);
        return rows;
    }
    void chooseFolder(int folder) {
        // Folders are numbered from 1. Folder n is child n-1 of the root node, which shows the
        // model.
        QTreeWidgetItem* node = tree()->topLevelItem(0)->child(folder - 1);
        tree()->setCurrentItem(node);
        // Runs the selection-change handlers so the card list is refilled before the test reads
        // it.
        QCoreApplication::processEvents();
    }
    // Selects card rows as a click into the card list does (the card list becomes the current one).
    void selectRows(const QList<int>& rows) {
        list()->clearSelection();
        for (int r : rows) list()->topLevelItem(r)->setSelected(true);
        // Selecting rows alone does not move CurrentFlashFolder. Copying it from the panes makes
        // later commands act on the shown folder.
        main().card().CurrentFlashFolder = main().card().panes().selectedFolder();
    }
};

// Three files in folder 1 and one in folder 2. NOTE has the WAV extension and the erase-protect
// value that later shows as "P" and keeps it from being erased.
CardBuilder twoFolders() {
    CardBuilder b(0x73);
    b.file({.folder = 1, .name = "MEMO", .contentBytes = 1000});
    b.file({.folder = 1, .name = "TALK", .quality = 0xCC, .contentBytes = 20000});
    b.file({.folder = 1, .name = "NOTE", .ext = "WAV", .quality = 0xFF, .eraseProtect = 0xAA, .contentBytes = 300});
    b.file({.folder = 2, .name = "LECTURE", .quality = 0x55, .contentBytes = 5000});
    return b;
}

}  // namespace

// Each private slot is one test, run in declaration order by QTEST_MAIN. A _data slot supplies
// rows to the test of the same name.
class CardTest : public QObject {
    Q_OBJECT
private slots:
    void cardAtStartIsMountedBeforeTheFirstEvent();
    void removalLeavesTheModelInADisabledTree();
    void cardOfAnotherModelIsRefused();
    void blankCardIsFormattedAndMounts();
    void copyToFolderBAndBack();
    void deleteAskedYesAndNo();
    void moveUpAndDown();
    void cancelAWriteFromTheProgressWindow();
    void cardPulledDuringAWriteStopsTheJob();
    void hundredthFileIsRefused();
    void popupStatesFollowTheSelection_data();
    void popupStatesFollowTheSelection();
    void usageMapShowsEveryBlock();
    void longWriteOnLargeCardStaysResponsive();
};

void CardTest::cardAtStartIsMountedBeforeTheFirstEvent() {
    CardFixture f;
    f.insert(twoFolders());
    // Everything checked below must already hold, because start() ran no events.
    f.start();  // no event has run since the windows were made
    QCOMPARE(f.leds(), (Leds{true, true}));
    QCOMPARE(f.captions(), (QStringList{"# 1/MEMO", "# 2/TALK", "# 3/NOTE"}));
    QCOMPARE(f.main().card().CurrentFlashFolder, 1);
    QCOMPARE(f.main().card().panes().selectedFolder(), 1);
    QCOMPARE(f.control<QLabel>("m_StatusPanel1")->text(), QStringLiteral("16 M"));
    QCOMPARE(f.tree()->topLevelItem(0)->text(0), QStringLiteral("QTX-212"));
    // Folder rows carry their file count: A has three files and B has one.
    QVERIFY(f.tree()->topLevelItem(0)->child(0)->text(0).startsWith(QStringLiteral("A  -#03/")));
    QVERIFY(f.tree()->topLevelItem(0)->child(1)->text(0).startsWith(QStringLiteral("B  -#01/")));
    // The total counts the files of both folders.
    QVERIFY(f.control<QLabel>("m_StatusPanel3")->text().startsWith(QStringLiteral("Total  4 file(s),")));
    QTreeWidgetItem* note = f.list()->topLevelItem(2);
    QCOMPARE(note->text(1), QStringLiteral("WAV"));
    // The NOTE row shows "--" in column 2 and the protect mark in column 5.
    QCOMPARE(note->text(2), QStringLiteral("--"));
    QCOMPARE(note->text(5), QStringLiteral("P"));
    QCOMPARE(f.list()->topLevelItem(0)->text(4), QStringLiteral("04-12-31 PM 1:05"));
    // Folder B on a click; collapsing the root has no lasting effect.
    f.chooseFolder(2);
    QCOMPARE(f.captions(), (QStringList{"# 1/LECTURE"}));
    QCOMPARE(f.main().card().CurrentFlashFolder, 2);
    f.tree()->collapseItem(f.tree()->topLevelItem(0));
    QVERIFY(f.tree()->topLevelItem(0)->isExpanded());
    // After the collapse, the panes report folder 1 as selected.
    QCOMPARE(f.main().card().panes().selectedFolder(), 1);
}

void CardTest::removalLeavesTheModelInADisabledTree() {
    CardFixture f;
    f.insert(twoFolders());
    f.start();
    ReaderSlot(f.slot().toStdString()).eject();
    // waitFor polls while letting events run, until the USB LED goes out.
    QVERIFY(f.waitFor([&] { return !f.leds().usb; }));
    QCOMPARE(f.leds(), (Leds{false, false}));
    QVERIFY(!f.tree()->isEnabled() && !f.list()->isEnabled());
    QCOMPARE(f.list()->topLevelItemCount(), 0);
    QCOMPARE(f.tree()->topLevelItem(0)->text(0), QStringLiteral("QTX-212"));
    // Without a card, the root keeps its model text and its four child rows, but both views are
    // disabled.
    QCOMPARE(f.tree()->topLevelItem(0)->childCount(), 4);
    for (const char* panel : {"m_StatusPanel1", "m_StatusPanel3"}) QCOMPARE(f.control<QLabel>(panel)->text(), QString());
    QCOMPARE(f.control<QProgressBar>("m_GagFlashMemory")->value(), 0);
    // A card job refuses to run without a card.
    f.main().OnBtnFileToFlashClick();
    // f.text looks up a message by its key. The last shown box must be that message.
    QCOMPARE(MessageBoxHook::log().back().text, f.text("FM_text_pen_errmsg6"));
}

void CardTest::cardOfAnotherModelIsRefused() {
    CardFixture f;
    f.start();
    // The card is inserted after start, so the arrival path does the check, with the model text in
    // its index changed.
    CardBuilder other(0x75);
    other.editIndex([](tFAT0INFO& index) { index.setModelText("XR-9000"); });
    const QString image = f.insert(std::move(other));
    QVERIFY(f.waitFor([&] { return !MessageBoxHook::log().empty(); }));
    const ShownMessageBox& box = MessageBoxHook::log().back();
    QCOMPARE(box.text, QStringLiteral("Voice-Recorder model doesn't match"));
    QCOMPARE(box.caption, QStringLiteral("Quillbox 2.0"));
    QCOMPARE(f.leds(), (Leds{false, false}));
    // Out and in again repeats the check.
    ReaderSlot slot(f.slot().toStdString());
    slot.eject();
    // A pause so the removal is handled before the same image goes back in.
    QTest::qWait(200);
    slot.insert(image.toStdString());
    // The second insertion shows the same refusal again, making two boxes in total.
    QVERIFY(f.waitFor([&] { return MessageBoxHook::log().size() == 2; }));
    QCOMPARE(f.leds(), (Leds{false, false}));
}

void CardTest::blankCardIsFormattedAndMounts() {
    CardFixture f;
    const QString image = f.scratch() + QStringLiteral("/blank.img");
    VirtualReader::createBlankImage(image.toStdString(), 0xEC, 0x73);
    ReaderSlot(f.slot().toStdString()).insert(image.toStdString());
    f.start();
    // Card present but no index: nothing is mounted and the tree stays empty.
    QCOMPARE(f.leds(), (Leds{true, false}));
    QCOMPARE(f.tree()->topLevelItemCount(), 0);
    QVERIFY(f.main().ui.m_MnRecorderFormat->isEnabled());
    MessageBoxHook::clearLog();
    // Answers are used in order: No declines the format question, then Ok dismisses the message
    // that follows.
    MessageBoxHook::queueAnswers({IdNo, IdOk});  // declined first
    f.main().ui.m_MnRecorderFormat->trigger();
    QCOMPARE(MessageBoxHook::log().back().text, f.text("FM_text_pen_errmsg8"));
    QCOMPARE(f.leds(), (Leds{true, false}));
    MessageBoxHook::queueAnswers({IdYes});
    f.main().ui.m_MnRecorderFormat->trigger();
    // After Yes the card is formatted and its index mounts.
    QCOMPARE(f.leds(), (Leds{true, true}));
    QCOMPARE(f.control<QLabel>("m_StatusPanel1")->text(), QStringLiteral("16 M"));
    QCOMPARE(f.tree()->topLevelItem(0)->text(0), QStringLiteral("QTX-212"));
    // A freshly formatted folder A holds no files.
    QVERIFY(f.tree()->topLevelItem(0)->child(0)->text(0).startsWith(QStringLiteral("A  -#00/")));
    QVERIFY(!f.app().progress->isVisible());
    QVERIFY(f.main().isEnabled());
}

void CardTest::copyToFolderBAndBack() {
    CardFixture f;
    f.insert(twoFolders());
    // The PC file's bytes are kept so the copy that comes back can be compared byte for byte.
    const QString pcFile = f.voiceFile(QStringLiteral("memo2.zka"), 40000);
    QFile original(pcFile);
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    original.close();
    f.start();
    f.chooseFolder(2);
    // select returns how many PC files it selected.
    QCOMPARE(f.main().pcPanes().select({QStringLiteral("memo2.zka")}), 1);
    QTest::mouseClick(f.main().ui.m_BtnFileToFlash, Qt::LeftButton);
    QCOMPARE(MessageBoxHook::log().size(), size_t(0));
    // The new file is appended to folder B as row 2, shown without its extension.
    QCOMPARE(f.captions(), (QStringList{"# 1/LECTURE", "# 2/memo2"}));
    QVERIFY(f.tree()->topLevelItem(0)->child(1)->text(0).startsWith(QStringLiteral("B  -#02/")));
    QVERIFY(!f.app().progress->isVisible() && f.main().isEnabled());

    // The PC copy is removed first, so the upload below has to create the file again.
    QVERIFY(QFile::remove(pcFile));
    f.selectRows({1});
    QTest::mouseClick(f.main().ui.m_BtnFileToPC, Qt::LeftButton);
    // The file comes back with its extension in capitals.
    QFile back(f.voiceFolder() + QStringLiteral("memo2.ZKA"));
    QVERIFY2(back.open(QIODevice::ReadOnly), qPrintable(back.fileName()));
    QCOMPARE(back.readAll(), bytes);
    QVERIFY(f.main().pcPanes().fileCount() >= 1);
}

void CardTest::deleteAskedYesAndNo() {
    CardFixture f;
    f.insert(twoFolders());
    f.start();
    f.selectRows({0, 1});
    MessageBoxHook::queueAnswers({IdNo});
    // Answering No to the confirmation leaves all three rows.
    QTest::keyClick(f.list(), Qt::Key_Delete);
    QCOMPARE(f.captions().size(), 3);
    QCOMPARE(MessageBoxHook::log().back().text, f.text("FM_text_pen_errmsg10"));

    f.selectRows({0, 2});  // NOTE is protected: reported and kept
    // Yes confirms the erase, and Ok dismisses the report about the protected file.
    MessageBoxHook::queueAnswers({IdYes, IdOk});
    f.main().ui.m_PupFlashErase->trigger();
    QCOMPARE(f.captions(), (QStringList{"# 1/TALK", "# 2/NOTE"}));
    // The report names the protected file by its row before the erase.
    QCOMPARE(MessageBoxHook::log().back().text, QStringLiteral("#3 ") + f.text("FM_text_pen_errmsg11"));
    // The counts are indexed by folder number, so [1] is folder 1.
    QCOMPARE(f.main().card().flash().FlashFolderFileCount[1], 2u);
}

void CardTest::moveUpAndDown() {
    CardFixture f;
    f.insert(twoFolders());
    f.start();
    f.selectRows({2});
    f.main().ui.m_PupFlashUp->trigger();
    // NOTE moves from row 3 to row 2, and the selection follows it to index 1.
    QCOMPARE(f.captions(), (QStringList{"# 1/MEMO", "# 2/NOTE", "# 3/TALK"}));
    QCOMPARE(f.main().card().panes().selectedRows(), (QList<int>{1}));
    f.selectRows({0});
    f.main().ui.m_PupFlashDown->trigger();
    QCOMPARE(f.captions(), (QStringList{"# 1/NOTE", "# 2/MEMO", "# 3/TALK"}));
    // The top file up, the bottom file down, or two files: nothing moves.
    f.selectRows({0});
    f.main().ui.m_PupFlashUp->trigger();
    f.selectRows({2});
    f.main().ui.m_PupFlashDown->trigger();
    f.selectRows({0, 1});
    f.main().ui.m_PupFlashDown->trigger();
    QCOMPARE(f.captions(), (QStringList{"# 1/NOTE", "# 2/MEMO", "# 3/TALK"}));
}

void CardTest::cancelAWriteFromTheProgressWindow() {
    CardFixture f;
    const QString image = f.insert(twoFolders());
    f.voiceFile(QStringLiteral("long.zka"), 200000);  // a dozen blocks on a 16 MiB card
    f.start();
    FlashCard& card = f.main().card().flash();
    // The free block count before the write. Cancelling must return it to this value.
    const auto freeBefore = card.GetFlashAvaliableBlockCount();
    f.main().pcPanes().select({QStringLiteral("long.zka")});
    auto* progress = f.app().progress.get();
    // Press Cancel on the window once the first blocks are on the card.
    bool pressed = false, lockedWhileShown = true;
    // A zero-interval timer fires each time the event loop runs, and the loop runs while the job
    // shows the progress window.
    QTimer press;
    press.setInterval(0);
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (!progress->isVisible() || pressed) return;
        // Records on every tick that the main window stays disabled while the progress window is
        // visible.
        lockedWhileShown = lockedWhileShown && !f.main().isEnabled();
        if (progress->m_GagCurrent->value() < 20) return;
        // pressed makes sure Cancel is clicked only once.
        pressed = true;
        QTest::mouseClick(progress->button_cancel, Qt::LeftButton);
    });
    press.start();
    // Returns only after the job has finished or stopped.
    f.main().OnBtnFileToFlashClick();
    press.stop();
    QVERIFY(pressed);
    QVERIFY(lockedWhileShown);
    QCOMPARE(f.captions().size(), 3);
    QCOMPARE(card.FlashFolderFileCount[1], 3u);
    // Cancelling leaves no trace: the same files, the same free blocks, and no pending job record.
    QCOMPARE(card.GetFlashAvaliableBlockCount(), freeBefore);
    QVERIFY(!card.readPendingJobRecord().has_value() || card.readPendingJobRecord()->empty());
    QVERIFY(!progress->isVisible() && f.main().isEnabled());
    // Taken out and put in again, the card mounts with the same three files.
    ReaderSlot slot(f.slot().toStdString());
    slot.eject();
    QVERIFY(f.waitFor([&] { return !f.leds().usb; }));
    slot.insert(image.toStdString());
    QVERIFY(f.waitFor([&] { return f.leds().index; }));
    QCOMPARE(f.captions(), (QStringList{"# 1/MEMO", "# 2/TALK", "# 3/NOTE"}));
}

void CardTest::cardPulledDuringAWriteStopsTheJob() {
    CardFixture f;
    const QString image = f.insert(twoFolders());
    f.voiceFile(QStringLiteral("long.zka"), 200000);
    f.start();
    f.main().pcPanes().select({QStringLiteral("long.zka")});
    auto* progress = f.app().progress.get();
    ReaderSlot slot(f.slot().toStdString());
    // Pull the card once the first blocks are on it; note how far the gauge goes afterwards.
    bool pulled = false;
    int highest = 0;
    QTimer pull;
    pull.setInterval(0);
    QObject::connect(&pull, &QTimer::timeout, [&] {
        if (!progress->isVisible()) return;
        // highest keeps the largest gauge value seen, including after the pull.
        highest = std::max(highest, progress->m_GagCurrent->value());
        if (pulled || progress->m_GagCurrent->value() < 20) return;
        pulled = true;
        // Ejects the card while blocks are still being written.
        slot.eject();
    });
    pull.start();
    f.main().OnBtnFileToFlashClick();
    pull.stop();
    QVERIFY(pulled);
    // The gauge never reached 100, so the job stopped instead of completing.
    QVERIFY2(highest < 100, qPrintable(QString::number(highest)));
    // The job reports the same no-card message as a command started without a card.
    QCOMPARE(MessageBoxHook::log().back().text, f.text("FM_text_pen_errmsg6"));
    QVERIFY(!progress->isVisible() && f.main().isEnabled());
    // The removal that waited for the job is handled once it has stopped.
    QVERIFY(f.waitFor([&] { return !f.leds().usb; }));

    // Put back, the card mounts with the recovery: the files it had, and at most the cut-short one.
    slot.insert(image.toStdString());
    QVERIFY(f.waitFor([&] { return f.leds().index; }));
    const QStringList rows = f.captions();
    // Three rows are the files from before. A fourth may be the partly written file.
    QVERIFY2(rows.size() == 3 || rows.size() == 4, qPrintable(rows.join(QLatin1Char(','))));
    QCOMPARE(rows.mid(0, 3), (QStringList{"# 1/MEMO", "# 2/TALK", "# 3/NOTE"}));
}

void CardTest::hundredthFileIsRefused() {
    CardFixture f;
    CardBuilder full(0x76);
    // Fills folder 1 with 99 files.
    full.files(1, 99, 100);
    f.insert(std::move(full));
    f.voiceFile(QStringLiteral("one-more.zka"), 100);
    f.start();
    QCOMPARE(f.list()->topLevelItemCount(), 99);
    f.main().pcPanes().select({QStringLiteral("one-more.zka")});
    f.main().OnBtnFileToFlashClick();
    // The 100th file is refused with a message, and neither the list nor the card count changes.
    QCOMPARE(MessageBoxHook::log().back().text, f.text("FM_text_pen_errmsg12"));
    QCOMPARE(f.list()->topLevelItemCount(), 99);
    QCOMPARE(f.main().card().flash().FlashFolderFileCount[1], 99u);
}

void CardTest::popupStatesFollowTheSelection_data() {
    // state is the number popupState must return for the rows. enabled lists the letters of the
    // actions that must then be enabled.
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("enabled");  // P play/pause/stop, M move, U upload, S select all, E erase
    // Seen here: 4 for no rows, 0 for several rows, 2 for one voice file, 1 for one other file. 3
    // appears below while playing.
    QTest::newRow("none") << QList<int>{} << 4 << "S";
    QTest::newRow("several") << QList<int>{0, 1} << 0 << "USE";
    QTest::newRow("voice file") << QList<int>{0} << 2 << "PMUSE";
    // Row 2 is NOTE, whose extension is WAV.
    QTest::newRow("not a voice file") << QList<int>{2} << 1 << "MUSE";
}

void CardTest::popupStatesFollowTheSelection() {
    QFETCH(QList<int>, rows);
    QFETCH(int, state);
    QFETCH(QString, enabled);
    CardFixture f;
    f.insert(twoFolders());
    f.start();
    f.selectRows(rows);
    CardPanes& panes = f.main().card().panes();
    QCOMPARE(panes.popupState(), state);
    // applyPopupState enables or disables the menu actions for the given state.
    panes.applyPopupState(state);
    const MainControls& c = f.main().ui;
    QCOMPARE(c.m_PupFlashPlay->isEnabled(), enabled.contains('P'));
    QCOMPARE(c.m_PupFlashStop->isEnabled(), enabled.contains('P'));
    QCOMPARE(c.m_PupFlashUp->isEnabled(), enabled.contains('M'));
    QCOMPARE(c.m_PupFlashDown->isEnabled(), enabled.contains('M'));
    QCOMPARE(c.m_PupFlashUpload->isEnabled(), enabled.contains('U'));
    QCOMPARE(c.m_PupFlashSelectAll->isEnabled(), enabled.contains('S'));
    QCOMPARE(c.m_PupFlashErase->isEnabled(), enabled.contains('E'));
    // While something plays a voice file's menu offers only the transport.
    panes.isPlaying = [] { return true; };
    if (state == 2) QCOMPARE(panes.popupState(), 3);
}

void CardTest::usageMapShowsEveryBlock() {
    CardFixture f;
    // Blocks 40 and 41 are marked bad, with one 40000-byte file in folder 1.
    f.insert(CardBuilder(0x73).badBlocks({40, 41}).file({.folder = 1, .contentBytes = 40000}));
    f.start();
    f.main().ui.m_MnReaderUsageMap->trigger();
    const auto& blocks = f.main().usageMap()->view()->blocks();
    // One entry per block of the card.
    QCOMPARE(blocks.size(), size_t(1024));
    QCOMPARE(blocks[0], BlockUse::System);
    QCOMPARE(blocks[40], BlockUse::Bad);
    QCOMPARE(std::count(blocks.begin(), blocks.end(), BlockUse::Used), 3);  // 40000 bytes in 16 KiB blocks
    ReaderSlot(f.slot().toStdString()).eject();
    // After the card is ejected, the map empties.
    QVERIFY(f.waitFor([&] { return f.main().usageMap()->view()->blocks().empty(); }));
}

void CardTest::longWriteOnLargeCardStaysResponsive() {
    CardFixture f;
    const QString image = f.scratch() + QStringLiteral("/large.img");
    CardBuilder(0xAC).build(image.toStdString());  // 512 MiB, 128 KiB blocks
    ReaderSlot(f.slot().toStdString()).insert(image.toStdString());
    f.voiceFile(QStringLiteral("dictation.zka"), 6 * 1024 * 1024);
    f.start();
    QCOMPARE(f.control<QLabel>("m_StatusPanel1")->text(), QStringLiteral("512 M"));
    f.main().pcPanes().select({QStringLiteral("dictation.zka")});

    // Count the repaints of the progress window and the longest time the window went without
    // handling events; press Cancel half way through.
    auto* progress = f.app().progress.get();
    // paints counts distinct gauge values seen. longestGap is the longest time between two timer
    // ticks, which means between two turns of the event loop.
    int paints = 0, lastValue = -1;
    qint64 longestGap = 0;
    QElapsedTimer gap;
    gap.start();
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // restart returns the milliseconds since the previous tick and starts timing the next gap.
        longestGap = std::max(longestGap, gap.restart());
        if (!progress->isVisible()) return;
        if (progress->m_GagCurrent->value() != lastValue) {
            lastValue = progress->m_GagCurrent->value();
            ++paints;
        }
        // From the tick where the gauge reaches 50, Cancel is clicked.
        if (lastValue >= 50) QTest::mouseClick(progress->button_cancel, Qt::LeftButton);
    });
    tick.start();
    f.main().OnBtnFileToFlashClick();
    tick.stop();
    // The longest gap is only printed, not checked.
    qInfo("512 MiB card, 6 MiB file: %d gauge steps shown, longest pause between events %lld ms", paints, longestGap);
    QVERIFY(paints >= 20);  // the gauge moved block by block, not once at the end
    QCOMPARE(f.captions().size(), 0);  // cancelled: nothing added
    QCOMPARE(f.main().card().flash().FlashFolderFileCount[1], 0u);
}

// QTEST_MAIN creates the application and runs the slots. The moc include is needed because
// Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(CardTest)
#include "card_test.moc"
