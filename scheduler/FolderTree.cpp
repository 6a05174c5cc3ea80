/*
 * Shows the folders of one volume as a tree that is read branch by branch. Each item carries its
 * full path and a flag that tells whether its children were read; expanding an item calls
 * Populate, which reads once per item. SetRoot rebuilds the tree, SetPath walks down to a folder
 * and opens the branches on the way, and both end by setting the current item. That item is the
 * record of the choice: Path reads it, and a change of it emits PathChanged.
 */
#include "FolderTree.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QStorageInfo>

#include <algorithm>

namespace brisal {
namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kPopulatedRole = Qt::UserRole + 1;

QString CleanAbsolute(const QString& path) { return QDir::cleanPath(QDir(path).absolutePath()); }

}  // namespace

QStringList MountedVolumeRoots() {
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        const QString root = volume.rootPath();
        // Containers mount single files as volumes; only folders can hold folders.
        if (!volume.isValid() || !volume.isReady() || !QFileInfo(root).isDir()) continue;
        if (!roots.contains(root)) roots << root;
    }
    if (!roots.contains(QStringLiteral("/"))) roots << QStringLiteral("/");
    // The lambda must stay a strict ordering for std::sort: "/" comes before every other root but
    // not before itself.
    std::sort(roots.begin(), roots.end(), [](const QString& a, const QString& b) {
        if (a == QLatin1String("/") || b == QLatin1String("/"))
            return a == QLatin1String("/") && b != a;
        return a < b;
    });
    return roots;
}

QString VolumeRootOf(const QString& path) {
    const QStorageInfo volume(path);
    if (!volume.isValid() || volume.rootPath().isEmpty()) return QStringLiteral("/");
    return volume.rootPath();
}

FolderTree::FolderTree(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    header()->hide();
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTreeWidget::itemExpanded, this, &FolderTree::Populate);
    // Clearing the tree leaves no current item; that step is not announced.
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
                if (current != nullptr) emit PathChanged(current->data(0, kPathRole).toString());
            });
}

QTreeWidgetItem* FolderTree::AddFolderItem(QTreeWidgetItem* parent, const QString& path,
                                           const QString& label) {
    auto* item = parent == nullptr ? new QTreeWidgetItem(this) : new QTreeWidgetItem(parent);
    item->setText(0, label);
    item->setData(0, kPathRole, path);
    item->setData(0, kPopulatedRole, false);
    // An unread folder shows the arrow even though it may be empty, since without it the operator
    // could not open the branch and have it read.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

void FolderTree::Populate(QTreeWidgetItem* item) {
    if (item == nullptr || item->data(0, kPopulatedRole).toBool()) return;
    item->setData(0, kPopulatedRole, true);
    const QDir folder(item->data(0, kPathRole).toString());
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries)
        AddFolderItem(item, entry.absoluteFilePath(), entry.fileName());
    // Now that the children are known, the arrow goes away for an empty folder.
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void FolderTree::SetRoot(const QString& root) {
    clear();
    root_ = CleanAbsolute(root);
    QTreeWidgetItem* top = AddFolderItem(nullptr, root_, root_);
    // Read before expanding: the expansion signal calls Populate again, and the flag makes that
    // second call do nothing.
    Populate(top);
    top->setExpanded(true);
    setCurrentItem(top);
}

bool FolderTree::SetPath(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isDir()) return false;
    const QString target = CleanAbsolute(path);
    // For /srv/link/x, where link leads to a volume at /mnt, this gives /mnt, and the relative
    // path tested below is "../srv/link/x".
    QString volume = CleanAbsolute(VolumeRootOf(target));
    // The volume is told from the resolved folder; a path through a link to another
    // volume is shown from "/", which holds every path.
    if (QDir(volume).relativeFilePath(target).startsWith(QLatin1String("..")))
        volume = QStringLiteral("/");
    if (root_ != volume) SetRoot(volume);

    QTreeWidgetItem* item = topLevelItem(0);
    const QString relative = QDir(root_).relativeFilePath(target);
    if (relative != QLatin1String(".")) {
        // With root /srv and target /srv/labs/out the parts are "labs" and "out"; each level is
        // read before its children are searched by name.
        for (const QString& part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            Populate(item);
            QTreeWidgetItem* next = nullptr;
            for (int i = 0; i < item->childCount() && next == nullptr; ++i)
                if (item->child(i)->text(0) == part) next = item->child(i);
            if (next == nullptr) {
                // A folder the listing did not show (for instance one we may not list
                // from above) is still a valid choice.
                next = AddFolderItem(item, QDir(item->data(0, kPathRole).toString()).filePath(part),
                                     part);
            }
            item->setExpanded(true);
            item = next;
        }
    }
    setCurrentItem(item);
    scrollToItem(item);
    return true;
}

QString FolderTree::Path() const {
    const QTreeWidgetItem* item = currentItem();
    return item == nullptr ? root_ : item->data(0, kPathRole).toString();
}

QSize FolderTree::sizeHint() const {
    constexpr int kLines = 6;
    return QSize(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 40,
                 fontMetrics().height() * kLines + 2 * frameWidth());
}

void FolderTree::Refresh() {
    // Both values are saved first, because SetRoot makes the root the current item. If the chosen
    // folder is gone, SetPath changes nothing and the root stays chosen.
    const QString chosen = Path();
    const QString root = root_;
    SetRoot(root);
    SetPath(chosen);
}

}  // namespace brisal
