// The PC file browser on the real main window: the filter box rules, the view styles, new folder
// and rename in place, the desktop clipboard (what it holds in each format, copy, cut, paste
// conflicts, files put there by a file manager), delete to the trash, the popup states, and
// what is refused while a file plays.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "app/message_box.h"
#include "cardfs/card_session.h"
#include "gui_fixture.h"
#include "main/form_main.h"
#include "main/transport.h"
#include "pcside/pc_file_ops.h"
#include "pcside/pc_panes.h"
#include "pcside/place_tree_model.h"
#include "support/fake_audio.h"
#include "support/wav_fixture.h"
#include "voice/frm_progress.h"

using namespace qbox;
using namespace qbox::gui;
using namespace qbox::gui::test;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The main window over a recordings folder of a few files, with a trash of its own and fake
// sound ports, so that a file can really play.
class BrowserFixture : public GuiFixture {
public:
    BrowserFixture() {
        qputenv("XDG_DATA_HOME", dataHome().toUtf8());  // not there yet: the trash makes it
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");  // no file manager answers: our properties window
        TransportHook::usePorts(&output, &input, true);
        QDir().mkpath(voiceFolder());
        QDir().mkpath(other());
        std::vector<int16_t> silence(8000 * 30);
        const auto wav = qbox::test::pcmWav(silence, 1, 8000);
        writeFile(voiceFolder() + "memo.wav", QByteArray(reinterpret_cast<const char*>(wav.data()), qsizetype(wav.size())));
        voiceFile(QStringLiteral("MEMO2.ZKA"), 2000);
        voiceFile(QStringLiteral("talk.zka"), 1000);
        writeFile(voiceFolder() + "notes.txt", "notes");
        writeFile(voiceFolder() + "README", "no extension");
        start();
        QApplication::clipboard()->clear();
    }
    ~BrowserFixture() {
        stop();
        TransportHook::clear();
    }

    QString dataHome() const { return scratch() + QStringLiteral("/data"); }
    QString other() const { return scratch() + QStringLiteral("/other/"); }
    PcPanes& pc() { return main().pcPanes(); }
    MainControls& ui() { return main().ui; }
    QStringList listed() {
        pc().refresh();
        QStringList names;
        auto* model = ui().m_LvPCFileList->model();
        for (int row = 0; row < model->rowCount(); ++row) names << model->index(row, 0).data().toString();
        return names;
    }
    // The in-place editor open in a view, if any.
    static QLineEdit* editor(QAbstractItemView* view) {
        for (QLineEdit* e : view->viewport()->findChildren<QLineEdit*>())
            if (!e->isHidden()) return e;
        return nullptr;
    }
    void playMemo() {
        QCOMPARE(pc().select({QStringLiteral("memo.wav")}), 1);
        main().card().CurrentFlashFolder = 0;
        main().transport().OnBtnPlayClick();
        QVERIFY(main().transport().playing());
    }

    qbox::test::FakeOutput output;
    qbox::test::FakeInput input;
};

// Enabled state of the PC popup's items in menu order, as a string of 0 and 1:
// Play Pause Stop Open Convert WaveEdit Email Cut Copy Paste SelectAll Erase Attribute Rename Refresh.
QString popupItems(MainControls& c) {
    QString bits;
    for (QAction* a : {c.m_PupPCPlay, c.m_PupPCPause, c.m_PupPCStop, c.m_PupPCOpen, c.m_PupPCConvert, c.m_PupPCWaveEdit,
                       c.m_PupPCEmail, c.m_PupPCCut, c.m_PupPCCopy, c.m_PupPCPaste, c.m_PupPCSelectAll, c.m_PupPCErase,
                       c.m_PupPCAttribute, c.m_PupPCRename, c.m_PupPCRefresh})
        bits += a->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return bits;
}

}  // namespace

class PcBrowserTest : public QObject {
    Q_OBJECT
private slots:
    void treeStartsAtThePlaceThatHoldsTheFolder();
    void filterBoxEnterRules();
    void filterEntryChosenIsTrimmedAndApplied();
    void viewStyleCyclesAndKeepsTheSelection();
    void newFolderIsNamedInPlace();
    void newFolderWhileItsFolderIsStillBeingRead();
    void renameInPlaceRefusesClashesAndBadNames();
    void copyPutsEveryFormatAndPasteCopies();
    void pasteConflictsAskAndNeverOverwriteSilently();
    void cutPasteMovesAndEmptiesTheClipboard();
    void filesFromAFileManagerPaste();
    void pasteRefusesAFolderIntoItselfAndReportsVanishedFiles();
    void pasteTakesNamesOfEveryKind();
    void cancelledPasteLeavesNoPartAndKeepsTheSource();
    void pasteShowsProgressAndItsCancelStops();
    void failureReasonsComeFromTheCatalogue();
    void deleteMovesToTheTrashAfterConfirmation();
    void deleteRefusedWhilePlayingOrEditing();
    void iconStylesKeepLongNamesInTheirCells();
    void iconStyleKeysActAsInTheReport();
    void popupStates();
    void treeDeleteTrashesTheFolderAndTheListMovesUp();
    void propertiesWithoutAFileManagerShowOurWindow();
};

void PcBrowserTest::treeStartsAtThePlaceThatHoldsTheFolder() {
    BrowserFixture f;
    const auto places = f.pc().places();
    QCOMPARE(places.first().second, QDir::homePath() + "/");
    QCOMPARE(places.at(1), std::make_pair(QStringLiteral("Recordings"), f.voiceFolder()));
    QCOMPARE(places.last().second, QStringLiteral("/"));

    QComboBox* box = f.ui().m_CbPCPlaces;
    QTreeView* tree = f.ui().m_TvPCFolderList;
    auto* model = dynamic_cast<PlaceTreeModel*>(tree->model());
    QVERIFY(model);
    // The place is the tree's one top row, so it can be selected, also while it holds no folder.
    auto topRows = [&] {
        QStringList rows;
        for (int row = 0; row < model->rowCount(tree->rootIndex()); ++row)
            rows << model->pathOf(model->index(row, 0, tree->rootIndex()));
        return rows;
    };
    struct Case {
        QString folder;
        QString place;
        QString top;
    };
    const Case cases[] = {
        {f.voiceFolder(), "Recordings", QDir::cleanPath(f.voiceFolder())},
        {f.voiceFolder() + "sub", "Recordings", QDir::cleanPath(f.voiceFolder())},
        {f.other(), "File system", "/"},
    };
    for (const Case& c : cases) {
        QDir().mkpath(c.folder);  // "sub" is made only now: the recordings folder had none before
        f.pc().setFolder(c.folder);
        QCOMPARE(box->currentText(), c.place);
        QVERIFY2(f.waitFor([&] { return topRows() == QStringList{c.top}; }), qPrintable(topRows().join(", ")));
        QVERIFY(tree->isExpanded(model->indexOf(c.top)));
        QVERIFY(f.waitFor([&] { return model->pathOf(tree->currentIndex()) == QDir::cleanPath(c.folder); }));
    }
    // Choosing a place shows it.
    box->setCurrentIndex(0);
    emit box->activated(0);
    QCOMPARE(f.pc().currentFolder(), QDir::homePath() + "/");
    QCOMPARE(box->currentText(), QStringLiteral("Home"));
}

void PcBrowserTest::filterBoxEnterRules() {
    BrowserFixture f;
    QComboBox* box = f.ui().m_CbFileFilter;
    const int entriesAtStart = box->count();
    struct Case {
        const char* typed;
        const char* text;  // what the box holds after Enter
        QStringList listed;
        int newEntries;  // entries added since the start
    };
    const Case cases[] = {
        {"zka", "*.zka", {"MEMO2.ZKA", "talk.zka"}, 1},
        {"zka", "*.zka", {"MEMO2.ZKA", "talk.zka"}, 1},  // typed again: no second entry
        {"  wav ", "*.wav", {"memo.wav"}, 2},
        {"ZKA", "*.ZKA", {"MEMO2.ZKA", "talk.zka"}, 3},  // entries compare case-sensitively, files do not
        {"notes", "notes", {}, 4},                       // four characters or more are taken as typed
        {"note*", "note*", {"notes.txt"}, 5},
        {"*.txt;*.wav", "*.txt;*.wav", {"memo.wav", "notes.txt"}, 6},
        {"*.*", "*.*", {"memo.wav", "MEMO2.ZKA", "notes.txt", "README", "talk.zka"}, 6},  // also names without a dot
        {"", "*.*", {"memo.wav", "MEMO2.ZKA", "notes.txt", "README", "talk.zka"}, 6},
    };
    for (const Case& c : cases) {
        box->setEditText(QString::fromLatin1(c.typed));
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        QCOMPARE(box->currentText(), QString::fromLatin1(c.text));
        QCOMPARE(f.listed(), c.listed);
        QCOMPARE(box->count(), entriesAtStart + c.newEntries);
    }
}

void PcBrowserTest::filterEntryChosenIsTrimmedAndApplied() {
    BrowserFixture f;
    QComboBox* box = f.ui().m_CbFileFilter;
    box->addItem(QStringLiteral(" *.txt "));
    box->setCurrentIndex(box->count() - 1);
    emit box->textActivated(box->currentText());
    QCOMPARE(box->currentText(), QStringLiteral("*.txt"));
    QCOMPARE(f.listed(), QStringList{QStringLiteral("notes.txt")});
    // The design-time entry lists both kinds the recorder knows.
    box->setCurrentIndex(box->findText(QStringLiteral("*.wav;*.zka")));
    emit box->textActivated(box->currentText());
    QCOMPARE(f.listed(), (QStringList{"memo.wav", "MEMO2.ZKA", "talk.zka"}));
}

void PcBrowserTest::viewStyleCyclesAndKeepsTheSelection() {
    BrowserFixture f;
    QStackedWidget* views = f.ui().m_PnlPCFileViews;
    QCOMPARE(f.pc().viewStyle(), 3);
    QCOMPARE(views->currentWidget(), f.ui().m_LvPCFileList);
    f.pc().select({QStringLiteral("notes.txt")});
    const int expected[] = {0, 1, 2, 3};
    for (int style : expected) {
        f.ui().m_BtnFileViewStyle->click();
        QCOMPARE(f.pc().viewStyle(), style);
        QCOMPARE(views->currentWidget(), f.pc().fileListView());
        QCOMPARE(f.pc().GetSelectedFileList(), QStringList{QStringLiteral("notes.txt")});
    }
    QCOMPARE(views->currentWidget(), f.ui().m_LvPCFileList);  // four clicks: back to the first style

    // A selection made in an icon style is the list's selection for every command.
    f.pc().setViewStyle(0);
    QListView* icons = f.ui().m_LvPCFileIcons;
    QCOMPARE(icons->viewMode(), QListView::IconMode);
    icons->selectionModel()->clearSelection();
    icons->selectionModel()->select(icons->model()->index(1, 0), QItemSelectionModel::Select);
    icons->selectionModel()->select(icons->model()->index(3, 0), QItemSelectionModel::Select);
    QCOMPARE(f.pc().GetSelectedFileList(), (QStringList{"MEMO2.ZKA", "README"}));
    QCOMPARE(f.pc().selectedPaths().first(), f.voiceFolder() + "MEMO2.ZKA");
    f.pc().setViewStyle(2);
    QCOMPARE(icons->viewMode(), QListView::ListMode);
    QCOMPARE(icons->flow(), QListView::TopToBottom);
}

void PcBrowserTest::newFolderIsNamedInPlace() {
    BrowserFixture f;
    QSignalSpy changes(&f.pc(), &PcPanes::folderChanged);
    // The folder is made once the tree's model has read the folder it goes in, which it does in
    // the background.
    auto named = [&] { return BrowserFixture::editor(f.ui().m_TvPCFolderList) != nullptr; };
    f.ui().m_BtnNewFolder->click();
    QVERIFY(f.waitFor(named));
    QVERIFY(QFileInfo(f.voiceFolder() + "New Folder").isDir());
    QCOMPARE(f.pc().currentFolder(), f.voiceFolder() + "New Folder/");
    QCOMPARE(f.ui().m_EtDirectoryPath->text(), f.voiceFolder() + "New Folder/");
    QLineEdit* edit = BrowserFixture::editor(f.ui().m_TvPCFolderList);
    edit->setText(QStringLiteral("Interviews"));
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(f.waitFor([&] { return f.pc().currentFolder() == f.voiceFolder() + "Interviews/"; }));
    QVERIFY(QFileInfo(f.voiceFolder() + "Interviews").isDir());
    QVERIFY(!QFileInfo::exists(f.voiceFolder() + "New Folder"));
    QCOMPARE(f.ui().m_EtDirectoryPath->text(), f.voiceFolder() + "Interviews/");
    QCOMPARE(changes.last().first().toString(), f.voiceFolder() + "Interviews/");

    // Two new folders in a row get names of their own.
    f.pc().setFolder(f.voiceFolder());
    f.ui().m_BtnNewFolder->click();
    QVERIFY(f.waitFor(named));
    QTest::keyClick(BrowserFixture::editor(f.ui().m_TvPCFolderList), Qt::Key_Escape);
    f.ui().m_BtnOneLevelUp->click();
    QCOMPARE(f.pc().currentFolder(), f.voiceFolder());
    f.ui().m_BtnNewFolder->click();
    QVERIFY(f.waitFor(named));
    QVERIFY(QFileInfo(f.voiceFolder() + "New Folder 2").isDir());
    QCOMPARE(f.pc().currentFolder(), f.voiceFolder() + "New Folder 2/");
}

void PcBrowserTest::newFolderWhileItsFolderIsStillBeingRead() {
    // The tree reads a folder in the background: a folder made and named while the tree's
    // reading of its parent is still on its way must not be dropped by that older reading.
    // Many folders keep the reading on its way while the button is clicked.
    BrowserFixture f;
    f.stop();
    for (int i = 0; i < 10000; ++i) QDir().mkdir(f.voiceFolder() + QStringLiteral("d%1").arg(i));
    f.start();
    f.ui().m_BtnNewFolder->click();
    QVERIFY(f.waitFor([&] { return BrowserFixture::editor(f.ui().m_TvPCFolderList) != nullptr; }, 20000));
    QLineEdit* edit = BrowserFixture::editor(f.ui().m_TvPCFolderList);
    // Whatever the model still had on its way has arrived by now; the name is still being edited.
    QTest::qWait(500);
    QVERIFY(BrowserFixture::editor(f.ui().m_TvPCFolderList) == edit);
    edit->setText(QStringLiteral("Interviews"));
    QTest::keyClick(edit, Qt::Key_Return);
    QVERIFY(f.waitFor([&] { return f.pc().currentFolder() == f.voiceFolder() + "Interviews/"; }));
    QVERIFY(QFileInfo(f.voiceFolder() + "Interviews").isDir());
    QVERIFY(!QFileInfo::exists(f.voiceFolder() + "New Folder"));
}

void PcBrowserTest::renameInPlaceRefusesClashesAndBadNames() {
    BrowserFixture f;
    const QByteArray notes = readFile(f.voiceFolder() + "notes.txt");
    writeFile(f.voiceFolder() + "NOTES.TXT", "another file");  // another case of the name
    struct Case {
        const char* typed;
        bool renamed;
    };
    const Case cases[] = {{"memo.wav", false}, {"NOTES.TXT", false}, {"a/b.txt", false}, {"..", false}, {"", false}, {"minutes.txt", true}};
    for (const Case& c : cases) {
        MessageBoxHook::clearLog();
        QCOMPARE(f.pc().select({QStringLiteral("notes.txt")}), 1);
        f.ui().m_PupPCRename->setEnabled(true);
        f.ui().m_PupPCRename->trigger();
        QLineEdit* edit = BrowserFixture::editor(f.ui().m_LvPCFileList);
        QVERIFY(edit);
        edit->setText(QString::fromLatin1(c.typed));
        QTest::keyClick(edit, Qt::Key_Return);  // the edit is committed from the event loop
        QVERIFY(f.waitFor([&] { return !BrowserFixture::editor(f.ui().m_LvPCFileList); }));
        if (!c.renamed) {
            QCOMPARE(MessageBoxHook::log().size(), size_t(1));
            // A name that is taken is named, whatever its case.
            if (pcfiles::validFileName(QString::fromLatin1(c.typed)) && QFileInfo::exists(f.voiceFolder() + c.typed))
                QCOMPARE(MessageBoxHook::log().back().text, f.text("FM_text_pc_errmsg3").arg(QString::fromLatin1(c.typed)));
            QCOMPARE(readFile(f.voiceFolder() + "notes.txt"), notes);
            QVERIFY(f.listed().contains(QStringLiteral("notes.txt")));
        }
    }
    QVERIFY(!QFileInfo::exists(f.voiceFolder() + "notes.txt"));
    QCOMPARE(readFile(f.voiceFolder() + "minutes.txt"), notes);
    QVERIFY(f.listed().contains(QStringLiteral("minutes.txt")));
    QCOMPARE(f.pc().GetSelectedFileList(), QStringList{QStringLiteral("minutes.txt")});
    QVERIFY(readFile(f.voiceFolder() + "memo.wav").size() > 1000);  // the clashes left them alone
    QCOMPARE(readFile(f.voiceFolder() + "NOTES.TXT"), QByteArray("another file"));
}

void PcBrowserTest::copyPutsEveryFormatAndPasteCopies() {
    BrowserFixture f;
    f.pc().select({QStringLiteral("notes.txt"), QStringLiteral("talk.zka")});
    QVERIFY(!f.pc().PasteAvailable);
    f.ui().m_BtnFileCopy->click();
    QVERIFY(f.pc().PasteAvailable);

    const QMimeData* data = QApplication::clipboard()->mimeData();
    const QString notes = f.voiceFolder() + "notes.txt", talk = f.voiceFolder() + "talk.zka";
    QCOMPARE(data->urls(), (QList<QUrl>{QUrl::fromLocalFile(notes), QUrl::fromLocalFile(talk)}));
    QCOMPARE(data->data("x-special/gnome-copied-files"),
             "copy\n" + QUrl::fromLocalFile(notes).toEncoded() + "\n" + QUrl::fromLocalFile(talk).toEncoded());
    QVERIFY(!data->hasFormat("application/x-kde-cutselection"));
    QCOMPARE(data->text(), notes + "\n" + talk);

    // Paste stays on in the popup until the paste.
    f.pc().SetPCPopupMenu(f.pc().popupState());
    QVERIFY(f.ui().m_PupPCPaste->isEnabled());
    f.pc().setFolder(f.other());
    f.ui().m_BtnFilePaste->click();
    QVERIFY(!f.pc().PasteAvailable);
    f.pc().SetPCPopupMenu(f.pc().popupState());
    QVERIFY(!f.ui().m_PupPCPaste->isEnabled());
    QCOMPARE(readFile(f.other() + "notes.txt"), QByteArray("notes"));
    QCOMPARE(readFile(f.other() + "talk.zka"), readFile(talk));
    QVERIFY(QFileInfo::exists(notes) && QFileInfo::exists(talk));
    QCOMPARE(f.pc().GetSelectedFileList(), (QStringList{"notes.txt", "talk.zka"}));  // the pasted files
    QCOMPARE(MessageBoxHook::log().size(), size_t(0));

    // Copied and pasted where they lie: copies under names of their own, twice over.
    f.pc().setFolder(f.voiceFolder());
    f.pc().select({QStringLiteral("notes.txt")});
    f.ui().m_BtnFileCopy->click();
    f.ui().m_BtnFilePaste->click();
    f.ui().m_BtnFilePaste->click();
    QCOMPARE(readFile(f.voiceFolder() + "notes (copy).txt"), QByteArray("notes"));
    QCOMPARE(readFile(f.voiceFolder() + "notes (copy 2).txt"), QByteArray("notes"));
    QCOMPARE(MessageBoxHook::log().size(), size_t(0));
    QVERIFY(QDir(f.voiceFolder()).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
}

void PcBrowserTest::pasteConflictsAskAndNeverOverwriteSilently() {
    BrowserFixture f;
    writeFile(f.other() + "notes.txt", "older notes");
    writeFile(f.other() + "talk.zka", "older talk");
    f.pc().select({QStringLiteral("notes.txt"), QStringLiteral("talk.zka")});
    f.ui().m_BtnFileCopy->click();
    f.pc().setFolder(f.other());

    // Skip the first, replace the second: one question for each, nothing else touched.
    MessageBoxHook::queueAnswers({IdNo, IdYes});
    f.ui().m_BtnFilePaste->click();
    QCOMPARE(MessageBoxHook::log().size(), size_t(2));
    QVERIFY(MessageBoxHook::log()[0].text.contains(QStringLiteral("\"notes.txt\"")));
    QCOMPARE(readFile(f.other() + "notes.txt"), QByteArray("older notes"));
    QCOMPARE(readFile(f.other() + "talk.zka"), readFile(f.voiceFolder() + "talk.zka"));

    // Cancel stops the paste at the first clash; the question's default keeps the old file.
    writeFile(f.other() + "talk.zka", "older talk");
    MessageBoxHook::clearLog();
    MessageBoxHook::queueAnswers({IdCancel});
    f.pc().select({});
    f.ui().m_BtnFilePaste->click();  // the clipboard still holds both
    QCOMPARE(MessageBoxHook::log().size(), size_t(1));
    QCOMPARE(readFile(f.other() + "talk.zka"), QByteArray("older talk"));
    MessageBoxHook::clearLog();
    f.ui().m_BtnFilePaste->click();  // unanswered: the box's default, No
    QCOMPARE(readFile(f.other() + "notes.txt"), QByteArray("older notes"));
    QCOMPARE(readFile(f.other() + "talk.zka"), QByteArray("older talk"));
    QVERIFY(QDir(f.other()).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
}

void PcBrowserTest::cutPasteMovesAndEmptiesTheClipboard() {
    BrowserFixture f;
    const QByteArray talk = readFile(f.voiceFolder() + "talk.zka");
    f.pc().select({QStringLiteral("talk.zka"), QStringLiteral("README")});
    f.ui().m_PupPCCut->setEnabled(true);
    f.ui().m_PupPCCut->trigger();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    QVERIFY(data->data("x-special/gnome-copied-files").startsWith("cut\n"));
    QCOMPARE(data->data("application/x-kde-cutselection"), QByteArray("1"));
    QCOMPARE(data->urls().size(), 2);

    // A cut pasted into its own folder stays as it is.
    f.ui().m_BtnFilePaste->click();
    QVERIFY(QFileInfo::exists(f.voiceFolder() + "talk.zka"));
    QCOMPARE(QDir(f.voiceFolder()).entryList(QDir::Files).size(), 5);

    // The popup's Paste was cleared by that paste: cut again, then paste elsewhere.
    f.pc().select({QStringLiteral("talk.zka"), QStringLiteral("README")});
    f.ui().m_BtnFileCut->click();
    f.pc().setFolder(f.other());
    f.ui().m_PupPCPaste->setEnabled(true);
    f.ui().m_PupPCPaste->trigger();
    QVERIFY(!QFileInfo::exists(f.voiceFolder() + "talk.zka") && !QFileInfo::exists(f.voiceFolder() + "README"));
    QCOMPARE(readFile(f.other() + "talk.zka"), talk);
    QCOMPARE(readFile(f.other() + "README"), QByteArray("no extension"));
    QVERIFY(!pcfiles::readClipboardData(QApplication::clipboard()->mimeData()));
    QVERIFY(!f.pc().PasteAvailable);
}

void PcBrowserTest::filesFromAFileManagerPaste() {
    BrowserFixture f;
    writeFile(f.scratch() + "/desk/report.wav", "report");
    writeFile(f.scratch() + "/desk/plan.txt", "plan");
    const QUrl report = QUrl::fromLocalFile(f.scratch() + "/desk/report.wav");
    const QUrl plan = QUrl::fromLocalFile(f.scratch() + "/desk/plan.txt");

    // GNOME's file manager cutting: its own format only.
    auto* gnome = new QMimeData;
    gnome->setData("x-special/gnome-copied-files", "cut\n" + report.toEncoded() + "\n");
    QApplication::clipboard()->setMimeData(gnome);
    QVERIFY(f.pc().PasteAvailable);
    f.ui().m_BtnFilePaste->click();
    QCOMPARE(readFile(f.voiceFolder() + "report.wav"), QByteArray("report"));
    QVERIFY(!QFileInfo::exists(report.toLocalFile()));

    // KDE's copying: a URI list without the cut mark copies; a remote URI is passed over.
    auto* kde = new QMimeData;
    kde->setUrls({plan, QUrl(QStringLiteral("sftp://host/file.wav"))});
    kde->setData("application/x-kde-cutselection", "0");
    QApplication::clipboard()->setMimeData(kde);
    f.ui().m_BtnFilePaste->click();
    QCOMPARE(readFile(f.voiceFolder() + "plan.txt"), QByteArray("plan"));
    QVERIFY(QFileInfo::exists(plan.toLocalFile()));

    // Plain text on the clipboard is not a file to paste.
    QApplication::clipboard()->setText(QStringLiteral("hello"));
    QVERIFY(!f.pc().PasteAvailable);
}

void PcBrowserTest::pasteRefusesAFolderIntoItselfAndReportsVanishedFiles() {
    const QTemporaryDir dir;
    const QString root = dir.path() + "/";
    QDir().mkpath(root + "album/inner");
    writeFile(root + "album/inner/a.wav", "a");
    writeFile(root + "album/b.wav", "b");
    writeFile(root + "dest/album", "a file where the folder would go");
    const auto replace = [](const QString&) { return pcfiles::Conflict::Replace; };

    auto into = pcfiles::paste({{root + "album"}, pcfiles::ClipboardMode::Cut}, root + "album/inner", replace);
    QCOMPARE(into.failed.size(), 1);
    QVERIFY(QFileInfo::exists(root + "album/inner/a.wav"));

    // A folder never replaces a file (nor a file a folder), even when told to.
    auto clash = pcfiles::paste({{root + "album"}, pcfiles::ClipboardMode::Copy}, root + "dest", replace);
    QCOMPARE(clash.failed.size(), 1);
    QCOMPARE(readFile(root + "dest/album"), QByteArray("a file where the folder would go"));

    // A folder is copied whole, a vanished file is reported, the rest goes on.
    QDir().mkpath(root + "dest2");
    auto copied = pcfiles::paste({{root + "gone.wav", root + "album"}, pcfiles::ClipboardMode::Copy}, root + "dest2", replace);
    QCOMPARE(copied.pasted, QStringList{QStringLiteral("album")});
    QCOMPARE(copied.failed.size(), 1);
    QVERIFY(copied.failed.first().startsWith(QStringLiteral("gone.wav: ")));
    QCOMPARE(readFile(root + "dest2/album/inner/a.wav"), QByteArray("a"));
    QCOMPARE(readFile(root + "dest2/album/b.wav"), QByteArray("b"));

    // A pipe is refused, never opened: opening it waited for a writer for good, Cancel included.
    QDir().mkpath(root + "piped");
    writeFile(root + "piped/a.wav", "a");
    QVERIFY(::mkfifo(QFile::encodeName(root + "piped/pipe").constData(), 0644) == 0);
    QDir().mkpath(root + "dest3");
    pcfiles::PasteResult piped;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        piped = pcfiles::paste({{root + "piped", root + "piped/pipe"}, pcfiles::ClipboardMode::Copy}, root + "dest3", replace);
    }));
    worker->start();
    if (!worker->wait(10000)) {
        // A writer that comes and goes lets each stuck open end, so that the test can end.
        while (!worker->wait(100)) {
            const int fd = ::open(QFile::encodeName(root + "piped/pipe").constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        QFAIL("the paste waited on a pipe");
    }
    QCOMPARE(piped.failed.size(), 2);
    QVERIFY2(piped.failed.first().startsWith(QStringLiteral("piped/pipe: ")), qPrintable(piped.failed.join('|')));
    QVERIFY(piped.pasted.isEmpty());
    QCOMPARE(QDir(root + "dest3").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList{});
}

void PcBrowserTest::pasteTakesNamesOfEveryKind() {
    const QTemporaryDir dir;
    const QString from = dir.path() + "/from/", into = dir.path() + "/into/";
    QDir().mkpath(into);
    // The longest names the file system takes (in bytes), and names a shell or a list would trip on.
    const QString names[] = {
        QString(251, QLatin1Char('a')) + ".wav",
        QString(83, QChar(0x3042)) + ".wav",  // 249 bytes in UTF-8
        "-x", "--utf8", "line\nbreak.wav", " lead and trail ", "semi;colon*.wav",
    };
    const auto replace = [](const QString&) { return pcfiles::Conflict::Replace; };
    for (const QString& name : names) {
        writeFile(from + name, "new " + name.toUtf8());
        writeFile(into + name, "old");
        const auto result = pcfiles::paste({{from + name}, pcfiles::ClipboardMode::Copy}, into, replace);
        QVERIFY2(result.failed.isEmpty(), qPrintable(result.failed.join('|')));
        QCOMPARE(readFile(into + name), "new " + name.toUtf8());
        QFile::remove(into + name);
        const auto fresh = pcfiles::paste({{from + name}, pcfiles::ClipboardMode::Copy}, into, replace);
        QVERIFY2(fresh.failed.isEmpty(), qPrintable(fresh.failed.join('|')));
        QCOMPARE(readFile(into + name), "new " + name.toUtf8());
    }
    // Nothing but the pasted names is left there: no partial file.
    QCOMPARE(QDir(into).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), qsizetype(std::size(names)));
}

void PcBrowserTest::cancelledPasteLeavesNoPartAndKeepsTheSource() {
    const QTemporaryDir dir;
    // Another file system, so that a cut has to copy (where the machine has one).
    QTemporaryDir shm(QStringLiteral("/dev/shm/qbox-paste-XXXXXX"));
    const QString from = dir.path() + "/from/";
    const QByteArray big(3 << 20, 'b');
    writeFile(from + "a.wav", "a");
    writeFile(from + "big.wav", big);
    writeFile(from + "c.wav", "c");
    const QStringList paths{from + "a.wav", from + "big.wav", from + "c.wav"};
    const auto replace = [](const QString&) { return pcfiles::Conflict::Replace; };
    // Cancels once a megabyte of big.wav is across.
    const pcfiles::PasteProgress cancelInBig = [](const QString& name, qint64 done, qint64 total) {
        return !(name == QLatin1String("big.wav") && done > (1 << 20) + 1 && done < total);
    };
    const auto entries = [](const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };

    struct Case {
        QString into;
        pcfiles::ClipboardMode mode;
        bool oldBigThere;  // a big.wav to replace, which only a whole file replaces
        bool sourceOfAMoves;
    };
    std::vector<Case> cases{{dir.path() + "/copy/", pcfiles::ClipboardMode::Copy, true, false}};
    if (shm.isValid()) {
        cases.push_back({shm.path() + "/cut/", pcfiles::ClipboardMode::Cut, false, true});
        cases.push_back({shm.path() + "/cutover/", pcfiles::ClipboardMode::Cut, true, true});
    }
    for (const Case& c : cases) {
        QDir().mkpath(c.into);
        writeFile(from + "a.wav", "a");  // moved by a cut before
        if (c.oldBigThere) writeFile(c.into + "big.wav", "the old big");
        const auto result = pcfiles::paste({paths, c.mode}, c.into, replace, cancelInBig);
        QVERIFY(result.stopped);
        QCOMPARE(result.pasted, QStringList{"a.wav"});
        QCOMPARE(entries(c.into), c.oldBigThere ? (QStringList{"a.wav", "big.wav"}) : (QStringList{"a.wav"}));
        if (c.oldBigThere) QCOMPARE(readFile(c.into + "big.wav"), QByteArray("the old big"));
        QCOMPARE(QFileInfo::exists(from + "a.wav"), !c.sourceOfAMoves);
        QCOMPARE(readFile(from + "big.wav"), big);
        QCOMPARE(readFile(from + "c.wav"), QByteArray("c"));
    }
}

void PcBrowserTest::pasteShowsProgressAndItsCancelStops() {
    BrowserFixture f;
    writeFile(f.other() + "long.wav", QByteArray(4 << 20, 'l'));
    writeFile(f.other() + "next.wav", "next");
    QApplication::clipboard()->setMimeData(
        pcfiles::makeClipboardData({f.other() + "long.wav", f.other() + "next.wav"}, pcfiles::ClipboardMode::Copy));
    f.pc().pasteProgressDelayMs = 0;
    // The copy, on its own thread, holds after its first piece until Cancel has been clicked.
    QSemaphore cancelled;
    f.pc().onTransferStep = [&](qint64) { cancelled.tryAcquire(1, 5000); };
    TfrmProgress* window = f.main().progressWindow();
    bool sawWindow = false, mainDisabled = false;
    f.main().jobUi().onPump = [&] {
        if (sawWindow) cancelled.release();
        if (!window->isVisible() || sawWindow) return;
        sawWindow = true;
        mainDisabled = !f.main().isEnabled();
        window->findChild<QPushButton*>()->click();
    };
    MessageBoxHook::clearLog();
    f.ui().m_BtnFilePaste->click();
    f.main().jobUi().onPump = nullptr;
    f.pc().onTransferStep = nullptr;
    QVERIFY(MessageBoxHook::log().empty());
    QVERIFY(sawWindow);
    QVERIFY(mainDisabled);  // nothing else starts while the paste runs
    QVERIFY(!window->isVisible());
    QVERIFY(f.main().isEnabled());
    // Cancelled in the first file: neither file is there, not even in part, and no message follows.
    QCOMPARE(QDir(f.voiceFolder()).entryList(QDir::Hidden | QDir::Files).filter(QRegularExpression("long|next|part")), QStringList());
    QCOMPARE(QFileInfo(f.other() + "long.wav").size(), qint64(4 << 20));
}

void PcBrowserTest::failureReasonsComeFromTheCatalogue() {
    // Every reason is the catalogue's text: here each key stands for its text.
    const pcfiles::Texts keys = [](const char* key, const char*) { return QString::fromLatin1(key); };
    struct Errno {
        int error;
        const char* key;
    };
    for (const Errno& e : {Errno{ENOSPC, "FM_text_pc_why8"}, Errno{EDQUOT, "FM_text_pc_why8"}, Errno{EACCES, "FM_text_pc_why9"},
                           Errno{EROFS, "FM_text_pc_why10"}, Errno{EFBIG, "FM_text_pc_why12"}, Errno{ENAMETOOLONG, "FM_text_pc_why13"}})
        QCOMPARE(pcfiles::systemReason(e.error, keys), QString::fromLatin1(e.key));
    // Without a catalogue text the English one; an unusual errno is the system's words.
    QCOMPARE(pcfiles::systemReason(ENOSPC, [](const char*, const char*) { return QString(); }), QStringLiteral("the disk is full"));
    QVERIFY(!pcfiles::systemReason(EIO).isEmpty());

    const QTemporaryDir dir;
    writeFile(dir.path() + "/in/inner/x.wav", "x");
    writeFile(dir.path() + "/there/dir/keep.wav", "keep");
    QDir().mkpath(dir.path() + "/from/dir");
    const auto replace = [](const QString&) { return pcfiles::Conflict::Replace; };
    const auto failed = [&](const QStringList& paths, const QString& into) {
        return pcfiles::paste({paths, pcfiles::ClipboardMode::Copy}, into, replace, {}, keys).failed;
    };
    QCOMPARE(failed({dir.path() + "/gone.wav"}, dir.path()), QStringList{"gone.wav: FM_text_pc_why1"});
    QCOMPARE(failed({dir.path() + "/in"}, dir.path() + "/in/inner"), QStringList{"in: FM_text_pc_why2"});
    QCOMPARE(failed({dir.path() + "/from/dir"}, dir.path() + "/there"), QStringList{"dir: FM_text_pc_why3"});
    QCOMPARE(failed({dir.path() + "/in/inner/x.wav"}, dir.path() + "/nowhere"), QStringList{"x.wav: FM_text_pc_why0"});
}

void PcBrowserTest::deleteMovesToTheTrashAfterConfirmation() {
    BrowserFixture f;
    f.pc().select({QStringLiteral("notes.txt"), QStringLiteral("README")});
    MessageBoxHook::queueAnswers({IdNo});
    QTest::keyClick(f.ui().m_LvPCFileList, Qt::Key_Delete);
    QCOMPARE(MessageBoxHook::log().size(), size_t(1));
    QCOMPARE(MessageBoxHook::log().back().buttons, Buttons::YesNo);
    QVERIFY(QFileInfo::exists(f.voiceFolder() + "notes.txt"));

    MessageBoxHook::queueAnswers({IdYes});
    QTest::keyClick(f.ui().m_LvPCFileList, Qt::Key_Delete);
    QVERIFY(!QFileInfo::exists(f.voiceFolder() + "notes.txt") && !QFileInfo::exists(f.voiceFolder() + "README"));
    const QString trash = f.dataHome() + "/Trash/";
    QCOMPARE(readFile(trash + "files/notes.txt"), QByteArray("notes"));
    QCOMPARE(readFile(trash + "files/README"), QByteArray("no extension"));
    QVERIFY(readFile(trash + "info/notes.txt.trashinfo").contains(QFile::encodeName(f.voiceFolder() + "notes.txt")));
    QVERIFY(!f.listed().contains(QStringLiteral("notes.txt")));

    // A trash that cannot be made: the file stays where it was and the user is told.
    writeFile(f.scratch() + "/blocked", "a file where the data folder would go");
    qputenv("XDG_DATA_HOME", (f.scratch() + "/blocked/data").toUtf8());
    f.pc().select({QStringLiteral("memo.wav")});
    MessageBoxHook::clearLog();
    MessageBoxHook::queueAnswers({IdYes});
    QTest::keyClick(f.ui().m_LvPCFileList, Qt::Key_Delete);
    QVERIFY(readFile(f.voiceFolder() + "memo.wav").size() > 1000);
    QCOMPARE(MessageBoxHook::log().size(), size_t(2));
    QVERIFY(MessageBoxHook::log().back().text.contains(QStringLiteral("memo.wav")));
    QVERIFY(!QFileInfo::exists(QDir::currentPath() + "/files") && !QFileInfo::exists(QDir::currentPath() + "/info"));
    qputenv("XDG_DATA_HOME", f.dataHome().toUtf8());

    // The popup's Delete in an icon style: the same question, the same trash.
    f.pc().setViewStyle(1);
    f.pc().select({QStringLiteral("talk.zka")});
    MessageBoxHook::queueAnswers({IdYes});
    f.ui().m_PupPCErase->setEnabled(true);
    f.ui().m_PupPCErase->trigger();
    QVERIFY(QFileInfo::exists(trash + "files/talk.zka"));

    // A file on another file system goes to a trash, or stays and is reported: it is never just gone.
    QTemporaryDir shm(QStringLiteral("/dev/shm/qbox-trash-XXXXXX"));
    const QString shmTrash = QStringLiteral("/dev/shm/.Trash-%1").arg(::getuid());
    const bool shmTrashThere = QFileInfo::exists(shmTrash);
    if (shm.isValid()) {
        writeFile(shm.path() + "/away.wav", "away");
        const QStringList failed = pcfiles::moveToTrash({shm.path() + "/away.wav"});
        QStringList found;
        for (const QString& place : {trash + "files/", shmTrash + "/files/",
                                     QStringLiteral("/dev/shm/.Trash/%1/files/").arg(::getuid())})
            if (readFile(place + "away.wav") == "away") found << place;
        if (failed.isEmpty()) QCOMPARE(found.size(), 1);
        else QCOMPARE(readFile(shm.path() + "/away.wav"), QByteArray("away"));
        for (const QString& place : found) {
            QFile::remove(place + "away.wav");
            QFile::remove(place + "../info/away.wav.trashinfo");
        }
        if (!shmTrashThere) QDir(shmTrash).removeRecursively();  // made by this test
    }
}

void PcBrowserTest::deleteRefusedWhilePlayingOrEditing() {
    BrowserFixture f;
    // A name being edited: Delete belongs to the editor.
    f.pc().select({QStringLiteral("notes.txt")});
    f.ui().m_PupPCRename->setEnabled(true);
    f.ui().m_PupPCRename->trigger();
    QVERIFY(BrowserFixture::editor(f.ui().m_LvPCFileList));
    QTest::keyClick(f.ui().m_LvPCFileList, Qt::Key_Delete);
    QTest::keyClick(BrowserFixture::editor(f.ui().m_LvPCFileList), Qt::Key_Escape);
    QCOMPARE(MessageBoxHook::log().size(), size_t(0));
    QVERIFY(QFileInfo::exists(f.voiceFolder() + "notes.txt"));

    // Something plays: neither the key nor the popup item asks or deletes anything.
    f.playMemo();
    for (const QString& name : {QStringLiteral("memo.wav"), QStringLiteral("notes.txt")}) {
        f.pc().select({name});
        MessageBoxHook::queueAnswers({IdYes});
        QTest::keyClick(f.ui().m_LvPCFileList, Qt::Key_Delete);
        f.pc().OnPupPCEraseClick();
        QVERIFY(QFileInfo::exists(f.voiceFolder() + name));
    }
    QCOMPARE(MessageBoxHook::log().size(), size_t(0));
    f.main().transport().OnBtnStopClick();
}

void PcBrowserTest::iconStylesKeepLongNamesInTheirCells() {
    // In the icon styles a long name keeps to its cell, shortened, and is not drawn over the next.
    BrowserFixture f;
    writeFile(f.voiceFolder() + "a meeting with the whole team about the budget for next year.wav", "x");
    writeFile(f.voiceFolder() + "another rather long recording name that goes on and on.zka", "x");
    f.pc().refresh();
    QListView* cells = f.ui().m_LvPCFileIcons;
    cells->resize(800, 300);
    for (int style : {0, 1}) {
        f.pc().setViewStyle(style);
        QApplication::processEvents();
        QList<QRect> rects;
        for (int row = 0; row < cells->model()->rowCount(); ++row) {
            const QRect r = cells->visualRect(cells->model()->index(row, 0));
            QVERIFY2(r.width() <= cells->gridSize().width(), qPrintable(QStringLiteral("style %1 row %2").arg(style).arg(row)));
            for (const QRect& before : rects) QVERIFY2(!r.intersects(before), qPrintable(QStringLiteral("style %1 row %2").arg(style).arg(row)));
            rects << r;
        }
    }
}

void PcBrowserTest::iconStyleKeysActAsInTheReport() {
    BrowserFixture f;
    f.pc().setViewStyle(0);
    QListView* icons = f.ui().m_LvPCFileIcons;
    f.pc().select({QStringLiteral("memo.wav")});
    QTest::keyClick(icons, Qt::Key_Return);  // plays, as Enter in the report does
    QVERIFY(f.main().transport().playing());
    MessageBoxHook::queueAnswers({IdYes});
    QTest::keyClick(icons, Qt::Key_Delete);
    QVERIFY(QFileInfo::exists(f.voiceFolder() + "memo.wav"));
    QCOMPARE(MessageBoxHook::log().size(), size_t(0));
    f.main().transport().OnBtnStopClick();
    QTest::keyClick(icons, Qt::Key_Delete);  // stopped: asked now, and the Yes queued above is taken
    QCOMPARE(MessageBoxHook::log().size(), size_t(1));
    QVERIFY(!QFileInfo::exists(f.voiceFolder() + "memo.wav"));
}

void PcBrowserTest::popupStates() {
    BrowserFixture f;
    // Play Pause Stop | Open Convert WaveEdit Email | Cut Copy Paste | SelectAll | Erase Attribute Rename Refresh.
    struct Case {
        QStringList selected;
        bool playing;
        int state;
        const char* items;
    };
    const Case cases[] = {
        {{"memo.wav", "notes.txt"}, false, 0, "000011111011001"},
        {{"notes.txt"}, false, 1, "000100111011111"},
        {{"MEMO2.ZKA"}, false, 2, "111111111011111"},
        {{}, false, 4, "000000000010000"},
        {{"talk.zka"}, true, 3, "111000000010000"},
        {{"notes.txt"}, true, 4, "000000000010000"},
        {{"memo.wav", "talk.zka"}, true, 0, "000011111011001"},
    };
    QAbstractItemView* list = f.pc().fileListView();
    for (const Case& c : cases) {
        if (c.playing && !f.main().transport().playing()) f.playMemo();
        f.pc().select(c.selected);
        emit list->customContextMenuRequested(QPoint(5, 5));
        QVERIFY(f.ui().m_PupMuPC->isVisible());
        f.ui().m_PupMuPC->hide();
        QCOMPARE(f.pc().popupState(), c.state);
        QCOMPARE(popupItems(f.ui()), QString::fromLatin1(c.items));
    }
    // Paste follows PasteAvailable in every state; Select all in state 4 follows the list.
    f.main().transport().OnBtnStopClick();
    f.pc().select({QStringLiteral("notes.txt")});
    f.ui().m_BtnFileCopy->click();
    f.pc().setFolder(f.other());
    emit list->customContextMenuRequested(QPoint(5, 5));
    f.ui().m_PupMuPC->hide();
    QCOMPARE(popupItems(f.ui()), QStringLiteral("000000000100000"));
    f.ui().m_PupPCPaste->trigger();
    f.pc().select({});
    emit list->customContextMenuRequested(QPoint(5, 5));
    f.ui().m_PupMuPC->hide();
    QCOMPARE(popupItems(f.ui()), QStringLiteral("000000000010000"));
}

void PcBrowserTest::treeDeleteTrashesTheFolderAndTheListMovesUp() {
    BrowserFixture f;
    writeFile(f.voiceFolder() + "old/take1.wav", "take1");
    f.pc().setFolder(f.voiceFolder() + "old");
    QTreeView* tree = f.ui().m_TvPCFolderList;
    QVERIFY(f.waitFor([&] { return tree->currentIndex().data().toString() == QStringLiteral("old"); }));
    MessageBoxHook::queueAnswers({IdYes});
    QTest::keyClick(tree, Qt::Key_Delete);
    QVERIFY(!QFileInfo::exists(f.voiceFolder() + "old"));
    QCOMPARE(readFile(f.dataHome() + "/Trash/files/old/take1.wav"), QByteArray("take1"));
    QCOMPARE(f.pc().currentFolder(), f.voiceFolder());
    QCOMPARE(f.ui().m_EtDirectoryPath->text(), f.voiceFolder());

    // The recordings folder itself (the root of its place) is not offered to the trash.
    MessageBoxHook::clearLog();
    MessageBoxHook::queueAnswers({IdYes});
    tree->setCurrentIndex(dynamic_cast<PlaceTreeModel*>(tree->model())->indexOf(f.voiceFolder()));
    QVERIFY(tree->currentIndex().isValid());
    QTest::keyClick(tree, Qt::Key_Delete);
    QVERIFY(QFileInfo(f.voiceFolder()).isDir());
    QCOMPARE(MessageBoxHook::log().size(), size_t(0));
}

void PcBrowserTest::propertiesWithoutAFileManagerShowOurWindow() {
    BrowserFixture f;
    f.pc().select({QStringLiteral("notes.txt")});
    f.pc().OnPupPCAttributeClick();
    auto* dialog = f.main().findChild<QDialog*>(QStringLiteral("m_DlgPCProperties"));
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("name"))->text(), QStringLiteral("notes.txt"));
    QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("size"))->text().contains(QStringLiteral("5 bytes")));
    dialog->close();
}

QTEST_MAIN(PcBrowserTest)
#include "pc_browser_test.moc"
