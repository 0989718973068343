#include "pcside/pc_panes.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include "main/main_controls.h"

namespace qbox::gui {

namespace {

QString withSeparator(QString path) {
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

QString sizeText(qint64 bytes) {
    if (bytes < 1024) return QStringLiteral("%1 B").arg(bytes);
    return QLocale().toString(double(bytes) / 1024.0, 'f', 0) + QStringLiteral(" KB");
}

}  // namespace

PcPanes::PcPanes(MainControls& c, QObject* parent) : QObject(parent), c_(c) {
    folders_ = new QFileSystemModel(this);
    folders_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    folders_->setRootPath(QDir::rootPath());
    c_.m_TvPCFolderList->setModel(folders_);
    for (int col = 1; col < folders_->columnCount(); ++col) c_.m_TvPCFolderList->hideColumn(col);
    connect(c_.m_TvPCFolderList, &QTreeView::clicked, this, &PcPanes::onTreeActivated);
    // The model reads folders in the background: show the current one once its parent is read.
    connect(folders_, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
        if (folder_.startsWith(withSeparator(path))) revealFolder();
    });
    connect(c_.m_TvPCFolderList, &QTreeView::activated, this, &PcPanes::onTreeActivated);

    files_ = new QStandardItemModel(this);
    files_->setHorizontalHeaderLabels({tr("Name"), tr("Size"), tr("Type"), tr("Modified")});
    c_.m_LvPCFileList->setModel(files_);
    c_.m_LvPCFileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    c_.m_LvPCFileList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    c_.m_LvPCFileList->header()->setStretchLastSection(false);
    for (int col = 1; col < 4; ++col) c_.m_LvPCFileList->header()->setSectionResizeMode(col, QHeaderView::ResizeToContents);
    c_.m_LvPCFileList->viewport()->installEventFilter(this);
    c_.m_LvPCFileList->installEventFilter(this);

    // Files added, removed or renamed by other programs show without Refresh. A burst of
    // changes (a copy in progress) is read once, shortly after it settles.
    watcher_ = new QFileSystemWatcher(this);
    changed_ = new QTimer(this);
    changed_->setSingleShot(true);
    changed_->setInterval(250);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, changed_, qOverload<>(&QTimer::start));
    connect(changed_, &QTimer::timeout, this, &PcPanes::refresh);
    connect(c_.m_LvPCFileList, &QWidget::customContextMenuRequested, this, &PcPanes::showPopup);

    connect(c_.m_BtnOneLevelUp, &QToolButton::clicked, this, [this] {
        QDir dir(folder_);
        if (dir.cdUp()) setFolder(dir.absolutePath());
    });
    connect(c_.m_EtDirectoryPath, &QLineEdit::returnPressed, this, [this] {
        const QString typed = c_.m_EtDirectoryPath->text().trimmed();
        if (QDir(typed).exists()) setFolder(typed);
        else c_.m_EtDirectoryPath->setText(folder_);
    });
    connect(c_.m_CbFileFilter, &QComboBox::textActivated, this, [this] { applyFilterAndRefresh(); });
    connect(c_.m_CbFileFilter->lineEdit(), &QLineEdit::returnPressed, this, [this] { applyFilterAndRefresh(); });

    connect(c_.m_PupPCSelectAll, &QAction::triggered, c_.m_LvPCFileList, &QTreeView::selectAll);
    connect(c_.m_PupPCRefresh, &QAction::triggered, this, &PcPanes::applyFilterAndRefresh);
    connect(c_.m_PupPCConvert, &QAction::triggered, this, &PcPanes::convertRequested);
    connect(c_.m_PupPCOpen, &QAction::triggered, this, [this] {
        for (const QString& name : GetSelectedFileList())
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder_ + name));
    });
    // The rest of the PC browser (clipboard, rename, delete, properties, playback) is not part
    // of these panes yet.
    for (QAction* a : {c_.m_PupPCPlay, c_.m_PupPCPause, c_.m_PupPCStop, c_.m_PupPCWaveEdit, c_.m_PupPCEmail, c_.m_PupPCCut,
                       c_.m_PupPCCopy, c_.m_PupPCPaste, c_.m_PupPCErase, c_.m_PupPCAttribute, c_.m_PupPCRename})
        a->setEnabled(false);
}

void PcPanes::setFolder(const QString& folder) {
    const QString before = folder_;
    folder_ = withSeparator(QDir::cleanPath(QDir(folder).absolutePath()));
    if (const QStringList watched = watcher_->directories(); !watched.isEmpty()) watcher_->removePaths(watched);
    watcher_->addPath(QDir::cleanPath(folder_));
    c_.m_EtDirectoryPath->setText(folder_);
    revealFolder();
    refresh();
    if (folder_ != before) emit folderChanged(folder_);
}

void PcPanes::revealFolder() {
    // Every folder on the way is opened, so the current one shows however deep it lies.
    QTreeView* tree = c_.m_TvPCFolderList;
    const QString target = QDir::cleanPath(folder_);
    QString path;
    for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + part;
        if (path == target) break;
        const QModelIndex index = folders_->index(path);
        if (index.isValid() && !tree->isExpanded(index)) tree->expand(index);
    }
    const QModelIndex index = folders_->index(target);
    if (!index.isValid()) return;
    tree->setCurrentIndex(index);
    tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

QStringList PcPanes::nameFilters() const {
    QStringList filters;
    for (const QString& part : c_.m_CbFileFilter->currentText().split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty()) filters << part.trimmed();
    return filters.isEmpty() ? QStringList{QStringLiteral("*")} : filters;
}

void PcPanes::applyFilterAndRefresh() { refresh(); }

void PcPanes::refresh() {
    const QStringList selected = GetSelectedFileList();
    files_->removeRows(0, files_->rowCount());
    // Filters match regardless of case, as "*.wav" finds MEMO.WAV.
    QFileIconProvider iconProvider;
    QDir caseless(folder_, QString(), QDir::Name | QDir::IgnoreCase, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    caseless.setNameFilters(nameFilters());
    for (const QFileInfo& info : caseless.entryInfoList()) {
        QList<QStandardItem*> row;
        auto* name = new QStandardItem(iconProvider.icon(info), info.fileName());
        auto* size = new QStandardItem(sizeText(info.size()));
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* type = new QStandardItem(info.suffix().toUpper());
        auto* modified = new QStandardItem(QLocale().toString(info.lastModified(), QLocale::ShortFormat));
        row << name << size << type << modified;
        files_->appendRow(row);
    }
    select(selected);
}

QStringList PcPanes::GetSelectedFileList() const {
    QStringList names;
    const QItemSelectionModel* sel = c_.m_LvPCFileList->selectionModel();
    if (!sel) return names;
    for (int row = 0; row < files_->rowCount(); ++row)
        if (sel->isRowSelected(row, QModelIndex())) names << files_->item(row, 0)->text();
    return names;
}

int PcPanes::select(const QStringList& names) {
    QItemSelectionModel* sel = c_.m_LvPCFileList->selectionModel();
    sel->clearSelection();
    int found = 0;
    for (int row = 0; row < files_->rowCount(); ++row) {
        if (!names.contains(files_->item(row, 0)->text())) continue;
        sel->select(files_->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (found++ == 0) sel->setCurrentIndex(files_->index(row, 0), QItemSelectionModel::NoUpdate);
    }
    return found;
}

int PcPanes::fileCount() const { return files_->rowCount(); }

QAbstractItemView* PcPanes::fileListView() const { return c_.m_LvPCFileList; }

QList<QAbstractItemView*> PcPanes::fileListViews() const { return {c_.m_LvPCFileList}; }

QAbstractItemView* PcPanes::folderTreeView() const { return c_.m_TvPCFolderList; }

QStringList PcPanes::selectedPaths() const {
    QStringList paths;
    for (const QString& name : GetSelectedFileList()) paths << folder_ + name;
    return paths;
}

void PcPanes::onTreeActivated(const QModelIndex& index) {
    const QString path = folders_->filePath(index);
    if (!path.isEmpty() && withSeparator(path) != folder_) setFolder(path);
}

bool PcPanes::eventFilter(QObject* watched, QEvent* event) {
    if (watched == c_.m_LvPCFileList->viewport() && event->type() == QEvent::MouseButtonPress) emit fileListPressed();
    // Reached by Tab as much as by a click: the PC list is the one the commands use.
    if (watched == c_.m_LvPCFileList && event->type() == QEvent::FocusIn) emit fileListPressed();
    return false;
}

void PcPanes::showPopup(const QPoint& pos) {
    const bool any = !GetSelectedFileList().isEmpty();
    c_.m_PupPCOpen->setEnabled(any);
    c_.m_PupPCConvert->setEnabled(any);
    c_.m_PupMuPC->popup(c_.m_LvPCFileList->viewport()->mapToGlobal(pos));
}

}  // namespace qbox::gui
