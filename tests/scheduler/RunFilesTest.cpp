// The run description file and the one-line script, byte for byte, and the script
// run for real from a folder whose name needs quoting.
#include "RunFiles.h"

#include "ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include <sys/stat.h>

namespace brisal {
namespace {

// Leaves debug and abnormalFlag at their defaults. The expected text below therefore has no debug
// line, and its "abnormalFlag=B" shows the default of RunSettings; changing that default breaks
// the byte comparison.
RunSettings FullSettings() {
    RunSettings s;
    s.spoolFileDirectory = "/srv/vastrel/spool";
    s.dataDirectory = "/srv/vastrel/hl7";
    s.printerName = "Lab_Printer";
    s.accountNumber = "A-1001";
    s.partialFlag = "P";
    s.sortFlag = "R";
    s.format = "RPH";
    s.pdfDirectory = "/srv/vastrel/pdf";
    s.fileExt = "hl7";
    s.keyFile = "/etc/vastrel/site.key";
    s.copies = "2";
    s.hl7Terminator = "1";
    return s;
}

// Compares the whole text, so the order, the case of each key ("PDFDirectory" and "HL7Terminator"
// against fields that start in lower case) and the CR LF after the last line are all fixed here.
TEST(RunDescription, LinesInRunnerOrderWithCrLf) {
    const QByteArray expected =
        "spoolFileDirectory=/srv/vastrel/spool\r\n"
        "dataDirectory=/srv/vastrel/hl7\r\n"
        "printerName=Lab_Printer\r\n"
        "accountNumber=A-1001\r\n"
        "partialFlag=P\r\n"
        "sortFlag=R\r\n"
        "abnormalFlag=B\r\n"
        "format=RPH\r\n"
        "PDFDirectory=/srv/vastrel/pdf\r\n"
        "fileExt=hl7\r\n"
        "keyFile=/etc/vastrel/site.key\r\n"
        "copies=2\r\n"
        "HL7Terminator=1\r\n";
    EXPECT_EQ(FormatRunDescription(FullSettings()), expected);
}

TEST(RunDescription, DebugLineComesFirst) {
    RunSettings s = FullSettings();
    s.debug = true;
    const QByteArray text = FormatRunDescription(s);
    EXPECT_TRUE(text.startsWith("debug=1\r\nspoolFileDirectory=/srv/vastrel/spool\r\n"));
}

TEST(RunDescription, FolderNamesKeepTheirBytes) {
    RunSettings s = FullSettings();
    s.pdfDirectory = QStringLiteral("/srv/Befunde Müller");
    // The u with two dots is written as its two UTF-8 bytes, c3 bc, and the blank in the folder
    // name stays as it is, with no quotes around the value.
    EXPECT_TRUE(FormatRunDescription(s).contains("PDFDirectory=/srv/Befunde M\xc3\xbcller\r\n"));
}

// Within single quotes the shell expands nothing, so only the single quote itself needs work:
// close the string, add an escaped quote, open it again, which turns O'Brien into 'O'\''Brien'.
// Empty text must give a pair of quotes, or the argument would vanish from the command line.
TEST(ShellQuote, SingleQuotesEverythingAndEscapesQuotes) {
    const std::vector<std::pair<QString, QString>> cases{
        {"/opt/vastrel", "'/opt/vastrel'"},
        {"/opt/lab O'Brien", "'/opt/lab O'\\''Brien'"},
        {"$(rm -rf ~) `x` \"y\" ;&|", "'$(rm -rf ~) `x` \"y\" ;&|'"},
        {"", "''"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ShellQuote(text), expected) << text.toStdString();
}

// With one folder given, the runner, its ini file and the log all lie in it. The order of the
// redirections matters: 2>&1 has to follow the one to output.log, or the errors would go where
// standard output went before.
TEST(GetReportsScript, OneQuotedLine) {
    EXPECT_EQ(FormatGetReportsScript("/opt/lab O'Brien"),
              QByteArray("'/opt/lab O'\\''Brien/Tessaro' '/opt/lab O'\\''Brien/Brisal.ini' > "
                         "'/opt/lab O'\\''Brien/output.log' 2>&1\n"));
}

TEST(GetReportsScript, RunsTheRunnerWithOneArgumentFromAQuotedFolder) {
    QTemporaryDir root;
    const QString folder = root.filePath("Lab O'Brien $HOME `x`");
    ASSERT_TRUE(QDir().mkpath(folder));
    // A stand-in runner that reports the arguments it got.
    QFile runner(JoinPath(folder, "Tessaro"));
    ASSERT_TRUE(runner.open(QIODevice::WriteOnly));
    // The count shows that the quoted path arrives as one argument, and the line on standard error
    // shows that both streams reach the log.
    runner.write("#!/bin/sh\necho \"count=$#\"\necho \"first=$1\"\necho 'to stderr' >&2\n");
    // Linux refuses to execute a file that is still open for writing (ETXTBSY), so the runner is
    // closed before the script starts it.
    runner.close();
    runner.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The script is handed to /bin/sh as an argument, so unlike the runner it needs no execute
    // permission. Closing it below also flushes the buffered text before the shell reads it.
    QFile script(JoinPath(folder, "getReports.sh"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(FormatGetReportsScript(folder));
    script.close();

    tessaro::testing::ChildProcess shell;
    ASSERT_TRUE(shell.start({"/bin/sh", script.fileName().toStdString()}));
    ASSERT_EQ(shell.wait().code, 0);
    QFile output(JoinPath(folder, "output.log"));
    ASSERT_TRUE(output.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(output.readAll()),
              "count=1\nfirst=" + JoinPath(folder, "Brisal.ini") + "\nto stderr\n");
}

// The logs of a folder as "name=content" in name order.
QStringList Logs(const QString& folder) {
    QStringList logs;
    // The name order puts output.log before output.log.1, as a prefix sorts first. This matches
    // age only up to .9, because .10 would sort before .2; the tests here keep at most three
    // earlier logs.
    for (const QString& name : QDir(folder).entryList({"output.log*"}, QDir::Files, QDir::Name)) {
        QFile file(JoinPath(folder, name));
        if (file.open(QIODevice::ReadOnly)) logs << name + "=" + QString::fromUtf8(file.readAll());
    }
    return logs;
}

TEST(OutputLogs, EachRunMovesTheEarlierLogsUpAndDropsTheOldest) {
    QTemporaryDir dir;
    // Plays one run: the logs are rotated first, then a new output.log is written, as the other
    // order would move the new text away at once. The file is closed when the lambda ends, before
    // the next rotation. A failed ASSERT in here leaves the lambda only, not the test.
    const auto run = [&](const char* text) {
        ASSERT_TRUE(RotateOutputLogs(dir.path(), 3).isEmpty());
        QFile log(dir.filePath("output.log"));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write(text);
    };
    run("a");
    EXPECT_EQ(Logs(dir.path()), QStringList{"output.log=a"});
    run("b");
    EXPECT_EQ(Logs(dir.path()), (QStringList{"output.log=b", "output.log.1=a"}));
    // With three earlier logs kept, c leaves c, b, a; d leaves d, c, b, a; and e pushes a out.
    run("c");
    run("d");
    run("e");
    EXPECT_EQ(Logs(dir.path()),
              (QStringList{"output.log=e", "output.log.1=d", "output.log.2=c", "output.log.3=b"}));

    // Keeping none: the next run replaces output.log as before.
    EXPECT_TRUE(RotateOutputLogs(dir.path(), 0).isEmpty());
    // Keeping none moves and deletes nothing; the old log stays until the script's ">" truncates
    // it.
    EXPECT_TRUE(QFile::exists(dir.filePath("output.log")));
}

TEST(OutputLogs, LogThatCannotBeMovedIsReported) {
    QTemporaryDir dir;
    QFile log(dir.filePath("output.log"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    // A folder in the way of the one earlier log that is kept.
    ASSERT_TRUE(QDir(dir.path()).mkpath("output.log.1/x"));
    // The folder in the way has an entry inside, so neither a rename over it nor a plain rmdir can
    // clear it. The returned text names both paths; an empty text is the sign of success that the
    // rotation test relies on.
    EXPECT_EQ(RotateOutputLogs(dir.path(), 1), "Output log : " + dir.filePath("output.log") +
                                                   " could not be moved to " +
                                                   dir.filePath("output.log.1") + ".");
}

TEST(ErrorLog, AppendsDateLineAndMessageLine) {
    QTemporaryDir dir;
    const QString log = dir.filePath("error.log");
    const QDateTime when(QDate(2024, 3, 16), QTime(14, 35));
    AppendErrorLog(log, when, "first");
    AppendErrorLog(log, when, "second");
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The stamp follows the system locale, so the expected text is built with the same call
    // instead of a fixed string and the test passes under any locale.
    const QByteArray stamp = QLocale::system().toString(when, QLocale::ShortFormat).toUtf8();
    EXPECT_EQ(file.readAll(), stamp + "\nfirst\n" + stamp + "\nsecond\n");
}

}  // namespace
}  // namespace brisal

namespace brisal {
namespace {

// In the form with two folders the first supplies the runner alone; the ini file and the log go to
// the second.
TEST(GetReportsScript, RunnerFromTheProgramFolderFilesInTheRunFolder) {
    EXPECT_EQ(FormatGetReportsScript("/usr/lib/vastrel", "/home/o'neil/.local/state/vastrel"),
              QByteArray(
                  "'/usr/lib/vastrel/Tessaro' '/home/o'\\''neil/.local/state/vastrel/Brisal.ini' > "
                  "'/home/o'\\''neil/.local/state/vastrel/output.log' 2>&1\n"));
}

struct RunFolderCase {
    const char* name;
    bool programWritable;
    // After '!' the rest is passed on literally: "!" gives an empty value, which stands for an
    // unset variable, and "!state" gives the relative path "state".
    const char* stateHome;  // relative to the temporary folder unless it starts with '!'
    const char* expected;   // relative to the temporary folder; "" for the program folder
    // Whether a problem text is expected. Moving to the state folder is no problem in itself; only
    // having no writable folder at all is.
    bool problem;
};

TEST(RunFolder, ProgramFolderWhenWritableElseThePrivateStateFolder) {
    const std::vector<RunFolderCase> cases{
        {"writable program folder", true, "state", "", false},
        {"XDG_STATE_HOME", false, "state", "state/vastrel", false},
        {"XDG_STATE_HOME unset", false, "!", "home/.local/state/vastrel", false},
        {"relative XDG_STATE_HOME is ignored", false, "!state", "home/.local/state/vastrel", false},
        {"state folder cannot be made", false, "file/state", "", true},
    };
    for (const RunFolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        QFile file(root.filePath("file"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        ASSERT_TRUE(QDir(root.path()).mkdir("program"));
        // A path through a regular file cannot be written, not even by root.
        const QString program = root.filePath(c.programWritable ? "program" : "file/program");
        const QString stateHome = c.stateHome[0] == '!' ? QString::fromLatin1(c.stateHome + 1)
                                                        : root.filePath(c.stateHome);

        const RunFolderChoice choice = ChooseRunFolder(program, stateHome, root.filePath("home"));
        // An empty expectation means the program folder, also in the last case, where it cannot be
        // written either: the choice falls back to it and reports the problem.
        const QString expected = c.expected[0] ? root.filePath(c.expected) : program;
        EXPECT_EQ(choice.folder, expected);
        EXPECT_EQ(choice.isProgramFolder, expected == program);
        EXPECT_EQ(!choice.problem.isEmpty(), c.problem) << choice.problem.toStdString();
        if (expected == program) {
            // Choosing the program folder must not leave a state folder behind. In the writable
            // case "state" could have been made, so this would catch a folder created too early.
            EXPECT_FALSE(QFileInfo::exists(root.filePath("state")));
            continue;
        }
        // Made for the user alone, and again it is simply found.
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(expected).constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The usual umask of 022 would leave 0755, so the private mode has to be set on purpose.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(ChooseRunFolder(program, stateHome, root.filePath("home")).folder, expected);
    }
}

// "Open Folder" and the journal's place take a recorded path as the runner meant it: an
// absolute one as it stands, a relative one from the folder the runner ran in.
TEST(ResolveRunnerPath, AbsoluteStaysRelativeIsTakenFromTheRunnersFolder) {
    struct Case {
        const char* stored;
        const char* expected;
    };
    for (const Case& c :
         {Case{"/srv/pdf/R1.pdf", "/srv/pdf/R1.pdf"},
          Case{"referral.pdf", "/home/lab/referral.pdf"},
          Case{"./spool/../data/R1.hl7", "/home/lab/data/R1.hl7"}, Case{".", "/home/lab"}}) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(ResolveRunnerPath(QString::fromLatin1(c.stored), "/home/lab"),
                  QString::fromLatin1(c.expected));
    }
}

}  // namespace
}  // namespace brisal
