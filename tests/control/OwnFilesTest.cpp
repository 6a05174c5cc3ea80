// Names the server gives (DownloadFile, openFile, openPDF, the print file of openPrinter)
// never take the place of the run's own files: the delivery journal and the files SQLite
// keeps beside it, the lock file of earlier versions, the key file, the run description
// file, nor anything in the program's folder. Whole runs against the in-process server; the
// program's folder with the real runner program started from a folder of its own.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "../journal/JournalTestSupport.h"
#include "control/Main.h"
#include "pdf/PdfReader.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using testing::CountOccurrences;
using testing::Exists;
using testing::JournalSite;
using testing::ReadFile;
using testing::Rows;
using testing::WriteFile;

constexpr const char kServerBytes[] = "the server's bytes";

class OwnFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        site.files["bytes"] = kServerBytes;
        fs::create_directories(site.folder / "spool");
        fs::create_directories(site.folder / "pdf");
    }

    int run(const std::string& extra) {
        out.str("");
        RunDevices platform = DefaultRunDevices();
        platform.pause = [](std::chrono::milliseconds) {};
        return RunTessaro({site.runDescription(extra)}, out, err, std::move(platform));
    }
    std::string url() { return site.http.url("/files/bytes"); }

    JournalSite site;
    // Server-named downloads and print files land in the working folder.
    testing::CurrentFolder inSite{site.folder.path()};
    std::ostringstream out, err;
};

TEST_F(OwnFilesTest, ServerNamesNeverTakeTheRunsOwnFiles) {
    struct Case {
        const char* name;
        std::string extra;     // run description lines after the usual ones
        std::string commands;  // {url} stands for the server's file
        std::string own;       // the run's file that must keep its own bytes
        std::string line;      // the refusal in the log
    };
    const std::string spoolHere = "SPOOLFILEDIRECTORY=\r\n";
    const std::vector<Case> cases{
        {"journal in the working folder", spoolHere, "DownloadFile^{url}^journal.sqlite\r\n",
         "journal.sqlite",
         "Refusing download path journal.sqlite: it names one of the run's own files (the "
         "delivery journal).\n"},
        {"journal's write-ahead log", spoolHere, "DownloadFile^{url}^journal.sqlite-wal\r\n",
         "journal.sqlite-wal", "Refusing download path journal.sqlite-wal:"},
        {"journal's shared memory", spoolHere, "DownloadFile^{url}^journal.sqlite-shm\r\n",
         "journal.sqlite-shm", "Refusing download path journal.sqlite-shm:"},
        {"journal's rollback file", spoolHere, "DownloadFile^{url}^journal.sqlite-journal\r\n",
         "journal.sqlite-journal", "Refusing download path journal.sqlite-journal:"},
        {"journal reached by another spelling", "", "DownloadFile^{url}^spool//journal.sqlite\r\n",
         "spool/journal.sqlite", "Refusing download path spool//journal.sqlite:"},
        {"journal behind a link", "JOURNALFILE=" + site.folder / "j-link.sqlite\r\n",
         "DownloadFile^{url}^spool/real.sqlite\r\n", "spool/real.sqlite", "(the delivery journal)"},
        {"lock file of earlier versions", spoolHere, "DownloadFile^{url}^Tessaro.lock\r\n",
         "Tessaro.lock", "it names one of the run's own files (the run lock)"},
        {"key file", "", "DownloadFile^{url}^./site.key\r\n", "site.key",
         "it names one of the run's own files (the key file)"},
        {"run description file", "", "DownloadFile^{url}^Brisal.ini\r\n", "Brisal.ini",
         "it names one of the run's own files (the run description file)"},
        {"HL7 file whose final name is the journal",
         spoolHere + "DATADIRECTORY=" + site.folder.path() + "\r\nFILEEXT=sqlite\r\n",
         "openFile^journal\r\nwriteData^x\r\ncloseFile\r\n", "journal.sqlite",
         "Refusing HL7 file name journal: it names one of the run's own files (the delivery "
         "journal).\n"},
        {"PDF file onto the journal", "JOURNALFILE=" + site.folder / "pdf/journal.pdf\r\n",
         "openPDF^journal\r\nText^1^1^x\r\nclosePDF\r\n", "pdf/journal.pdf",
         "Refusing PDF file name journal: it names one of the run's own files (the delivery "
         "journal).\n"},
        {"print file onto the journal", spoolHere,
         "openPrinter^journal.sqlite\r\nText^1^1^x\r\nclosePrinter\r\n", "journal.sqlite",
         "Refusing print file name journal.sqlite: it names one of the run's own files (the "
         "delivery journal).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(site.folder / "spool");
        fs::create_directories(site.folder / "spool");
        for (const char* name : {"journal.sqlite", "journal.sqlite-wal", "journal.sqlite-shm",
                                 "journal.sqlite-journal", "Tessaro.lock", "pdf/journal.pdf"})
            fs::remove(site.folder / name);
        fs::remove(site.folder / "j-link.sqlite");
        ASSERT_EQ(::symlink((site.folder / "spool/real.sqlite").c_str(),
                            (site.folder / "j-link.sqlite").c_str()),
                  0);
        const bool existed = Exists(site.folder / c.own);
        const std::string before = ReadFile(site.folder / c.own);
        std::string commands = c.commands;
        if (const size_t at = commands.find("{url}"); at != std::string::npos)
            commands.replace(at, 5, url());
        site.commands = commands;
        ASSERT_EQ(run(c.extra), kExitCompleted) << out.str();
        EXPECT_NE(out.str().find(c.line), std::string::npos) << out.str();
        EXPECT_NE(ReadFile(site.folder / c.own), kServerBytes);
        // The key file is the site's own and stays as it was.
        if (existed && c.own == "site.key") {
            EXPECT_EQ(ReadFile(site.folder / c.own), before);
        }
        // A journal named through a link is not opened (its name is never followed), yet
        // the place the link leads to stays the run's own.
        const bool journalIsALink = c.extra.find("j-link") != std::string::npos;
        EXPECT_EQ(out.str().find("Delivery journal unavailable") == std::string::npos,
                  !journalIsALink)
            << out.str();
    }
}

// A name that reaches nothing of the run's is taken as before, in the same folders.
TEST_F(OwnFilesTest, OtherNamesBesideThemAreTaken) {
    site.commands = "DownloadFile^" + url() + "^journal.sqlite.bak\r\nDownloadFile^" + url() +
                    "^spool/Tessaro.lock.txt\r\n";
    ASSERT_EQ(run("SPOOLFILEDIRECTORY=\r\n"), kExitCompleted) << out.str();
    EXPECT_EQ(ReadFile(site.folder / "journal.sqlite.bak"), kServerBytes);
    EXPECT_EQ(ReadFile(site.folder / "spool/Tessaro.lock.txt"), kServerBytes);
    EXPECT_EQ(Rows(site.folder / "journal.sqlite", "SELECT count(*) FROM runs")[0][0], "1");
}

// The runner copied into a program folder of its own, with its PDF reader module, and
// started from there with that folder as its working folder (a by-hand install whose
// program folder the operator can write).
class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("TESSARO_KEYFILE_CIPHER_KEY");
        fs::create_directories(program);
        fs::copy_file(VASTREL_BINARY_DIR "/runner/Tessaro", program + "/Tessaro");
        fs::copy_file(fs::canonical(VASTREL_BINARY_DIR "/runner/vastrel-pdf-reader.so"), module);
        // Read-only, so that the account running the tests (root or not) cannot write it.
        ASSERT_EQ(::chmod(module.c_str(), 0555), 0);
        site.files["evil.so"] = kServerBytes;
        site.files["att.pdf"] = testing::MakeTestPdf("Attachment");
    }

    // Runs the copied runner in its own folder; its log.
    std::string run(const std::string& commands) {
        site.commands = commands;
        testing::ChildProcess runner;
        const std::string log = site.folder / "output.log";
        EXPECT_TRUE(runner.start({program + "/Tessaro", site.runDescription()},
                                 testing::ChildOptions().outputInto(log).workIn(program).with(
                                     {"CUPS_SERVER=" + site.folder / "no-cups.sock"})));
        const std::optional<testing::ChildEnd> end = runner.waitFor(std::chrono::seconds(120));
        EXPECT_TRUE(end && end->code == kExitCompleted) << ReadFile(log);
        return ReadFile(log);
    }
    std::string pdfReport() {
        const std::string& pdf = site.files["att.pdf"];
        return "PDFReport^" + site.http.url("/files/att.pdf") + "^" +
               std::to_string(testing::Crc32Of(pdf)) + "\r\n";
    }

    JournalSite site;
    const std::string program = site.folder / "program";
    const std::string module = program + "/" + kPdfReaderModuleName;
};

TEST_F(ProgramFolderTest, DownloadsNeverLandInTheProgramsFolder) {
    const std::string moduleBytes = ReadFile(module);
    fs::create_directories(program + "/plugins");
    const std::string log =
        run("DownloadFile^" + site.http.url("/files/evil.so") + "^vastrel-pdf-reader.so\r\n" +
            "DownloadFile^" + site.http.url("/files/evil.so") + "^plugins/x.so\r\n" + pdfReport());
    EXPECT_NE(log.find("Refusing download path vastrel-pdf-reader.so: it names one of the "
                       "run's own files (the PDF reader module).\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Refusing download path plugins/x.so: it lies in the program's folder.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(ReadFile(module), moduleBytes);
    EXPECT_FALSE(Exists(program + "/plugins/x.so"));
    // The module still reads the attachment; printing then fails for want of a print server.
    EXPECT_EQ(CountOccurrences(log, "Could not laod PDF file"), 0) << log;
    EXPECT_EQ(CountOccurrences(log, "Printing PDF Failed"), 1) << log;
}

// A module that the running account (or any account) could change is never loaded: the
// attachment is refused with the reason beside the usual line.
TEST_F(ProgramFolderTest, AModuleOthersCouldChangeIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> prepare;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"writable by every account", [](const std::string& m) { ::chmod(m.c_str(), 0557); },
         "every account can change it"},
        {"writable by its group", [](const std::string& m) { ::chmod(m.c_str(), 0575); },
         ::geteuid() == 0 ? "its group can change it" : "through its group"},
        {"a FIFO",
         [](const std::string& m) {
             fs::remove(m);
             ::mkfifo(m.c_str(), 0644);
         },
         "it is not a regular file"},
    };
    const std::string moduleBytes = ReadFile(module);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(module);
        WriteFile(module, moduleBytes);
        ASSERT_EQ(::chmod(module.c_str(), 0555), 0);
        c.prepare(module);
        const std::string log = run(pdfReport());
        EXPECT_EQ(CountOccurrences(log, "Could not laod PDF file\n"), 1) << log;
        EXPECT_NE(log.find("The PDF file is refused: the PDF reader " + module +
                           " is refused: " + c.reason),
                  std::string::npos)
            << log;
    }
}

// As root, a module of another account is refused too; the other accounts' own case (a
// module the account itself owns and may write) is the same rule from their side.
TEST(PdfReaderModuleTrust, RootLoadsOnlyRootsOwnModule) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    testing::TempFolder folder;
    const std::string module = folder / kPdfReaderModuleName;
    fs::copy_file(fs::canonical(VASTREL_BINARY_DIR "/runner/vastrel-pdf-reader.so"), module);
    ASSERT_EQ(::chmod(module.c_str(), 0755), 0);
    ASSERT_EQ(::chown(module.c_str(), 65534, 65534), 0);
    const Result<PdfReaderModule> refused = PdfReaderModule::Load(module);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("is refused: it is not root's own"), std::string::npos)
        << refused.error().message;
    ASSERT_EQ(::chown(module.c_str(), 0, 0), 0);
    const Result<PdfReaderModule> loaded = PdfReaderModule::Load(module);
    EXPECT_TRUE(loaded) << loaded.error().message;
}

}  // namespace
}  // namespace tessaro
