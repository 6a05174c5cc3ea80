/*
 * Turns the runner's exit status and output text into a verdict on a run and into the sentences
 * the operator reads. ReadRunOutput picks out the telling lines, ConcludeRun decides from them
 * whether the RunRecord failed, and the text functions read that record. AppendFailedRun and
 * ReadFailedRuns carry failures through a file, so that JournalRunVerdict can match them to
 * journal runs before it falls back on ConcludeRun. Nothing is remembered between calls except in
 * the record, the file or the caller's list.
 */
#include "RunStatus.h"

#include "RunFiles.h"

#include <QFile>
#include <QLocale>
#include <QStringDecoder>

#include <array>
#include <iterator>

namespace brisal {
namespace {

// The order matters: ShortStatistics reads indexes 0 to 2 as pages, HL7 and PDF, and
// JournalRunVerdict pairs its counts with the same indexes. ConcludeRun takes the length, 4, as
// the number of lines a completed run must have.
constexpr std::array<const char*, 4> kStatisticsPrefixes{
    "Number of Pages Printed : ", "Number of HL7 Files Created : ",
    "Number of PDF Files Created : ", "Total processing time = "};

// Lines of the runner that report something it could not do.
constexpr std::array<const char*, 10> kFailurePrefixes{"Error ",
                                                       "Cannot ",
                                                       "Could not ",
                                                       "Unable to ",
                                                       "Refusing ",
                                                       "Did not successfully download",
                                                       "Printing PDF Failed",
                                                       "Not allowed to print",
                                                       "Out of memory",
                                                       "No key file given"};

// Gives the bare time for today and puts the short day name before it for another date. Neither
// value is converted, so both must be in the same time zone for the dates to compare rightly.
QString Time(const QDateTime& when, const QDateTime& now) {
    const QLocale locale = QLocale::system();
    const QString time = locale.toString(when.time(), QLocale::ShortFormat);
    if (when.date() == now.date()) return time;
    return locale.toString(when.date(), QStringLiteral("ddd")) + QLatin1Char(' ') + time;
}

// The first matching line counts: "Number of Pages Printed : 3" gives "3". The index is not
// checked and must be 0 to 3; a missing line gives "?", not a zero.
QString CountAfter(const QStringList& statistics, int index) {
    const QString prefix = QLatin1String(kStatisticsPrefixes[static_cast<std::size_t>(index)]);
    for (const QString& line : statistics)
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed();
    return QStringLiteral("?");
}

}  // namespace

QString DecodeRunnerText(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error too, so such text also
    // falls back to Latin-1.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError()) text = QString::fromLatin1(bytes);
    return text;
}

RunOutput ReadRunOutput(const QByteArray& output) {
    RunOutput result;
    // Lines are decoded one by one, so a line that is not valid UTF-8 falls back to Latin-1
    // without affecting the others.
    for (QByteArray line : output.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        const QString text = DecodeRunnerText(line);
        for (const char* prefix : kStatisticsPrefixes)
            if (text.startsWith(QLatin1String(prefix))) result.statistics << text;
        if (result.failureLine.isEmpty())
            for (const char* prefix : kFailurePrefixes)
                if (text.startsWith(QLatin1String(prefix))) result.failureLine = text;
    }
    return result;
}

// Causes are tried in order: signal, nonzero status, failure line, missing statistics. Status 3
// with "Cannot open x" gives "exit status 3, Cannot open x"; status 0 with that line still fails.
// The caller must set `ended` itself, since Failed() stays false without it.
void ConcludeRun(RunRecord& record, int exitCode, bool crashed, const RunOutput& output) {
    record.exitCode = exitCode;
    record.crashed = crashed;
    record.statistics = output.statistics;
    if (crashed)
        record.failure = QStringLiteral("the runner was ended by a signal");
    else if (exitCode != 0)
        record.failure =
            QStringLiteral("exit status %1").arg(exitCode) +
            (output.failureLine.isEmpty() ? QString() : QStringLiteral(", ") + output.failureLine);
    else if (!output.failureLine.isEmpty())
        record.failure = output.failureLine;
    else if (output.statistics.size() < static_cast<int>(kStatisticsPrefixes.size()))
        record.failure = QStringLiteral("no statistics in output.log");
    else
        record.failure.clear();
}

QString RunVerdict(const RunRecord& record) {
    return record.Failed() ? QStringLiteral("failed: ") + record.failure
                           : QStringLiteral("completed");
}

bool AppendFailedRun(const QString& folder, const RunRecord& record) {
    // ISODate drops the milliseconds, so the file holds whole seconds. The reason must bring in no
    // tab or line break, because ReadFailedRuns splits on both.
    const QByteArray line = record.started.toUTC().toString(Qt::ISODate).toLatin1() + '\t' +
                            record.ended.toUTC().toString(Qt::ISODate).toLatin1() + '\t' +
                            OneRecordField(record.failure).toUtf8() + '\n';
    return AppendKeptLine(JoinPath(folder, QLatin1String(kFailedRunsFileName)), line,
                          kFailedRunsKept);
}

std::vector<FailedRun> ReadFailedRuns(const QString& folder) {
    std::vector<FailedRun> runs;
    QFile record(JoinPath(folder, QLatin1String(kFailedRunsFileName)));
    if (!record.open(QIODevice::ReadOnly)) return runs;
    for (const QByteArray& line : record.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // This also drops the empty piece that split leaves after the last line break.
        if (fields.size() != 3) continue;
        const QDateTime started = QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODate);
        const QDateTime ended = QDateTime::fromString(QString::fromLatin1(fields[1]), Qt::ISODate);
        if (!started.isValid() || !ended.isValid() || fields[2].isEmpty()) continue;
        runs.push_back({started.toUTC(), ended.toUTC(), QString::fromUtf8(fields[2])});
    }
    return runs;
}

QString JournalRunVerdict(const JournalRunFacts& run, std::vector<FailedRun>& unclaimed) {
    if (!run.exitStatus) return QStringLiteral("unfinished");
    // The journal's run began while the runner Brisal followed was going; both times are
    // compared in the whole seconds the journal keeps.
    const qint64 started = run.started.toSecsSinceEpoch();
    // The list is oldest first, so walking it backwards finds the newest matching record. With
    // records 10:00:00 to 10:00:05 and 10:00:05 to 10:00:09, a run begun at 10:00:05 fits both and
    // takes the second; the first stays for an older run.
    for (auto failure = unclaimed.rbegin(); failure != unclaimed.rend(); ++failure)
        if (failure->started.toSecsSinceEpoch() <= started &&
            started <= failure->ended.toSecsSinceEpoch()) {
            const QString verdict = QStringLiteral("failed: ") + failure->reason;
            // base() points one element past the one a reverse iterator refers to, hence the step
            // before converting. The verdict is built first because erasing invalidates `failure`.
            unclaimed.erase(std::next(failure).base());
            return verdict;
        }
    RunOutput output;
    const std::optional<qint64> counts[] = {run.pages, run.hl7Files, run.pdfFiles};
    // A count the journal lacks adds no line, so the list stays below four and ConcludeRun fails a
    // run of status 0 for missing statistics.
    for (std::size_t index = 0; index < std::size(counts); ++index)
        if (counts[index])
            output.statistics << QLatin1String(kStatisticsPrefixes[index]) +
                                     QString::number(*counts[index]);
    // The processing time is not a count; the journal keeps a run's counts only with its end.
    if (output.statistics.size() == 3)
        output.statistics << QLatin1String(kStatisticsPrefixes[3]);
    RunRecord record;
    // The value itself is not shown; a valid time keeps Running() false, without which RunVerdict
    // would call a failed run "completed".
    record.ended = run.started;
    ConcludeRun(record, *run.exitStatus, false, output);
    return RunVerdict(record);
}

QString ShortStatistics(const QStringList& statistics) {
    return QStringLiteral("%1 pages, %2 HL7, %3 PDF")
        .arg(CountAfter(statistics, 0), CountAfter(statistics, 1), CountAfter(statistics, 2));
}

// Running is tested before the verdict because a running record is not Failed() either and would
// otherwise be shown as completed.
QStringList StatusLines(const RunRecord* last, const QDateTime& nextRun, const QDateTime& now) {
    QStringList lines;
    if (last == nullptr)
        lines << QStringLiteral("Last run: none since Brisal started");
    else if (last->Running())
        lines << QStringLiteral("Last run: %1 running").arg(Time(last->started, now));
    else if (last->Failed())
        lines << QStringLiteral("Last run: %1 %2").arg(Time(last->started, now), RunVerdict(*last));
    else
        lines << QStringLiteral("Last run: %1 completed, %2")
                     .arg(Time(last->started, now), ShortStatistics(last->statistics));
    lines << (nextRun.isValid() ? QStringLiteral("Next run: %1").arg(Time(nextRun, now))
                                : QStringLiteral("Next run: none scheduled"));
    return lines;
}

QString LastGoodLine(const RunRecord* good, const QDateTime& now) {
    if (good == nullptr) return QStringLiteral("Last good delivery: none since Brisal started");
    return QStringLiteral("Last good delivery: %1, %2")
        .arg(Time(good->started, now), ShortStatistics(good->statistics));
}

QString LastErrorLine(const RunRecord* failed, const QDateTime& now) {
    if (failed == nullptr) return QStringLiteral("Last error: none since Brisal started");
    return QStringLiteral("Last error: %1 %2").arg(Time(failed->started, now), failed->failure);
}

QString FailureNotice(const RunRecord& record) {
    if (record.refused)
        return QStringLiteral(
                   "The run of %1 did not start: %2. \"Show Error Log\" in the menu shows "
                   "the reason.")
            .arg(QLocale::system().toString(record.started, QLocale::ShortFormat), record.failure);
    return QStringLiteral(
               "The run started at %1 failed: %2. \"Show Last Log\" in the menu shows "
               "its output.")
        .arg(QLocale::system().toString(record.started, QLocale::ShortFormat), record.failure);
}

namespace {

QString StampOf(const QDateTime& when) {
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

QString RunStartedLine(const RunRecord& record) {
    return QStringLiteral("run started at %1").arg(StampOf(record.started));
}

// Expects an ended record: for a running one Failed() is false, and the line would report an end.
QString RunEndedLine(const RunRecord& record) {
    if (record.refused)
        return QStringLiteral("run at %1 failed: %2").arg(StampOf(record.started), record.failure);
    QString line = QStringLiteral("run started at %1 ").arg(StampOf(record.started));
    if (record.Failed()) return line + QStringLiteral("failed: ") + record.failure;
    return line + QStringLiteral("ended with exit status %1: ").arg(record.exitCode) +
           record.statistics.join(QStringLiteral("; "));
}

}  // namespace brisal
