/*
 * Ties a system tray icon, its popup menu and a notice sender into one object. Clicks on the icon
 * enter through Activated and leave as signals with a button number; the owner answers them, for
 * instance by calling ShowMenu. Numbered items sit both in the menu and in a vector whose
 * positions are the indexes handed out, while the window item sits in the menu alone, so adding it
 * shifts no index. Tip, status lines and icon are kept as members and passed on to the tray when
 * they change.
 */
#include "TrayIcon.h"

#include "DesktopNotices.h"
#include "SettingsStore.h"

#include <QAction>
#include <QCursor>
#include <QMenu>

namespace brisal {

TrayIcon::TrayIcon(QObject* parent)
    : QObject(parent), mnuPopup_(std::make_unique<QMenu>(QStringLiteral("&Popup"))) {
    setObjectName(QStringLiteral("frmSysTray"));
    mnuPopup_->setObjectName(QStringLiteral("mnuPopup"));
    tray_ = new QSystemTrayIcon(this);
    notices_ = new DesktopNotices(this);
    // The menu is opened by the owner on a right click (ShowMenu), not by the tray itself.
    connect(tray_, &QSystemTrayIcon::activated, this, &TrayIcon::Activated);
}

// The tray object is a child and is deleted later, by the QObject base, so its pointer is still
// valid here.
TrayIcon::~TrayIcon() { HideIcon(); }

void TrayIcon::SetToolTip(const QString& tip) {
    toolTip_ = tip.left(kToolTipLimit);
    tray_->setToolTip(FullToolTip());
}

void TrayIcon::SetStatusLines(const QStringList& lines) {
    statusLines_ = lines;
    tray_->setToolTip(FullToolTip());
}

// With no status lines the result is the tip alone, without a trailing line break.
QString TrayIcon::FullToolTip() const {
    QStringList lines{toolTip_};
    lines += statusLines_;
    return lines.join(QLatin1Char('\n'));
}

TrayIcon::NoticeRoute TrayIcon::ShowNotification(const QString& title, const QString& text,
                                                 bool urgent) {
    const auto urgency =
        urgent ? DesktopNotices::Urgency::Critical : DesktopNotices::Urgency::Normal;
    // A service that refuses the notice later still leaves the balloon.
    if (notices_->Send(title, text, urgency, [this, title, text, urgent] {
            // This can run after ShowNotification has returned DesktopService, so the texts are
            // captured by value and the balloon's own result is dropped.
            ShowBalloon(title, text, urgent);
        }))
        return NoticeRoute::DesktopService;
    return ShowBalloon(title, text, urgent) ? NoticeRoute::Balloon : NoticeRoute::NotShown;
}

bool TrayIcon::ShowBalloon(const QString& title, const QString& text, bool urgent) {
    if (!tray_->isVisible() || !QSystemTrayIcon::supportsMessages()) return false;
    tray_->showMessage(title, text,
                       urgent ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    return true;
}

void TrayIcon::SetIconHandle(const QIcon& icon) {
    // The cache key stands for the icon's shared data, not its pixels: a copy of the current icon
    // is skipped, while an equal picture loaded separately is set again.
    if (icon.cacheKey() == icon_.cacheKey()) return;
    icon_ = icon;
    tray_->setIcon(icon_);
}

int TrayIcon::AddMenuItem(const QString& caption, const QString& key, bool isDefault) {
    QAction* action = nullptr;
    if (caption == QLatin1String("-")) {
        action = mnuPopup_->addSeparator();
    } else {
        action = mnuPopup_->addAction(caption);
    }
    // Taken before the push, so it is the position the new action is about to get. Separators
    // count too: after "A", "-" and "B", the item B has index 2.
    const int index = static_cast<int>(mnuSysTray_.size());
    action->setData(key);
    action->setVisible(true);
    action->setObjectName(QStringLiteral("mnuSysTray(%1)").arg(index));
    mnuSysTray_.push_back(action);
    // This has to follow the push: before it the index would not be valid yet and 0 would be
    // stored instead.
    if (isDefault) SetDefaultMenuIndex(index);
    return index;
}

QAction* TrayIcon::AddWindowItem(const QString& caption, const QString& key) {
    // Null for an empty menu, in which case insertAction appends. Both inserts go before this same
    // action, which gives the order window item, separator, former first item.
    QAction* first = mnuPopup_->actions().value(0);
    windowItem_ = new QAction(caption, mnuPopup_.get());
    windowItem_->setData(key);
    windowItem_->setObjectName(QStringLiteral("mnu") + key);
    mnuPopup_->insertAction(first, windowItem_);
    QAction* separator = new QAction(mnuPopup_.get());
    separator->setSeparator(true);
    separator->setObjectName(QStringLiteral("mnu%1Separator").arg(key));
    mnuPopup_->insertAction(first, separator);
    ApplyDefaultItem();
    return windowItem_;
}

bool TrayIcon::IsMenuIndexValid(int index) const {
    return index >= 0 && index < static_cast<int>(mnuSysTray_.size());
}

void TrayIcon::EnableMenuItem(int index, bool enabled) {
    if (IsMenuIndexValid(index)) mnuSysTray_[static_cast<std::size_t>(index)]->setEnabled(enabled);
}

void TrayIcon::SetDefaultMenuIndex(int index) {
    defaultMenuIndex_ = IsMenuIndexValid(index) ? index : 0;
    ApplyDefaultItem();
}

// The window item outranks the numbered default, whose index stays stored. With neither present
// MenuItem returns null and the menu has no default action.
void TrayIcon::ApplyDefaultItem() {
    mnuPopup_->setDefaultAction(windowItem_ != nullptr ? windowItem_
                                                       : MenuItem(defaultMenuIndex_));
}

QAction* TrayIcon::MenuItem(int index) const {
    return IsMenuIndexValid(index) ? mnuSysTray_[static_cast<std::size_t>(index)] : nullptr;
}

void TrayIcon::ShowMenu() {
    ApplyDefaultItem();
    mnuPopup_->exec(QCursor::pos());
}

void TrayIcon::ShowIcon() { tray_->show(); }
void TrayIcon::HideIcon() { tray_->hide(); }
bool TrayIcon::IconVisible() const { return tray_->isVisible(); }

QString TrayIcon::GetAppName() const { return QStringLiteral("Vastrel - Brisal"); }
QString TrayIcon::GetKeyBase() const { return brisal::GetKeyBase(); }

// Button 1 stands for the left button and 2 for the right one. Other reasons, such as a middle
// click, emit nothing.
void TrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Context:
        emit SysTrayMouseDown(2);
        break;
    case QSystemTrayIcon::DoubleClick:
        emit SysTrayDoubleClick(1);
        break;
    case QSystemTrayIcon::Trigger:
        // A left click: the release of the left button, which nothing handles.
        emit SysTrayMouseUp(1);
        break;
    default:
        break;
    }
}

}  // namespace brisal
