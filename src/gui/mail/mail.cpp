#include "mail/mail.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include "app/app_context.h"
#include "app/gui_job_ui.h"
#include "pcside/pc_panes.h"
#include "voice/voice_converter.h"

namespace qbox::gui {

namespace {
// xdg-email's exit code when it found no way to open a compose window.
constexpr int NoMailProgram = 3;

bool nameTaken(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}
}  // namespace

Mail::Mail(AppContext& context, GuiJobUi& jobUi, PcPanes& pc, QObject* parent)
    : QObject(parent), context_(context), jobUi_(jobUi), pc_(pc) {}

void Mail::OnBtnEmailClick() {
    attachments_ = gatherAttachments();
    stopPlayback();
    send(attachments_);
}

QStringList Mail::gatherAttachments() {
    ProgressWindow& progress = jobUi_.progress();
    progress.setTitle(Message::key("FM_Caption_title8"));
    progress.setDirectory("");
    progress.setFileName("");
    progress.setCurrent(0);
    progress.setTotal(0);
    progress.setFileCount("1 of 1");
    progress.setTotalWriteByte("No message");
    progress.show();

    QString folder = pc_.currentFolder();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    QStringList attachments;
    for (const QString& name : pc_.GetSelectedFileList()) {
        const QString path = folder + name;
        QString attachment = path;
        if (QFileInfo(name).suffix().toUpper() == QLatin1String("ZKA")) {
            Message question = Message::box("FM_kind_errormsg2", "FEM_mail_errmsg6");
            question.prefix = name.toStdString() + " : ";
            if (jobUi_.messageBox(question, Icon::Warning, Buttons::YesNo) == IdYes) {
                const QString wav = folder + QString::fromStdString(VoiceConverter::MakeAutoFileName(name.toStdString(), 1));
                if (nameTaken(wav)) {
                    // A WAV file of that name is the user's: it is never replaced, and the voice file goes.
                    jobUi_.messageBox(Message::box("FM_kind_errormsg2", "FM_text_system_errmsg10"), Icon::Warning, Buttons::Ok);
                } else {
                    VoiceConverter converter(jobUi_, context_.catalogue.codePage());
                    if (converter.file_decompress(QFile::encodeName(path).toStdString(), QFile::encodeName(wav).toStdString()))
                        attachment = wav;
                    // The progress window is the e-mail's again after the decompression used it.
                    progress.setTitle(Message::key("FM_Caption_title8"));
                    progress.show();
                }
            }
        }
        attachments << attachment;
    }
    progress.close();
    return attachments;
}

void Mail::send(const QStringList& attachments) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (program.isEmpty()) {
        failed("FEM_mail_errmsg0");
        emit mailerFinished(-1);
        return;
    }
    QStringList arguments{QStringLiteral("--utf8")};
    for (const QString& path : attachments) arguments << QStringLiteral("--attach") << path;

    // xdg-email returns when the mail program does (or at once, when one was already running). It
    // runs in a session of its own and writes to our error output, not to a pipe, so the mail
    // program goes on undisturbed when Quillbox ends first.
    auto* process = new QProcess(this);
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setChildProcessModifier([] { ::setsid(); });
    ++running_;
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        --running_;
        process->deleteLater();
        if (status != QProcess::NormalExit) failed("FEM_mail_errmsg2", QStringLiteral("(xdg-email ended abnormally)"));
        else if (exitCode == NoMailProgram) failed("FEM_mail_errmsg1");
        else if (exitCode != 0) failed("FEM_mail_errmsg2", QStringLiteral("(xdg-email: exit code %1)").arg(exitCode));
        emit mailerFinished(status == QProcess::NormalExit ? exitCode : -1);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        --running_;
        process->deleteLater();
        failed("FEM_mail_errmsg0", process->errorString());
        emit mailerFinished(-1);
    });
    process->start();
}

void Mail::failed(const char* textKey, const QString& detail) {
    Message m = Message::box("FM_kind_errormsg0", textKey);
    if (!detail.isEmpty()) m.suffix = " " + detail.toStdString();
    jobUi_.messageBox(m, Icon::Error, Buttons::Ok);
}

}  // namespace qbox::gui
