#pragma once
// The program's icon in the desktop's tray, its tool tip and its popup menu. Mouse
// activity on the icon comes out as signals; the owner (TrayController) fills the menu,
// connects each item to its own slot and reacts.

#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>

#include <memory>
#include <vector>

class QAction;
class QMenu;

namespace brisal {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    // The tip text keeps at most this many characters.
    static constexpr int kToolTipLimit = 63;

    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    QString ToolTip() const { return toolTip_; }
    void SetToolTip(const QString& tip);
    // Lines shown under the tip (the last and the next run); not cut to the tip's limit.
    void SetStatusLines(const QStringList& lines);
    // What the desktop shows when the pointer rests on the icon: the tip and the status.
    QString FullToolTip() const;
    // A passing message from the icon (a balloon or the desktop's notification).
    void ShowNotification(const QString& title, const QString& text);

    QIcon IconHandle() const { return icon_; }
    void SetIconHandle(const QIcon& icon);

    // Adds an item and returns its index; "-" as the caption adds a separator line. The
    // key is kept as the item's data. A default item is drawn in bold; the last one so
    // flagged wins.
    int AddMenuItem(const QString& caption, const QString& key, bool isDefault);
    void EnableMenuItem(int index, bool enabled);
    int DefaultMenuIndex() const { return defaultMenuIndex_; }
    // An index that names no item stores 0.
    void SetDefaultMenuIndex(int index);

    // Shows the menu at the mouse pointer; returns when it has closed.
    void ShowMenu();
    // Takes the icon out of the tray.
    void HideIcon();
    // Puts the icon into the tray.
    void ShowIcon();
    bool IconVisible() const;

    QString GetAppName() const;
    QString GetKeyBase() const;

    QMenu* Menu() const { return mnuPopup_.get(); }
    // The action of an item, for the owner's tests and for screenshots.
    QAction* MenuItem(int index) const;
    int MenuItemCount() const { return static_cast<int>(mnuSysTray_.size()); }

signals:
    void SysTrayMouseDown(int button);
    void SysTrayMouseUp(int button);
    // One of the component's events, never raised: the desktop's tray icon reports no
    // pointer movement over it.
    void SysTrayMouseMove();
    void SysTrayDoubleClick(int button);

private:
    bool IsMenuIndexValid(int index) const;
    void Activated(QSystemTrayIcon::ActivationReason reason);
    void ApplyDefaultItem();

    std::unique_ptr<QMenu> mnuPopup_;
    std::vector<QAction*> mnuSysTray_;
    QSystemTrayIcon* tray_ = nullptr;
    QString toolTip_;
    QStringList statusLines_;
    QIcon icon_;
    int defaultMenuIndex_ = 0;
};

}  // namespace brisal
