#pragma once
// What Brisal knows about the runs it started: when each began and ended, how the runner
// ended, its statistics lines, and the first line that reports a failure. The tray shows
// the last run and the next scheduled one from this.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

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
