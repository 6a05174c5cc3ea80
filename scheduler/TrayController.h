#pragma once
// The hidden owner window: it creates the tray component, fills its menu and carries
// out the menu's commands by their keys.

#include "DialogServices.h"
#include "PrinterListing.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace brisal {

class SettingsStore;
class RunLauncher;
class AboutDialog;
class ScheduleDialog;
class SystemDefinitionDialog;
class TrayIcon;
class LogViewer;
class DeliveryHistoryWindow;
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
    TrayController(const SettingsStore& store, RunLauncher& launcher, QString runFolder,
            QIcon icon, MainServices services);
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

    // The tray icon shown after a failed run, until a run completes.
    QIcon FailedIcon() const { return failedIcon_; }
    QIcon NormalIcon() const { return icon_; }

public slots:
    void MenuClick(int index, const QString& key);
    void SysTrayMouseDown(int button);

private:
    // One item of the tray menu: its caption, key, whether it is the default item, and
    // what choosing it does (nothing for a separator).
    struct MenuEntry {
        QString caption;
        QString key;
        bool isDefault = false;
        std::function<void()> action;
    };
    std::vector<MenuEntry> MenuEntries();

    void ShowSysDef();
    void ShowSchedule();
    void ShowAbout();
    void ShowLog(QPointer<LogViewer>& viewer, const QString& title, const char* fileName);
    void ShowDeliveryHistory();
    void Exit();
    // True when no dialog holds unsaved changes, or the operator lets them go.
    bool MayDiscardEdits();
    void UpdateStatus();
    void RunFinished(const RunRecord& record);

    const SettingsStore& store_;
    RunLauncher& launcher_;
    QString runFolder_;
    QIcon icon_;
    QIcon failedIcon_;
    MainServices services_;
    std::vector<MenuEntry> menu_;
    std::unique_ptr<TrayIcon> trayIcon_;
    QPointer<SystemDefinitionDialog> sysDef_;
    QPointer<ScheduleDialog> schedule_;
    QPointer<AboutDialog> about_;
    QPointer<LogViewer> lastLog_;
    QPointer<LogViewer> errorLog_;
    QPointer<DeliveryHistoryWindow> history_;
};

}  // namespace brisal
