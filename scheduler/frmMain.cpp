/*
 * Connects the tray's menu with the program's dialogs and the run launcher. The constructor fills
 * the menu and gives each command a text key; a chosen item comes back through MenuClick, which
 * picks the action by that key, and a right click on the icon comes back through SysTrayMouseDown,
 * which opens the menu. The three dialogs are built on demand through ShowOnce, so at most one of
 * each is open, and they stay open beside the tray without blocking it.
 */
#include "frmMain.h"

#include "PdfSoftware.h"
#include "RegistryInterface.h"
#include "RunLauncher.h"
#include "frmAbout.h"
#include "frmSchedule.h"
#include "frmSysDef.h"
#include "frmSysTray.h"

namespace brisal {
namespace {

// Shows a dialog that stays open next to the tray, or brings the open one to the front.
template <typename Dialog, typename Make>
void ShowOnce(QPointer<Dialog>& dialog, Make make)
{
    if (dialog == nullptr) {
        dialog = make();
        // Closing deletes the dialog, which sets the QPointer back to null; the next call then
        // builds a new one.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
    }
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace

frmMain::frmMain(const RegistryInterface& store, RunLauncher& launcher, QString programFolder,
                 QIcon icon, MainServices services)
    : store_(store),
      launcher_(launcher),
      programFolder_(std::move(programFolder)),
      icon_(std::move(icon)),
      services_(std::move(services))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Vastrel Brisal "));
    setWindowIcon(icon_);

    m_frmSysTray = std::make_unique<frmSysTray>(launcher_);
    frmSysTray& tray = *m_frmSysTray;
    // The keys must match those compared in MenuClick, letter case included: "SysDef" has
    // capitals, "schedule" has none. Separators carry an empty key, which matches no command.
    tray.AddMenuItem(QStringLiteral("&System Definition"), QStringLiteral("SysDef"), true);
    tray.AddMenuItem(QStringLiteral("S&chedule Definition"), QStringLiteral("schedule"), false);
    tray.AddMenuItem(QStringLiteral("-"), QString(), false);
    tray.AddMenuItem(QStringLiteral("&Run Brisal Now"), QStringLiteral("RunNow"), false);
    tray.AddMenuItem(QStringLiteral("-"), QString(), false);
    tray.AddMenuItem(QStringLiteral("About..."), QStringLiteral("About"), false);
    tray.AddMenuItem(QStringLiteral("-"), QString(), false);
    tray.AddMenuItem(QStringLiteral("E&xit"), QStringLiteral("Exit"), true);
    tray.SetToolTip(QStringLiteral("Vastrel - Brisal"));
    tray.SetIconHandle(icon_);

    connect(&tray, &frmSysTray::MenuClick, this, &frmMain::MenuClick);
    connect(&tray, &frmSysTray::SysTrayMouseDown, this, &frmMain::SysTrayMouseDown);
}

frmMain::~frmMain()
{
    // Dialogs still open go without saving, before the store and launcher they use.
    delete sysDef_;
    // As children the dialogs would otherwise go with the QWidget base, after m_frmSysTray is
    // destroyed, although the schedule dialog holds a callback into it. Deleting a null pointer
    // does nothing, so closed dialogs need no test.
    delete schedule_;
    delete about_;
}

frmSysDef* frmMain::SysDefDialog() const { return sysDef_; }
frmSchedule* frmMain::ScheduleDialog() const { return schedule_; }
frmAbout* frmMain::AboutDialog() const { return about_; }

void frmMain::MenuClick(int, const QString& key)
{
    if (key == QLatin1String("SysDef")) {
        ShowSysDef();
    } else if (key == QLatin1String("schedule")) {
        ShowSchedule();
    } else if (key == QLatin1String("RunNow")) {
        launcher_.RunNow();
    } else if (key == QLatin1String("About")) {
        ShowAbout();
    } else if (key == QLatin1String("Exit")) {
        // The icon goes first, while the program is still fully running. The quit function has no
        // default, so the creator of this window must supply one.
        m_frmSysTray->Remove_TaskbarIcon();
        services_.quit();
    }
}

void frmMain::SysTrayMouseDown(int button)
{
    if (button == 2) m_frmSysTray->ShowMenu();
}

void frmMain::ShowSysDef()
{
    ShowOnce(sysDef_, [this] {
        return new frmSysDef(store_, m_frmSysTray->GetKeyBase(), programFolder_, services_.printers,
                             services_.dialogs, this);
    });
}

void frmMain::ShowSchedule()
{
    ShowOnce(schedule_, [this] {
        // The callback lets the dialog have the timer reset without knowing the tray component.
        return new frmSchedule(
            store_, m_frmSysTray->GetKeyBase(), [this] { m_frmSysTray->ResetTimer(); },
            services_.dialogs.messageBox, this);
    });
}

void frmMain::ShowAbout()
{
    ShowOnce(about_, [this] {
        // Viewer and printers are asked for only when the box is built; bringing an open one to
        // the front keeps its lines. Without a viewer function the name is empty.
        const QString viewer = services_.pdfViewerName ? services_.pdfViewerName() : QString();
        return new frmAbout(icon_, ComponentLines(viewer, services_.printers()), this);
    });
}

}  // namespace brisal
