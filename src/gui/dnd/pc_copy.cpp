/*
 * Copies dropped PC files and folders into a folder without ever overwriting. Each source gets a
 * free name from freeNameIn, then copyTree copies it, recursing through folders and re-creating
 * symbolic links as links. A folder dropped into itself or one of its sub-folders is refused, and
 * each source lands in the `copied` list or the `failed` list.
 */
#include "dnd/pc_copy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qbox::gui {

namespace {

// Avoids a double slash when the folder already ends with one.
QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// A dangling symbolic link counts as taken, though QFileInfo::exists reports it missing.
bool exists(const QString& path) { return QFileInfo(path).exists() || QFileInfo(path).isSymLink(); }

bool copyTree(const QString& source, const QString& target) {
    const QFileInfo info(source);
    // Links are re-created pointing at the same target, not followed.
    if (info.isSymLink()) return QFile::link(info.symLinkTarget(), target);
    if (!info.isDir()) return QFile::copy(source, target);
    // mkdir fails when the target already exists, so the copy never merges into an existing
    // folder.
    if (!QDir().mkdir(target)) return false;
    bool ok = true;
    const QDir dir(source);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        ok = copyTree(entry.filePath(), joined(target, entry.fileName())) && ok;
    return ok;
}

}  // namespace

QString freeNameIn(const QString& folder, const QString& name) {
    if (!exists(joined(folder, name))) return name;
    // "memo.tar.gz" keeps its whole suffix; a leading dot ("".profile") is no suffix.
    const int dot = name.indexOf(QLatin1Char('.'), 1);
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = base + (n == 1 ? QStringLiteral(" (copy)") : QStringLiteral(" (copy %1)").arg(n)) + suffix;
        if (!exists(joined(folder, candidate))) return candidate;
    }
}

PcCopyResult copyIntoFolder(const QStringList& sources, const QString& folder) {
    PcCopyResult result;
    const QString into = QFileInfo(folder).canonicalFilePath();
    for (const QString& source : sources) {
        const QFileInfo info(source);
        const QString from = info.canonicalFilePath();
        // A missing target folder makes `into` empty and fails every source. Dropping /a/docs into
        // /a/docs/sub fails because the target starts with "/a/docs/".
        if (!info.exists() || into.isEmpty() ||
            (info.isDir() && !info.isSymLink() && (into == from || into.startsWith(from + QLatin1Char('/'))))) {
            result.failed << source;
            continue;
        }
        const QString target = joined(folder, freeNameIn(folder, info.fileName()));
        if (copyTree(source, target)) result.copied << target;
        else result.failed << source;
    }
    return result;
}

}  // namespace qbox::gui
