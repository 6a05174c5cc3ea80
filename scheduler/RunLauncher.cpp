#include "RunLauncher.h"

#include "PathChecks.h"
#include "ProcessStart.h"
#include "SettingsStore.h"
#include "UpgradeScript.h"

#include <QDir>
#include <QLocale>
#include <QFile>
#include <QProcess>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace brisal {
namespace {

constexpr int kTickMilliseconds = 60000;

bool WriteWholeFile(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    // A folder that only lets us rewrite the existing file still gets the run files.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace

int WeekDayFromSunday(const QDate& date) { return date.dayOfWeek() % 7 + 1; }

RunLauncher::RunLauncher(const SettingsStore& store, QString keyBase, QString programFolder,
                         LauncherServices services, QObject* parent)
    : RunLauncher(store, std::move(keyBase), programFolder, programFolder, std::move(services),
                  parent) {}

RunLauncher::RunLauncher(const SettingsStore& store, QString keyBase, QString programFolder,
                         QString runFolder, LauncherServices services, QObject* parent)
    : QObject(parent),
      store_(store),
      keyBase_(std::move(keyBase)),
      programFolder_(std::move(programFolder)),
      runFolder_(std::move(runFolder)),
      services_(std::move(services)) {
    printJobStarter_.setObjectName(QStringLiteral("printJobStarter"));
    printJobStarter_.setInterval(kTickMilliseconds);
    connect(&printJobStarter_, &QTimer::timeout, this, &RunLauncher::Tick);
}

RunLauncher::~RunLauncher() {
    for (QProcess* process : running_) {
        // Left running on purpose: a run goes on in its own process after Brisal ends, and
        // destroying the process object would kill it.
        process->disconnect(this);
        process->setParent(nullptr);
    }
}

void RunLauncher::Start() { printJobStarter_.start(); }

QString RunLauncher::Fetch(const QString& name) const { return store_.FetchValue(keyBase_, name); }
QString RunLauncher::Fetch(const char* name) const { return Fetch(QString::fromLatin1(name)); }

bool RunLauncher::LogError(const QString& message) const {
    return AppendErrorLog(JoinPath(runFolder_, QLatin1String(kErrorLogFileName)), services_.clock(),
                          message);
}

void RunLauncher::Report(const QString& line) const {
    if (services_.report) {
        services_.report(line);
        return;
    }
    std::fprintf(stderr, "Brisal: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

RunLauncher::Outcome RunLauncher::Refuse(const QString& message, Outcome outcome) {
    RunRecord record;
    record.started = services_.clock();
    record.ended = record.started;
    record.exitCode = -1;
    record.refused = true;
    record.failure = message;
    // The operator still learns why when error.log itself cannot be written.
    if (!LogError(message)) record.failure += QStringLiteral(" (error.log could not be written)");
    AppendRefusedRun(runFolder_, record.started, record.failure);
    Report(RunEndedLine(record));
    lastRun_ = record;
    lastFailed_ = record;
    emit RunFinished(record);
    return outcome;
}

void RunLauncher::Tick() {
    const QDateTime now = services_.clock();
    const int hour = now.time().hour();
    if (hour == lastRunHour_) return;

    if (DayIsDisabled(Fetch(value::DisabledDays), now.date())) {
        emit StatusChanged();
        return;
    }

    lastRunHour_ = hour;
    if (Fetch(ActiveValueName(hour)) == QLatin1String("1")) DoPrintJob(hour);
    emit StatusChanged();
}

bool RunLauncher::DayIsDisabled(const QString& disabledDays, const QDate& date) const {
    const int weekDay = WeekDayFromSunday(date);
    return disabledDays.size() >= weekDay && disabledDays.at(weekDay - 1) == QLatin1Char('1');
}

QDateTime RunLauncher::NextScheduledRun() const {
    const QDateTime now = services_.clock();
    const QString disabledDays = Fetch(value::DisabledDays);
    std::array<bool, 24> active{};
    for (int hour = 0; hour < 24; ++hour)
        active[hour] = Fetch(ActiveValueName(hour)) == QLatin1String("1");

    // The current hour still runs at the next tick when the timer has not handled it.
    const QDateTime thisHour(now.date(), QTime(now.time().hour(), 0));
    for (int step = 0; step <= 24 * 8; ++step) {
        const QDateTime hourStart = thisHour.addSecs(3600LL * step);
        const int hour = hourStart.time().hour();
        if (step == 0 && hour == lastRunHour_) continue;
        if (!active[static_cast<std::size_t>(hour)] ||
            DayIsDisabled(disabledDays, hourStart.date()))
            continue;
        return step == 0 ? now : hourStart;
    }
    return {};
}

RunLauncher::Outcome RunLauncher::RunNow() { return DoPrintJob(services_.clock().time().hour()); }

bool RunLauncher::PrinterIsInstalled(const QString& name) const {
    for (const PrinterEntry& printer : services_.printers())
        if (printer.name == name) return true;
    return false;
}

void RunLauncher::RunPendingUpgrade() const {
    const QString name = QString::fromLatin1(kUpgradeScriptName);
    if (!FileIsPresent(name)) return;
    const QString path = QDir::current().absoluteFilePath(name);
    const auto refuse = [this, &path](const QString& reason) {
        LogError(QStringLiteral("Upgrade : ") + path + QStringLiteral(" was not run because ") +
                 reason + QLatin1Char('.'));
    };

    // The runner downloads into this same folder, so a script is only run when the
    // laboratory's key signed exactly these bytes.
    QByteArray script;
    if (const auto refusal = ReadUpgradeScript(path, ::geteuid(), script)) return refuse(*refusal);
    const QString signaturePath = path + QLatin1String(kUpgradeSignatureSuffix);
    if (const auto refusal =
            UpgradeSignatureRefusal(script, signaturePath, Fetch(value::UpgradeKey)))
        return refuse(*refusal);

    // What runs is a private copy of the verified bytes: the name in this folder may be
    // replaced between the check and the shell's reading it.
    QString problem;
    const std::optional<QString> copy = WritePrivateUpgradeCopy(script, problem);
    if (!copy) return refuse(QStringLiteral("no private copy could be made (") + problem + ')');
    // Removed before it starts, so that no later run starts it a second time; the shell
    // that runs the copy removes it when it has finished.
    if (!QFile::remove(path)) {
        QFile::remove(*copy);
        return refuse(QStringLiteral("it could not be moved aside"));
    }
    QFile::remove(signaturePath);
    const QStringList arguments{
        QStringLiteral("-c"),
        QStringLiteral("/bin/sh \"$1\"; status=$?; rm -f -- \"$1\"; exit $status"),
        QStringLiteral("upgrade"), *copy};
    const bool upgradeStarted = services_.startProcess
                                    ? services_.startProcess(QStringLiteral("/bin/sh"), arguments)
                                    : StartDetachedProcess(QStringLiteral("/bin/sh"), arguments);
    if (!upgradeStarted) {
        QFile::remove(*copy);
        LogError(QStringLiteral("Upgrade : ") + path + QStringLiteral(" could not be started."));
    }
}

RunLauncher::Outcome RunLauncher::DoPrintJob(int hour) {
    if (RunInProgress()) {
        // The runner's own lock would refuse a second run; it is not started at all, and the
        // run that is going keeps speaking for the status.
        const QString text =
            QStringLiteral("A run is in progress (started at %1); no second run is started.")
                .arg(lastRun_ ? QLocale::system().toString(lastRun_->started.time(),
                                                           QLocale::ShortFormat)
                              : QStringLiteral("?"));
        Report(text);
        emit RunInProgressNotice(text);
        return Outcome::InProgress;
    }
    RunPendingUpgrade();

    RunSettings run;
    run.format = Fetch(value::ReportFormat);
    run.printerName = Fetch(value::PrinterName);

    if (run.format.contains(QLatin1Char('R'), Qt::CaseInsensitive) &&
        !PrinterIsInstalled(run.printerName)) {
        return Refuse(QStringLiteral("Printer : ") + run.printerName +
                          QStringLiteral(" does not exist in the printers collection."),
                      Outcome::CheckFailed);
    }

    run.spoolFileDirectory = Fetch(value::SpoolFileDirectory);
    if (run.spoolFileDirectory.isEmpty()) run.spoolFileDirectory = QStringLiteral(".");
    if (!DirectoryIsPresent(run.spoolFileDirectory)) {
        return Refuse(QStringLiteral("Spool File Directory : ") + run.spoolFileDirectory +
                          QStringLiteral(" does not exist."),
                      Outcome::CheckFailed);
    }

    run.pdfDirectory = Fetch(value::PDFDirectory);
    if (run.pdfDirectory.isEmpty()) run.pdfDirectory = QStringLiteral(".");
    if (!DirectoryIsPresent(run.pdfDirectory)) {
        return Refuse(QStringLiteral("PDF Directory : ") + run.pdfDirectory +
                          QStringLiteral(" does not exist."),
                      Outcome::CheckFailed);
    }

    run.dataDirectory = Fetch(value::DataDirectory);
    if (!run.dataDirectory.isEmpty() && !DirectoryIsPresent(run.dataDirectory)) {
        return Refuse(QStringLiteral("Data Directory : ") + run.dataDirectory +
                          QStringLiteral(" does not exist."),
                      Outcome::CheckFailed);
    }

    run.fileExt = Fetch(value::FileExtension);
    run.keyFile = Fetch(value::KeyFile);
    if (!FileIsPresent(run.keyFile)) {
        return Refuse(
            QStringLiteral("KeyFile : ") + run.keyFile + QStringLiteral(" does not exist."),
            Outcome::CheckFailed);
    }

    run.accountNumber = Fetch(value::AccountNumber);
    run.partialFlag = Fetch(StatusValueName(hour));
    run.debug = Fetch(value::Debug) == QLatin1String("1");
    // An empty copies, sortFlag or HL7Terminator is written as the runner's default.
    run.copies = Fetch(value::Copies);
    run.sortFlag = Fetch(value::ReportSort);
    run.hl7Terminator = Fetch(value::HL7Terminator);

    const QString iniPath = JoinPath(runFolder_, QLatin1String(kRunDescriptionFileName));
    if (!WriteWholeFile(iniPath, FormatRunDescription(run))) {
        return Refuse(QStringLiteral("Run description file : ") + iniPath +
                          QStringLiteral(" could not be written."),
                      Outcome::WriteFailed);
    }
    const QString scriptPath = JoinPath(runFolder_, QLatin1String(kScriptFileName));
    if (!WriteWholeFile(scriptPath, FormatGetReportsScript(programFolder_, runFolder_))) {
        return Refuse(QStringLiteral("Script file : ") + scriptPath +
                          QStringLiteral(" could not be written."),
                      Outcome::WriteFailed);
    }
    // Each run's whole output is kept beside the last ones.
    QString kept = Fetch(value::OutputLogsKept).trimmed();
    bool isNumber = false;
    int keptLogs = kept.toInt(&isNumber);
    if (!isNumber || keptLogs < 0) keptLogs = kDefaultOutputLogsKept;
    if (const QString problem =
            RotateOutputLogs(runFolder_, std::min(keptLogs, kMaximumOutputLogsKept));
        !problem.isEmpty())
        LogError(problem);
    if (!StartRun(scriptPath))
        return Refuse(QStringLiteral("Script file : ") + scriptPath +
                          QStringLiteral(" could not be started."),
                      Outcome::StartFailed);
    return Outcome::Started;
}

bool RunLauncher::StartRun(const QString& scriptPath) {
    const QDateTime started = services_.clock();
    const bool ok = services_.startProcess
                        ? services_.startProcess(QStringLiteral("/bin/sh"), {scriptPath})
                        : FollowRun(scriptPath, started);
    if (!ok) return false;
    ++runsStarted_;
    lastRunSerial_ = runsStarted_;
    runBefore_ = lastRun_;
    lastRun_ = RunRecord{};
    lastRun_->started = started;
    Report(RunStartedLine(*lastRun_));
    emit RunStarted();
    return true;
}

bool RunLauncher::FollowRun(const QString& scriptPath, const QDateTime& started) {
    auto* process = new QProcess(this);
    // Like a detached start: no terminal, nothing read from or written to Brisal's own
    // streams (the script sends the runner's output into output.log), a session of its
    // own so that a signal to Brisal's process group does not reach the run.
    PrepareProcess(*process, QStringLiteral("/bin/sh"), {scriptPath});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setChildProcessModifier([] { ::setsid(); });
    const int serial = runsStarted_ + 1;
    connect(process, &QProcess::finished, this,
            [this, process, serial, started](int exitCode, QProcess::ExitStatus status) {
                RunEnded(process, serial, started, exitCode, status == QProcess::CrashExit);
            });
    process->start();
    if (!process->waitForStarted()) {
        delete process;
        return false;
    }
    running_.push_back(process);
    return true;
}

void RunLauncher::RunEnded(QProcess* process, int serial, const QDateTime& started, int exitCode,
                           bool crashed) {
    running_.erase(std::remove(running_.begin(), running_.end(), process), running_.end());
    process->deleteLater();

    // Runs started after this one have moved its log up by one place each.
    const int later = runsStarted_ - serial;
    QString logName = QLatin1String(kOutputLogFileName);
    if (later > 0) logName += QStringLiteral(".%1").arg(later);
    QFile log(JoinPath(runFolder_, logName));
    const QByteArray output = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();

    RunRecord record;
    record.started = started;
    record.ended = services_.clock();
    ConcludeRun(record, exitCode, crashed, ReadRunOutput(output));
    if (!crashed && exitCode == kRunnerLockedStatus) {
        // Another run (of another Brisal, or started by hand) held the spool folder: this
        // start did nothing, and the outcome before it still stands.
        Report(RunStartedLine(record) +
               QStringLiteral(" did not run: another run still holds the spool folder (exit "
                              "status %1); the last outcome stands")
                   .arg(exitCode));
        if (serial == lastRunSerial_) lastRun_ = runBefore_;
        emit StatusChanged();
        return;
    }
    Report(RunEndedLine(record));
    // The delivery history gives the same verdict from this record.
    if (record.Failed()) AppendFailedRun(runFolder_, record);
    // Only the last run started speaks for the status; an older one that ends late does not.
    if (serial == lastRunSerial_) lastRun_ = record;
    (record.Failed() ? lastFailed_ : lastGood_) = record;
    emit RunFinished(record);
}

}  // namespace brisal
