// "&Run Brisal Now" for real: the launcher lists the printers of a private CUPS
// scheduler, writes the run files, and starts the real runner through getReports.sh;
// the runner fetches its commands from the sample report server, prints into a file,
// writes a PDF and an HL7 file, and leaves its statistics in output.log.
#include "CupsFixture.h"
#include "RegistryInterface.h"
#include "RunLauncher.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace brisal {
namespace {

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class EndToEndTest : public tessaro::testing::CupsTest {
protected:
    void SetUp() override
    {
        CupsTest::SetUp();
        ASSERT_TRUE(root_.isValid());
        for (const char* folder : {"program", "work", "spool", "pdf", "hl7", "printed", "server/commands"})
            ASSERT_TRUE(QDir(root_.path()).mkpath(folder));
        savedCurrent_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(Path("work")));
        // The runner is found next to Brisal, in the program folder.
        ASSERT_TRUE(QFile::link(QStringLiteral(VASTREL_TESSARO), Path("program/Tessaro")));
        // The runner must use the key the key file tool enciphers with.
        qunsetenv("TESSARO_KEYFILE_CIPHER_KEY");
    }

    void TearDown() override
    {
        if (server_ != nullptr) {
            server_->terminate();
            server_->waitForFinished(5000);
        }
        QDir::setCurrent(savedCurrent_);
        CupsTest::TearDown();
    }

    QString Path(const QString& name) const { return root_.filePath(name); }

    // Starts the sample report server and returns its address.
    QString StartServer()
    {
        server_ = std::make_unique<QProcess>();
        server_->setProcessChannelMode(QProcess::SeparateChannels);
        server_->start(QStringLiteral(VASTREL_SAMPLE_SERVER),
                       {"--port", "0", "--root", Path("server")});
        if (!server_->waitForStarted(10000)) return {};
        while (!server_->canReadLine())
            if (!server_->waitForReadyRead(10000)) return {};
        const QString first = QString::fromUtf8(server_->readLine()).trimmed();
        const QString prefix = QStringLiteral("listening on ");
        return first.startsWith(prefix) ? first.mid(prefix.size()) : QString();
    }

    QTemporaryDir root_;
    QString savedCurrent_;
    std::unique_ptr<QProcess> server_;
};

TEST_F(EndToEndTest, RunNowRunsTheRunnerAgainstTheSampleServer)
{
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

    ASSERT_TRUE(WriteFile(Path("site.txt"), "baseURL=" + base.toUtf8() + "/reports?site=1\n"
                                            "username=lab\n"
                                            "password=secret\n"
                                            "receiptURL=" + base.toUtf8() + "/receipt?site=1\n"));
    ASSERT_EQ(QProcess::execute(QStringLiteral(VASTREL_KEYFILE_TOOL),
                                {"encipher", Path("site.txt"), Path("site.key")}),
              0);

    const RegistryInterface store(Path("Brisal.conf"));
    const auto set = [&](const char* name, const QString& text) {
        ASSERT_TRUE(store.StoreValue(GetKeyBase(), QLatin1String(name), text));
    };
    set(value::PrinterName, QString::fromStdString(queue()));
    set(value::ReportFormat, "RPH");
    set(value::SpoolFileDirectory, Path("spool"));
    set(value::PDFDirectory, Path("pdf"));
    set(value::DataDirectory, Path("hl7"));
    set(value::FileExtension, "hl7");
    set(value::KeyFile, Path("site.key"));
    set(value::AccountNumber, "A-1001");
    set(value::Debug, "1");

    // Everything real: the clock, the CUPS listing and the detached start.
    RunLauncher launcher(store, GetKeyBase(), Path("program"), LauncherServices{});
    ASSERT_EQ(launcher.RunNow(), RunLauncher::Outcome::Started)
        << ReadFile(Path("program/error.log")).toStdString();

    // The runner runs on its own; wait (bounded) until it has written its last line.
    const QString outputLog = Path("program/output.log");
    QDeadlineTimer deadline(120000);
    while (!ReadFile(outputLog).contains("Total processing time = ") && !deadline.hasExpired())
        QThread::msleep(100);
    const QString output = QString::fromUtf8(ReadFile(outputLog));
    ASSERT_TRUE(output.contains("Total processing time = ")) << output.toStdString();
    EXPECT_TRUE(output.contains("Number of Pages Printed : 1")) << output.toStdString();
    EXPECT_TRUE(output.contains("Number of HL7 Files Created : 1")) << output.toStdString();
    EXPECT_TRUE(output.contains("Number of PDF Files Created : 1")) << output.toStdString();
    EXPECT_FALSE(output.contains("secret")) << "the password is never logged";

    EXPECT_TRUE(ReadFile(Path("pdf/report-0001.pdf")).startsWith("%PDF-"));
    EXPECT_TRUE(ReadFile(printed).startsWith("%PDF-"));
    EXPECT_EQ(ReadFile(Path("hl7/result-0001.hl7")),
              QByteArray("MSH|^~\\&|VASTREL|LAB\nOBX|1|NM|GLU||5.4|mmol/L\n"));
    EXPECT_TRUE(ReadFile(Path("program/error.log")).isEmpty());
    // The runner got the run description file Brisal wrote, through the quoted script.
    EXPECT_TRUE(ReadFile(Path("program/Brisal.ini")).startsWith("debug=1\r\n"));
}

}  // namespace
}  // namespace brisal
