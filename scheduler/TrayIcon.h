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

class DesktopNotices;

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
    // Where a passing message went.
    enum class NoticeRoute { DesktopService, Balloon, NotShown };
    // A passing message: through the desktop's notification service when the session has
    // one, else as the tray's own balloon while the icon is in a tray. An urgent one (a
    // failed run) stays until the operator dismisses it, where the service allows.
    NoticeRoute ShowNotification(const QString& title, const QString& text, bool urgent = true);
    DesktopNotices& Notices() const { return *notices_; }

    QIcon IconHandle() const { return icon_; }
    void SetIconHandle(const QIcon& icon);

    // Adds an item and returns its index; "-" as the caption adds a separator line. The
    // key is kept as the item's data. A default item is drawn in bold; the last one so
    // flagged wins.
    int AddMenuItem(const QString& caption, const QString& key, bool isDefault);
    // Puts the item that opens Brisal's own window at the top of the menu, apart from the
    // numbered items, with a separator under it. While it is there, it is the item drawn in
    // bold: the window holds every item of the menu and the status besides.
    QAction* AddWindowItem(const QString& caption, const QString& key);
    QAction* WindowItem() const { return windowItem_; }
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
    bool ShowBalloon(const QString& title, const QString& text, bool urgent);

    std::unique_ptr<QMenu> mnuPopup_;
    std::vector<QAction*> mnuSysTray_;
    QSystemTrayIcon* tray_ = nullptr;
    DesktopNotices* notices_ = nullptr;
    QAction* windowItem_ = nullptr;
    QString toolTip_;
    QStringList statusLines_;
    QIcon icon_;
    int defaultMenuIndex_ = 0;
};

}  // namespace brisal
