// The launcher over a clock that the tests move: one run per scheduled hour, disabled
// days, ResetTimer, "Run Now", every error.log message and the pending upgrade script.
#include "ChildProcess.h"
#include "ReadOnlyPath.h"
#include "RunLauncher.h"
#include "RunStatus.h"
#include "SettingsStore.h"
#include "UpgradeScript.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QTimer>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

namespace brisal {
namespace {

// 16 March 2024 is a Saturday.
const QDate kSaturday(2024, 3, 16);
// The three dates carry the weekday numbers 7, 1 and 2 in WeekDayFromSunday's count, which is also
// their place in the DisabledDays text: the first digit is Sunday, the last is Saturday.
const QDate kSunday(2024, 3, 17);
const QDate kMonday(2024, 3, 18);

// One call of the startProcess service. A run has the path of getReports.sh as its single
// argument, an upgrade has "-c" first, and the helpers below tell the two apart by that.
struct StartedProcess {
    QString program;
    QStringList arguments;
};

// Holds a launcher whose clock, printer list, process start and report line are replaced by
// members of the fixture. A test changes settings or members, calls Tick, RunNow or DoPrintJob,
// and then looks at started_, reported_ and the files in the program folder. Nothing is really
// executed here, as startProcess just records the call.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        program_ = root_.filePath("program");
        work_ = root_.filePath("work");
        for (const char* folder : {"program", "work", "spool", "pdf", "hl7"})
            ASSERT_TRUE(QDir(root_.path()).mkpath(folder));
        QFile key(root_.filePath("site.key"));
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
        // The launcher checks that the key file exists, not what is in it, so these bytes are
        // enough for a run to start.
        key.write("enciphered");
        key.close();

        savedCurrent_ = QDir::currentPath();
        // The launcher looks for upgrade.sh in the current folder, and empty folder settings turn
        // into ".". A work folder apart from the program folder keeps the two from being mixed up
        // in the checks.
        ASSERT_TRUE(QDir::setCurrent(work_));

        // These values pass every check for format R, so a test that spoils one of them gets the
        // message of that one check.
        Set(value::ReportFormat, "R");
        Set(value::PrinterName, "Lab Printer");
        Set(value::SpoolFileDirectory, root_.filePath("spool"));
        Set(value::PDFDirectory, root_.filePath("pdf"));
        Set(value::DataDirectory, root_.filePath("hl7"));
        Set(value::KeyFile, root_.filePath("site.key"));

        LauncherServices services;
        // The lambdas read the members when they are called, not now, so a test may change now_,
        // printers_ or startSucceeds_ after the launcher has been built.
        services.clock = [this] { return now_; };
        services.printers = [this] { return printers_; };
        services.startProcess = [this](const QString& program, const QStringList& arguments) {
            // Recorded before the answer is given, so started_ also holds starts that are reported
            // as failed.
            started_.push_back({program, arguments});
            return startSucceeds_;
        };
        services.report = [this](const QString& line) { reported_ << line; };
        launcher_ = std::make_unique<RunLauncher>(store_, GetKeyBase(), program_, services);
    }

    // The current folder belongs to the whole process. Without this, later tests would begin in a
    // folder that is deleted along with root_.
    void TearDown() override { QDir::setCurrent(savedCurrent_); }

    // Stores under the key base the launcher was given, and the launcher sees the change at its
    // next tick or run. A failed ASSERT leaves this helper but not the test that called it.
    void Set(const QString& name, const QString& text) {
        ASSERT_TRUE(store_.StoreValue(GetKeyBase(), name, text));
    }

    // Sets the clock before the tick, since the launcher reads the hour and the weekday from it.
    // This replaces the real one-minute timer, and the dates may go backwards from call to call.
    void TickAt(const QDate& date, int hour, int minute) {
        now_ = QDateTime(date, QTime(hour, minute));
        launcher_->Tick();
    }

    // Runs started through getReports.sh (the upgrade script is started otherwise).
    int Runs() const {
        int runs = 0;
        for (const StartedProcess& p : started_)
            if (p.arguments == QStringList{JoinPath(program_, "getReports.sh")}) ++runs;
        return runs;
    }

    // A file that cannot be opened reads as empty, so a test for an empty error.log passes both
    // when the file is absent and when it has no text.
    QByteArray ReadFile(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray RunDescription() const { return ReadFile(JoinPath(program_, "Brisal.ini")); }
    QByteArray ErrorLog() const { return ReadFile(JoinPath(program_, "error.log")); }
    // An entry is two lines, the local short date and time and then the message. It is built from
    // now_, so the clock must still show the moment of the failure. Comparing the whole log with
    // one entry also proves that nothing else was logged.
    QByteArray ErrorEntry(const QString& message) const {
        return QLocale::system().toString(now_, QLocale::ShortFormat).toUtf8() + '\n' +
               message.toUtf8() + '\n';
    }

    // A run that a check refused is a failed run: the status, the record of refused runs and
    // the line on standard error all carry the error.log line.
    void ExpectRefusedRun(const QString& failure) {
        const RunRecord* last = launcher_->LastRun();
        ASSERT_NE(last, nullptr);
        EXPECT_TRUE(last->refused);
        EXPECT_TRUE(last->Failed());
        EXPECT_EQ(last->failure, failure);
        // The status line shows just the time of day, the report line below has date and seconds,
        // and the record of refused runs holds UTC. All three come from now_, so call this before
        // moving the clock.
        EXPECT_EQ(StatusLines(last, {}, now_).value(0),
                  "Last run: " + QLocale::system().toString(now_.time(), QLocale::ShortFormat) +
                      " failed: " + failure);
        // With no line reported the index is -1, for which value() gives an empty string, so the
        // check fails instead of reading outside the list.
        EXPECT_EQ(reported_.value(reported_.size() - 1),
                  "run at " + now_.toString("yyyy-MM-dd HH:mm:ss") + " failed: " + failure);
        const std::vector<RefusedRun> refused = ReadRefusedRuns(program_);
        ASSERT_FALSE(refused.empty());
        EXPECT_EQ(refused.back().reason, failure);
        EXPECT_EQ(refused.back().started, now_.toUTC());
    }

    // The order of these members matters. store_ takes its path from root_, and launcher_ comes
    // last so that it is destroyed first, while the store and the members its services refer to
    // still exist.
    QTemporaryDir root_;
    QString program_;
    QString work_;
    QString savedCurrent_;
    SettingsStore store_{root_.filePath("Brisal.conf")};
    QDateTime now_{kMonday, QTime(10, 0)};
    // The first text of an entry is the name that PrinterName is compared with, and upper and
    // lower case count: "lab printer" does not match "Lab Printer".
    std::vector<PrinterEntry> printers_{{"Lab Printer", "", "", true}, {"Office", "", "", false}};
    std::vector<StartedProcess> started_;
    QStringList reported_;
    // Set to false, it makes the launcher believe that the script could not be started.
    bool startSucceeds_ = true;
    std::unique_ptr<RunLauncher> launcher_;
};

// The interval is in milliseconds, 60000 being one minute. The last run hour begins at -1 because
// 0 is a real hour, midnight.
TEST_F(LauncherTest, TimerTicksOnceAMinute) {
    EXPECT_EQ(launcher_->Timer().interval(), 60000);
    EXPECT_EQ(launcher_->Timer().objectName(), QStringLiteral("printJobStarter"));
    EXPECT_EQ(launcher_->LastRunHour(), -1);
}

// A tick acts when the clock's hour differs from the last hour handled. Hours 10 and 12 are active
// with different status letters, so the partialFlag shows which hour's status went into the run
// description.
TEST_F(LauncherTest, EachActiveHourRunsOnceAtItsFirstTick) {
    Set(ActiveValueName(10), "1");
    Set(StatusValueName(10), "P");
    Set(ActiveValueName(11), "0");
    Set(ActiveValueName(12), "1");
    Set(StatusValueName(12), "B");

    TickAt(kMonday, 10, 30);  // started in the middle of an active hour: runs at once
    EXPECT_EQ(Runs(), 1);
    EXPECT_TRUE(RunDescription().contains("partialFlag=P\r\n"));
    TickAt(kMonday, 10, 31);
    TickAt(kMonday, 10, 59);
    EXPECT_EQ(Runs(), 1);
    TickAt(kMonday, 11, 0);  // not active
    EXPECT_EQ(Runs(), 1);
    // An hour that is not active still counts as handled, although it starts nothing.
    EXPECT_EQ(launcher_->LastRunHour(), 11);
    TickAt(kMonday, 12, 0);
    EXPECT_EQ(Runs(), 2);
    EXPECT_TRUE(RunDescription().contains("partialFlag=B\r\n"));
    TickAt(kMonday, 12, 1);
    EXPECT_EQ(Runs(), 2);
    // The hour alone is compared: the same hour on the next day is a new hour only after
    // another hour came in between.
    TickAt(kMonday, 13, 0);
    // The clock goes back a day here, to Sunday at 10. The hour handled last is 13 by now, so 10
    // is a new hour and the third run starts.
    TickAt(kSunday, 10, 0);
    EXPECT_EQ(Runs(), 3);
    EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
}

// The expected script comes from FormatGetReportsScript with one folder, the case where the run
// files lie beside the runner. RunFolderTest covers the form with two folders.
TEST_F(LauncherTest, StartsTheScriptWithShAndWritesBothFiles) {
    Set(ActiveValueName(10), "1");
    TickAt(kMonday, 10, 0);
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].program, QStringLiteral("/bin/sh"));
    EXPECT_EQ(ReadFile(JoinPath(program_, "getReports.sh")), FormatGetReportsScript(program_));
    EXPECT_FALSE(RunDescription().isEmpty());
}

// A day is switched off when the digit at its place, counted from Sunday, is "1". For example
// "0100000" has its 1 in second place and stops Monday.
struct DisabledDayCase {
    const char* disabledDays;
    QDate date;
    bool runs;
};

// The odd cases fix the edges: "01" has no seventh digit, so Saturday runs; an empty text disables
// no day; and "0000002" lets Saturday run because just the digit 1 disables.
TEST_F(LauncherTest, DisabledDaysSuppressScheduledRuns) {
    const std::vector<DisabledDayCase> cases{
        {"0000001", kSaturday, false}, {"0000001", kSunday, true},   {"1000000", kSunday, false},
        {"1000000", kSaturday, true},  {"0100000", kMonday, false},  {"01", kSaturday, true},
        {"", kMonday, true},           {"0000002", kSaturday, true},
    };
    Set(ActiveValueName(9), "1");
    for (const DisabledDayCase& c : cases) {
        SCOPED_TRACE(std::string(c.disabledDays) + " " + c.date.toString().toStdString());
        Set(value::DisabledDays, c.disabledDays);
        // Each case ticks at 9:00, so without the reset a case that follows a run would find hour
        // 9 already handled and start nothing.
        launcher_->ResetTimer();
        // started_ keeps growing over the cases, so the difference is compared and not the total.
        const int before = Runs();
        TickAt(c.date, 9, 0);
        EXPECT_EQ(Runs() - before, c.runs ? 1 : 0);
        // A disabled day leaves the hour unhandled.
        EXPECT_EQ(launcher_->LastRunHour(), c.runs ? 9 : -1);
    }
}

// Hour 23 is active but falls on the disabled Saturday, so both ticks start nothing. At 0:00 the
// date is Sunday, whose digit is 0, and hour 0 runs at once.
TEST_F(LauncherTest, MidnightAfterADisabledSaturdayRunsHourZero) {
    Set(value::DisabledDays, "0000001");
    Set(ActiveValueName(0), "1");
    Set(ActiveValueName(23), "1");
    TickAt(kSaturday, 23, 0);
    TickAt(kSaturday, 23, 59);
    EXPECT_EQ(Runs(), 0);
    TickAt(kSunday, 0, 0);
    EXPECT_EQ(Runs(), 1);
}

// The run at 10:05 marks hour 10 as handled, so 10:20 starts nothing. The reset puts the mark back
// to -1, 10:21 runs again, and that run marks the hour once more.
TEST_F(LauncherTest, ResetTimerLetsTheCurrentHourRunAgain) {
    Set(ActiveValueName(10), "1");
    TickAt(kMonday, 10, 5);
    TickAt(kMonday, 10, 20);
    EXPECT_EQ(Runs(), 1);
    launcher_->ResetTimer();
    EXPECT_EQ(launcher_->LastRunHour(), -1);
    TickAt(kMonday, 10, 21);
    EXPECT_EQ(Runs(), 2);
    TickAt(kMonday, 10, 22);
    EXPECT_EQ(Runs(), 2);
}

// Saturday is disabled and hour 14 is inactive, yet the run starts. The clock's hour is still used
// to pick the status value, hence partialFlag=P from hour 14.
TEST_F(LauncherTest, RunNowIgnoresScheduleAndDisabledDay) {
    Set(value::DisabledDays, "0000001");
    Set(ActiveValueName(14), "0");
    Set(StatusValueName(14), "P");
    now_ = QDateTime(kSaturday, QTime(14, 35));
    EXPECT_EQ(launcher_->RunNow(), RunLauncher::Outcome::Started);
    EXPECT_EQ(Runs(), 1);
    EXPECT_TRUE(RunDescription().contains("partialFlag=P\r\n"));
    // A run by hand leaves the handled hour alone, so it does not use up the scheduled run of the
    // same hour.
    EXPECT_EQ(launcher_->LastRunHour(), -1);
}

// An empty spool or PDF folder becomes ".", while an empty data folder stays empty and still
// passes its check. The empty format has no R, so the printer is not checked. Values that were not
// stored get S, B, 1 and 0, and hour 7 has no status, so partialFlag is empty.
TEST_F(LauncherTest, EmptyValuesGetTheirDefaultsInTheRunDescription) {
    Set(value::SpoolFileDirectory, "");
    Set(value::PDFDirectory, "");
    Set(value::DataDirectory, "");
    Set(value::ReportFormat, "");
    ASSERT_EQ(launcher_->DoPrintJob(7), RunLauncher::Outcome::Started);
    // Compared byte for byte: the order of the lines and their CR LF ends are part of what is
    // fixed here. There is no debug line, because Debug is not set.
    EXPECT_EQ(RunDescription(), QByteArray("spoolFileDirectory=.\r\n"
                                           "dataDirectory=\r\n"
                                           "printerName=Lab Printer\r\n"
                                           "accountNumber=\r\n"
                                           "partialFlag=\r\n"
                                           "sortFlag=S\r\n"
                                           "abnormalFlag=B\r\n"
                                           "format=\r\n"
                                           "PDFDirectory=.\r\n"
                                           "fileExt=\r\n"
                                           "keyFile=" +
                                           root_.filePath("site.key").toUtf8() +
                                           "\r\n"
                                           "copies=1\r\n"
                                           "HL7Terminator=0\r\n"));
}

// The counterpart of the defaults test: what is stored replaces each default, and Debug adds a
// line at the very top. The argument 16 selects the status value of that hour, F, whatever the
// clock says.
TEST_F(LauncherTest, StoredValuesReachTheRunDescription) {
    Set(value::Debug, "1");
    Set(value::AccountNumber, "A-1001");
    Set(value::FileExtension, "hl7");
    Set(value::Copies, "3");
    Set(value::ReportSort, "N");
    Set(value::HL7Terminator, "1");
    Set(value::ReportFormat, "RPH");
    Set(StatusValueName(16), "F");
    ASSERT_EQ(launcher_->DoPrintJob(16), RunLauncher::Outcome::Started);
    const QByteArray root = root_.path().toUtf8();
    EXPECT_EQ(RunDescription(),
              "debug=1\r\n"
              "spoolFileDirectory=" +
                  root +
                  "/spool\r\n"
                  "dataDirectory=" +
                  root +
                  "/hl7\r\n"
                  "printerName=Lab Printer\r\n"
                  "accountNumber=A-1001\r\n"
                  "partialFlag=F\r\n"
                  "sortFlag=N\r\n"
                  "abnormalFlag=B\r\n"
                  "format=RPH\r\n"
                  "PDFDirectory=" +
                  root +
                  "/pdf\r\n"
                  "fileExt=hl7\r\n"
                  "keyFile=" +
                  root +
                  "/site.key\r\n"
                  "copies=3\r\n"
                  "HL7Terminator=1\r\n");
}

// PH contains no R, so a printer that is not in printers_ does no harm. DoPrintJob is called twice
// for hour 8 and acts both times, as the handled hour matters to Tick alone.
TEST_F(LauncherTest, FormatWithoutPrintSkipsThePrinterCheck) {
    Set(value::ReportFormat, "PH");
    Set(value::PrinterName, "Not Installed");
    EXPECT_EQ(launcher_->DoPrintJob(8), RunLauncher::Outcome::Started);
    Set(value::ReportFormat, "rp");  // the check looks for R in any case
    EXPECT_EQ(launcher_->DoPrintJob(8), RunLauncher::Outcome::CheckFailed);
}

struct FailedCheckCase {
    const char* name;
    QString valueName;
    QString stored;
    QString message;
};

TEST_F(LauncherTest, EachFailedCheckLogsItsMessageAndStartsNothing) {
    const QString missing = root_.filePath("missing");
    const std::vector<FailedCheckCase> cases{
        {"printer empty", value::PrinterName, "",
         "Printer :  does not exist in the printers collection."},
        {"printer case differs", value::PrinterName, "lab printer",
         "Printer : lab printer does not exist in the printers collection."},
        {"spool", value::SpoolFileDirectory, missing,
         "Spool File Directory : " + missing + " does not exist."},
        {"pdf", value::PDFDirectory, missing, "PDF Directory : " + missing + " does not exist."},
        {"data", value::DataDirectory, missing, "Data Directory : " + missing + " does not exist."},
        {"key file", value::KeyFile, missing + ".key",
         "KeyFile : " + missing + ".key does not exist."},
        {"key file empty", value::KeyFile, "", "KeyFile :  does not exist."},
        {"key file is a folder", value::KeyFile, root_.filePath("spool"),
         "KeyFile : " + root_.filePath("spool") + " does not exist."},
    };
    now_ = QDateTime(kMonday, QTime(14, 35));
    for (const FailedCheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The good value is put back at the end of the loop, so just one setting is wrong in each
        // case and the message can come from no other check.
        const QString good = store_.FetchValue(GetKeyBase(), c.valueName);
        // Both files are removed first, so an entry or a run description found afterwards was
        // written by this case.
        QFile::remove(JoinPath(program_, "error.log"));
        QFile::remove(JoinPath(program_, "Brisal.ini"));
        Set(c.valueName, c.stored);

        int finished = 0;
        // The lambda refers to finished, which ends with this pass of the loop, so the connection
        // has to be cut before then. No event loop runs here: a refusal sends RunFinished from
        // inside DoPrintJob.
        const auto connection = QObject::connect(launcher_.get(), &RunLauncher::RunFinished,
                                                 [&](const RunRecord&) { ++finished; });
        EXPECT_EQ(launcher_->DoPrintJob(14), RunLauncher::Outcome::CheckFailed);
        QObject::disconnect(connection);
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(ErrorLog(), ErrorEntry(c.message));
        ExpectRefusedRun(c.message);
        EXPECT_TRUE(started_.empty());
        // The checks come before any run file is written, so a refused run leaves no description
        // behind.
        EXPECT_FALSE(QFile::exists(JoinPath(program_, "Brisal.ini")));
        Set(c.valueName, good);
    }
}

// The tick at 10:00 marks the hour as handled even though its run is refused. The one at 10:01
// therefore does nothing, and the message is in the log once rather than once a minute.
TEST_F(LauncherTest, FailedScheduledHourIsNotTriedAgain) {
    Set(ActiveValueName(10), "1");
    Set(value::KeyFile, "");
    TickAt(kMonday, 10, 0);
    TickAt(kMonday, 10, 1);
    EXPECT_EQ(Runs(), 0);
    EXPECT_EQ(ErrorLog().count("KeyFile :  does not exist."), 1);
    // The clock goes back to 10:00, the moment of the refusal, because ExpectRefusedRun builds the
    // times it expects from now_.
    now_ = QDateTime(kMonday, QTime(10, 0));
    ExpectRefusedRun("KeyFile :  does not exist.");
}

TEST_F(LauncherTest, RefusalIsShownWhenErrorLogCannotBeWritten) {
    // A folder with the name of the log cannot be opened for writing, whatever rights the account
    // has.
    ASSERT_TRUE(QDir(program_).mkdir("error.log"));
    Set(value::PrinterName, "Gone");
    EXPECT_EQ(launcher_->DoPrintJob(10), RunLauncher::Outcome::CheckFailed);
    ExpectRefusedRun(
        "Printer : Gone does not exist in the printers collection. (error.log could not be "
        "written)");
}

// The record may grow to twice kRefusedRunsKept before it is cut, so a range of sizes is accepted.
// Entries are numbered from 0 and there are twice that number plus 10 of them, so the newest is
// number twice the constant plus 9. The line break within a reason comes back as a space.
TEST_F(LauncherTest, RefusedRunsRecordKeepsTheLatest) {
    const QDateTime start(kMonday, QTime(0, 0), QTimeZone::utc());
    for (int n = 0; n < kRefusedRunsKept * 2 + 10; ++n)
        ASSERT_TRUE(AppendRefusedRun(program_, start.addSecs(n),
                                     QStringLiteral("reason %1\nsecond line").arg(n)));
    const std::vector<RefusedRun> runs = ReadRefusedRuns(program_);
    ASSERT_GE(runs.size(), static_cast<std::size_t>(kRefusedRunsKept));
    ASSERT_LE(runs.size(), static_cast<std::size_t>(kRefusedRunsKept) * 2);
    EXPECT_EQ(runs.back().reason,
              QStringLiteral("reason %1 second line").arg(kRefusedRunsKept * 2 + 9));
    EXPECT_EQ(runs.back().started, start.addSecs(kRefusedRunsKept * 2 + 9));
}

TEST_F(LauncherTest, RunFileThatCannotBeWrittenIsLogged) {
    // A folder where the run description file should be.
    ASSERT_TRUE(QDir(program_).mkdir("Brisal.ini"));
    EXPECT_EQ(launcher_->DoPrintJob(10), RunLauncher::Outcome::WriteFailed);
    EXPECT_EQ(ErrorLog(), ErrorEntry("Run description file : " + JoinPath(program_, "Brisal.ini") +
                                     " could not be written."));
    // The script is not started unless the run description could be written first, so the runner
    // cannot pick up one from an earlier run.
    EXPECT_TRUE(started_.empty());
    ExpectRefusedRun("Run description file : " + JoinPath(program_, "Brisal.ini") +
                     " could not be written.");
}

// The checks pass and both run files are written here, and just the start itself fails. The
// outcome is treated like a refused run, with an entry in error.log and one in the record of
// refused runs.
TEST_F(LauncherTest, ScriptThatCannotBeStartedIsLogged) {
    startSucceeds_ = false;
    EXPECT_EQ(launcher_->DoPrintJob(10), RunLauncher::Outcome::StartFailed);
    EXPECT_EQ(ErrorLog(), ErrorEntry("Script file : " + JoinPath(program_, "getReports.sh") +
                                     " could not be started."));
    ExpectRefusedRun("Script file : " + JoinPath(program_, "getReports.sh") +
                     " could not be started.");
}

// An Ed25519 key pair, as a laboratory makes one for its upgrades.
class UpgradeKeyPair {
public:
    // When a step fails key_ stays null, which Valid() reports, so check that before signing.
    // Freeing a null context is allowed.
    UpgradeKeyPair() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        if (context != nullptr && EVP_PKEY_keygen_init(context) == 1)
            EVP_PKEY_keygen(context, &key_);
        EVP_PKEY_CTX_free(context);
    }
    ~UpgradeKeyPair() { EVP_PKEY_free(key_); }
    // The destructor frees key_, so a copy would free the same key twice.
    UpgradeKeyPair(const UpgradeKeyPair&) = delete;
    UpgradeKeyPair& operator=(const UpgradeKeyPair&) = delete;

    bool Valid() const { return key_ != nullptr; }
    // The public key as the settings hold it: the base64 line of its PEM file.
    QString PublicKeyText() const {
        unsigned char* der = nullptr;
        // Given a null pointer, i2d_PUBKEY allocates the buffer itself, and the caller has to
        // release it with OPENSSL_free. An Ed25519 public key takes 44 bytes in this form, which
        // is 60 base64 characters and so fits on one PEM line.
        const int length = i2d_PUBKEY(key_, &der);
        const QByteArray bytes(reinterpret_cast<const char*>(der), length);
        OPENSSL_free(der);
        return QString::fromLatin1(bytes.toBase64());
    }
    // Ed25519 signs the whole message in one call and takes no digest, so the digest argument is
    // null. The signature is 64 bytes long, the size of the buffer. A failure gives an empty
    // array.
    QByteArray Sign(const QByteArray& message) const {
        QByteArray signature(64, '\0');
        std::size_t length = static_cast<std::size_t>(signature.size());
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        const bool signed_ =
            EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) == 1 &&
            EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(message.constData()),
                           static_cast<std::size_t>(message.size())) == 1;
        EVP_MD_CTX_free(context);
        return signed_ ? signature.left(static_cast<qsizetype>(length)) : QByteArray();
    }

private:
    EVP_PKEY* key_ = nullptr;
};

// Adds a laboratory key to the settings, a private runtime folder that receives the copy of the
// script, and helpers that place upgrade.sh and its signature in the current folder. DoPrintJob
// then has to start the upgrade or refuse it, and the run goes ahead in both cases.
class UpgradeTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        ASSERT_TRUE(laboratory_.Valid() && stranger_.Valid());
        Set(value::UpgradeKey, laboratory_.PublicKeyText());
        ASSERT_TRUE(QDir(root_.path()).mkpath("runtime"));
        ASSERT_TRUE(QFile::setPermissions(root_.filePath("runtime"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        // Points the launcher at a folder inside root_, open to its owner alone, so the tests can
        // see what is copied there and leave nothing in the real runtime folder.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root_.filePath("runtime")));
    }
    void TearDown() override {
        qputenv("XDG_RUNTIME_DIR", savedRuntime_);
        LauncherTest::TearDown();
    }

    QString ScriptPath() const { return JoinPath(work_, "upgrade.sh"); }
    QString SignaturePath() const { return JoinPath(work_, "upgrade.sh.sig"); }

    void WriteFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // The rights are set explicitly after writing, since those of a newly created file depend on
    // the umask of the account.
    void WriteUpgrade(const QByteArray& body, QFile::Permissions permissions) {
        WriteFile(ScriptPath(), body);
        ASSERT_TRUE(QFile::setPermissions(ScriptPath(), permissions));
    }
    // A script signed by the laboratory, as it sends one.
    void WriteSignedUpgrade(const QByteArray& body, QFile::Permissions permissions) {
        WriteUpgrade(body, permissions);
        WriteFile(SignaturePath(), laboratory_.Sign(body));
    }
    std::vector<StartedProcess> UpgradeStarts() const {
        // Upgrades are started with "-c" as the first argument. value(0) gives an empty string for
        // an empty list, so a start without arguments is simply passed over.
        std::vector<StartedProcess> upgrades;
        for (const StartedProcess& p : started_)
            if (p.arguments.value(0) == QStringLiteral("-c")) upgrades.push_back(p);
        return upgrades;
    }
    // Expects exactly one run and one log entry since the last Reset, so call Reset before
    // preparing each case.
    void ExpectRefused(const QString& reason) {
        // The refusal does not stop the run, and the script stays for the operator to see.
        EXPECT_EQ(launcher_->DoPrintJob(10), RunLauncher::Outcome::Started);
        EXPECT_TRUE(UpgradeStarts().empty());
        EXPECT_EQ(Runs(), 1);
        // exists() follows a link to its target, so isSymLink() is asked as well to accept a link
        // that is still in place.
        EXPECT_TRUE(QFileInfo(ScriptPath()).exists() || QFileInfo(ScriptPath()).isSymLink());
        EXPECT_EQ(ErrorLog(),
                  ErrorEntry("Upgrade : " + ScriptPath() + " was not run because " + reason + "."));
        EXPECT_TRUE(QDir(root_.filePath("runtime")).isEmpty());
    }
    // Removes the script, signature, log and recorded starts, and restores the laboratory's key,
    // which some cases replace. QFile::remove does not delete folders, so a case that makes one
    // needs its own clearing.
    void Reset() {
        QFile::remove(ScriptPath());
        QFile::remove(SignaturePath());
        QFile::remove(JoinPath(program_, "error.log"));
        started_.clear();
        Set(value::UpgradeKey, laboratory_.PublicKeyText());
    }

    // These are modes 0600 and 0644. Neither has an execute bit, as the script is handed to
    // /bin/sh. kReadable is built from kOwnerOnly, so it must stay declared after it.
    const QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions kReadable = kOwnerOnly | QFile::ReadGroup | QFile::ReadOther;
    UpgradeKeyPair laboratory_;
    // Its public key is not put into the settings, so what it signs is a well-formed signature by
    // the wrong key.
    UpgradeKeyPair stranger_;
    QByteArray savedRuntime_;
};

TEST_F(UpgradeTest, SignedScriptRunsOnceAndIsGoneAfterwards) {
    const QByteArray body = "echo upgraded >> '" + JoinPath(work_, "upgrade-ran").toUtf8() + "'\n";
    WriteSignedUpgrade(body, kReadable);
    ASSERT_EQ(launcher_->DoPrintJob(10), RunLauncher::Outcome::Started);
    ASSERT_EQ(UpgradeStarts().size(), 1u);
    EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
    // Gone at once with its signature, so a second run cannot start it again.
    EXPECT_FALSE(QFile::exists(ScriptPath()));
    EXPECT_FALSE(QFile::exists(SignaturePath()));
    // The same hour again: the run starts a second time, but no upgrade does, as the script is
    // gone.
    launcher_->DoPrintJob(10);
    ASSERT_EQ(UpgradeStarts().size(), 1u);
    EXPECT_EQ(Runs(), 2);

    // What runs is a copy of the verified bytes in a folder of this account only.
    const StartedProcess upgrade = UpgradeStarts().front();
    EXPECT_EQ(upgrade.program, QStringLiteral("/bin/sh"));
    const QString copy = upgrade.arguments.last();
    EXPECT_EQ(QFileInfo(copy).absolutePath(), root_.filePath("runtime"));
    EXPECT_EQ(ReadFile(copy), body);
    // Qt also reports the rights of the current user, beside those of the owner. They are masked
    // out so that the rest can be compared with mode 0600.
    EXPECT_EQ(QFileInfo(copy).permissions() & ~(QFile::ReadUser | QFile::WriteUser), kOwnerOnly);
    // Carry out what was started: the script runs, then its copy is removed.
    std::vector<std::string> command{upgrade.program.toStdString()};
    for (const QString& argument : upgrade.arguments) command.push_back(argument.toStdString());
    tessaro::testing::ChildProcess shell;
    // The fixture just recorded the start, so the test carries out the very command the launcher
    // built, including the part that deletes the copy.
    ASSERT_TRUE(shell.start(command));
    EXPECT_EQ(shell.wait().code, 0);
    EXPECT_EQ(ReadFile(JoinPath(work_, "upgrade-ran")), QByteArray("upgraded\n"));
    EXPECT_FALSE(QFile::exists(copy));
}

// The script a server downloads into this folder is the operator's own file, 0644, regular:
// only the laboratory's signature lets it run.
TEST_F(UpgradeTest, ScriptWithoutAValidSignatureIsRefusedLoggedAndKept) {
    const QByteArray body = "touch '" + JoinPath(work_, "server-code-ran").toUtf8() + "'\n";
    const QString signature = SignaturePath();
    // prepare runs after Reset and puts the files and settings into the state to be refused;
    // reason is the middle part of the log entry that ExpectRefused puts together.
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString reason;
    };
    const std::vector<Case> cases{
        {"downloaded by a server, no signature", [&] { WriteUpgrade(body, kReadable); },
         "it has no signature (upgrade.sh.sig)"},
        {"no upgrade key set",
         [&] {
             WriteSignedUpgrade(body, kReadable);
             Set(value::UpgradeKey, "");
         },
         "no upgrade key is set (UpgradeKey in the settings file)"},
        {"upgrade key that is no key",
         [&] {
             WriteSignedUpgrade(body, kReadable);
             Set(value::UpgradeKey, "not a key at all");
         },
         "the upgrade key in the settings file (UpgradeKey) is not an Ed25519 public key"},
        {"signed by another key",
         [&] {
             WriteUpgrade(body, kReadable);
             WriteFile(signature, stranger_.Sign(body));
         },
         "its signature does not match the upgrade key"},
        {"changed after it was signed",
         [&] {
             // The signature is made for "true" and a line break, then the script alone is
             // replaced, so a valid signature is left beside other bytes.
             WriteSignedUpgrade("true\n", kReadable);
             WriteUpgrade(body, kReadable);
         },
         "its signature does not match the upgrade key"},
        {"signature cut short",
         [&] {
             WriteUpgrade(body, kReadable);
             // One byte less than the 64 of a full signature, which is reported as a wrong size
             // and not as a mismatch.
             WriteFile(signature, laboratory_.Sign(body).left(63));
         },
         "its signature " + signature + " is not an Ed25519 signature (64 bytes)"},
        {"signature is a folder",
         [&] {
             WriteUpgrade(body, kReadable);
             ASSERT_TRUE(QDir().mkpath(signature));
         },
         "its signature " + signature + " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // Clears the folder that one case makes in place of the signature, which the QFile::remove
        // in Reset leaves standing.
        QDir(signature).removeRecursively();
        c.prepare();
        ExpectRefused(c.reason);
        // The file would appear if the script were run by some way other than the recorded
        // startProcess.
        EXPECT_FALSE(QFile::exists(JoinPath(work_, "server-code-ran")));
    }
}

// Each script here has a valid signature from the laboratory, so the refusal can come just from
// the kind, rights or owner of the file.
TEST_F(UpgradeTest, UnsafeScriptIsRefusedLoggedAndKept) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString reason;
    };
    std::vector<Case> cases{
        {"group may write", [&] { WriteSignedUpgrade("true\n", kOwnerOnly | QFile::WriteGroup); },
         "group or others may write it"},
        {"others may write", [&] { WriteSignedUpgrade("true\n", kOwnerOnly | QFile::WriteOther); },
         "group or others may write it"},
        {"link",
         [&] {
             // The signed script is moved away and a link to it takes its place. The bytes read
             // through the link still match the signature, so it is the link itself that is
             // refused.
             WriteSignedUpgrade("true\n", kOwnerOnly);
             ASSERT_TRUE(QFile::rename(ScriptPath(), JoinPath(work_, "elsewhere.sh")));
             ASSERT_TRUE(QFile::link(JoinPath(work_, "elsewhere.sh"), ScriptPath()));
         },
         "it is not a regular file"},
    };
    if (::geteuid() == 0) {
        // Someone who is neither us nor root: only root can give a file away.
        cases.push_back(
            {"other owner",
             [&] {
                 WriteSignedUpgrade("true\n", kOwnerOnly);
                 ASSERT_EQ(::chown(QFile::encodeName(ScriptPath()).constData(), 65534, 65534), 0);
             },
             "it is owned by another user"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // The link case renames the script to this name, and QFile::rename does not replace an
        // existing file.
        QFile::remove(JoinPath(work_, "elsewhere.sh"));
        c.prepare();
        ExpectRefused(c.reason);
    }
}

// The commands the README gives a laboratory make a key and a signature that Brisal takes.
TEST_F(UpgradeTest, KeyAndSignatureMadeWithTheOpensslCommandsAreAccepted) {
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) GTEST_SKIP() << "the openssl command is not installed";
    const QString lab = root_.filePath("laboratory");
    ASSERT_TRUE(QDir().mkpath(lab));
    WriteUpgrade("true\n", kReadable);
    // Runs one openssl command in the laboratory folder and shows its output if the status is not
    // 0. The ASSERT inside ends the lambda alone, so the commands after it would still be tried.
    const auto run = [&](const QStringList& arguments) {
        std::vector<std::string> command{openssl.toStdString()};
        for (const QString& argument : arguments) command.push_back(argument.toStdString());
        tessaro::testing::ChildProcess process;
        ASSERT_TRUE(process.start(command, tessaro::testing::ChildOptions()
                                               .workIn(lab.toStdString())
                                               .nothingToRead()
                                               .outputThroughPipe(true)));
        // The output is read to its end before the wait, since a process whose pipe is full would
        // block and not finish.
        const std::string output = process.readAll();
        EXPECT_EQ(process.wait().code, 0) << output;
    };
    run({"genpkey", "-algorithm", "ed25519", "-out", "upgrade-private.pem"});
    run({"pkey", "-in", "upgrade-private.pem", "-pubout", "-out", "upgrade-public.pem"});
    // -rawin makes openssl sign the file's own bytes, as Ed25519 takes the message itself and not
    // a digest made beforehand.
    run({"pkeyutl", "-sign", "-rawin", "-inkey", "upgrade-private.pem", "-in", ScriptPath(), "-out",
         SignaturePath()});

    // The settings take the PEM file's base64 line (its BEGIN and END lines may stay).
    const QByteArray pem = ReadFile(QDir(lab).filePath("upgrade-public.pem"));
    // Splitting the PEM text at its line breaks puts the BEGIN line at 0 and the whole key at 1.
    // The second form is the complete file.
    for (const QString& keyText :
         {QString::fromLatin1(pem.split('\n').value(1)), QString::fromLatin1(pem)}) {
        SCOPED_TRACE(keyText.toStdString());
        Set(value::UpgradeKey, keyText);
        QByteArray script;
        // A result that is set is the reason for a refusal, so none is expected. On success the
        // bytes of the script are in script, and the signature is checked against those.
        ASSERT_FALSE(ReadUpgradeScript(ScriptPath(), ::geteuid(), script));
        const auto refusal = UpgradeSignatureRefusal(script, SignaturePath(), keyText);
        EXPECT_FALSE(refusal) << refusal.value_or(QString()).toStdString();
    }
    // The settings still hold the complete PEM text from the last pass of the loop, so the
    // launcher itself is tried with that form.
    ASSERT_EQ(launcher_->DoPrintJob(10), RunLauncher::Outcome::Started);
    EXPECT_EQ(UpgradeStarts().size(), 1u);
    EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
    // The recorded command would have deleted the copy, but it is not carried out here.
    QFile::remove(UpgradeStarts().front().arguments.last());
}

// Qt's own dayOfWeek counts from Monday as 1 to Sunday as 7, so the number has to be shifted:
// Saturday goes from 6 to 7, and Sunday from 7 to 1.
TEST(WeekDay, CountsFromSunday) {
    EXPECT_EQ(WeekDayFromSunday(kSunday), 1);
    EXPECT_EQ(WeekDayFromSunday(kMonday), 2);
    EXPECT_EQ(WeekDayFromSunday(kSaturday), 7);
}

}  // namespace
}  // namespace brisal

namespace brisal {
namespace {

// Runs started for real and followed to their end: a stand-in runner in the program
// folder writes what a runner writes and ends as told.
class FollowedRunTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        LauncherServices services;
        services.clock = [this] { return now_; };
        services.printers = [this] { return printers_; };
        services.report = [this](const QString& line) { reported_ << line; };
        // Replaces the launcher of the base class. startProcess is left unset this time, so the
        // launcher starts the script itself and follows it, while the clock and printers remain
        // those of the fixture.
        launcher_ = std::make_unique<RunLauncher>(store_, GetKeyBase(), program_, services);
    }

    // Writes a shell script under the runner's name. Each call replaces the one before, so a test
    // can change the runner between runs.
    void WriteRunner(const QByteArray& body) {
        QFile runner(JoinPath(program_, "Tessaro"));
        ASSERT_TRUE(runner.open(QIODevice::WriteOnly));
        runner.write("#!/bin/sh\n" + body);
        runner.close();
        ASSERT_TRUE(runner.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Starts a run and waits (bounded) until the launcher has seen it end.
    std::optional<RunRecord> RunToTheEnd() {
        // Stays empty when the run does not end in time. A refused run sends RunFinished from
        // within RunNow, so ended is set without entering the loop; a started one needs the loop
        // to deliver its end.
        std::optional<RunRecord> ended;
        QEventLoop loop;
        const auto connection = QObject::connect(launcher_.get(), &RunLauncher::RunFinished,
                                                 [&](const RunRecord& record) {
                                                     ended = record;
                                                     loop.quit();
                                                 });
        // The loop is the context of the timer, so a timer that has not fired yet is dropped when
        // the loop goes out of scope.
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        if (launcher_->RunNow() == RunLauncher::Outcome::Started) loop.exec();
        // The lambda refers to ended and loop, which are gone after the return, while the launcher
        // lives on for further runs.
        QObject::disconnect(connection);
        return ended;
    }
};

struct FollowedCase {
    const char* name;
    QByteArray runner;
    QString failure;  // empty: completed
};

TEST_F(FollowedRunTest, EachRunIsFollowedToItsEnd) {
    // The four lines a complete run ends with. A run without them counts as failed even when its
    // exit status is 0.
    const QByteArray statistics =
        "echo 'Number of Pages Printed : 2'\n"
        "echo 'Number of HL7 Files Created : 0'\n"
        "echo 'Number of PDF Files Created : 1'\n"
        "echo 'Total processing time = 0.1 seconds...'\n";
    // The second case prints full statistics and ends with 0, yet its error line makes it a
    // failure, which also shows that standard error is read. In the third the exit status comes
    // first and the runner's message follows it.
    const std::vector<FollowedCase> cases{
        {"completed", statistics, ""},
        {"error on standard error",
         "echo 'Error downloading data : Could not connect' >&2\n" + statistics,
         "Error downloading data : Could not connect"},
        {"exit status", "echo 'Cannot read key file : k (gone)'\nexit 3\n",
         "exit status 3, Cannot read key file : k (gone)"},
        {"no statistics", "echo 'Downloading data...'\n", "no statistics in output.log"},
    };
    now_ = QDateTime(kMonday, QTime(14, 35));
    for (const FollowedCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRunner(c.runner);
        const std::optional<RunRecord> record = RunToTheEnd();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->failure, c.failure);
        EXPECT_EQ(record->started, now_);
        EXPECT_TRUE(record->ended.isValid());
        ASSERT_NE(launcher_->LastRun(), nullptr);
        EXPECT_EQ(launcher_->LastRun()->failure, c.failure);
        if (c.failure.isEmpty()) {
            EXPECT_EQ(record->statistics.size(), 4);
        }
    }
    // Every run's output is kept: the last one in output.log, the earlier ones beside it.
    EXPECT_TRUE(ReadFile(JoinPath(program_, "output.log")).contains("Downloading data..."));
    // Each new run moves the older logs up by one. After four runs output.log has the one without
    // statistics, .1 the one with exit status 3, .2 the one with the download error and .3 the
    // completed one.
    EXPECT_TRUE(ReadFile(JoinPath(program_, "output.log.1")).contains("exit") ||
                ReadFile(JoinPath(program_, "output.log.1")).contains("Cannot read key file"));
    EXPECT_TRUE(
        ReadFile(JoinPath(program_, "output.log.3")).contains("Number of Pages Printed : 2"));
    // Runs that started and then failed are not entered in error.log; that is for runs that were
    // refused before the start.
    EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
}

TEST_F(FollowedRunTest, EachRunLeavesOneLineAtItsStartAndOneAtItsEnd) {
    now_ = QDateTime(kMonday, QTime(14, 35, 10));
    WriteRunner(
        "echo 'Number of Pages Printed : 2'\n"
        "echo 'Number of HL7 Files Created : 0'\n"
        "echo 'Number of PDF Files Created : 1'\n"
        "echo 'Total processing time = 0.1 seconds...'\n");
    ASSERT_TRUE(RunToTheEnd().has_value());
    // Prints no statistics either, but the error line is the reason that is reported, not the
    // missing statistics.
    WriteRunner("echo 'Error downloading data : Could not connect'\n");
    ASSERT_TRUE(RunToTheEnd().has_value());
    // The clock stands still through both runs, so all four lines carry the same start.
    const QString start = "run started at 2024-03-18 14:35:10";
    EXPECT_EQ(reported_,
              QStringList({start,
                           start + " ended with exit status 0: Number of Pages Printed : 2; "
                                   "Number of HL7 Files Created : 0; Number of PDF Files "
                                   "Created : 1; Total processing time = 0.1 seconds...",
                           start, start + " failed: Error downloading data : Could not connect"}));
}

TEST_F(FollowedRunTest, RunNowDuringARunStartsNoSecondOne) {
    const QString go = root_.filePath("go");
    // The runner waits for the file "go", so the run is sure to be in progress during the checks,
    // however slow the machine is.
    WriteRunner("while [ ! -e '" + go.toUtf8() +
                "' ]; do sleep 0.05; done\n"
                "echo 'Number of Pages Printed : 1'\n"
                "echo 'Number of HL7 Files Created : 0'\n"
                "echo 'Number of PDF Files Created : 0'\n"
                "echo 'Total processing time = 0.1 seconds...'\n");
    QStringList notices;
    QObject::connect(launcher_.get(), &RunLauncher::RunInProgressNotice,
                     [&](const QString& text) { notices << text; });
    std::optional<RunRecord> ended;
    QObject::connect(launcher_.get(), &RunLauncher::RunFinished,
                     [&](const RunRecord& record) { ended = record; });

    ASSERT_EQ(launcher_->RunNow(), RunLauncher::Outcome::Started);
    EXPECT_TRUE(launcher_->RunInProgress());
    EXPECT_EQ(launcher_->RunNow(), RunLauncher::Outcome::InProgress);
    Set(ActiveValueName(now_.time().hour()), "1");
    launcher_->Tick();  // the scheduled hour is no second run either
    // One notice comes from the second RunNow and one from the tick. The first RunNow found
    // nothing in progress and gave none.
    ASSERT_EQ(notices.size(), 2);
    EXPECT_TRUE(notices[0].startsWith("A run is in progress")) << notices[0].toStdString();
    ASSERT_NE(launcher_->LastRun(), nullptr);
    EXPECT_TRUE(launcher_->LastRun()->Running());
    EXPECT_FALSE(ended.has_value());

    // Creating the file lets the runner print its statistics and end.
    QFile(go).open(QIODevice::WriteOnly);
    QDeadlineTimer deadline(20000);
    // The launcher learns of the end through events, so they must be processed while waiting; a
    // plain sleep would not let RunFinished arrive.
    while (!ended && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(ended.has_value());
    EXPECT_FALSE(ended->Failed()) << ended->failure.toStdString();
    EXPECT_FALSE(launcher_->RunInProgress());
    EXPECT_TRUE(ErrorLog().isEmpty()) << ErrorLog().toStdString();
}

// The first run sets an outcome. The second runner ends with status 5 because of the lock, which
// is reported but replaces nothing: RunFinished is not sent, and the record of the first run
// stays.
TEST_F(FollowedRunTest, RunnerRefusedByTheRunLockKeepsTheLastOutcome) {
    WriteRunner(
        "echo 'Number of Pages Printed : 1'\n"
        "echo 'Number of HL7 Files Created : 0'\n"
        "echo 'Number of PDF Files Created : 0'\n"
        "echo 'Total processing time = 0.1 seconds...'\n");
    ASSERT_TRUE(RunToTheEnd().has_value());
    const QDateTime delivered = launcher_->LastRun()->started;

    // Another run (started by hand, or by another Brisal) holds the spool folder.
    WriteRunner(
        "echo 'Another run is still in progress in /spool: this run ends without "
        "contacting the server.'\nexit 5\n");
    // Ten minutes later the second run has another start time, so the comparison with delivered
    // shows which of the two records is kept.
    now_ = now_.addSecs(600);
    bool finished = false;
    QEventLoop loop;
    QObject::connect(launcher_.get(), &RunLauncher::RunFinished, [&] { finished = true; });
    // StatusChanged is what ends the wait, as RunFinished is not expected. One sent before exec()
    // has no effect on the loop.
    QObject::connect(launcher_.get(), &RunLauncher::StatusChanged, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    ASSERT_EQ(launcher_->RunNow(), RunLauncher::Outcome::Started);
    loop.exec();
    EXPECT_FALSE(finished);
    ASSERT_NE(launcher_->LastRun(), nullptr);
    EXPECT_EQ(launcher_->LastRun()->started, delivered);
    EXPECT_FALSE(launcher_->LastRun()->Failed());
    EXPECT_TRUE(reported_.last().contains("the last outcome stands"))
        << reported_.last().toStdString();
}

// No runner is written, so the shell cannot find the command and ends with its usual status 127.
// Its message is in output.log, so the script's standard error goes there as well.
TEST_F(FollowedRunTest, MissingRunnerIsAFailedRun) {
    const std::optional<RunRecord> record = RunToTheEnd();
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->failure.startsWith("exit status 127")) << record->failure.toStdString();
    EXPECT_TRUE(ReadFile(JoinPath(program_, "output.log")).contains("Tessaro"))
        << "the shell says why";
}

// With one log kept, three runs leave the third in output.log and the second in output.log.1, and
// the first is dropped. These runs print no statistics and count as failed, but their logs are
// kept in the same way.
TEST_F(FollowedRunTest, KeptLogsFollowTheSetting) {
    Set(value::OutputLogsKept, "1");
    WriteRunner("echo run\n");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(RunToTheEnd().has_value());
    EXPECT_TRUE(QFile::exists(JoinPath(program_, "output.log.1")));
    EXPECT_FALSE(QFile::exists(JoinPath(program_, "output.log.2")));
}

TEST_F(FollowedRunTest, RunGoesOnWhenBrisalEnds) {
    const QString mark = root_.filePath("finished");
    WriteRunner("sleep 1\necho done > '" + mark.toUtf8() + "'\n");
    ASSERT_EQ(launcher_->RunNow(), RunLauncher::Outcome::Started);
    // Destroyed while the runner is still in its one-second sleep. The mark appears later only if
    // the runner outlives the launcher.
    launcher_.reset();
    QDeadlineTimer deadline(20000);
    while (!QFile::exists(mark) && !deadline.hasExpired()) QThread::msleep(50);
    EXPECT_TRUE(QFile::exists(mark));
}

// A moment, a schedule and the hour already handled, with the time expected from NextScheduledRun.
struct NextRunCase {
    const char* name;
    std::vector<int> activeHours;
    const char* disabledDays;
    QDateTime now;
    int lastRunHour;     // -1, or the hour the timer handled last
    QDateTime expected;  // invalid: none
};

TEST_F(LauncherTest, NextScheduledRunFollowsScheduleAndDisabledDays) {
    const QDateTime mondayTen(kMonday, QTime(10, 20));
    // An hour not yet handled is due now, so 10:20 is expected and not 10:00; once handled, it is
    // due the next day at 10:00. "0000011" disables Friday and Saturday, so from Friday 8:00 an
    // active hour 7 leads to Sunday 7:00. With no hour active or each day disabled, the result is
    // an invalid time.
    const std::vector<NextRunCase> cases{
        {"nothing active", {}, "", mondayTen, 10, {}},
        {"later today", {9, 15}, "", mondayTen, 10, QDateTime(kMonday, QTime(15, 0))},
        {"this hour not yet handled", {10}, "", mondayTen, -1, mondayTen},
        {"this hour handled: tomorrow",
         {10},
         "",
         mondayTen,
         10,
         QDateTime(kMonday.addDays(1), QTime(10, 0))},
        {"disabled days skipped",
         {7},
         "0000011",
         QDateTime(kSaturday.addDays(-1), QTime(8, 0)),
         8,
         QDateTime(kSunday, QTime(7, 0))},
        {"every day disabled", {7}, "1111111", mondayTen, 10, {}},
    };
    // Writes all 24 hours, the inactive ones as "0", so that no hour from the case before stays
    // active.
    const auto schedule = [this](const std::vector<int>& activeHours, const QString& disabledDays) {
        std::vector<std::pair<QString, QVariant>> values{{value::DisabledDays, disabledDays}};
        for (int hour = 0; hour < 24; ++hour)
            values.emplace_back(
                ActiveValueName(hour),
                std::count(activeHours.begin(), activeHours.end(), hour) ? "1" : "0");
        ASSERT_TRUE(store_.StoreValues(GetKeyBase(), values));
    };
    for (const NextRunCase& c : cases) {
        SCOPED_TRACE(c.name);
        launcher_->ResetTimer();
        if (c.lastRunHour >= 0) {
            // Let the timer handle that hour on a day when nothing runs.
            schedule({}, "");
            // With no hour active the tick starts nothing but still marks its hour as handled,
            // which is the state the case asks for. The real schedule and time are set after it.
            now_ = QDateTime(c.now.date(), QTime(c.lastRunHour, 0));
            launcher_->Tick();
        }
        schedule(c.activeHours, c.disabledDays);
        now_ = c.now;
        EXPECT_EQ(launcher_->NextScheduledRun(), c.expected)
            << launcher_->NextScheduledRun().toString().toStdString();
    }
}

// An installed Brisal: the program folder (with the runner) cannot be written, so the run
// files go into the user's state folder and the script starts the runner where it lies.
class RunFolderTest : public FollowedRunTest {
protected:
    void SetUp() override {
        FollowedRunTest::SetUp();
        // Written while the program folder can still be changed. It prints its first argument, so
        // output.log shows which run description the script passed on.
        WriteRunner(
            "echo \"runner got $1\"\necho 'Number of Pages Printed : 1'\n"
            "echo 'Number of HL7 Files Created : 0'\necho 'Number of PDF Files Created : 0'\n"
            "echo 'Total processing time = 0.1 seconds...'\n");
        readOnly_.emplace(program_);
        // The tests below need a folder that refuses writes, and they are skipped where that
        // cannot be had.
        if (!readOnly_->Effective())
            GTEST_SKIP() << "the program folder cannot be made read-only here";
        const RunFolderChoice choice =
            ChooseRunFolder(program_, root_.filePath("state"), root_.filePath("home"));
        ASSERT_FALSE(choice.isProgramFolder) << choice.problem.toStdString();
        run_ = choice.folder;
        LauncherServices services;
        services.clock = [this] { return now_; };
        services.printers = [this] { return printers_; };
        // Takes the run folder as an argument of its own. No report service is set, so reported_
        // stays empty in these tests and ExpectRefusedRun cannot be used here.
        launcher_ = std::make_unique<RunLauncher>(store_, GetKeyBase(), program_, run_, services);
    }
    void TearDown() override {
        // The folder must be writable again before root_ is deleted, as files cannot be removed
        // from a folder that refuses writes.
        readOnly_.reset();
        FollowedRunTest::TearDown();
    }

    std::optional<testing::ReadOnlyPath> readOnly_;
    QString run_;
};

TEST_F(RunFolderTest, RunFilesGoIntoTheRunFolderAndTheRunnerStartsFromTheProgramFolder) {
    EXPECT_EQ(run_, root_.filePath("state/vastrel"));
    EXPECT_EQ(launcher_->ProgramFolder(), program_);
    EXPECT_EQ(launcher_->RunFolder(), run_);
    // Listed with hidden files before the runs and compared afterwards, to show that nothing was
    // added to the program folder.
    const QStringList programBefore = QDir(program_).entryList(QDir::AllEntries | QDir::Hidden);

    // Two runs, so that the move from output.log to output.log.1 is seen to work in the run folder
    // too.
    for (int i = 0; i < 2; ++i) {
        const std::optional<RunRecord> record = RunToTheEnd();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->failure, "") << "the runner was found and its output read";
    }
    EXPECT_EQ(ReadFile(JoinPath(run_, "getReports.sh")), FormatGetReportsScript(program_, run_));
    // The path of the runner is quoted and comes first in the script. It points into the program
    // folder, although the script itself lies in the run folder.
    EXPECT_TRUE(ReadFile(JoinPath(run_, "getReports.sh"))
                    .startsWith(QFile::encodeName("'" + program_ + "/Tessaro' ")));
    EXPECT_TRUE(ReadFile(JoinPath(run_, "Brisal.ini")).contains("keyFile="));
    EXPECT_TRUE(ReadFile(JoinPath(run_, "output.log"))
                    .contains(QFile::encodeName("runner got " + JoinPath(run_, "Brisal.ini"))));
    EXPECT_TRUE(QFile::exists(JoinPath(run_, "output.log.1")));
    EXPECT_EQ(QDir(program_).entryList(QDir::AllEntries | QDir::Hidden), programBefore);

    // A failed check is logged in the run folder's error.log.
    Set(value::KeyFile, "");
    EXPECT_EQ(launcher_->RunNow(), RunLauncher::Outcome::CheckFailed);
    EXPECT_EQ(ReadFile(JoinPath(run_, "error.log")), ErrorEntry("KeyFile :  does not exist."));
    EXPECT_FALSE(QFile::exists(JoinPath(program_, "error.log")));
}

}  // namespace
}  // namespace brisal
