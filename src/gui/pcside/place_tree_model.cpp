/*
 * Filters the file system model so that, among the place's siblings, only the place itself passes;
 * rows anywhere else pass unchanged. setPlace stores the cleaned place and its parent, then
 * refilters.
 */
#include "pcside/place_tree_model.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>

namespace qbox::gui {

PlaceTreeModel::PlaceTreeModel(QFileSystemModel* folders, QObject* parent) : QSortFilterProxyModel(parent), folders_(folders) {
    setSourceModel(folders);
    setDynamicSortFilter(false);  // the file system model keeps its own order
}

void PlaceTreeModel::setPlace(const QString& place) {
    const QString clean = QDir::cleanPath(place);
    // An unchanged place, after cleaning, skips the refilter.
    if (clean == place_) return;
    place_ = clean;
    // The root has no parent, and the empty parent_ makes rootFor return the invalid index.
    parent_ = clean == QDir::rootPath() ? QString() : QFileInfo(clean).absolutePath();
    invalidateFilter();
}

QModelIndex PlaceTreeModel::rootFor() const { return parent_.isEmpty() ? QModelIndex() : indexOf(parent_); }

QModelIndex PlaceTreeModel::indexOf(const QString& path) const { return mapFromSource(folders_->index(QDir::cleanPath(path))); }

QString PlaceTreeModel::pathOf(const QModelIndex& index) const { return index.isValid() ? folders_->filePath(mapToSource(index)) : QString(); }

bool PlaceTreeModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    // For example, with the place /home/user and parent /home, only /home/user passes among the
    // children of /home. For "/", the invalid parent's empty path matches the empty parent_, so
    // only "/" passes at the top.
    if (place_.isEmpty() || folders_->filePath(sourceParent) != parent_) return true;
    return folders_->filePath(folders_->index(sourceRow, 0, sourceParent)) == place_;
}

}  // namespace qbox::gui
