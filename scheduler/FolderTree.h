#pragma once
// The drive list and directory list of the settings dialog, Linux style: the "drives"
// are the mounted volumes, and the directory list is a folder tree under one of them.

#include <QString>
#include <QStringList>
#include <QTreeWidget>

namespace brisal {

// Root folders of the mounted volumes, "/" first, then in name order.
QStringList MountedVolumeRoots();
// The root folder of the volume that holds `path` ("/" when it cannot be told).
QString VolumeRootOf(const QString& path);

// A folder tree under one root folder; the current item is the chosen folder. Folders
// are read when their branch opens, so a large disk costs nothing until it is browsed.
class FolderTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit FolderTree(QWidget* parent = nullptr);

    // Shows the tree under `root` with the root chosen.
    void SetRoot(const QString& root);
    // Chooses an existing folder, moving the root to its volume when needed. A folder that
    // does not exist leaves the tree as it was and returns false.
    bool SetPath(const QString& path);
    // The chosen folder.
    QString Path() const;
    QString Root() const { return root_; }
    // Reads the open branches again, keeping the chosen folder when it still exists.
    void Refresh();

    // A few lines by default (a tree widget asks for 192 pixels); the dialog gives more
    // when there is room.
    QSize sizeHint() const override;

signals:
    void PathChanged(const QString& path);

private:
    void Populate(QTreeWidgetItem* item);
    QTreeWidgetItem* AddFolderItem(QTreeWidgetItem* parent, const QString& path,
                                   const QString& label);

    QString root_;
};

}  // namespace brisal
