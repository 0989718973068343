// Dragging files between the PC panes, the card panes and other programs, driven by the events
// Qt delivers: a mouse press and moves start the drag (the drag hook stands in for Qt's drag
// loop), and drag-enter, drag-move and drop events carry its data to each target. Every case
// ends by looking at the card or the PC folder.

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QThread>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include "app/message_box.h"
#include "cardfs/card_panes.h"
#include "cardfs/card_session.h"
#include "cardfs/flash_card.h"
#include "dnd/card_drag_data.h"
#include "dnd/drag_drop.h"
#include "gui_fixture.h"
#include "main/form_main.h"
#include "main/transport.h"
#include "pcside/pc_panes.h"
#include "pcside/place_tree_model.h"
#include "support/card_builder.h"
#include "support/fake_audio.h"
#include "support/wav_fixture.h"
#include "voice/frm_progress.h"

#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <string_view>

using namespace qbox;
using namespace qbox::gui;
using namespace qbox::gui::test;
using qbox::test::CardBuilder;

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Delivers a drag's data to a drop target as Qt does; true when the target took the drop.
bool dropOn(QWidget* viewport, const QMimeData* data, const QPoint& pos) {
    QDragEnterEvent enter(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    QTest::qWait(20);  // the drop's job runs once the drop has been accepted
    return drop.isAccepted();
}

void mouse(QWidget* viewport, QEvent::Type type, const QPoint& pos, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(pos), QPointF(viewport->mapToGlobal(pos)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  held, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
}

class DndFixture : public GuiFixture {
public:
    DndFixture() { DragHook::set([this](QDrag& drag) { return onDrag ? onDrag(drag) : Qt::IgnoreAction; }); }
    ~DndFixture() { DragHook::clear(); }

    void insert(CardBuilder builder) {
        image = scratch() + QStringLiteral("/card.img");
        builder.build(image.toStdString());
        ReaderSlot(slot().toStdString()).insert(image.toStdString());
    }
    QTreeWidget* list() { return control<QTreeWidget>("m_LvFlashFileList"); }
    QTreeWidget* tree() { return control<QTreeWidget>("m_TvFlashFolderList"); }
    QTreeView* pcList() { return control<QTreeView>("m_LvPCFileList"); }
    QTreeView* pcTree() { return control<QTreeView>("m_TvPCFolderList"); }
    FlashCard& card() { return main().card().flash(); }
    QStringList names(int folder) {
        QStringList out;
        for (const tFLASHFILEINFO& file : card().FlashFolderFiles[size_t(folder)])
            out << QString::fromStdString(card().pcFileName(file));
        return out;
    }
    QPoint cardRow(int row) { return list()->visualItemRect(list()->topLevelItem(row)).center(); }
    QPoint folderNode(int folder) {
        QTreeWidgetItem* root = tree()->topLevelItem(0);
        return tree()->visualItemRect(folder == 0 ? root : root->child(folder - 1)).center();
    }
    QPoint pcRow(const QString& name) {
        const auto* model = pcList()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == name) return pcList()->visualRect(model->index(row, 0)).center();
        return {};
    }
    void selectCardRows(const QList<int>& rows) {
        list()->clearSelection();
        for (int r : rows) list()->topLevelItem(r)->setSelected(true);
    }
    // Presses on `from` in a list and moves the mouse by `by` with the left button held; true
    // when that started a drag (which `onDrag` then carries out).
    bool press(QWidget* viewport, const QPoint& from, const QPoint& by) {
        bool started = false;
        auto carry = std::move(onDrag);
        onDrag = [&](QDrag& drag) {
            started = true;
            return carry ? carry(drag) : Qt::IgnoreAction;
        };
        mouse(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton);
        mouse(viewport, QEvent::MouseMove, from + by, Qt::LeftButton);
        if (!started) mouse(viewport, QEvent::MouseButtonRelease, from + by, Qt::NoButton);
        onDrag = nullptr;
        return started;
    }
    // A drag from `viewport` at `from` dropped on `target` at `at`.
    bool dragTo(QWidget* viewport, const QPoint& from, QWidget* target, const QPoint& at, int distance = 10) {
        onDrag = [&](QDrag& drag) {
            lastData = drag.mimeData()->formats();
            return dropOn(target, drag.mimeData(), at) ? Qt::CopyAction : Qt::IgnoreAction;
        };
        return press(viewport, from, QPoint(distance, 0));
    }

    std::function<Qt::DropAction(QDrag&)> onDrag;
    QStringList lastData;
    QString image;
};

CardBuilder threeAndOne() {
    CardBuilder b(0x73);
    b.file({.folder = 1, .name = "MEMO", .contentBytes = 1000});
    b.file({.folder = 1, .name = "TALK", .quality = 0xCC, .contentBytes = 20000});
    b.file({.folder = 1, .name = "NOTE", .ext = "WAV", .quality = 0xFF, .contentBytes = 300});
    b.file({.folder = 2, .name = "LECTURE", .quality = 0x55, .contentBytes = 5000});
    return b;
}

}  // namespace

class DndTest : public QObject {
    Q_OBJECT
private slots:
    void pcFilesDraggedOntoTheCardAreWrittenAndComeBackOut();
    void cardFilesReorderAndMoveBetweenFolders();
    void cardFilesDroppedOnThePcPanesAreCopied();
    void filesFromAFileManagerAreWrittenOrCopied();
    void dropsWithoutACardOrWhilePlayingChangeNothing();
    void aDragCarriesAtMost500Files();
    void aDroppedFolderThatFailsPartwayLeavesNothingUnderItsName();
    void aDropCopiesOffTheGuiThreadWithProgressAndCancel();
};

void DndTest::pcFilesDraggedOntoTheCardAreWrittenAndComeBackOut() {
    DndFixture f;
    f.insert(threeAndOne());
    const QString a = f.voiceFile(QStringLiteral("alpha.zka"), 3000);
    const QString b = f.voiceFile(QStringLiteral("beta.zka"), 40000);
    f.start();
    QCOMPARE(f.main().pcPanes().select({QStringLiteral("alpha.zka"), QStringLiteral("beta.zka")}), 2);
    QWidget* pc = f.pcList()->viewport();
    const QPoint from = f.pcRow(QStringLiteral("alpha.zka"));

    // 9 pixels are not yet a drag (a click on one of them: it alone stays selected).
    QVERIFY(!f.press(pc, from, QPoint(0, 9)));
    QVERIFY(!f.press(pc, from, QPoint(-9, 0)));
    QCOMPARE(f.main().pcPanes().GetSelectedFileList(), QStringList{"alpha.zka"});
    f.main().pcPanes().select({QStringLiteral("alpha.zka"), QStringLiteral("beta.zka")});

    // 10 pixels drag both files; hovering folder B chooses it, dropping writes both into it.
    f.onDrag = [&](QDrag& drag) {
        const QMimeData* data = drag.mimeData();
        const QList<QUrl> urls = data->urls();
        const bool carriesFiles = urls == QList<QUrl>{QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)};
        if (!carriesFiles || f.main().dragDrop().TransferSelection.size() != 2 || f.main().dragDrop().DragSourceFolder != 0)
            return Qt::IgnoreAction;
        QDragMoveEvent over(f.folderNode(2), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QDragEnterEvent enter(f.folderNode(2), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.tree()->viewport(), &enter);
        QApplication::sendEvent(f.tree()->viewport(), &over);
        if (f.main().card().panes().selectedFolder() != 2) return Qt::IgnoreAction;
        return dropOn(f.tree()->viewport(), data, f.folderNode(2)) ? Qt::CopyAction : Qt::IgnoreAction;
    };
    QVERIFY(f.press(pc, from, QPoint(0, 10)));
    QCOMPARE(f.names(2), (QStringList{"LECTURE.ZKA", "alpha.ZKA", "beta.ZKA"}));
    QCOMPARE(f.main().card().panes().selectedFolder(), 1);  // the folder shown before the drag
    QCOMPARE(f.list()->topLevelItemCount(), 3);
    QVERIFY(MessageBoxHook::log().empty());
    QVERIFY(f.main().dragDrop().TransferSelection.isEmpty());

    // One PC file dropped on the card list goes into the folder it shows.
    f.main().pcPanes().select({QStringLiteral("beta.zka")});
    QVERIFY(f.dragTo(pc, f.pcRow(QStringLiteral("beta.zka")), f.list()->viewport(), f.cardRow(1)));
    QCOMPARE(f.names(1), (QStringList{"MEMO.ZKA", "TALK.ZKA", "NOTE.WAV", "beta.ZKA"}));
    QCOMPARE(f.list()->topLevelItemCount(), 4);

    // Dragged out of folder B onto another program, beta comes back byte for byte. The files are
    // copied off the card once, when the program asks, not when the drag starts.
    f.main().card().panes().showFolder(2);
    f.selectCardRows({2});
    QList<QUrl> given, again;
    bool exportedBeforeAsking = true;
    f.onDrag = [&](QDrag& drag) {
        const QMimeData* data = drag.mimeData();
        exportedBeforeAsking = CardDragData::from(data)->exported();
        if (!data->formats().contains(QStringLiteral("text/uri-list"))) return Qt::IgnoreAction;
        given = QUrl::fromStringList(QString::fromUtf8(data->data(QStringLiteral("text/uri-list"))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));
        again = data->urls();
        return Qt::CopyAction;
    };
    QVERIFY(f.press(f.list()->viewport(), f.cardRow(2), QPoint(2, 0)));
    QVERIFY(!exportedBeforeAsking);
    QCOMPARE(given.size(), 1);
    QCOMPARE(again, given);
    const QString out = given.first().toLocalFile();
    QVERIFY2(out.startsWith(f.tempFolder() + QStringLiteral("card-drag-")), qPrintable(out));
    QCOMPARE(QFileInfo(out).fileName(), QStringLiteral("beta.ZKA"));
    QCOMPARE(contents(out), contents(b));
    QCOMPARE(QDir(QFileInfo(out).path()).entryList(QDir::Files).size(), 1);  // copied once
    QCOMPARE(f.names(2).size(), 3);                                            // the card keeps it
}

void DndTest::cardFilesReorderAndMoveBetweenFolders() {
    DndFixture f;
    f.insert(threeAndOne());
    f.start();
    QWidget* card = f.list()->viewport();

    // One file dropped on another row moves there; the card list needs only 2 pixels.
    f.selectCardRows({0});
    QVERIFY(!f.press(card, f.cardRow(0), QPoint(1, 1)));
    QVERIFY(f.dragTo(card, f.cardRow(0), card, f.cardRow(2), 2));
    QCOMPARE(f.names(1), (QStringList{"TALK.ZKA", "NOTE.WAV", "MEMO.ZKA"}));
    QCOMPARE(f.main().card().panes().selectedRows(), (QList<int>{2}));
    f.selectCardRows({2});
    QVERIFY(f.dragTo(card, f.cardRow(2), card, f.cardRow(0), 2));
    QCOMPARE(f.names(1), (QStringList{"MEMO.ZKA", "TALK.ZKA", "NOTE.WAV"}));

    // Two files dropped on a row of their own list keep their order.
    f.selectCardRows({0, 1});
    QVERIFY(f.dragTo(card, f.cardRow(0), card, f.cardRow(2), 2));
    QCOMPARE(f.names(1), (QStringList{"MEMO.ZKA", "TALK.ZKA", "NOTE.WAV"}));
    QCOMPARE(f.list()->topLevelItemCount(), 3);

    // Over the tree: the root row chooses nothing, a folder row chooses that folder. Dropped on
    // their own folder the files stay; on another folder they move to its end in their order.
    f.selectCardRows({1});
    QList<int> hovered;
    f.onDrag = [&](QDrag& drag) {
        QDragEnterEvent enter(f.folderNode(0), Qt::CopyAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.tree()->viewport(), &enter);
        for (int folder : {0, 2, 1}) {
            QDragMoveEvent over(f.folderNode(folder), Qt::CopyAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(f.tree()->viewport(), &over);
            hovered << f.main().card().panes().selectedFolder();
        }
        return dropOn(f.tree()->viewport(), drag.mimeData(), f.folderNode(1)) ? Qt::CopyAction : Qt::IgnoreAction;
    };
    QVERIFY(f.press(card, f.cardRow(1), QPoint(0, 2)));
    QCOMPARE(hovered, (QList<int>{1, 2, 1}));
    QCOMPARE(f.names(1).size(), 3);
    f.selectCardRows({1, 2});
    QVERIFY(f.dragTo(card, f.cardRow(1), f.tree()->viewport(), f.folderNode(2), 2));
    QCOMPARE(f.names(1), (QStringList{"MEMO.ZKA"}));
    QCOMPARE(f.names(2), (QStringList{"LECTURE.ZKA", "TALK.ZKA", "NOTE.WAV"}));
    QCOMPARE(f.main().card().panes().selectedFolder(), 1);  // the source folder is shown again
    QCOMPARE(f.list()->topLevelItemCount(), 1);
    QVERIFY(MessageBoxHook::log().empty());
}

void DndTest::cardFilesDroppedOnThePcPanesAreCopied() {
    DndFixture f;
    f.insert(threeAndOne());
    f.start();
    QWidget* card = f.list()->viewport();
    f.selectCardRows({0});
    const CardDragData* data = nullptr;
    f.onDrag = [&](QDrag& drag) {
        data = CardDragData::from(drag.mimeData());
        const bool taken = dropOn(f.pcList()->viewport(), drag.mimeData(), QPoint(5, 5));
        // Quillbox's own targets act on the card: nothing was copied for other programs.
        return taken && !data->exported() ? Qt::CopyAction : Qt::IgnoreAction;
    };
    QVERIFY(f.press(card, f.cardRow(0), QPoint(2, 0)));
    QCOMPARE(QFileInfo(f.voiceFolder() + QStringLiteral("MEMO.ZKA")).size(), qint64(256 + 1000));
    QCOMPARE(f.main().card().CurrentFlashFolder, 0);

    // On the PC folder tree, into the folder under the drop point.
    const QString sub = f.voiceFolder() + QStringLiteral("sub");
    QVERIFY(QDir().mkpath(sub));
    auto* folders = dynamic_cast<PlaceTreeModel*>(f.pcTree()->model());
    QVERIFY(folders);
    // The folder model reads in the background: its row is taken once the tree has settled.
    QRect subRow, seen;
    QVERIFY(f.waitFor([&] {
        f.pcTree()->expand(folders->indexOf(QDir::cleanPath(f.voiceFolder())));
        seen = subRow;
        subRow = f.pcTree()->visualRect(folders->indexOf(sub));
        QTest::qWait(100);
        return subRow.isValid() && subRow == seen && f.pcTree()->visualRect(folders->indexOf(sub)) == subRow;
    }, 10000));
    f.selectCardRows({1, 2});
    f.onDrag = [&](QDrag& drag) {
        const QPoint at = f.pcTree()->visualRect(folders->indexOf(sub)).center();
        return dropOn(f.pcTree()->viewport(), drag.mimeData(), at) ? Qt::CopyAction : Qt::IgnoreAction;
    };
    QVERIFY(f.press(card, f.cardRow(1), QPoint(0, 2)));
    QVERIFY(QFileInfo(sub + QStringLiteral("/TALK.ZKA")).size() > 20000);
    QVERIFY(QFileInfo::exists(sub + QStringLiteral("/NOTE.WAV")));
    QCOMPARE(f.names(1).size(), 3);
}

void DndTest::filesFromAFileManagerAreWrittenOrCopied() {
    DndFixture f;
    f.insert(threeAndOne());
    f.voiceFile(QStringLiteral("selected.zka"), 500);
    f.start();
    // Files somewhere else on the PC, dragged from a file manager: the dropped files go, not the
    // PC list's selection.
    const QString outside = f.scratch() + QStringLiteral("/outside/");
    QDir().mkpath(outside);
    for (const QString& name : {QStringLiteral("x.zka"), QStringLiteral("y.zka")})
        QVERIFY(QFile::copy(f.voiceFile(name, 2000), outside + name) && QFile::remove(f.voiceFolder() + name));
    f.main().pcPanes().refresh();
    f.main().pcPanes().select({QStringLiteral("selected.zka")});
    QMimeData fromFileManager;
    fromFileManager.setUrls({QUrl::fromLocalFile(outside + "x.zka"), QUrl::fromLocalFile(outside + "y.zka")});

    QVERIFY(dropOn(f.tree()->viewport(), &fromFileManager, f.folderNode(3)));
    QCOMPARE(f.names(3), (QStringList{"x.ZKA", "y.ZKA"}));
    QVERIFY(dropOn(f.list()->viewport(), &fromFileManager, QPoint(5, 5)));
    QCOMPARE(f.names(1), (QStringList{"MEMO.ZKA", "TALK.ZKA", "NOTE.WAV", "x.ZKA", "y.ZKA"}));
    QCOMPARE(f.list()->topLevelItemCount(), 5);

    // Onto the PC list: copied into its folder; a second drop gets new names, nothing replaced.
    QVERIFY(dropOn(f.pcList()->viewport(), &fromFileManager, QPoint(5, 5)));
    QVERIFY(dropOn(f.pcList()->viewport(), &fromFileManager, QPoint(5, 5)));
    for (const QString name : {"x.zka", "y.zka", "x (copy).zka", "y (copy).zka"})
        QCOMPARE(contents(f.voiceFolder() + name), contents(outside + name.left(1) + ".zka"));
    // One of the list's own files dropped on it: a copy beside it.
    QMimeData own;
    own.setUrls({QUrl::fromLocalFile(f.voiceFolder() + "selected.zka")});
    QVERIFY(dropOn(f.pcList()->viewport(), &own, QPoint(5, 5)));
    QCOMPARE(contents(f.voiceFolder() + "selected (copy).zka"), contents(f.voiceFolder() + "selected.zka"));

    // A folder comes with everything in it; the list's own folder is never copied into itself.
    QMimeData folders;
    folders.setUrls({QUrl::fromLocalFile(outside), QUrl::fromLocalFile(f.voiceFolder())});
    QVERIFY(dropOn(f.pcList()->viewport(), &folders, QPoint(5, 5)));
    QCOMPARE(contents(f.voiceFolder() + "outside/y.zka"), contents(outside + "y.zka"));
    QCOMPARE(QDir(f.voiceFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"outside"});
    QCOMPARE(MessageBoxHook::log().size(), size_t(1));
    QCOMPARE(MessageBoxHook::log().back().text,
             f.text("FM_text_drop_errmsg0") + "\n" + QDir(f.voiceFolder()).dirName() + ": " + f.text("FM_text_pc_why2"));
    MessageBoxHook::clearLog();

    // Text without files is no drop.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QVERIFY(!dropOn(f.tree()->viewport(), &text, f.folderNode(4)));
    QVERIFY(!dropOn(f.pcList()->viewport(), &text, QPoint(5, 5)));
    QVERIFY(MessageBoxHook::log().empty());
}

void DndTest::dropsWithoutACardOrWhilePlayingChangeNothing() {
    struct SoundPorts {
        qbox::test::FakeOutput output;
        qbox::test::FakeInput input;
        SoundPorts() { TransportHook::usePorts(&output, &input, true); }
        ~SoundPorts() { TransportHook::clear(); }
    } ports;
    DndFixture f;
    f.insert(threeAndOne());
    f.voiceFile(QStringLiteral("memo.zka"), 500);
    {
        const auto tone = qbox::test::pcmWav(std::vector<int16_t>(80000, 1000), 1, 8000);
        QFile wav(f.voiceFolder() + "tone.wav");
        QVERIFY(wav.open(QIODevice::WriteOnly));
        wav.write(reinterpret_cast<const char*>(tone.data()), qsizetype(tone.size()));
    }
    f.start();
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(f.voiceFolder() + "memo.zka")});
    const QByteArray before = contents(f.image);

    // While a PC file plays a drop is ignored without a word, and the playback goes on.
    f.main().pcPanes().select({QStringLiteral("tone.wav")});
    f.main().card().CurrentFlashFolder = 0;
    f.main().transport().OnBtnPlayClick();
    QVERIFY(f.main().transport().playing());
    dropOn(f.tree()->viewport(), &files, f.folderNode(2));
    dropOn(f.list()->viewport(), &files, QPoint(5, 5));
    dropOn(f.pcList()->viewport(), &files, QPoint(5, 5));
    QVERIFY(MessageBoxHook::log().empty());
    QVERIFY(f.main().transport().playing());
    QCOMPARE(f.names(2).size(), 1);
    QCOMPARE(QDir(f.voiceFolder()).entryList(QDir::Files).size(), 2);
    f.main().transport().OnBtnStopClick();

    // Without a card the card panes are disabled and take no drop; with a card that does not
    // mount (a blank one) a drop gets the not-mounted message.
    ReaderSlot slot(f.slot().toStdString());
    slot.eject();
    QVERIFY(f.waitFor([&] { return !f.main().card().connected(); }));
    QVERIFY(!dropOn(f.tree()->viewport(), &files, QPoint(5, 5)));
    QVERIFY(!dropOn(f.list()->viewport(), &files, QPoint(5, 5)));
    const QString blank = f.scratch() + QStringLiteral("/blank.img");
    VirtualReader::createBlankImage(blank.toStdString(), 0xEC, 0x73);
    const QByteArray blankBefore = contents(blank);
    slot.insert(blank.toStdString());
    QVERIFY(f.waitFor([&] { return f.main().card().connected(); }));
    MessageBoxHook::clearLog();
    QVERIFY(dropOn(f.tree()->viewport(), &files, QPoint(5, 5)));
    QVERIFY(dropOn(f.list()->viewport(), &files, QPoint(5, 5)));
    QCOMPARE(MessageBoxHook::log().size(), size_t(2));
    QCOMPARE(MessageBoxHook::log().back().text, f.text("FM_text_pen_errmsg6"));
    QCOMPARE(contents(blank), blankBefore);
    QCOMPARE(contents(f.image), before);
}

void DndTest::aDragCarriesAtMost500Files() {
    DndFixture f;
    QDir().mkpath(f.voiceFolder());
    for (int i = 0; i < 501; ++i) {
        QFile file(f.voiceFolder() + QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    f.start();
    f.pcList()->selectAll();
    int offered = 0;
    f.onDrag = [&](QDrag& drag) {
        offered = int(drag.mimeData()->urls().size());
        return Qt::IgnoreAction;
    };
    QVERIFY(f.press(f.pcList()->viewport(), f.pcRow(QStringLiteral("f000.txt")), QPoint(10, 10)));
    QCOMPARE(offered, 500);
    QCOMPARE(f.main().dragDrop().TransferSelection.size(), 500);
    QCOMPARE(f.main().dragDrop().TransferSelection.last().caption, QStringLiteral("f499.txt"));
}

void DndTest::aDroppedFolderThatFailsPartwayLeavesNothingUnderItsName() {
    DndFixture f;
    QDir().mkpath(f.voiceFolder());
    f.start();
    const QString from = f.scratch() + QStringLiteral("/from/");
    QDir().mkpath(from + "takes");
    const std::pair<const char*, int> files[] = {{"takes/a.wav", 10}, {"takes/big.wav", 3 << 20}, {"takes/c.wav", 10}, {"small.wav", 10}};
    for (const auto& [name, bytes] : files) {
        QFile file(from + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    }
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(from + "takes"), QUrl::fromLocalFile(from + "small.wav")});

    // A disk that fills up in big.wav, and a file size limit that big.wav goes over (the way a
    // FAT stick refuses a file over 4 GiB); the full disk needs a small tmpfs, so root.
    struct Case {
        const char* what;
        const char* why;
    };
    for (const Case c : {Case{"full", "FM_text_pc_why8"}, Case{"too large", "FM_text_pc_why12"}}) {
        QString into = f.voiceFolder();
        const QString small = f.scratch() + QStringLiteral("/small");
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        if (c.what == std::string_view("full")) {
            QDir().mkpath(small);
            if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=2m") != 0) {
                qInfo("no tmpfs could be mounted here: the full disk is not tried");
                continue;
            }
            into = small + QLatin1Char('/');
        } else {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit = saved;
            limit.rlim_cur = 1 << 20;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        f.main().pcPanes().setFolder(into);
        MessageBoxHook::clearLog();
        dropOn(f.pcList()->viewport(), &dropped, QPoint(5, 5));
        const QStringList left = QDir(into).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        setrlimit(RLIMIT_FSIZE, &saved);
        if (into != f.voiceFolder()) ::umount(QFile::encodeName(small).constData());
        QVERIFY2(left == QStringList{"small.wav"}, qPrintable(QStringLiteral("%1: %2").arg(c.what, left.join(", "))));
        QCOMPARE(MessageBoxHook::log().size(), size_t(1));
        QCOMPARE(MessageBoxHook::log().back().text, f.text("FM_text_drop_errmsg0") + "\ntakes/big.wav: " + f.text(c.why));
        QCOMPARE(QFileInfo(from + "takes/big.wav").size(), qint64(3 << 20));
        QFile::remove(f.voiceFolder() + "small.wav");
    }
}

void DndTest::aDropCopiesOffTheGuiThreadWithProgressAndCancel() {
    DndFixture f;
    QDir().mkpath(f.voiceFolder());
    f.start();
    const QString from = f.scratch() + QStringLiteral("/from/");
    QDir().mkpath(from + "takes");
    for (const char* name : {"takes/a.wav", "takes/long.wav", "takes/z.wav"}) {
        QFile file(from + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3 << 20, 'l'));
    }
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(from + "takes")});
    PcPanes& pc = f.main().pcPanes();
    pc.pasteProgressDelayMs = 0;

    // The copy holds in the second file until the progress window is up and its Cancel clicked.
    QSemaphore cancelled;
    bool offGuiThread = false;
    pc.onTransferStep = [&](qint64 done) {
        offGuiThread = QThread::currentThread() != QCoreApplication::instance()->thread();
        if (done > (3 << 20)) cancelled.tryAcquire(1, 5000);
    };
    TfrmProgress* window = f.main().progressWindow();
    QString title;
    bool clicked = false, mainDisabled = false;
    f.main().jobUi().onPump = [&] {
        if (clicked) {
            cancelled.release();
            return;
        }
        if (!window->isVisible()) return;
        title = window->findChild<QLabel*>(QStringLiteral("m_LblTitle"))->text();
        mainDisabled = !f.main().isEnabled();
        window->findChild<QPushButton*>()->click();
        clicked = true;
    };
    MessageBoxHook::clearLog();
    dropOn(f.pcList()->viewport(), &dropped, QPoint(5, 5));
    f.main().jobUi().onPump = nullptr;
    pc.onTransferStep = nullptr;

    QVERIFY(clicked);
    QVERIFY(offGuiThread);
    QVERIFY(mainDisabled);
    QCOMPARE(title, f.text("FM_Caption_droptitle"));
    QVERIFY(!window->isVisible());
    QVERIFY(f.main().isEnabled());
    // Cancelled: nothing of the folder is left, not even under a hidden name, and nothing is said.
    QCOMPARE(QDir(f.voiceFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(MessageBoxHook::log().empty());
    QCOMPARE(QFileInfo(from + "takes/long.wav").size(), qint64(3 << 20));

    // Run to its end, the same drop puts the whole folder there.
    dropOn(f.pcList()->viewport(), &dropped, QPoint(5, 5));
    QCOMPARE(QDir(f.voiceFolder() + "takes").entryList(QDir::Files), (QStringList{"a.wav", "long.wav", "z.wav"}));
    QCOMPARE(contents(f.voiceFolder() + "takes/z.wav"), contents(from + "takes/z.wav"));
}

QTEST_MAIN(DndTest)
#include "dnd_test.moc"
