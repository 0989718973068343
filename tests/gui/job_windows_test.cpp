// The windows of a running card job, used as a person does: the real message boxes a job asks
// its questions in (over the job's window, No as the default), the progress window's texts and
// figures, cancelling from the keyboard, and the keyboard routes of the card list (Delete after
// Tab, the popup menu with the Menu key or Shift+F10).

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include "app/message_box.h"
#include "cardfs/card_panes.h"
#include "cardfs/card_session.h"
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

class JobFixture : public GuiFixture {
public:
    QString insert(CardBuilder builder) {
        const QString image = scratch() + QStringLiteral("/card.img");
        builder.build(image.toStdString());
        ReaderSlot(slot().toStdString()).insert(image.toStdString());
        return image;
    }
    QTreeWidget* list() { return control<QTreeWidget>("m_LvFlashFileList"); }
    QStringList captions() {
        QStringList rows;
        for (int i = 0; i < list()->topLevelItemCount(); ++i) rows << list()->topLevelItem(i)->text(0);
        return rows;
    }
    void selectRows(const QList<int>& rows) {
        list()->clearSelection();
        for (int r : rows) list()->topLevelItem(r)->setSelected(true);
        if (!rows.isEmpty()) list()->setCurrentItem(list()->topLevelItem(rows.first()), 0, QItemSelectionModel::NoUpdate);
        main().card().CurrentFlashFolder = main().card().panes().selectedFolder();
    }
    TfrmProgress* progress() { return app().progress.get(); }
};

CardBuilder threeFiles() {
    CardBuilder b(0x73);
    b.file({.folder = 1, .name = "MEMO", .contentBytes = 1000});
    b.file({.folder = 1, .name = "TALK", .contentBytes = 20000});
    b.file({.folder = 1, .name = "NOTE", .contentBytes = 300});
    return b;
}

// Answers the real message boxes as a person would: each box is noted as it is shown, then
// answered by pressing Return (its default button) or by clicking the button of a given title.
class BoxAnswerer {
public:
    struct Seen {
        QString text;
        QString defaultButton;
        QWidget* parent;
        bool onTop;
        bool enabled;
        bool parentVisible;
    };
    explicit BoxAnswerer(QStringList clicks = {}) : clicks_(std::move(clicks)) {
        MessageBoxHook::enable(false);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    ~BoxAnswerer() { MessageBoxHook::enable(true); }
    QList<Seen> seen;

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box->property("answered").toBool()) return;
        box->setProperty("answered", true);
        QWidget* parent = box->parentWidget();
        seen << Seen{box->text(), box->defaultButton() ? box->defaultButton()->text() : QString(), parent,
                     box->windowFlags().testFlag(Qt::WindowStaysOnTopHint), box->isEnabled(), parent && parent->isVisible()};
        const QString click = clicks_.isEmpty() ? QString() : clicks_.takeFirst();
        for (QAbstractButton* b : box->buttons())
            if (!click.isEmpty() && b->text() == click) return QTest::mouseClick(b, Qt::LeftButton);
        QTest::keyClick(box, Qt::Key_Return);
    }
    QStringList clicks_;
    QTimer timer_;
};

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class JobWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void replaceQuestionIsOverTheProgressWindow();
    void destructiveQuestionsDefaultToNo_data();
    void destructiveQuestionsDefaultToNo();
    void progressWindowShowsTextsAndStartsClean();
    void escapeCancelsARunningWrite();
    void deleteInTheCardListReachedByTab();
    void popupMenuFromTheKeyboard_data();
    void popupMenuFromTheKeyboard();
    void controlCharactersInCardNamesAreShownAsSymbols();
};

void JobWindowsTest::replaceQuestionIsOverTheProgressWindow() {
    JobFixture f;
    f.insert(threeFiles());
    const QString existing = f.voiceFolder() + QStringLiteral("MEMO.ZKA");
    QDir().mkpath(f.voiceFolder());
    {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the PC's own MEMO");
    }
    f.start();
    const QString yes = f.text("FM_msg_dlg1"), no = f.text("FM_msg_dlg2");

    // Return takes the default: the PC file stays.
    {
        BoxAnswerer answer;
        f.selectRows({0});
        f.main().OnBtnFileToPCClick();
        QCOMPARE(answer.seen.size(), 1);
        const BoxAnswerer::Seen& box = answer.seen.first();
        QVERIFY(box.text.startsWith(QStringLiteral("MEMO.ZKA : ")));
        QCOMPARE(box.parent, static_cast<QWidget*>(f.progress()));
        QVERIFY(box.parentVisible && box.onTop && box.enabled);
        QCOMPARE(box.defaultButton, no);
    }
    QCOMPARE(contents(existing), QByteArray("the PC's own MEMO"));

    // A click on Yes replaces it with the card's file.
    {
        BoxAnswerer answer({yes});
        f.selectRows({0});
        f.main().OnBtnFileToPCClick();
        QCOMPARE(answer.seen.size(), 1);
    }
    QCOMPARE(contents(existing).size(), qsizetype(256 + 1000));
    QVERIFY(!f.progress()->isVisible() && f.main().isEnabled());

    // Outside a job a box belongs to the main window.
    MessageBoxHook::clearLog();
    ReaderSlot(f.slot().toStdString()).eject();
    QVERIFY(f.waitFor([&] { return !f.control<LedIndicator>("m_LedUSBConnect")->isLit(); }));
    f.main().OnBtnFileToFlashClick();
    QCOMPARE(MessageBoxHook::log().size(), size_t(1));
    QCOMPARE(MessageBoxHook::log().back().parent, static_cast<QWidget*>(&f.main()));
}

void JobWindowsTest::destructiveQuestionsDefaultToNo_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("delete") << "delete";
    QTest::newRow("format") << "format";
}

void JobWindowsTest::destructiveQuestionsDefaultToNo() {
    QFETCH(QString, command);
    JobFixture f;
    f.insert(threeFiles());
    f.start();
    BoxAnswerer answer;  // every box answered with Return
    if (command == QLatin1String("delete")) {
        f.selectRows({0, 1});
        f.main().ui.m_PupFlashErase->trigger();
    } else {
        f.main().ui.m_MnRecorderFormat->trigger();
    }
    QVERIFY(!answer.seen.isEmpty());
    QCOMPARE(answer.seen.first().defaultButton, f.text("FM_msg_dlg2"));
    QCOMPARE(f.captions(), (QStringList{"# 1/MEMO", "# 2/TALK", "# 3/NOTE"}));
    QCOMPARE(f.main().card().flash().FlashFolderFileCount[1], 3u);
}

void JobWindowsTest::progressWindowShowsTextsAndStartsClean() {
    JobFixture f;
    f.insert(threeFiles());
    f.voiceFile(QStringLiteral("tiny.zka"), 4096 - 256);
    f.start();
    TfrmProgress* w = f.progress();
    // What the window shows at every pause of a job.
    struct Frame {
        QString title, fileName, writeByte, totalWriteByte;
        QColor titleColour;
    };
    QList<Frame> frames;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (w->isVisible())
            frames << Frame{w->m_LblTitle->text(), w->m_LblFileName->text(), w->m_LblWriteByte->text(),
                            w->m_LblTotalWriteByte->text(), w->m_LblTitle->palette().color(QPalette::Window)};
    });
    watch.start();
    auto fileNames = [&] {
        QStringList names;
        for (const Frame& fr : frames) names << fr.fileName;
        names.removeDuplicates();
        return names;
    };

    f.selectRows({1});
    MessageBoxHook::queueAnswers({IdYes});
    f.main().ui.m_PupFlashErase->trigger();
    QVERIFY(!frames.isEmpty());
    QVERIFY2(fileNames().contains(QStringLiteral("#2 ") + f.text("FM_Caption_text1")), qPrintable(fileNames().join('|')));

    frames.clear();
    MessageBoxHook::queueAnswers({IdYes});
    f.main().ui.m_MnRecorderFormat->trigger();
    QVERIFY(!frames.isEmpty());
    QVERIFY2(fileNames().contains(f.text("FM_Caption_text0")), qPrintable(fileNames().join('|')));
    QCOMPARE(frames.last().title, f.text("FM_Caption_title0"));
    QCOMPARE(frames.last().titleColour, QColor(200, 0, 0));  // a job that destroys and cannot be cancelled
    const QString formatTotal = frames.last().totalWriteByte;
    QVERIFY(formatTotal.contains(QStringLiteral("Kbyte")));
    // Once a job ends its figures go with it.
    for (QLabel* label : {w->m_LblTitle, w->m_LblDirectory, w->m_LblFileName, w->m_LblWriteByte, w->m_LblFileCount,
                          w->m_LblTotalWriteByte})
        QVERIFY2(label->text().isEmpty(), qPrintable(label->objectName() + ": " + label->text()));
    QCOMPARE(w->m_GagCurrent->value() + w->m_GagTotal->value(), 0);

    frames.clear();
    f.main().pcPanes().select({QStringLiteral("tiny.zka")});
    f.main().OnBtnFileToFlashClick();
    QVERIFY(!frames.isEmpty());
    QCOMPARE(frames.first().title, f.text("FM_Caption_title2"));
    QCOMPARE(frames.first().titleColour, QColor(0, 0, 160));
    for (const Frame& fr : frames) {
        QVERIFY2(fr.totalWriteByte != formatTotal && fr.writeByte != formatTotal, qPrintable(fr.totalWriteByte));
        QVERIFY2(!fr.fileName.contains(QStringLiteral("FM_")), qPrintable(fr.fileName));
    }
    QCOMPARE(f.captions(), (QStringList{"# 1/tiny"}));
}

void JobWindowsTest::escapeCancelsARunningWrite() {
    JobFixture f;
    f.insert(threeFiles());
    f.voiceFile(QStringLiteral("long.zka"), 200000);
    f.start();
    FlashCard& card = f.main().card().flash();
    const auto freeBefore = card.GetFlashAvaliableBlockCount();
    f.main().pcPanes().select({QStringLiteral("long.zka")});
    TfrmProgress* w = f.progress();
    // Escape goes where the keyboard is, as a key pressed by a person does.
    bool pressed = false;
    QWidget* focusAtPress = nullptr;
    QTimer press;
    press.setInterval(0);
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (!w->isVisible() || pressed || w->m_GagCurrent->value() < 20) return;
        pressed = true;
        focusAtPress = QApplication::focusWidget();
        QTest::keyClick(focusAtPress ? focusAtPress : w, Qt::Key_Escape);
    });
    press.start();
    f.main().OnBtnFileToFlashClick();
    press.stop();
    QVERIFY(pressed);
    QCOMPARE(focusAtPress, static_cast<QWidget*>(w->button_cancel));
    QCOMPARE(f.captions(), (QStringList{"# 1/MEMO", "# 2/TALK", "# 3/NOTE"}));
    QCOMPARE(card.GetFlashAvaliableBlockCount(), freeBefore);
    QVERIFY(!w->isVisible() && f.main().isEnabled());
}

void JobWindowsTest::deleteInTheCardListReachedByTab() {
    JobFixture f;
    f.insert(threeFiles());
    f.voiceFile(QStringLiteral("pc.zka"), 100);
    f.start();
    QVERIFY(QTest::qWaitForWindowActive(&f.main()));
    // The PC list was the last one used; then Tab brings the keyboard to the card list.
    auto* pcList = f.control<QTreeView>("m_LvPCFileList");
    QTest::mouseClick(pcList->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(f.main().card().CurrentFlashFolder, 0);
    f.list()->setFocus(Qt::TabFocusReason);
    QCOMPARE(f.main().card().CurrentFlashFolder, 1);
    f.list()->setCurrentItem(f.list()->topLevelItem(1));
    MessageBoxHook::queueAnswers({IdYes});
    QTest::keyClick(f.list(), Qt::Key_Delete);
    QCOMPARE(f.captions(), (QStringList{"# 1/MEMO", "# 2/NOTE"}));
    // The job's window took the keyboard; once it is gone the keyboard is back in the card list,
    // on a row, so that the next Delete needs no Tab and no mouse.
    QCOMPARE(f.main().focusWidget(), static_cast<QWidget*>(f.list()));
    QVERIFY(f.list()->currentItem());
    MessageBoxHook::queueAnswers({IdYes});
    QTest::keyClick(f.main().focusWidget(), Qt::Key_Delete);
    QCOMPARE(f.list()->topLevelItemCount(), 1);
}

void JobWindowsTest::popupMenuFromTheKeyboard_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Menu") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

void JobWindowsTest::popupMenuFromTheKeyboard() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    JobFixture f;
    f.insert(threeFiles());
    f.start();
    QVERIFY(QTest::qWaitForWindowActive(&f.main()));
    f.list()->setFocus(Qt::TabFocusReason);
    f.selectRows({0});
    QTest::keyClick(f.list(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QMenu* menu = f.main().ui.m_PupMuFlash;
    QVERIFY(f.waitFor([&] { return menu->isVisible(); }, 1000));
    QVERIFY(f.main().ui.m_PupFlashDown->isEnabled());
    // Move Down by its mnemonic, all from the keyboard.
    QTest::keyClick(menu, Qt::Key_D);
    QVERIFY(f.waitFor([&] { return f.captions() == QStringList{"# 1/TALK", "# 2/MEMO", "# 3/NOTE"}; }, 2000));
    QVERIFY(!menu->isVisible());
    QCOMPARE(f.main().focusWidget(), static_cast<QWidget*>(f.list()));
}

void JobWindowsTest::controlCharactersInCardNamesAreShownAsSymbols() {
    // A card name is bytes from the card: a line break must not hide the rest of a name in the
    // list, an escape sequence must not reach a screen reader, as is.
    CardBuilder b(0x73);
    b.file({.folder = 1, .name = "ab\ncd", .contentBytes = 100});
    b.file({.folder = 1, .name = "\x1b]0;x\x07", .contentBytes = 100});
    b.file({.folder = 1, .name = "t\tz\x7f", .contentBytes = 100});
    JobFixture f;
    f.insert(b);
    f.start();
    QCOMPARE(f.captions(), (QStringList{QString::fromUtf8("# 1/ab\u240Acd"), QString::fromUtf8("# 2/\u241B]0;x\u2407"),
                                        QString::fromUtf8("# 3/t\u2409z\u2421")}));
    // The progress window shows the names it is given the same way.
    TfrmProgress* w = f.progress();
    w->setFileName("ab\ncd");
    w->setDirectory("/tmp/\x1b[2J");
    QCOMPARE(w->m_LblFileName->text(), QString::fromUtf8("ab\u240Acd"));
    QCOMPARE(w->m_LblDirectory->text(), QString::fromUtf8("/tmp/\u241B[2J"));
}

QTEST_MAIN(JobWindowsTest)
#include "job_windows_test.moc"
