// "&Run Brisal Now" for real: the launcher lists the printers of a private CUPS
// scheduler, writes the run files, and starts the real runner through getReports.sh;
// the runner fetches its commands from the sample report server, prints into a file,
// writes a PDF and an HL7 file, and leaves its statistics in output.log.
#include "ChildProcess.h"
#include "CupsFixture.h"
#include "RunLauncher.h"
#include "SettingsStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <thread>

namespace brisal {
namespace {

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Starts the sample report server with its output in outputFile and returns its address, from
// the first line it writes; nothing when it ends or stays silent for ten seconds.
QString StartSampleServer(tessaro::testing::ChildProcess& server, const QString& root,
                          const QString& outputFile) {
    if (!server.start({VASTREL_SAMPLE_SERVER, "--port", "0", "--root", root.toStdString()},
                      tessaro::testing::ChildOptions().outputInto(outputFile.toStdString())))
        return {};
    QDeadlineTimer deadline(10000);
    QByteArray output;
    while (!output.contains('\n')) {
        if (deadline.hasExpired() || server.waitFor(std::chrono::milliseconds(0))) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        output = ReadFile(outputFile);
    }
    const QString first = QString::fromUtf8(output.left(output.indexOf('\n'))).trimmed();
    const QString prefix = QStringLiteral("listening on ");
    return first.startsWith(prefix) ? first.mid(prefix.size()) : QString();
}

// Runs the key file tool to its end; its exit status.
int RunKeyFileTool(const QStringList& arguments) {
    std::vector<std::string> command{VASTREL_KEYFILE_TOOL};
    for (const QString& argument : arguments) command.push_back(argument.toStdString());
    tessaro::testing::ChildProcess tool;
    if (!tool.start(command)) return -1;
    return tool.wait().code;
}

class EndToEndTest : public tessaro::testing::CupsTest {
protected:
    void SetUp() override {
        CupsTest::SetUp();
        ASSERT_TRUE(root_.isValid());
        for (const char* folder :
             {"program", "work", "spool", "pdf", "hl7", "printed", "server/commands"})
            ASSERT_TRUE(QDir(root_.path()).mkpath(folder));
        savedCurrent_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(Path("work")));
        // The runner is found next to Brisal, in the program folder.
        ASSERT_TRUE(QFile::link(QStringLiteral(VASTREL_TESSARO), Path("program/Tessaro")));
        // The runner must use the key the key file tool enciphers with.
        qunsetenv("TESSARO_KEYFILE_CIPHER_KEY");
    }

    void TearDown() override {
        if (server_ != nullptr) {
            server_->signal(SIGTERM);
            server_->waitFor(std::chrono::seconds(5));
        }
        QDir::setCurrent(savedCurrent_);
        CupsTest::TearDown();
    }

    QString Path(const QString& name) const { return root_.filePath(name); }

    // "Run Now", then waits (bounded) until the launcher has followed the run to its end.
    static std::optional<RunRecord> RunNowToTheEnd(RunLauncher& launcher) {
        std::optional<RunRecord> ended;
        QEventLoop loop;
        QObject::connect(&launcher, &RunLauncher::RunFinished, &loop, [&](const RunRecord& record) {
            ended = record;
            loop.quit();
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        if (launcher.RunNow() == RunLauncher::Outcome::Started) loop.exec();
        return ended;
    }

    // A key file for the server at `base`, and a store that prints on the private queue.
    void PrepareSite(const QString& base, const SettingsStore& store) {
        ASSERT_TRUE(WriteFile(Path("site.txt"), "baseURL=" + base.toUtf8() +
                                                    "/reports?site=1\n"
                                                    "username=lab\n"
                                                    "password=secret\n"
                                                    "receiptURL=" +
                                                    base.toUtf8() + "/receipt?site=1\n"));
        ASSERT_EQ(RunKeyFileTool({"encipher", Path("site.txt"), Path("site.key")}), 0);
        const std::vector<std::pair<QString, QVariant>> values{
            {value::PrinterName, QString::fromStdString(queue())},
            {value::ReportFormat, "RPH"},
            {value::SpoolFileDirectory, Path("spool")},
            {value::PDFDirectory, Path("pdf")},
            {value::DataDirectory, Path("hl7")},
            {value::FileExtension, "hl7"},
            {value::KeyFile, Path("site.key")},
            {value::AccountNumber, "A-1001"},
            {value::Debug, "1"},
        };
        ASSERT_TRUE(store.StoreValues(GetKeyBase(), values));
    }

    // Starts the sample report server and returns its address.
    QString StartServer() {
        server_ = std::make_unique<tessaro::testing::ChildProcess>();
        return StartSampleServer(*server_, Path("server"), Path("server.out"));
    }

    QTemporaryDir root_;
    QString savedCurrent_;
    std::unique_ptr<tessaro::testing::ChildProcess> server_;
};

TEST_F(EndToEndTest, RunNowRunsTheRunnerAgainstTheSampleServer) {
    // The runner works in Brisal's current folder, where a print file named by the server
    // has to stay.
    const QString printed = Path("work/printed-report.pdf");
    ASSERT_TRUE(WriteFile(Path("server/commands/01-reports.txt"),
                          "openPrinter^printed-report.pdf\r\n"
                          "openPDF^report-0001\r\n"
                          "Font^Helvetica^1^12\r\n"
                          "Text^Vastrel end-to-end report^1^1\r\n"
                          "PageBreak\r\n"
                          "closePDF\r\n"
                          "closePrinter\r\n"
                          "openFile^result-0001\r\n"
                          "writeData^MSH|%94~\\&|VASTREL|LAB\r\n"
                          "writeData^OBX|1|NM|GLU||5.4|mmol/L\r\n"
                          "closeFile\r\n"
                          "closeBatch^B-1\r\n"));
    const QString base = StartServer();
    ASSERT_FALSE(base.isEmpty()) << "the sample server did not start";

    const SettingsStore store(Path("Brisal.conf"));
    PrepareSite(base, store);

    // Everything real: the clock, the CUPS listing and the start of the run.
    RunLauncher launcher(store, GetKeyBase(), Path("program"), LauncherServices{});
    const std::optional<RunRecord> record = RunNowToTheEnd(launcher);
    ASSERT_TRUE(record.has_value()) << ReadFile(Path("program/error.log")).toStdString();

    const QString output = QString::fromUtf8(ReadFile(Path("program/output.log")));
    ASSERT_TRUE(output.contains("Total processing time = ")) << output.toStdString();
    EXPECT_TRUE(output.contains("Number of Pages Printed : 1")) << output.toStdString();
    EXPECT_TRUE(output.contains("Number of HL7 Files Created : 1")) << output.toStdString();
    EXPECT_TRUE(output.contains("Number of PDF Files Created : 1")) << output.toStdString();
    EXPECT_FALSE(output.contains("secret")) << "the password is never logged";

    // What the tray shows of it.
    EXPECT_EQ(record->exitCode, 0);
    EXPECT_EQ(record->failure, QString()) << output.toStdString();
    EXPECT_EQ(ShortStatistics(record->statistics), "1 pages, 1 HL7, 1 PDF");
    ASSERT_NE(launcher.LastRun(), nullptr);
    EXPECT_FALSE(launcher.LastRun()->Failed());

    EXPECT_TRUE(ReadFile(Path("pdf/report-0001.pdf")).startsWith("%PDF-"));
    EXPECT_TRUE(ReadFile(printed).startsWith("%PDF-"));
    EXPECT_EQ(ReadFile(Path("hl7/result-0001.hl7")),
              QByteArray("MSH|^~\\&|VASTREL|LAB\nOBX|1|NM|GLU||5.4|mmol/L\n"));
    EXPECT_TRUE(ReadFile(Path("program/error.log")).isEmpty());
    // The runner got the run description file Brisal wrote, through the quoted script.
    EXPECT_TRUE(ReadFile(Path("program/Brisal.ini")).startsWith("debug=1\r\n"));
}

TEST_F(EndToEndTest, RunAgainstAStoppedServerIsAFailedRun) {
    const QString base = StartServer();
    ASSERT_FALSE(base.isEmpty()) << "the sample server did not start";
    const SettingsStore store(Path("Brisal.conf"));
    PrepareSite(base, store);
    server_->signal(SIGTERM);
    ASSERT_TRUE(server_->waitFor(std::chrono::seconds(5)));

    RunLauncher launcher(store, GetKeyBase(), Path("program"), LauncherServices{});
    const std::optional<RunRecord> record = RunNowToTheEnd(launcher);
    ASSERT_TRUE(record.has_value()) << ReadFile(Path("program/error.log")).toStdString();
    const QString output = QString::fromUtf8(ReadFile(Path("program/output.log")));
    EXPECT_TRUE(record->Failed());
    EXPECT_TRUE(record->failure.startsWith("Error downloading data : "))
        << record->failure.toStdString() << "\n"
        << output.toStdString();
    ASSERT_NE(launcher.LastRun(), nullptr);
    EXPECT_TRUE(StatusLines(launcher.LastRun(), {}, QDateTime::currentDateTime())[0].contains(
        "failed: Error downloading data : "));
}

// Brisal without a desktop (--no-tray, as its user unit starts it) leaves one line per run
// on its standard error, which the system log keeps: a run against the sample server, and a
// run against a server that has stopped. Each Brisal runs from a program folder of its own,
// with the real runner beside it, and starts its run on the schedule's first tick.
class HeadlessRunLinesTest : public ::testing::Test {
protected:
    struct Site {
        QString folder;
        std::unique_ptr<tessaro::testing::ChildProcess> brisal;
        QString errorFile;  // its standard error
        QByteArray errors;
    };

    void TearDown() override {
        for (Site& site : sites_)
            if (site.brisal) site.brisal->kill();
        if (server_) server_->kill();
    }

    QString Path(const QString& name) const { return root_.filePath(name); }

    QString StartServer() {
        server_ = std::make_unique<tessaro::testing::ChildProcess>();
        return StartSampleServer(*server_, Path("server"), Path("server.out"));
    }

    // A program folder with a copy of Brisal and the runner beside it, settings that make
    // every hour a run hour, and a key file for the server at `base`; then Brisal is started.
    void StartBrisal(const QString& name, const QString& base) {
        Site site;
        site.folder = Path(name);
        ASSERT_TRUE(QDir().mkpath(site.folder + "/spool"));
        ASSERT_TRUE(QDir().mkpath(site.folder + "/pdf"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(BRISAL_PROGRAM), site.folder + "/Brisal"));
        ASSERT_TRUE(QFile::link(QStringLiteral(VASTREL_TESSARO), site.folder + "/Tessaro"));
        ASSERT_TRUE(WriteFile(site.folder + "/site.txt",
                              "baseURL=" + base.toUtf8() +
                                  "/reports?site=1\nusername=lab\npassword=secret\n"
                                  "receiptURL=" +
                                  base.toUtf8() + "/receipt?site=1\n"));
        ASSERT_EQ(
            RunKeyFileTool({"encipher", site.folder + "/site.txt", site.folder + "/site.key"}), 0);
        const SettingsStore store(site.folder + "/Brisal.conf");
        std::vector<std::pair<QString, QVariant>> values{
            {value::ReportFormat, "P"},
            {value::SpoolFileDirectory, site.folder + "/spool"},
            {value::PDFDirectory, site.folder + "/pdf"},
            {value::KeyFile, site.folder + "/site.key"},
            {value::AccountNumber, "A-1001"},
        };
        for (int hour = 0; hour < 24; ++hour) values.push_back({ActiveValueName(hour), "1"});
        ASSERT_TRUE(store.StoreValues(GetKeyBase(), values));

        tessaro::testing::ChildOptions options;
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "TESSARO_KEYFILE_CIPHER_KEY",
                                     "BRISAL_SETTINGS", "XDG_RUNTIME_DIR"})
            options.without(variable);
        options.with({"BRISAL_SETTINGS=" + (site.folder + "/Brisal.conf").toStdString(),
                      "XDG_RUNTIME_DIR=" + root_.path().toStdString()});
        site.errorFile = site.folder + "/brisal.err";
        site.brisal = std::make_unique<tessaro::testing::ChildProcess>();
        ASSERT_TRUE(site.brisal->start({(site.folder + "/Brisal").toStdString(), "--no-tray"},
                                       options.errorsInto(site.errorFile.toStdString())
                                           .workIn(site.folder.toStdString())
                                           .nothingToRead()));
        sites_.push_back(std::move(site));
    }

    // Waits until each Brisal has written the end of a run; at most `limit` in all.
    void WaitForRunEnds(int limit) {
        QDeadlineTimer deadline(limit);
        const auto ended = [](const Site& site) {
            return site.errors.contains(" ended with exit status ") ||
                   site.errors.contains(" failed: ");
        };
        while (!deadline.hasExpired()) {
            bool all = true;
            for (Site& site : sites_) {
                site.errors = ReadFile(site.errorFile);
                all = all && ended(site);
            }
            if (all) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // The lines a Brisal wrote about its runs.
    static QStringList RunLines(const Site& site) {
        QStringList lines;
        for (const QString& line : QString::fromUtf8(site.errors).split('\n'))
            if (line.startsWith("Brisal: run ")) lines << line;
        return lines;
    }

    QTemporaryDir root_;
    std::vector<Site> sites_;
    std::unique_ptr<tessaro::testing::ChildProcess> server_;
};

TEST_F(HeadlessRunLinesTest, OneLineForTheStartAndOneForTheEndOfEachRun) {
    ASSERT_TRUE(root_.isValid());
    ASSERT_TRUE(QDir(root_.path()).mkpath("server/commands"));
    ASSERT_TRUE(WriteFile(Path("server/commands/01-reports.txt"),
                          "openPDF^report-0001\r\nText^Headless report^1^1\r\nclosePDF\r\n"));
    // A server that has stopped: its port answers no more.
    const QString stopped = StartServer();
    ASSERT_FALSE(stopped.isEmpty()) << "the sample server did not start";
    server_->signal(SIGTERM);
    ASSERT_TRUE(server_->waitFor(std::chrono::seconds(5)));
    const QString base = StartServer();
    ASSERT_FALSE(base.isEmpty()) << "the sample server did not start";

    StartBrisal("good", base);
    StartBrisal("failed", stopped);
    // The schedule looks once a minute, the first time a minute after the start.
    WaitForRunEnds(150000);

    const QStringList good = RunLines(sites_[0]);
    ASSERT_EQ(good.size(), 2) << sites_[0].errors.toStdString();
    EXPECT_TRUE(good[0].startsWith("Brisal: run started at ")) << good[0].toStdString();
    EXPECT_TRUE(good[1].contains(" ended with exit status 0: Number of Pages Printed : 0; "
                                 "Number of HL7 Files Created : 0; Number of PDF Files Created "
                                 ": 1; Total processing time = "))
        << good[1].toStdString();
    EXPECT_TRUE(QFile::exists(sites_[0].folder + "/pdf/report-0001.pdf"));

    const QStringList failed = RunLines(sites_[1]);
    ASSERT_EQ(failed.size(), 2) << sites_[1].errors.toStdString();
    EXPECT_TRUE(failed[0].startsWith("Brisal: run started at ")) << failed[0].toStdString();
    EXPECT_TRUE(failed[1].contains(" failed: Error downloading data : "))
        << failed[1].toStdString();
    // Both lines of a run name the same start.
    for (const QStringList& lines : {good, failed})
        EXPECT_EQ(lines[0].mid(8, 34), lines[1].mid(8, 34));
}

}  // namespace
}  // namespace brisal
