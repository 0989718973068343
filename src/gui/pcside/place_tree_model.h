#pragma once
// The folder tree's model: the file system's folders, where the folder of the place the tree
// starts at is the only one shown among its siblings. The tree's root is that folder's parent, so
// the place itself is a row that can be selected, also when it holds no sub-folder.

#include <QSortFilterProxyModel>
#include <QString>

class QFileSystemModel;

namespace qbox::gui {

class PlaceTreeModel : public QSortFilterProxyModel {
public:
    PlaceTreeModel(QFileSystemModel* folders, QObject* parent);

    // The place (an absolute folder path) that the tree shows as its one top row.
    void setPlace(const QString& place);
    // The index the tree's root is to be: the place's parent (the invalid index for "/").
    QModelIndex rootFor() const;
    QModelIndex indexOf(const QString& path) const;
    QString pathOf(const QModelIndex& index) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QFileSystemModel* folders_;
    QString place_;
    QString parent_;  // "" when the place is "/"
};

}  // namespace qbox::gui
