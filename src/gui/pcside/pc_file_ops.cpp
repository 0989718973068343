#include "pcside/pc_file_ops.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qbox::gui::pcfiles {

namespace {

const QString UriList = QStringLiteral("text/uri-list");
const QString GnomeFiles = QStringLiteral("x-special/gnome-copied-files");
const QString KdeCut = QStringLiteral("application/x-kde-cutselection");

// The catalogue's text of `key`, else the English one.
QString say(const Texts& texts, const char* key, const char* english) {
    if (texts) {
        QString t = texts(key, english);
        if (!t.isEmpty()) return t;
    }
    return QString::fromUtf8(english);
}

// Why the last call failed, from errno; `fallback` when the call left no errno.
QString lastReason(const Texts& texts, const QString& fallback) {
    const int error = errno;
    return error != 0 ? systemReason(error, texts) : fallback;
}

QString withSeparator(QString path) {
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

// A fresh hidden name in `folder` for a file on its way in; it never shows under its real name
// half written. The file's name is shortened where needed, so that a name of the longest length
// the file system allows still has a partial name.
QString partialName(const QString& folder, const QString& name) {
    constexpr qsizetype NameMax = 255;
    constexpr qsizetype Decoration = 15;  // ".", ".", eight digits, ".part"
    QString stem = name;
    while (!stem.isEmpty() && QFile::encodeName(stem).size() > NameMax - Decoration) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate()) stem.chop(1);
    }
    for (;;) {
        const QString candidate = withSeparator(folder) + QStringLiteral(".%1.%2.part")
                                                              .arg(stem)
                                                              .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink()) return candidate;
    }
}

// rename(2): replaces a file of the target name in one step; QFile::rename never replaces.
bool renameOver(const QString& from, const QString& to, int* error) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
    *error = errno;
    return false;
}

// rename(2) that never replaces and never copies: across file systems it fails (EXDEV) and the
// caller copies under a hidden name. QFile::rename and QDir::rename would copy straight into
// `to` instead, leaving a half file under the real name when the disk fills up.
bool renameNew(const QString& from, const QString& to, int* error) {
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) {  // a file system that cannot rename without replacing
        struct stat st {};
        if (::lstat(t.constData(), &st) == 0) {
            *error = EEXIST;
            return false;
        }
        if (std::rename(f.constData(), t.constData()) == 0) return true;
    }
    *error = errno;
    return false;
}

// Bytes a paste copies from `path` (a folder: everything under it).
qint64 bytesUnder(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink()) return 0;
    if (!info.isDir()) return info.size();
    qint64 total = 0;
    const QDir dir(path);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        total += bytesUnder(dir.filePath(name));
    return total;
}

// Makes the names in a folder durable (a moved file's new name before its old one goes).
bool syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Copies in pieces, telling `progress` after each; on an error or a cancel the caller removes `to`.
struct Copier {
    Copier(const PasteProgress& p, const Texts& t) : progress(p), texts(t) {}

    const PasteProgress& progress;
    const Texts& texts;
    qint64 done = 0;
    qint64 total = 0;
    QString name;  // the clipboard entry being pasted
    bool sync = false;  // a move: the copy reaches the disk before the original is removed
    QString where;  // inside a folder being pasted: the path below it where the copy failed
    bool cancelled = false;

    bool tell() {
        if (progress && !progress(name, done, total)) cancelled = true;
        return !cancelled;
    }

    bool copyFile(const QString& from, const QString& to, QString* why) {
        QFile source(from);
        errno = 0;
        if (!source.open(QIODevice::ReadOnly)) {
            *why = lastReason(texts, source.errorString());
            return false;
        }
        QFile target(to);
        errno = 0;
        if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            *why = lastReason(texts, target.errorString());
            return false;
        }
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (;;) {
            errno = 0;
            const qint64 got = source.read(buffer.data(), buffer.size());
            if (got < 0) {
                *why = lastReason(texts, source.errorString());
                return false;
            }
            if (got == 0) break;
            // A full disk first shows as a short write; the next one says why.
            for (qint64 off = 0; off < got;) {
                errno = 0;
                const qint64 n = target.write(buffer.constData() + off, got - off);
                if (n <= 0) {
                    *why = lastReason(texts, target.errorString());
                    return false;
                }
                off += n;
            }
            done += got;
            if (!tell()) return false;
        }
        errno = 0;
        if (!target.flush() || (sync && ::fsync(target.handle()) != 0)) {
            *why = lastReason(texts, target.errorString());
            return false;
        }
        errno = 0;
        target.close();
        if (target.error() != QFileDevice::NoError) {
            *why = lastReason(texts, target.errorString());
            return false;
        }
        target.setPermissions(source.permissions());
        return true;
    }

    // `below`: the path of `from` under the entry being pasted (empty for the entry itself).
    bool copyTree(const QString& from, const QString& to, QString* why, const QString& below = {}) {
        const QFileInfo info(from);
        bool ok = true;
        errno = 0;
        if (info.isSymLink()) {
            ok = QFile::link(info.symLinkTarget(), to);
            if (!ok) *why = lastReason(texts, say(texts, "FM_text_pc_why6", "the link could not be made"));
        } else if (!info.isDir() && !info.isFile()) {
            // A pipe, socket or device: opening a pipe waits for a writer that never comes (Cancel
            // included), and a device can be read without end.
            ok = false;
            *why = say(texts, "FM_text_pc_why14", "it is not a file that can be copied");
        } else if (!info.isDir()) {
            ok = copyFile(from, to, why);
        } else if (!QDir().mkdir(to)) {
            ok = false;
            *why = lastReason(texts, say(texts, "FM_text_pc_why7", "the folder could not be made"));
        } else {
            const QDir dir(from);
            for (const QString& entry : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                if (!copyTree(dir.filePath(entry), withSeparator(to) + entry, why, below.isEmpty() ? entry : below + QLatin1Char('/') + entry))
                    return false;
            if (sync && !syncFolder(to)) {
                ok = false;
                *why = lastReason(texts, say(texts, "FM_text_pc_why7", "the folder could not be made"));
            }
        }
        if (!ok && !cancelled) where = below;
        return ok;
    }
};

bool removeTree(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
    return QFile::remove(path);
}

// Copies `from` to `to`, which does not exist yet: under a hidden name first, then renamed.
bool copyNew(Copier& copier, const QString& from, const QString& to, const QString& folder, QString* why) {
    const QString partial = partialName(folder, QFileInfo(to).fileName());
    if (!copier.copyTree(from, partial, why)) {
        removeTree(partial);
        return false;
    }
    // A plain rename would replace a file that appeared at `to` meanwhile.
    int error = 0;
    if (!renameNew(partial, to, &error)) {
        removeTree(partial);
        *why = error == EEXIST || error == ENOTEMPTY ? say(copier.texts, "FM_text_pc_why5", "a file of this name appeared meanwhile")
                                                     : systemReason(error, copier.texts);
        return false;
    }
    return true;
}

}  // namespace

QMimeData* makeClipboardData(const QStringList& paths, ClipboardMode mode) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    QByteArray gnome = mode == ClipboardMode::Cut ? "cut" : "copy";
    for (const QString& path : paths) {
        const QUrl url = QUrl::fromLocalFile(path);
        urls << url;
        gnome += '\n' + url.toEncoded();
    }
    data->setUrls(urls);  // text/uri-list
    data->setData(GnomeFiles, gnome);
    if (mode == ClipboardMode::Cut) data->setData(KdeCut, "1");
    data->setText(paths.join(QLatin1Char('\n')));
    return data;
}

std::optional<ClipboardFiles> readClipboardData(const QMimeData* data) {
    if (!data) return std::nullopt;
    ClipboardFiles files;
    QList<QUrl> urls;
    if (data->hasFormat(GnomeFiles)) {
        const QList<QByteArray> lines = data->data(GnomeFiles).split('\n');
        if (!lines.isEmpty() && lines.first().trimmed() == "cut") files.mode = ClipboardMode::Cut;
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (!lines[i].trimmed().isEmpty()) urls << QUrl::fromEncoded(lines[i].trimmed());
    }
    if (urls.isEmpty()) {
        urls = data->urls();
        if (data->hasFormat(KdeCut) && data->data(KdeCut).trimmed() == "1") files.mode = ClipboardMode::Cut;
    }
    for (const QUrl& url : urls)
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) files.paths << QDir::cleanPath(url.toLocalFile());
    if (files.paths.isEmpty()) return std::nullopt;
    return files;
}

PasteResult paste(const ClipboardFiles& files, const QString& folder, const std::function<Conflict(const QString&)>& ask,
                  const PasteProgress& progress, const Texts& texts) {
    PasteResult result;
    Copier copier(progress, texts);
    for (const QString& path : files.paths) copier.total += bytesUnder(path);
    const QString destination = QFileInfo(folder).canonicalFilePath();
    auto fail = [&result](const QString& name, const QString& why) { result.failed << name + QStringLiteral(": ") + why; };
    if (destination.isEmpty()) {
        for (const QString& path : files.paths) fail(QFileInfo(path).fileName(), say(texts, "FM_text_pc_why0", "the folder does not exist"));
        return result;
    }
    const bool cut = files.mode == ClipboardMode::Cut;
    for (const QString& path : files.paths) {
        const QFileInfo source(path);
        const QString name = source.fileName();
        if (!source.exists() && !source.isSymLink()) {
            fail(name, say(texts, "FM_text_pc_why1", "it is no longer there"));
            continue;
        }
        const QString sourceFolder = QFileInfo(source.absolutePath()).canonicalFilePath();
        if (source.isDir() && !source.isSymLink()) {
            const QString inside = withSeparator(source.canonicalFilePath());
            if (withSeparator(destination).startsWith(inside)) {
                fail(name, say(texts, "FM_text_pc_why2", "a folder cannot be copied into itself"));
                continue;
            }
        }
        QString target = withSeparator(destination) + name;
        if (sourceFolder == destination) {
            if (cut) {  // already where it is to go
                result.pasted << name;
                continue;
            }
            target = withSeparator(destination) + freeCopyName(destination, name);
        }
        const QFileInfo existing(target);
        bool replace = existing.exists() || existing.isSymLink();
        if (replace) {
            const Conflict answer = ask(name);
            if (answer == Conflict::Stop) {
                result.stopped = true;
                break;
            }
            if (answer == Conflict::Skip) continue;
            if (answer == Conflict::KeepBoth) {
                target = withSeparator(destination) + freeCopyName(destination, name);
                replace = false;
            } else if (existing.isDir() || source.isDir()) {
                fail(name, say(texts, "FM_text_pc_why3", "a folder is not replaced; the one there is kept"));
                continue;
            }
        }
        QString why;
        int error = 0;
        if (cut) {
            // Within one file system a move is one rename, replacing the old file in the same step.
            const qint64 size = bytesUnder(path);
            if (replace ? renameOver(path, target, &error) : renameNew(path, target, &error)) {
                copier.done += size;
                result.pasted << QFileInfo(target).fileName();
                continue;
            }
        }
        bool copied = false;
        copier.sync = cut;
        copier.name = name;
        copier.where.clear();
        if (replace) {
            const QString partial = partialName(destination, name);
            copied = copier.copyTree(path, partial, &why);
            if (copied && !renameOver(partial, target, &error)) {
                copied = false;
                why = systemReason(error, texts);
            }
            if (!copied) removeTree(partial);
        } else {
            copied = copyNew(copier, path, target, destination, &why);
        }
        if (copier.cancelled) {
            result.stopped = true;
            break;
        }
        if (!copied) {
            fail(copier.where.isEmpty() ? name : name + QLatin1Char('/') + copier.where, why);
            continue;
        }
        // A move across disks: the copy and its name reach the disk before the original goes, so a
        // power cut never leaves an empty copy and no original.
        if (cut && !syncFolder(destination)) {
            fail(name, say(texts, "FM_text_pc_why4", "copied, but the original could not be removed"));
            continue;
        }
        if (cut && !removeTree(path)) fail(name, say(texts, "FM_text_pc_why4", "copied, but the original could not be removed"));
        result.pasted << QFileInfo(target).fileName();
    }
    return result;
}

QString freeCopyName(const QString& folder, const QString& name) {
    const QDir dir(folder);
    auto used = [&dir](const QString& n) { return QFileInfo::exists(dir.filePath(n)) || QFileInfo(dir.filePath(n)).isSymLink(); };
    if (!used(name)) return name;
    // The extension is what follows the last dot, unless the dot starts the name.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = base + (n == 1 ? QStringLiteral(" (copy)") : QStringLiteral(" (copy %1)").arg(n)) + ext;
        if (!used(candidate)) return candidate;
    }
}

QString freeFolderName(const QString& folder, const QString& base) {
    const QDir dir(folder);
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? base : QStringLiteral("%1 %2").arg(base).arg(n);
        if (!QFileInfo::exists(dir.filePath(candidate))) return candidate;
    }
}

QStringList moveToTrash(const QStringList& paths, const Texts& texts) {
    // Where the home trash cannot be made, Qt's trash reports success and moves the file into a
    // "files" folder under the working directory. The home trash is made here first, and a file
    // that went anywhere but an absolute trash path is put back and reported.
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    if (!QFileInfo::exists(home) && QDir().mkpath(home + QStringLiteral("/files")) && QDir().mkpath(home + QStringLiteral("/info")))
        QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QStringList failed;
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        QFile file(path);
        if (!file.moveToTrash()) {
            failed << name + QStringLiteral(": ") + file.errorString();
            continue;
        }
        const QString trashed = file.fileName();
        if (QFileInfo(trashed).isAbsolute() && QFileInfo(trashed).absolutePath() != QFileInfo(path).absolutePath()) continue;
        const QString stray = QFileInfo(trashed).absoluteFilePath();
        if (stray != QFileInfo(path).absoluteFilePath()) {
            QDir().rename(stray, path);
            // Its record and the two folders made for them go as well, when nothing else is there.
            QDir files = QFileInfo(stray).absoluteDir();
            QDir info(files.absoluteFilePath(QStringLiteral("../info")));
            QFile::remove(info.absoluteFilePath(QFileInfo(stray).fileName() + QStringLiteral(".trashinfo")));
            const QString filesPath = files.absolutePath(), infoPath = info.absolutePath();
            QDir().rmdir(filesPath);
            QDir().rmdir(infoPath);
        }
        failed << name + QStringLiteral(": ") + say(texts, "FM_text_pc_why11", "the trash folder could not be made");
    }
    return failed;
}

QString systemReason(int error, const Texts& texts) {
    switch (error) {
    case ENOSPC:
    case EDQUOT: return say(texts, "FM_text_pc_why8", "the disk is full");
    case EACCES:
    case EPERM: return say(texts, "FM_text_pc_why9", "access was refused");
    case EROFS: return say(texts, "FM_text_pc_why10", "the disk is read-only");
    case EFBIG: return say(texts, "FM_text_pc_why12", "the file is too large for that disk");
    case ENAMETOOLONG: return say(texts, "FM_text_pc_why13", "the name is too long for that disk");
    default: return QString::fromLocal8Bit(std::strerror(error));
    }
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool statOf(const QString& path, struct stat* st) { return ::lstat(QFile::encodeName(path).constData(), st) == 0; }

}  // namespace

QString takenName(const QString& folder, const QString& oldName, const QString& newName) {
    const QDir dir(folder);
    struct stat from {}, to {};
    if (!statOf(dir.filePath(newName), &to)) return {};
    if (statOf(dir.filePath(oldName), &from) && sameFile(from, to)) return {};
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (entries.contains(newName)) return newName;
    // Another case of the name, on a disk that ignores case: the entry that is that file.
    for (const QString& entry : entries) {
        struct stat st {};
        if (entry.compare(newName, Qt::CaseInsensitive) == 0 && statOf(dir.filePath(entry), &st) && sameFile(st, to)) return entry;
    }
    return newName;
}

bool renameFile(const QString& folder, const QString& oldName, const QString& newName) {
    const QDir dir(folder);
    const QString from = dir.filePath(oldName), to = dir.filePath(newName);
    struct stat a {}, b {};
    // Another case of its own name, on a disk that ignores case, is a rename onto itself.
    if (statOf(to, &b) && statOf(from, &a) && sameFile(a, b)) return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
    int error = 0;
    return renameNew(from, to, &error);
}

bool validFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/')) &&
           !name.contains(QChar(0));
}

}  // namespace qbox::gui::pcfiles
