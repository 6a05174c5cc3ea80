#include "RunStatus.h"

#include <QLocale>
#include <QStringDecoder>

#include <array>

namespace brisal {
namespace {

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

QString Time(const QDateTime& when, const QDateTime& now) {
    const QLocale locale = QLocale::system();
    const QString time = locale.toString(when.time(), QLocale::ShortFormat);
    if (when.date() == now.date()) return time;
    return locale.toString(when.date(), QStringLiteral("ddd")) + QLatin1Char(' ') + time;
}

QString CountAfter(const QStringList& statistics, int index) {
    const QString prefix = QLatin1String(kStatisticsPrefixes[static_cast<std::size_t>(index)]);
    for (const QString& line : statistics)
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed();
    return QStringLiteral("?");
}

}  // namespace

QString DecodeRunnerText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError()) text = QString::fromLatin1(bytes);
    return text;
}

RunOutput ReadRunOutput(const QByteArray& output) {
    RunOutput result;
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

QString ShortStatistics(const QStringList& statistics) {
    return QStringLiteral("%1 pages, %2 HL7, %3 PDF")
        .arg(CountAfter(statistics, 0), CountAfter(statistics, 1), CountAfter(statistics, 2));
}

QStringList StatusLines(const RunRecord* last, const QDateTime& nextRun, const QDateTime& now) {
    QStringList lines;
    if (last == nullptr)
        lines << QStringLiteral("Last run: none since Brisal started");
    else if (last->Running())
        lines << QStringLiteral("Last run: %1 running").arg(Time(last->started, now));
    else if (last->Failed())
        lines << QStringLiteral("Last run: %1 failed: %2")
                     .arg(Time(last->started, now), last->failure);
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

QString RunEndedLine(const RunRecord& record) {
    if (record.refused)
        return QStringLiteral("run at %1 failed: %2").arg(StampOf(record.started), record.failure);
    QString line = QStringLiteral("run started at %1 ").arg(StampOf(record.started));
    if (record.Failed()) return line + QStringLiteral("failed: ") + record.failure;
    return line + QStringLiteral("ended with exit status %1: ").arg(record.exitCode) +
           record.statistics.join(QStringLiteral("; "));
}

}  // namespace brisal
