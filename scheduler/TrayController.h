#pragma once
// The hidden owner window: it creates the tray icon, fills its menu with items that each
// call their own slot, and is the parent of the windows those items open.

#include "DialogServices.h"
#include "PrinterListing.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QAction;
#include <memory>

namespace brisal {

class SettingsStore;
class RunLauncher;
class AboutDialog;
class ScheduleDialog;
class SystemDefinitionDialog;
class TrayIcon;
class LogViewer;
class DeliveryHistoryWindow;
class StatusWindow;
struct RunRecord;

struct MainServices {
    PrinterListing printers = ListCupsPrinters;
    DialogServices dialogs = DialogServices::Desktop();
    // The display name of the default PDF viewer, asked when the About box opens.
    std::function<QString()> pdfViewerName;
    // Ends the program; "E&xit" calls it after the icon is gone.
    std::function<void()> quit;
    // Opens a folder for the delivery history's "Open Folder" (empty: the desktop's file manager).
    std::function<bool(const QUrl&)> openFolder;
};

class TrayController : public QWidget {
    Q_OBJECT
public:
    TrayController(const SettingsStore& store, RunLauncher& launcher, QString runFolder, QIcon icon,
                   MainServices services);
    ~TrayController() override;

    TrayIcon& Tray() const { return *trayIcon_; }

    // The dialogs while they are open (null otherwise).
    SystemDefinitionDialog* SystemDefinition() const;
    ScheduleDialog* Schedule() const;
    AboutDialog* About() const;
    // The log windows while they are open (null otherwise).
    LogViewer* LastLogViewer() const;
    LogViewer* ErrorLogViewer() const;
    DeliveryHistoryWindow* DeliveryHistory() const;
    // Brisal's own window, with the status and the menu's items as buttons.
    StatusWindow& Status() const { return *status_; }

    // The tray icon shown after a failed run, until a run completes.
    QIcon FailedIcon() const { return failedIcon_; }
    QIcon NormalIcon() const { return icon_; }

public slots:
    void SysTrayMouseDown(int button);
    // Opens the status window, or brings it to the front.
    void ShowStatusWindow();
    // On a first start that cannot save its settings, says what to do (once, at start).
    void SayHowToSetUp();

private slots:
    // The tray menu's items, one slot each.
    void ShowSystemDefinition();
    void ShowSchedule();
    void RunNow();
    void ShowLastLog();
    void ShowErrorLog();
    void ShowDeliveryHistory();
    void ShowAbout();
    void Exit();

private:
    void AddMenuItems();
    // Adds an item to the tray menu whose choice calls `slot`.
    void AddMenuItem(const QString& caption, const QString& key, bool isDefault,
                     void (TrayController::*slot)());
    void AddMenuSeparator();
    void ShowLog(QPointer<LogViewer>& viewer, const QString& title, const char* fileName);
    // True when no dialog holds unsaved changes, or the operator lets them go.
    bool MayDiscardEdits();
    void UpdateStatus();
    // Whether the site has saved a setup (a key file or an account number).
    bool IsSetUp() const;
    // The "Run Brisal Now" item of the menu.
    QAction* RunNowItem() const;
    void RunFinished(const RunRecord& record);

    const SettingsStore& store_;
    RunLauncher& launcher_;
    QString runFolder_;
    QIcon icon_;
    QIcon failedIcon_;
    MainServices services_;
    std::unique_ptr<TrayIcon> trayIcon_;
    StatusWindow* status_ = nullptr;
    QPointer<SystemDefinitionDialog> sysDef_;
    QPointer<ScheduleDialog> schedule_;
    QPointer<AboutDialog> about_;
    QPointer<LogViewer> lastLog_;
    QPointer<LogViewer> errorLog_;
    QPointer<DeliveryHistoryWindow> history_;
};

}  // namespace brisal
