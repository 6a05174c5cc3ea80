#pragma once
// The launcher starts the report runner: once a minute the timer `printJobStarter`
// looks whether a scheduled hour has begun, and "Run Now" starts a run at once.
// A run checks the printer, folders and key file, writes "Brisal.ini" and
// "getReports.sh" into the run folder and starts the script without waiting; the script
// starts the runner from the program folder.

#include "PrinterListing.h"
#include "RunFiles.h"
#include "RunStatus.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

class QProcess;

namespace brisal {

class SettingsStore;

// Starts a program detached from Brisal; true when it was started.
using ProcessStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
using Clock = std::function<QDateTime()>;

struct LauncherServices {
    Clock clock = [] { return QDateTime::currentDateTime(); };
    PrinterListing printers = ListCupsPrinters;
    // Starts the upgrade script and the runs. When not given, the upgrade script starts
    // detached and each run is started as a process of ours that the launcher follows to
    // its end (RunFinished); tests give a recording starter instead.
    ProcessStarter startProcess;
    // Takes the one line per run (its start, its end or refusal) that a Brisal without a
    // desktop leaves in the system log; when not given, the line goes to standard error.
    std::function<void(const QString& line)> report;
};

// How many earlier output logs are kept beside output.log when nothing else is stored.
inline constexpr int kDefaultOutputLogsKept = 10;

class RunLauncher : public QObject {
    Q_OBJECT
public:
    // InProgress: a run this launcher started is still going, so no second one starts.
    enum class Outcome { Started, CheckFailed, WriteFailed, StartFailed, InProgress };

    // `programFolder` holds the runner; `runFolder` receives the run files (Brisal.ini,
    // getReports.sh, output.log and the earlier ones, error.log).
    RunLauncher(const SettingsStore& store, QString keyBase, QString programFolder,
                QString runFolder, LauncherServices services, QObject* parent = nullptr);
    // The program folder is also the run folder.
    RunLauncher(const SettingsStore& store, QString keyBase, QString programFolder,
                LauncherServices services, QObject* parent = nullptr);
    // Runs still going keep running: Brisal's end is not theirs.
    ~RunLauncher() override;

    // Starts the minute timer.
    void Start();

    int LastRunHour() const { return lastRunHour_; }
    // Forgets the hour last handled, so that the next tick looks at the current hour again.
    void ResetTimer() { lastRunHour_ = -1; }

    // One run whose partial flag is the status of `hour`.
    Outcome DoPrintJob(int hour);
    // A run for the hour of the current time, whatever the schedule says.
    Outcome RunNow();

    // The run started last (running or ended), when there was one.
    const RunRecord* LastRun() const { return lastRun_ ? &*lastRun_ : nullptr; }
    // The last run that completed, and the last one that failed (refused ones included).
    const RunRecord* LastGoodRun() const { return lastGood_ ? &*lastGood_ : nullptr; }
    const RunRecord* LastFailedRun() const { return lastFailed_ ? &*lastFailed_ : nullptr; }
    // Whether a run this launcher started and follows is still going.
    bool RunInProgress() const { return !running_.empty(); }
    // The start of the next hour in which the timer will start a run, or an invalid time
    // when no hour of the coming week is active on a day that is not disabled.
    QDateTime NextScheduledRun() const;
    QDateTime Now() const { return services_.clock(); }

    const QString& ProgramFolder() const { return programFolder_; }
    const QString& RunFolder() const { return runFolder_; }
    const QTimer& Timer() const { return printJobStarter_; }

public slots:
    // What the timer does every minute.
    void Tick();

signals:
    // A run was started; the record is LastRun().
    void RunStarted();
    // A followed run has ended, or a check refused a run before it started (a failed run
    // too); `record` says how.
    void RunFinished(const brisal::RunRecord& record);
    // A run was asked for while one is still going; `text` says so for the operator.
    void RunInProgressNotice(const QString& text);
    // Something the status shows may have changed (a tick, a reset).
    void StatusChanged();

private:
    QString Fetch(const char* name) const;
    QString Fetch(const QString& name) const;
    bool LogError(const QString& message) const;
    // A check refused the run: error.log, Brisal's own record and the status all say so.
    Outcome Refuse(const QString& message, Outcome outcome);
    void Report(const QString& line) const;
    void RunPendingUpgrade() const;
    bool PrinterIsInstalled(const QString& name) const;
    bool StartRun(const QString& scriptPath);
    bool FollowRun(const QString& scriptPath, const QDateTime& started);
    void RunEnded(QProcess* process, int serial, const QDateTime& started, int exitCode,
                  bool crashed);
    bool DayIsDisabled(const QString& disabledDays, const QDate& date) const;

    const SettingsStore& store_;
    QString keyBase_;
    QString programFolder_;
    QString runFolder_;
    LauncherServices services_;
    QTimer printJobStarter_;
    int lastRunHour_ = -1;
    std::optional<RunRecord> lastRun_;
    // The outcome before the run now going, put back when the runner finds the spool folder
    // held by another run (its start was no run of its own).
    std::optional<RunRecord> runBefore_;
    std::optional<RunRecord> lastGood_;
    std::optional<RunRecord> lastFailed_;
    // Runs started so far; a run's output log moves one place up with each later start.
    int runsStarted_ = 0;
    int lastRunSerial_ = 0;
    std::vector<QProcess*> running_;
};

// Day of the week as the disabled days count it: 1 for Sunday to 7 for Saturday.
int WeekDayFromSunday(const QDate& date);

}  // namespace brisal
