// What a run's output tells about it, and the status lines the tray shows.
#include "RunStatus.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace brisal {
namespace {

// The closing lines of a finished run. Their absence alone makes a run with exit status 0 a
// failure. They end in CR LF, while other lines in the cases end in LF only, so the reader has to
// cope with both in one output.
const QByteArray kStatistics =
    "Number of Pages Printed : 3\r\n"
    "Number of HL7 Files Created : 1\r\n"
    "Number of PDF Files Created : 2\r\n"
    "Total processing time = 0.4 seconds...\r\n";

struct OutcomeCase {
    const char* name;
    QByteArray output;
    int exitCode;
    bool crashed;
    QString failure;  // empty: completed
};

// Covers which sign of failure wins. A signal is reported even though the empty output also lacks
// statistics. A status other than 0 comes next, joined by the first failure line if there is one:
// 3 with "Cannot read key file" gives both, 99 with only statistics gives "exit status 99". With
// status 0 the first failure line decides, even when statistics follow, and only then do missing
// statistics count. The lone byte b5 is not valid UTF-8, so that line must be read as Latin-1 to
// keep its character.
TEST(RunOutcome, TableOfEndings) {
    const std::vector<OutcomeCase> cases{
        {"completed", "Downloading data...\r\n" + kStatistics, 0, false, ""},
        {"connection error", "Error downloading data : Couldn't connect to server\n" + kStatistics,
         0, false, "Error downloading data : Couldn't connect to server"},
        {"no statistics", "Downloading data...\n", 0, false, "no statistics in output.log"},
        {"empty log", "", 0, false, "no statistics in output.log"},
        {"exit status", "Cannot read key file : /x.key (No such file or directory)\n", 3, false,
         "exit status 3, Cannot read key file : /x.key (No such file or directory)"},
        {"exit status alone", kStatistics, 99, false, "exit status 99"},
        {"signal", "", 0, true, "the runner was ended by a signal"},
        {"first failure counts", "Unable to decode image: a.png\nCannot write b\n" + kStatistics, 0,
         false, "Unable to decode image: a.png"},
        {"8-bit line", "Cannot open \xb5g.pdf for writing : x\n" + kStatistics, 0, false,
         QString::fromLatin1("Cannot open \xb5g.pdf for writing : x")},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunRecord record;
        record.started = QDateTime(QDate(2024, 3, 18), QTime(10, 0));
        record.ended = record.started.addSecs(5);
        ConcludeRun(record, c.exitCode, c.crashed, ReadRunOutput(c.output));
        EXPECT_EQ(record.failure, c.failure);
        EXPECT_EQ(record.Failed(), !c.failure.isEmpty());
    }
}

TEST(RunOutcome, StatisticsLinesAreKeptAsWritten) {
    const RunOutput output = ReadRunOutput("x\n" + kStatistics);
    // Four, not five: the line "x" is no statistic. This is an ASSERT because the indexes below
    // would run past the end of a shorter list.
    ASSERT_EQ(output.statistics.size(), 4);
    EXPECT_EQ(output.statistics[0], "Number of Pages Printed : 3");
    EXPECT_EQ(output.statistics[3], "Total processing time = 0.4 seconds...");
    // The short form keeps the three counts and leaves out the processing time.
    EXPECT_EQ(ShortStatistics(output.statistics), "3 pages, 1 HL7, 2 PDF");
}

TEST(StatusLines, LastAndNextRun) {
    const QDateTime now(QDate(2024, 3, 18), QTime(10, 30));
    // Times are shown in the system locale's short format, so the expected pieces are built the
    // same way.
    const QString at10 = QLocale::system().toString(QTime(10, 0), QLocale::ShortFormat);
    const QString at11 = QLocale::system().toString(QTime(11, 0), QLocale::ShortFormat);
    RunRecord record;
    record.started = QDateTime(now.date(), QTime(10, 0));

    // A null record means no run yet, and an invalid date and time means nothing is scheduled.
    EXPECT_EQ(StatusLines(nullptr, {}, now),
              (QStringList{"Last run: none since Brisal started", "Next run: none scheduled"}));
    // The record has a start but no end, and that is what makes the line say "running".
    EXPECT_EQ(StatusLines(&record, QDateTime(now.date(), QTime(11, 0)), now),
              (QStringList{"Last run: " + at10 + " running", "Next run: " + at11}));

    record.ended = record.started.addSecs(3);
    ConcludeRun(record, 0, false, ReadRunOutput(kStatistics));
    EXPECT_EQ(StatusLines(&record, {}, now)[0],
              "Last run: " + at10 + " completed, 3 pages, 1 HL7, 2 PDF");
    // Concludes the same record a second time: the failure replaces the earlier success, and the
    // counts are no longer shown although the output holds them.
    ConcludeRun(record, 0, false,
                ReadRunOutput("Error downloading data : Timeout\n" + kStatistics));
    EXPECT_EQ(StatusLines(&record, {}, now)[0],
              "Last run: " + at10 + " failed: Error downloading data : Timeout");

    // Another day shows its week day.
    const QDateTime tomorrow(now.date().addDays(1), QTime(7, 0));
    // Only the part up to the week day is compared; the time that follows is left open.
    EXPECT_TRUE(StatusLines(&record, tomorrow, now)[1].startsWith(
        "Next run: " + QLocale::system().toString(tomorrow.date(), "ddd") + " "));
}

// The delivery history's verdict on a journal run: Brisal's record of the run when one covers
// its start, else the tray's rule on the status and counts the journal kept.
TEST(RunOutcome, JournalRunVerdictAgreesWithTheTray) {
    const QDateTime start(QDate(2024, 3, 16), QTime(13, 0, 5), QTimeZone::utc());
    // The first record spans 12:30:05 to 12:30:15 and matches none of the cases; the second spans
    // 13:00:05.400 to 13:00:25.
    const std::vector<FailedRun> failures{
        {start.addSecs(-1800), start.addSecs(-1790), "Error downloading data : earlier"},
        {start.addMSecs(400), start.addSecs(20),
         "Error downloading data : Could not connect to server"}};
    struct Case {
        const char* name;
        // Seconds from 13:00:05. Both ends of the failed run count as covered: 0 and 20 (13:00:25)
        // match it, -1 and 21 do not.
        int startOffset;
        // Without a value the run is unfinished, and that goes before any match: the last case
        // starts inside the failed run's span, yet does not get its reason.
        std::optional<int> exitStatus;
        std::optional<qint64> pdfFiles;
        QString verdict;
    };
    const std::vector<Case> cases{
        // The journal cuts the start to whole seconds: 13:00:05 for a run Brisal began at .400.
        {"followed and failed", 0, 0, 0,
         "failed: Error downloading data : Could not connect to server"},
        {"second before the start", -1, 0, 0, "completed"},
        {"end of the followed run", 20, 0, 0,
         "failed: Error downloading data : Could not connect to server"},
        {"after it", 21, 0, 2, "completed"},
        {"not followed, exit status", 600, 3, 0, "failed: exit status 3"},
        {"no counts kept", 600, 0, std::nullopt, "failed: no statistics in output.log"},
        {"unfinished", 0, std::nullopt, std::nullopt, "unfinished"},
    };
    for (const Case& c : cases) {
        JournalRunFacts facts;
        facts.started = start.addSecs(c.startOffset);
        facts.exitStatus = c.exitStatus;
        facts.pdfFiles = c.pdfFiles;
        // The three counts are present or absent together; with none of them a run of status 0 is
        // judged to have no statistics.
        if (c.pdfFiles) facts.pages = facts.hl7Files = 0;
        // The verdict removes the record it uses from the list, so each case needs a fresh copy.
        std::vector<FailedRun> unclaimed = failures;
        EXPECT_EQ(JournalRunVerdict(facts, unclaimed), c.verdict) << c.name;
        // The capital E tells a reason taken from a record ("Error ...") from the tray's own
        // "failed: exit status 3", which uses up no record. Only the former shortens the list by
        // one.
        EXPECT_EQ(unclaimed.size(), failures.size() - (c.verdict.startsWith("failed: E") ? 1 : 0))
            << c.name;
    }

    // A run that ended in the second the failed one began: given newest first, the record
    // goes to the newer run only.
    std::vector<FailedRun> unclaimed = failures;
    JournalRunFacts followed{start, 0, 0, 0, 1};
    JournalRunFacts before{start, 0, 0, 0, 1};
    // Both facts are equal, so only the order of the calls decides: the first takes the record out
    // of the list, and the second finds none and is judged by its own status and counts. Callers
    // must therefore go from the newest run to the oldest and pass the same list along.
    EXPECT_EQ(JournalRunVerdict(followed, unclaimed),
              "failed: Error downloading data : Could not connect to server");
    EXPECT_EQ(JournalRunVerdict(before, unclaimed), "completed");
}

// Brisal's record of failed runs survives reasons with line ends and tabs, and skips lines
// it cannot read.
TEST(RunOutcome, FailedRunsRecordRoundTrip) {
    QTemporaryDir dir;
    RunRecord record;
    record.started = QDateTime(QDate(2024, 3, 16), QTime(14, 0, 1));
    record.ended = record.started.addSecs(9);
    record.failure = "exit status 3, Cannot\tread\nkey";
    record.exitCode = 3;
    ASSERT_TRUE(AppendFailedRun(dir.path(), record));
    QFile file(dir.filePath(kFailedRunsFileName));
    ASSERT_TRUE(file.open(QIODevice::Append));
    // Appended behind the good line, so reading must skip it without losing what came before.
    file.write("not a line of the record\n");
    file.close();
    const std::vector<FailedRun> runs = ReadFailedRuns(dir.path());
    ASSERT_EQ(runs.size(), 1u);
    // QDateTime compares instants whatever the time zone, so this checks the moment and not the
    // zone it is kept in.
    EXPECT_EQ(runs[0].started, record.started.toUTC());
    EXPECT_EQ(runs[0].ended, record.ended.toUTC());
    // The tab and the line end each come back as one blank: the reason stays readable but is not
    // restored exactly.
    EXPECT_EQ(runs[0].reason, QStringLiteral("exit status 3, Cannot read key"));
}

}  // namespace
}  // namespace brisal
