#include "TrayController.h"

#include "AboutDialog.h"
#include "DeliveryHistoryWindow.h"
#include "LogViewer.h"
#include "PdfSoftware.h"
#include "RunFiles.h"
#include "RunLauncher.h"
#include "RunStatus.h"
#include "ScheduleDialog.h"
#include "SettingsStore.h"
#include "StatusWindow.h"
#include "SystemDefinitionDialog.h"
#include "TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QStyle>

#include <cstdio>

namespace brisal {
namespace {

// Shows a window that stays open next to the tray, or brings the open one to the front.
template <typename Window, typename Make>
void ShowOnce(QPointer<Window>& window, Make make) {
    if (window == nullptr) {
        window = make();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
    }
    window->raise();
    window->activateWindow();
}

// The sizes a desktop theme asks a tray or window icon in.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The program's icon with a warning triangle over its lower right part: a shape of its own,
// not only a colour, so that a failed run shows at 16 pixels and to colour-blind operators.
// Each size is drawn for itself rather than scaled from one picture.
QIcon MakeFailedIcon(const QIcon& icon) {
    QIcon failed;
    for (const int size : kIconSizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!icon.isNull()) icon.paint(&painter, 0, 0, size, size);
        // Small sizes give the sign more of the icon, so that it stays readable.
        const qreal part = size <= 24 ? 0.8 : 0.62;
        const qreal side = size * part;
        const QRectF box(size - side, size - side, side, side);
        const QPolygonF triangle{QPointF(box.center().x(), box.top()), box.bottomRight(),
                                 box.bottomLeft()};
        painter.setPen(QPen(Qt::black, qMax(1.0, size / 32.0)));
        painter.setBrush(QColor(0xff, 0xd0, 0x00));
        painter.drawPolygon(triangle);
        // The exclamation mark: a bar and a dot, drawn so that no font is needed.
        const qreal x = box.center().x();
        const qreal stroke = qMax(1.5, side / 7.0);
        painter.setPen(QPen(Qt::black, stroke, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(x, box.top() + side * 0.35), QPointF(x, box.top() + side * 0.68));
        painter.drawPoint(QPointF(x, box.top() + side * 0.85));
        painter.end();
        failed.addPixmap(pixmap);
    }
    return failed;
}

}  // namespace

TrayController::TrayController(const SettingsStore& store, RunLauncher& launcher, QString runFolder,
                               QIcon icon, MainServices services)
    : store_(store),
      launcher_(launcher),
      runFolder_(std::move(runFolder)),
      icon_(std::move(icon)),
      services_(std::move(services)) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Vastrel Brisal "));
    setWindowIcon(icon_);
    failedIcon_ = MakeFailedIcon(icon_);

    trayIcon_ = std::make_unique<TrayIcon>();
    status_ = new StatusWindow(services_.dialogs, this);
    status_->setWindowIcon(icon_);
    AddMenuItems();
    trayIcon_->SetToolTip(QStringLiteral("Vastrel - Brisal"));
    trayIcon_->SetIconHandle(icon_);

    connect(trayIcon_.get(), &TrayIcon::SysTrayMouseDown, this, &TrayController::SysTrayMouseDown);
    // A left click on the icon opens the status window.
    connect(trayIcon_.get(), &TrayIcon::SysTrayMouseUp, this, [this](int button) {
        if (button == 1) ShowStatusWindow();
    });
    connect(&launcher_, &RunLauncher::RunStarted, this, &TrayController::UpdateStatus);
    connect(&launcher_, &RunLauncher::StatusChanged, this, &TrayController::UpdateStatus);
    connect(&launcher_, &RunLauncher::RunFinished, this, &TrayController::RunFinished);
    connect(&launcher_, &RunLauncher::RunInProgressNotice, this, [this](const QString& text) {
        trayIcon_->ShowNotification(QStringLiteral("Brisal: a run is in progress"), text, false);
    });
    UpdateStatus();
}

TrayController::~TrayController() {
    // Windows still open go without saving, before the store and launcher they use.
    delete sysDef_;
    delete schedule_;
    delete about_;
    delete lastLog_;
    delete errorLog_;
    delete history_;
}

void TrayController::AddMenuItems() {
    // The tray menu, top to bottom. Each item keeps its key as its data. Brisal's own window
    // comes first and is the default item; the numbered items follow.
    connect(trayIcon_->AddWindowItem(QStringLiteral("S&tatus..."), QStringLiteral("Status")),
            &QAction::triggered, this, &TrayController::ShowStatusWindow);
    AddMenuItem(QStringLiteral("&System Definition"), QStringLiteral("SysDef"), true,
                &TrayController::ShowSystemDefinition);
    AddMenuItem(QStringLiteral("S&chedule Definition"), QStringLiteral("schedule"), false,
                &TrayController::ShowSchedule);
    AddMenuSeparator();
    AddMenuItem(QStringLiteral("&Run Brisal Now"), QStringLiteral("RunNow"), false,
                &TrayController::RunNow);
    AddMenuItem(QStringLiteral("Show &Last Log"), QStringLiteral("LastLog"), false,
                &TrayController::ShowLastLog);
    AddMenuItem(QStringLiteral("Show &Error Log"), QStringLiteral("ErrorLog"), false,
                &TrayController::ShowErrorLog);
    AddMenuItem(QStringLiteral("&Delivery History..."), QStringLiteral("DeliveryHistory"), false,
                &TrayController::ShowDeliveryHistory);
    AddMenuSeparator();
    AddMenuItem(QStringLiteral("&About..."), QStringLiteral("About"), false,
                &TrayController::ShowAbout);
    AddMenuSeparator();
    AddMenuItem(QStringLiteral("E&xit"), QStringLiteral("Exit"), true, &TrayController::Exit);
}

void TrayController::AddMenuItem(const QString& caption, const QString& key, bool isDefault,
                                 void (TrayController::*slot)()) {
    QAction* item = trayIcon_->MenuItem(trayIcon_->AddMenuItem(caption, key, isDefault));
    connect(item, &QAction::triggered, this, slot);
    status_->AddAction(item);
}

void TrayController::AddMenuSeparator() {
    trayIcon_->AddMenuItem(QStringLiteral("-"), QString(), false);
    status_->AddSeparator();
}

void TrayController::ShowStatusWindow() {
    UpdateStatus();
    status_->Present();
    std::fprintf(stderr, "Brisal: the status window is shown\n");
    std::fflush(stderr);
}

SystemDefinitionDialog* TrayController::SystemDefinition() const { return sysDef_; }
ScheduleDialog* TrayController::Schedule() const { return schedule_; }
AboutDialog* TrayController::About() const { return about_; }
LogViewer* TrayController::LastLogViewer() const { return lastLog_; }
LogViewer* TrayController::ErrorLogViewer() const { return errorLog_; }
DeliveryHistoryWindow* TrayController::DeliveryHistory() const { return history_; }

void TrayController::SysTrayMouseDown(int button) {
    if (button == 2) trayIcon_->ShowMenu();
}

void TrayController::ShowSystemDefinition() {
    ShowOnce(sysDef_, [this] {
        return new SystemDefinitionDialog(store_, GetKeyBase(), runFolder_, services_.printers,
                                          services_.dialogs, this);
    });
}

void TrayController::ShowSchedule() {
    ShowOnce(schedule_, [this] {
        return new ScheduleDialog(
            store_, GetKeyBase(),
            [this] {
                launcher_.ResetTimer();
                UpdateStatus();
            },
            services_.dialogs.messageBox, this);
    });
}

void TrayController::RunNow() { launcher_.RunNow(); }

void TrayController::ShowAbout() {
    ShowOnce(about_, [this] {
        const QString viewer = services_.pdfViewerName ? services_.pdfViewerName() : QString();
        return new AboutDialog(icon_, ComponentLines(viewer, services_.printers()), this);
    });
}

void TrayController::ShowLog(QPointer<LogViewer>& viewer, const QString& title,
                             const char* fileName) {
    // An open viewer shows the file as it is now.
    if (viewer != nullptr) viewer->Reload();
    ShowOnce(viewer, [&] {
        return new LogViewer(title, JoinPath(runFolder_, QLatin1String(fileName)), this);
    });
}

void TrayController::ShowLastLog() {
    ShowLog(lastLog_, QStringLiteral("Last Log - output.log"), kOutputLogFileName);
}

void TrayController::ShowErrorLog() {
    ShowLog(errorLog_, QStringLiteral("Error Log - error.log"), kErrorLogFileName);
}

void TrayController::ShowDeliveryHistory() {
    // The runner keeps its journal in the spool folder unless the run names another file,
    // which Brisal's run description never does.
    if (history_ != nullptr) history_->Reload();
    ShowOnce(history_, [this] {
        const QString spool =
            store_.FetchValue(GetKeyBase(), QLatin1String(value::SpoolFileDirectory));
        // The runner runs in Brisal's working folder: relative paths it records, and a
        // relative spool folder, lie below it.
        const QString runnerFolder = QDir::currentPath();
        auto* window = new DeliveryHistoryWindow(
            DefaultJournalPath(spool, runnerFolder), runnerFolder,
            services_.openFolder ? services_.openFolder : DesktopFolderOpener(), this);
        window->SetRefusedRunsFolder(runFolder_);
        return window;
    });
}

bool TrayController::MayDiscardEdits() {
    QStringList edited;
    if (sysDef_ != nullptr && sysDef_->IsEdited()) edited << sysDef_->windowTitle();
    if (schedule_ != nullptr && schedule_->IsEdited()) edited << schedule_->windowTitle();
    if (edited.isEmpty()) return true;
    QWidget* front = sysDef_ != nullptr && sysDef_->IsEdited()
                         ? static_cast<QWidget*>(sysDef_.data())
                         : static_cast<QWidget*>(schedule_.data());
    front->raise();
    front->activateWindow();
    return services_.dialogs.confirm(
        front, QStringLiteral("Exit Brisal"),
        QStringLiteral("%1 has changes that are not saved. Exit Brisal and discard them?")
            .arg(edited.join(QStringLiteral(" and "))));
}

void TrayController::Exit() {
    if (!MayDiscardEdits()) return;
    trayIcon_->HideIcon();
    services_.quit();
}

void TrayController::UpdateStatus() {
    const RunRecord* last = launcher_.LastRun();
    QStringList lines = StatusLines(last, launcher_.NextScheduledRun(), launcher_.Now());
    // Until the site has saved a setup, that is the news, not the runs that cannot happen.
    if (last == nullptr && !IsSetUp())
        lines[0] = QStringLiteral("not set up yet: open System Definition");
    trayIcon_->SetStatusLines(lines);
    status_->SetStatus({lines.value(0), LastGoodLine(launcher_.LastGoodRun(), launcher_.Now()),
                        LastErrorLine(launcher_.LastFailedRun(), launcher_.Now()), lines.value(1)});
    // The icon follows the outcome that the status shows; a run going keeps the one before.
    if (last != nullptr && !last->Running())
        trayIcon_->SetIconHandle(last->Failed() ? failedIcon_ : icon_);
    // A second run would only be refused by the runner's lock while one is going.
    if (QAction* runNow = RunNowItem()) runNow->setEnabled(!launcher_.RunInProgress());
}

bool TrayController::IsSetUp() const {
    return !store_.FetchValue(GetKeyBase(), QLatin1String(value::KeyFile)).isEmpty() ||
           !store_.FetchValue(GetKeyBase(), QLatin1String(value::AccountNumber)).isEmpty();
}

void TrayController::SayHowToSetUp() {
    // A fresh account under the package cannot save anything yet: say what to do here, not
    // only in a guide.
    if (IsSetUp() || store_.CanWrite() || !services_.dialogs.messageBox) return;
    services_.dialogs.messageBox(
        status_, QStringLiteral("Brisal is not set up yet"),
        QStringLiteral("Brisal keeps its settings in %1, which this account cannot write, so "
                       "System Definition cannot be saved yet. %2")
            .arg(store_.FilePath(), store_.WriteAdvice()));
}

QAction* TrayController::RunNowItem() const {
    for (int index = 0; index < trayIcon_->MenuItemCount(); ++index)
        if (QAction* item = trayIcon_->MenuItem(index);
            item != nullptr && item->data().toString() == QLatin1String("RunNow"))
            return item;
    return nullptr;
}

void TrayController::RunFinished(const RunRecord& record) {
    UpdateStatus();
    const RunRecord* last = launcher_.LastRun();
    // A run that ends after a later one started does not speak for the status.
    if (last == nullptr || last->started != record.started) return;
    if (record.Failed())
        trayIcon_->ShowNotification(QStringLiteral("Brisal: the run failed"),
                                    FailureNotice(record));
}

}  // namespace brisal
