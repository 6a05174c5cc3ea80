#pragma once
// What Brisal knows about the runs it started: when each began and ended, how the runner
// ended, its statistics lines, and the first line that reports a failure. The tray shows
// the last run and the next scheduled one from this.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace brisal {

struct RunRecord {
    QDateTime started;
    QDateTime ended;  // invalid while the run goes on
    int exitCode = 0;
    bool crashed = false;  // ended by a signal
    // The four closing lines of the runner, as written, when present.
    QStringList statistics;
    // Why the run counts as failed; empty for a completed run.
    QString failure;
    // A check before the start refused the run (failure holds the error.log line): no
    // runner was started.
    bool refused = false;

    bool Running() const { return !ended.isValid(); }
    bool Failed() const { return !Running() && !failure.isEmpty(); }
};

// The runner's exit status when another run still holds the spool folder: that start was
// no run of its own, and its refusal never replaces the last outcome.
inline constexpr int kRunnerLockedStatus = 5;

// The runner's 8-bit text as characters: UTF-8 where it is valid, else one byte each.
QString DecodeRunnerText(const QByteArray& bytes);

// What a finished run's output tells: its statistics lines and the first failure line.
struct RunOutput {
    QStringList statistics;
    QString failureLine;
};
RunOutput ReadRunOutput(const QByteArray& output);

// Completes a record from the runner's end and its output.
void ConcludeRun(RunRecord& record, int exitCode, bool crashed, const RunOutput& output);

// The verdict on an ended run, as the tray and the delivery history both say it: "completed"
// or "failed: <why>".
QString RunVerdict(const RunRecord& record);

// Brisal's record of the runs it followed to their end that failed, kept beside error.log:
// one line each, the start and the end in UTC ("yyyy-MM-ddTHH:mm:ssZ") and the reason,
// separated by tabs. The runner's journal keeps only the exit status and the counts, and a
// runner that could not reach the server ends with status 0; this record lets the delivery
// history give the verdict the tray gave.
inline constexpr const char* kFailedRunsFileName = "failed-runs.log";
inline constexpr int kFailedRunsKept = 1000;

struct FailedRun {
    QDateTime started;  // UTC
    QDateTime ended;    // UTC
    QString reason;
};
bool AppendFailedRun(const QString& folder, const RunRecord& record);
// The failed runs in the record, oldest first; lines that cannot be read are left out.
std::vector<FailedRun> ReadFailedRuns(const QString& folder);

// What the delivery journal kept of one run.
struct JournalRunFacts {
    QDateTime started;                // UTC
    std::optional<int> exitStatus;    // none while unfinished
    std::optional<qint64> pages, hl7Files, pdfFiles;
};
// The verdict on a run of the journal: Brisal's own when it followed that run (it saw the
// runner's output), else the same rule applied to what the journal kept; "unfinished" for a
// run without an end. Give the runs newest first: the journal keeps whole seconds, so a run
// that ended in the second a failed one began matches its record too; the record goes to
// the newest run that began within it and is taken off `unclaimed`.
QString JournalRunVerdict(const JournalRunFacts& run, std::vector<FailedRun>& unclaimed);

// The counts of the statistics in short: "3 pages, 1 HL7, 1 PDF".
QString ShortStatistics(const QStringList& statistics);

// The status lines under the tool tip: the last run and the next scheduled one.
QStringList StatusLines(const RunRecord* last, const QDateTime& nextRun, const QDateTime& now);

// The status window's lines beside those: the last good delivery and the last error.
QString LastGoodLine(const RunRecord* good, const QDateTime& now);
QString LastErrorLine(const RunRecord* failed, const QDateTime& now);

// The notification text for a failed run.
QString FailureNotice(const RunRecord& record);

// The line Brisal writes on its standard error when a run starts, and when it has ended (with
// the runner's status and its four statistics, or "failed: <reason>"), so that the system
// log of a Brisal without a desktop shows every run.
QString RunStartedLine(const RunRecord& record);
QString RunEndedLine(const RunRecord& record);

}  // namespace brisal
