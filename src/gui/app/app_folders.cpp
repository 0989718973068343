/*
 * Works out the working folder names from the executable's location and the environment, then
 * creates the folders and clears the scratch folder when asked. locate only computes strings.
 * create and emptyTempFolder act on disk with the names locate filled in, each ending in a
 * separator so that file names can simply be appended.
 */
#include "app/app_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>

#include "share_folders.h"

namespace qbox::gui {

namespace {

// Appends '/' only when it is missing, so "a/b" and "a/b/" both become "a/b/".
QString withSeparator(QString path) {
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

}  // namespace

AppFolders AppFolders::locate() {
    AppFolders f;
    f.ProgramFolder = withSeparator(QCoreApplication::applicationDirPath());
    // A nonempty QUILLBOX_HOME takes precedence over the XDG location.
    QString home = qEnvironmentVariable("QUILLBOX_HOME");
    if (home.isEmpty()) {
        // A relative XDG_DATA_HOME is ignored, and HOME unset falls back to the user database,
        // rather than working in a folder named after wherever the program was started.
        const auto data = xdgHomeFolder("XDG_DATA_HOME", ".local/share");
        if (data.empty()) throw std::runtime_error("no home folder: set HOME or QUILLBOX_HOME");
        home = QString::fromStdString((data / "quillbox").string());
    }
    // The path is made absolute and normalised: "data/../qb" started in /tmp becomes "/tmp/qb/".
    f.DataFolder = withSeparator(QDir::cleanPath(QDir(home).absolutePath()));
    f.VoiceFolder = f.DataFolder + QStringLiteral("voicedata/");
    f.TempFolder = f.DataFolder + QStringLiteral("tempdata/");
    f.TempRecordingFile = f.TempFolder + QStringLiteral("temp_recording.tmp");
    return f;
}

void AppFolders::create() const {
    for (const QString& folder : {VoiceFolder, TempFolder}) {
        // Existing folders are left alone, and mkpath also creates missing parent folders.
        if (QFileInfo(folder).isDir()) continue;
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot create the working folder " + folder.toStdString());
    }
}

int AppFolders::emptyTempFolder() const {
    int failures = 0;
    QDir dir(TempFolder);
    const auto files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : files) {
        QFile file(info.absoluteFilePath());
        // Read-only files get the owner's write bit first. Symlinks are skipped there because the
        // permission change would reach their target; remove deletes the link itself.
        if (!info.isSymLink() && !info.isWritable())
            file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
        if (!file.remove()) ++failures;
    }
    return failures;
}

}  // namespace qbox::gui
