// The E-mail command with the real xdg-email. The mail program is a small script that records
// the address it is opened with; it is made the desktop's handler of mailto: addresses in a
// private XDG data and config folder, the way a desktop-less session chooses it (no desktop named,
// a display present, the handler from mimeapps.list).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <cmath>

#include "app/message_box.h"
#include "gui_fixture.h"
#include "mail/mail.h"
#include "main/form_main.h"
#include "pcside/pc_panes.h"
#include "support/wav_fixture.h"
#include "voice/voice_converter.h"

using namespace qbox;
using namespace qbox::gui;
using namespace qbox::gui::test;

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class MailFixture : public GuiFixture {
public:
    MailFixture() {
        // No desktop named, so xdg-email takes the generic way: the mailto: handler of
        // mimeapps.list, which it uses only when a display is there (the name is never opened).
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "MAILER", "WAYLAND_DISPLAY"})
            qunsetenv(name);
        qputenv("DISPLAY", ":quillbox-test");
        qputenv("BROWSER", "quillbox-test-no-browser");
        qputenv("XDG_DATA_HOME", (scratch() + "/xdg-data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (scratch() + "/xdg-config").toUtf8());
        QDir().mkpath(scratch() + "/xdg-data/applications");
        QDir().mkpath(scratch() + "/xdg-config");
    }

    // The recording mail program, chosen for mailto: addresses.
    void installMailProgram() {
        const QString script = scratch() + "/record-mail";
        writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log().toUtf8() + "'\n");
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeFile(scratch() + "/xdg-data/applications/quillbox-test-mail.desktop",
                  "[Desktop Entry]\nType=Application\nName=Recording mail\nExec=" + script.toUtf8() +
                      " %u\nMimeType=x-scheme-handler/mailto;\n");
        writeFile(scratch() + "/xdg-config/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=quillbox-test-mail.desktop\n");
    }
    QString log() { return scratch() + "/mail.log"; }

    // The attachments of each message the mail program was opened with.
    QList<QStringList> messages() {
        QList<QStringList> out;
        for (const QByteArray& line : contents(log()).split('\n')) {
            if (line.isEmpty()) continue;
            QStringList attachments;
            const QByteArray query = line.mid(line.indexOf('?') + 1);
            for (const QByteArray& field : query.split('&'))
                if (field.startsWith("attach=")) attachments << QUrl::fromPercentEncoding(field.mid(7));
            out << (line.startsWith("mailto:") ? attachments : QStringList{"not a mailto address: " + QString::fromUtf8(line)});
        }
        return out;
    }

    // Clicks E-mail and waits until xdg-email has returned; its exit code.
    int mail() {
        QSignalSpy finished(&main().mail(), &Mail::mailerFinished);
        main().ui.m_BtnEmail->click();
        visibleWhileMailing = main().isVisible() && main().isEnabled();
        if (finished.isEmpty() && !finished.wait(20000)) return -100;
        return finished.first().first().toInt();
    }

    // A voice file made by compressing a tone.
    void voiceFile(const QString& stem) {
        std::vector<int16_t> samples(8000);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(6000 * std::sin(double(i) * 0.3));
        const QString wav = scratch() + "/" + stem + ".wav";
        const auto bytes = qbox::test::pcmWav(samples, 1, 8000);
        writeFile(wav, QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
        VoiceConverter converter(main().jobUi());
        QVERIFY(converter.StartFileConversion({wav.toStdString()}, Quality::SP, voiceFolder().toStdString(), false).ok());
    }

    bool visibleWhileMailing = false;
};

QString canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

}  // namespace

class MailTest : public QObject {
    Q_OBJECT
private slots:
    void attachesTheSelectionInListOrderWithWavCopiesAsAnswered();
    void withoutAMailProgramOrXdgEmailTheUserIsTold();
};

void MailTest::attachesTheSelectionInListOrderWithWavCopiesAsAnswered() {
    MailFixture f;
    f.installMailProgram();
    QDir().mkpath(f.voiceFolder());
    writeFile(f.voiceFolder() + "c.wav", "RIFF");
    writeFile(f.voiceFolder() + "d notes & more.txt", "text");
    f.start();
    f.voiceFile("a");
    f.voiceFile("b");
    f.main().pcPanes().refresh();
    const QString folder = canonical(f.voiceFolder()) + "/";
    QCOMPARE(f.main().pcPanes().select({"a.ZKA", "b.ZKA", "c.wav", "d notes & more.txt"}), 4);

    // No for a, Yes for b: b goes as a WAV copy made beside it, the others as they are.
    MessageBoxHook::clearLog();
    MessageBoxHook::queueAnswers({IdNo, IdYes});
    QCOMPARE(f.mail(), 0);
    QVERIFY(f.visibleWhileMailing);
    QCOMPARE(f.messages(), (QList<QStringList>{{folder + "a.ZKA", folder + "b.WAV", folder + "c.wav", folder + "d notes & more.txt"}}));
    QCOMPARE(MessageBoxHook::log().size(), size_t(2));
    QCOMPARE(MessageBoxHook::log().front().text, "a.ZKA : " + f.text("FEM_mail_errmsg6"));
    const QByteArray wav = contents(folder + "b.WAV");
    QVERIFY(wav.startsWith("RIFF") && wav.size() > 8000);
    QVERIFY(!QFileInfo::exists(folder + "a.WAV"));

    // Mailing b again: its WAV copy is there and is never replaced; the voice file goes.
    f.main().pcPanes().refresh();
    f.main().pcPanes().select({"b.ZKA"});
    MessageBoxHook::clearLog();
    MessageBoxHook::queueAnswers({IdYes, IdOk});
    QCOMPARE(f.mail(), 0);
    QCOMPARE(f.messages().last(), QStringList{folder + "b.ZKA"});
    QCOMPARE(MessageBoxHook::log().back().text, f.text("FM_text_system_errmsg10"));
    QCOMPARE(contents(folder + "b.WAV"), wav);

    // Nothing selected: a message with no attachment.
    f.main().pcPanes().select({});
    QCOMPARE(f.mail(), 0);
    QCOMPARE(f.messages().size(), 3);
    QCOMPARE(f.messages().last(), QStringList());
}

void MailTest::withoutAMailProgramOrXdgEmailTheUserIsTold() {
    MailFixture f;
    QDir().mkpath(f.voiceFolder());
    writeFile(f.voiceFolder() + "c.wav", "RIFF");
    f.start();
    f.main().pcPanes().select({"c.wav"});

    MessageBoxHook::clearLog();
    QCOMPARE(f.mail(), 3);
    QCOMPARE(MessageBoxHook::log().size(), size_t(1));
    QCOMPARE(MessageBoxHook::log().back().text, f.text("FEM_mail_errmsg1"));

    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", f.scratch().toUtf8());
    const int code = f.mail();
    qputenv("PATH", path);
    QCOMPARE(code, -1);
    QCOMPARE(MessageBoxHook::log().back().text, f.text("FEM_mail_errmsg0"));
    QCOMPARE(QDir(f.voiceFolder()).entryList(QDir::Files), QStringList{"c.wav"});
    QVERIFY(f.main().isVisible() && f.main().isEnabled());
}

QTEST_MAIN(MailTest)
#include "mail_test.moc"
