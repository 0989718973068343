// Connection, disconnection and device change through the virtual reader's slot: what the two
// indicators and the card panes show as readers and cards come and go, the Reader menu, device
// changes held back while a card job runs, and a card that another program holds.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>

#include "app/message_box.h"
#include "app/file_dialogs.h"
#include "cardfs/card_session.h"
#include "gui_fixture.h"
#include "main/form_main.h"
#include "reader/slot_watcher.h"
#include "reader/virtual_reader.h"
#include "widgets/led_indicator.h"

using namespace qbox;
using namespace qbox::gui;
using namespace qbox::gui::test;

namespace {

QString blankImage(const GuiFixture& f, const QString& name, uint8_t device = 0x73) {
    const QString path = f.scratch() + QLatin1Char('/') + name;
    VirtualReader::createBlankImage(path.toStdString(), 0xEC, device);
    return path;
}

struct Leds {
    bool usb, index;
    bool operator==(const Leds&) const = default;
};

Leds leds(GuiFixture& f) {
    return {f.control<LedIndicator>("m_LedUSBConnect")->isLit(), f.control<LedIndicator>("m_LedFlashIndex")->isLit()};
}

}  // namespace

class ConnectionTest : public QObject {
    Q_OBJECT
private slots:
    void blankCardAtStartIsConnectedNotMounted();
    void readersAndCardsComeAndGo();
    void readerMenuInsertsAndEjects();
    void deviceChangesWaitForARunningJob();
    void cardHeldElsewhereIsAnnouncedOnceAndConnectsWhenFree();
};

void ConnectionTest::blankCardAtStartIsConnectedNotMounted() {
    GuiFixture f;
    ReaderSlot(f.slot().toStdString()).insert(blankImage(f, "blank.img").toStdString());
    f.start();
    QCOMPARE(leds(f), (Leds{true, false}));
    QVERIFY(f.control<QTreeWidget>("m_LvFlashFileList")->isEnabled());
    QCOMPARE(f.control<QTreeWidget>("m_LvFlashFileList")->topLevelItemCount(), 0);
}

void ConnectionTest::readersAndCardsComeAndGo() {
    GuiFixture f;
    f.start();
    QCOMPARE(leds(f), (Leds{false, false}));
    const ReaderSlot slot(f.slot().toStdString());
    auto* list = f.control<QTreeWidget>("m_LvFlashFileList");

    QDir().mkpath(f.slot());  // a reader without a card
    QVERIFY(f.waitFor([&] { return f.main().card().reader().DEVICEGetHandle() != -1; }));
    QCOMPARE(leds(f), (Leds{false, false}));

    slot.insert(blankImage(f, "one.img").toStdString());  // a card goes in
    QVERIFY(f.waitFor([&] { return leds(f).usb; }));
    QVERIFY(list->isEnabled());

    slot.eject();  // and out again
    QVERIFY(f.waitFor([&] { return !leds(f).usb; }));
    QVERIFY(!list->isEnabled());

    slot.insert(blankImage(f, "two.img", 0xA1).toStdString());
    QVERIFY(f.waitFor([&] { return leds(f).usb; }));
    QDir(f.slot()).removeRecursively();  // the whole reader is pulled
    QVERIFY(f.waitFor([&] { return !leds(f).usb; }));
    QCOMPARE(leds(f), (Leds{false, false}));
    QCOMPARE(f.main().card().reader().DEVICEGetHandle(), intptr_t(-1));
}

void ConnectionTest::readerMenuInsertsAndEjects() {
    GuiFixture f;
    f.start();
    TForm_Main& w = f.main();
    FileDialogHook::setNextFileName(blankImage(f, "menu.img"));
    w.ui.m_MnReaderInsert->trigger();
    QVERIFY(QFileInfo(f.slot() + QStringLiteral("/card.img")).isSymLink());
    QVERIFY(f.waitFor([&] { return leds(f).usb; }));

    w.ui.m_MnReaderEject->trigger();
    QVERIFY(!QFileInfo::exists(f.slot() + QStringLiteral("/card.img")));
    QVERIFY(f.waitFor([&] { return !leds(f).usb; }));

    // A file that is not a card image is refused and the slot stays empty.
    QFile junk(f.scratch() + QStringLiteral("/junk.img"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a card");
    junk.close();
    FileDialogHook::setNextFileName(junk.fileName());
    w.ui.m_MnReaderInsert->trigger();
    QCOMPARE(MessageBoxHook::log().back().text, QString::fromStdString(f.app().context.catalogue.text("FM_text_reader_errmsg0")));
    QVERIFY(!QFileInfo::exists(f.slot() + QStringLiteral("/card.img")));
}

void ConnectionTest::deviceChangesWaitForARunningJob() {
    GuiFixture f;
    ReaderSlot(f.slot().toStdString()).insert(blankImage(f, "job.img").toStdString());
    f.start();
    CardSession& card = f.main().card();
    QVERIFY(leds(f).usb);
    card.beginJob();
    f.main().WndProc(DeviceRemoveComplete);
    QVERIFY(leds(f).usb);  // the job still has its card
    card.endJob();
    QCOMPARE(leds(f), (Leds{false, false}));
    // An arrival while a device is open is ignored; a removal while none is open likewise.
    f.main().WndProc(DeviceArrival);
    QCOMPARE(leds(f), (Leds{true, false}));
    f.main().WndProc(DeviceArrival);
    QCOMPARE(leds(f), (Leds{true, false}));
}

void ConnectionTest::cardHeldElsewhereIsAnnouncedOnceAndConnectsWhenFree() {
    GuiFixture f;
    const QString image = blankImage(f, "held.img");
    // Another program holds the card: util-linux flock takes the same lock as a reader does.
    QProcess other;
    other.start(QStringLiteral("flock"), {QStringLiteral("--no-fork"), image, QStringLiteral("sleep"), QStringLiteral("60")});
    QVERIFY(other.waitForStarted());
    const auto lockable = [&] { return QProcess::execute(QStringLiteral("flock"), {QStringLiteral("--nonblock"), image, QStringLiteral("true")}) == 0; };
    QVERIFY(f.waitFor([&] { return !lockable(); }));
    ReaderSlot(f.slot().toStdString()).insert(image.toStdString());
    f.start();
    const QString inUse = QString::fromStdString(f.app().context.catalogue.text("FM_text_reader_errmsg2"));
    const auto inUseBoxes = [&] {
        return std::count_if(MessageBoxHook::log().begin(), MessageBoxHook::log().end(),
                             [&](const ShownMessageBox& b) { return b.text.contains(inUse); });
    };
    QCOMPARE(leds(f), (Leds{false, false}));
    QCOMPARE(MessageBoxHook::log().size(), size_t(1));
    const QString text = MessageBoxHook::log().back().text;
    QVERIFY2(text.contains(image) && text.contains(inUse) && text.contains(QStringLiteral("process %1").arg(other.processId())),
             qPrintable(text));

    // It stays disconnected while the card is held, retrying without saying it again.
    QTest::qWait(2500);
    QCOMPARE(leds(f), (Leds{false, false}));
    QCOMPARE(inUseBoxes(), 1);

    other.kill();  // the other program ends
    other.waitForFinished();
    QVERIFY(f.waitFor([&] { return leds(f).usb; }));
    QCOMPARE(leds(f), (Leds{true, false}));  // a blank card: connected, not mounted
    QCOMPARE(inUseBoxes(), 1);
}

QTEST_MAIN(ConnectionTest)
#include "connection_test.moc"
