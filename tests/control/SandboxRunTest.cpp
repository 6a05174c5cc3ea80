// A whole run of the real runner program, confined by its sandbox: a report printed through
// the private CUPS scheduler, a PDF file, an HL7 file in a data folder that is a link, a
// download into the working folder, a PDF attachment read back by the PDF reader module and
// printed, a picture, a batch receipt and the journal. Everything is delivered as without
// the sandbox, and the debug log and the journal say what was applied.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../journal/JournalTestSupport.h"
#include "CupsFixture.h"
#include "control/Main.h"
#include "system/Sandbox.h"

namespace tessaro {
namespace {

using testing::CountOccurrences;
using testing::JournalSite;
using testing::ReadFile;
using testing::Rows;

class SandboxRun : public testing::CupsTest {
protected:
    void SetUp() override {
        testing::CupsTest::SetUp();
        namespace fs = std::filesystem;
        for (const char* folder : {"spool", "pdf", "real-data", "work/forms", "printed"})
            fs::create_directories(site.folder / folder);
        // The site keeps its HL7 files where a link leads.
        fs::create_directory_symlink(site.folder / "real-data", site.folder / "data");
        site.files["att.pdf"] = testing::MakeTestPdf("Attachment page");
        site.files["form.txt"] = "consent form";
        site.files["logo.ppm"] = std::string("P6\n2 2\n255\n") + std::string(12, '\x80');
        const auto url = [this](const std::string& name) {
            return site.http.url("/files/" + name);
        };
        site.commands = "openPrinter\r\nFont^Arial^1^12\r\nText^Confined report^1^1\r\nImage^" +
                        url("logo.ppm") +
                        "^1^2^1^1\r\nclosePrinter\r\n"
                        "openPDF^R1\r\nText^Confined report^1^1\r\nclosePDF\r\n"
                        "openFile^H1\r\nwriteData^MSH|LAB\r\ncloseFile\r\n"
                        "DownloadFile^" +
                        url("form.txt") + "^forms/form.txt^" +
                        std::to_string(testing::Crc32Of(site.files["form.txt"])) +
                        "\r\n"
                        "PDFReport^" +
                        url("att.pdf") + "^" +
                        std::to_string(testing::Crc32Of(site.files["att.pdf"])) +
                        "\r\n"
                        "closeBatch^B1\r\n";
    }

    // Runs the real program in the working folder; its exit status, its output in log.
    int run(const std::string& extra) {
        testing::ChildProcess runner;
        const std::string output = site.folder / "output.log";
        if (!runner.start({VASTREL_BINARY_DIR "/runner/Tessaro",
                           site.runDescription("debug=1\r\nFORMAT=RPH\r\n" + extra)},
                          testing::ChildOptions().outputInto(output).workIn(site.folder / "work")))
            return -1;
        const testing::ChildEnd end = runner.wait();
        log = ReadFile(output);
        return end.code;
    }

    static std::string Applied() {
        const int abi = LandlockAbi();
        return "Sandbox: " +
               (abi > 0 ? "Landlock ABI " + std::to_string(abi) : std::string("no Landlock")) +
               ", seccomp on\n";
    }

    JournalSite site;
    std::string log;
};

TEST_F(SandboxRun, TheWholeSampleRunIsDeliveredConfined) {
    ASSERT_EQ(run("printerName=" + queue() + "\r\n"), kExitCompleted) << log;
    EXPECT_EQ(CountOccurrences(log, Applied()), 1) << log;
    EXPECT_EQ(log.find("left out of the rules"), std::string::npos) << log;
    EXPECT_EQ(log.find("Permission denied"), std::string::npos) << log;
    EXPECT_EQ(log.find("Delivery journal unavailable"), std::string::npos) << log;
    EXPECT_NE(log.find("Number of HL7 Files Created : 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Number of PDF Files Created : 1\n"), std::string::npos) << log;

    // The report, the PDF file's page (printed too, as the format holds R) and the attachment
    // reached the print server, and the run saw them done.
    ASSERT_EQ(cups().waitForCompletedJobs(3).size(), 3u) << cups().errorLog();
    EXPECT_EQ(CountOccurrences(log, ": completed\n"), 3) << log;
    EXPECT_TRUE(ReadFile(site.folder / "pdf/R1.pdf").rfind("%PDF-", 0) == 0);
    EXPECT_EQ(ReadFile(site.folder / "real-data/H1.hl7"), "MSH|LAB\n");
    EXPECT_EQ(ReadFile(site.folder / "work/forms/form.txt"), "consent form") << log;
    EXPECT_EQ(site.receipts, 1);

    const std::string journal = site.journalPath();
    EXPECT_EQ(Rows(journal, "SELECT sandbox, landlock_abi, exit_status FROM runs")[0],
              (std::vector<std::string>{"1", std::to_string(LandlockAbi()), "0"}));
    // The attachment was read back (its pages counted) by the PDF reader module.
    EXPECT_EQ(Rows(journal, "SELECT outcome, pages FROM items WHERE kind = 'attachment'")[0],
              (std::vector<std::string>{"printed", "1"}));
    EXPECT_EQ(Rows(journal, "SELECT outcome FROM items WHERE kind = 'picture'")[0][0], "decoded");
}

// A print file in a folder of its own: that folder is writable for the run too.
TEST_F(SandboxRun, APrintFileInAFolderOfItsOwnIsWritten) {
    ASSERT_EQ(run("outputFileName=" + site.folder / "printed/report.pdf" + "\r\n"), kExitCompleted)
        << log;
    EXPECT_EQ(CountOccurrences(log, Applied()), 1) << log;
    EXPECT_TRUE(ReadFile(site.folder / "printed/report.pdf").rfind("%PDF-", 0) == 0) << log;
    EXPECT_EQ(ReadFile(site.folder / "real-data/H1.hl7"), "MSH|LAB\n");
}

// A download of several megabytes has its SHA-256 computed on a thread of the runner's own,
// which starts under the seccomp filter as well; the journal holds the digest of the file.
TEST_F(SandboxRun, ALargeDownloadIsHashedOnAThreadOfItsOwn) {
    std::string large(5 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 131) ^ (i >> 11));
    site.files["large.bin"] = large;
    site.commands = "DownloadFile^" + site.http.url("/files/large.bin") + "^forms/large.bin^" +
                    std::to_string(testing::Crc32Of(large)) + "\r\n";
    ASSERT_EQ(run("outputFileName=" + site.folder / "printed/report.pdf" + "\r\n"), kExitCompleted)
        << log;
    EXPECT_EQ(CountOccurrences(log, Applied()), 1) << log;
    const std::string path = site.folder / "work/forms/large.bin";
    EXPECT_TRUE(ReadFile(path) == large);
    EXPECT_EQ(Rows(site.journalPath(), "SELECT outcome, size, sha256 FROM items")[0],
              (std::vector<std::string>{"saved", std::to_string(large.size()),
                                        testing::Sha256Sum(path)}));
}

// sandbox=off runs unconfined, says so, and the journal records it.
TEST_F(SandboxRun, SandboxOffRunsUnconfined) {
    ASSERT_EQ(run("outputFileName=" + site.folder / "printed/report.pdf" + "\r\nsandbox=off\r\n"),
              kExitCompleted)
        << log;
    EXPECT_EQ(CountOccurrences(log, "Sandbox: off (sandbox=off)\n"), 1) << log;
    EXPECT_EQ(log.find(Applied()), std::string::npos) << log;
    EXPECT_EQ(Rows(site.journalPath(), "SELECT sandbox, landlock_abi FROM runs")[0],
              (std::vector<std::string>{"0", "0"}));
}

}  // namespace
}  // namespace tessaro
