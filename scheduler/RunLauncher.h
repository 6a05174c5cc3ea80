#pragma once
// The launcher starts the report runner: once a minute the timer `printJobStarter`
// looks whether a scheduled hour has begun, and "Run Now" starts a run at once.
// A run checks the printer, folders and key file, writes "Brisal.ini" and
// "getReports.sh" into the program folder and starts the script without waiting.

#include "PrinterListing.h"
#include "RunFiles.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace brisal {

class RegistryInterface;

// Starts a program detached from Brisal; true when it was started.
using ProcessStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
using Clock = std::function<QDateTime()>;

// The real starter: no terminal, standard input from /dev/null, never waited for.
bool StartDetachedProcess(const QString& program, const QStringList& arguments);

struct LauncherServices {
    Clock clock = [] { return QDateTime::currentDateTime(); };
    PrinterListing printers = ListCupsPrinters;
    ProcessStarter startProcess = StartDetachedProcess;
};

class RunLauncher : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Started, CheckFailed, WriteFailed, StartFailed };

    // `programFolder` receives the run files and holds the runner.
    RunLauncher(const RegistryInterface& store, QString keyBase, QString programFolder,
                LauncherServices services, QObject* parent = nullptr);

    // Starts the minute timer.
    void Start();

    int LastRunHour() const { return lastRunHour_; }
    // Forgets the hour last handled, so that the next tick looks at the current hour again.
    void ResetTimer() { lastRunHour_ = -1; }

    // One run whose partial flag is the status of `hour`.
    Outcome DoPrintJob(int hour);
    // A run for the hour of the current time, whatever the schedule says.
    Outcome RunNow();

    const QString& ProgramFolder() const { return programFolder_; }
    const QTimer& Timer() const { return printJobStarter_; }

public slots:
    // What the timer does every minute.
    void Tick();

private:
    QString Fetch(const char* name) const;
    QString Fetch(const QString& name) const;
    void LogError(const QString& message) const;
    void RunPendingUpgrade() const;
    bool PrinterIsInstalled(const QString& name) const;

    const RegistryInterface& store_;
    QString keyBase_;
    QString programFolder_;
    LauncherServices services_;
    QTimer printJobStarter_;
    int lastRunHour_ = -1;
};

// Day of the week as the disabled days count it: 1 for Sunday to 7 for Saturday.
int WeekDayFromSunday(const QDate& date);

}  // namespace brisal
