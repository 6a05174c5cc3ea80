#pragma once
// The hidden owner window: it creates the tray component, fills its menu and carries
// out the menu's commands by their keys.

#include "DialogServices.h"
#include "PrinterListing.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace brisal {

class RegistryInterface;
class RunLauncher;
class frmAbout;
class frmSchedule;
class frmSysDef;
class frmSysTray;

struct MainServices {
    PrinterListing printers = ListCupsPrinters;
    DialogServices dialogs = DialogServices::Desktop();
    // The display name of the default PDF viewer, asked when the About box opens.
    std::function<QString()> pdfViewerName;
    // Ends the program; "E&xit" calls it after the icon is gone.
    std::function<void()> quit;
};

class frmMain : public QWidget {
    Q_OBJECT
public:
    frmMain(const RegistryInterface& store, RunLauncher& launcher, QString programFolder,
            QIcon icon, MainServices services);
    ~frmMain() override;

    frmSysTray& SysTray() const { return *m_frmSysTray; }

    // The dialogs while they are open (null otherwise).
    frmSysDef* SysDefDialog() const;
    frmSchedule* ScheduleDialog() const;
    frmAbout* AboutDialog() const;

public slots:
    void MenuClick(int index, const QString& key);
    void SysTrayMouseDown(int button);

private:
    void ShowSysDef();
    void ShowSchedule();
    void ShowAbout();

    const RegistryInterface& store_;
    RunLauncher& launcher_;
    QString programFolder_;
    QIcon icon_;
    MainServices services_;
    std::unique_ptr<frmSysTray> m_frmSysTray;
    QPointer<frmSysDef> sysDef_;
    QPointer<frmSchedule> schedule_;
    QPointer<frmAbout> about_;
};

}  // namespace brisal
