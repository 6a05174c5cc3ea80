// PDF report attachments and downloaded files: FORMAT gating, COPIES, the three printing
// messages with real PDF files (one made by qpdf to forbid printing), the temporary file's
// removal, download paths named by the server, and real jobs on a private CUPS scheduler.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "CupsFixture.h"
#include "FilesTestSupport.h"
#include "RecordingDevices.h"
#include "RunTool.h"
#include "commands/ReportContext.h"
#include "TestHttpServer.h"
#include "commands/Dispatch.h"
#include "commands/Attachments.h"
#include "files/BinaryDownload.h"
#include "render/CupsPrinter.h"

namespace tessaro {
namespace {

using testing::CountOccurrences;
using testing::Exists;
using testing::ListFolder;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// The PDF files the server hands out, made once per test program.
struct PdfFiles {
    std::string printable;
    std::string noPrint;  // encrypted with an empty user password and printing forbidden
};

const PdfFiles& TestPdfs() {
    static const PdfFiles files = [] {
        TempFolder folder;
        PdfFiles made;
        made.printable = testing::MakeTestPdf("Attachment page");
        WriteFile(folder / "in.pdf", made.printable);
        if (testing::RunTool("qpdf --check " + folder / "in.pdf").status != 0)
            throw std::runtime_error("the test PDF does not pass qpdf --check");
        const std::string encrypt = "qpdf --encrypt \"\" owner 256 --print=none -- " +
                                    folder / "in.pdf" + " " + folder / "noprint.pdf";
        if (testing::RunTool(encrypt).status != 0)
            throw std::runtime_error("qpdf --encrypt failed");
        made.noPrint = ReadFile(folder / "noprint.pdf");
        return made;
    }();
    return files;
}

struct Submission {
    std::string printer;
    std::string path;
    bool fileThere;
};

class AttachmentsTest : public ::testing::Test {
protected:
    AttachmentsTest() : log(out, out) {
        const std::map<std::string, std::string> bodies = {
            {"/report.pdf", TestPdfs().printable},
            {"/noprint.pdf", TestPdfs().noPrint},
            {"/text", "This is not a PDF file."},
            {"/empty", ""},
        };
        for (const auto& [path, body] : bodies) {
            http.server().Get(path, [this, path = path, body = body](const httplib::Request&,
                                                                     httplib::Response& res) {
                ++requests;
                res.set_content(body, "application/pdf");
            });
        }
        RunDevices platform;
        platform.openPrinter = testing::RecordingPrinterFactory(printerRecord);
        platform.submitPdfFile = [this](const std::string& printer, const std::string& path) {
            submissions.push_back({printer, path, Exists(path)});
            callsAtSubmission.push_back(printerRecord->calls.size());
            return submitFailure.empty() ? Result<int>(0) : Result<int>(Error{submitFailure});
        };
        platform.pause = [this](std::chrono::milliseconds wait) { pauses.push_back(wait); };
        options.spoolFileDirectory = spool.path();
        options.printerName = "lab-printer";
        options.format = "R";
        options.copies = 1;
        context = std::make_unique<ReportContext>(log, std::move(platform), options);
        log.setDebug(true);
    }

    void Run(const std::string& line) { DispatchCommand(*context, line); }
    std::string Output() const { return out.str(); }

    testing::TestHttpServer http;
    std::atomic<int> requests{0};
    std::shared_ptr<testing::PrinterRecord> printerRecord =
        std::make_shared<testing::PrinterRecord>();
    std::vector<Submission> submissions;
    std::vector<size_t> callsAtSubmission;
    std::string submitFailure;
    std::vector<std::chrono::milliseconds> pauses;
    TempFolder spool;
    std::ostringstream out;
    Log log;
    RunOptions options;
    std::unique_ptr<ReportContext> context;
};

TEST_F(AttachmentsTest, FormatAndCopiesDecideHowOftenTheAttachmentIsPrinted) {
    struct Case {
        std::string format;
        int copies;
        int requests;
        size_t printed;
    };
    const Case cases[] = {
        {"R", 1, 1, 1},  {"RP", 2, 1, 2}, {"PR", 3, 1, 3}, {"R", 0, 1, 0},
        {"R", -2, 1, 0}, {"P", 1, 0, 0},  {"r", 1, 0, 0},  {"", 1, 0, 0},
    };
    const std::regex tempName(
        std::regex_replace(spool.path(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
        "/PDF[0-9A-F]{1,4}\\.TMP\\.PDF");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + " x" + std::to_string(c.copies));
        options.format = c.format;
        options.copies = c.copies;
        requests = 0;
        submissions.clear();
        out.str("");
        Run("PDFReport^" + http.url("/report.pdf") + "^0");
        EXPECT_EQ(requests, c.requests);
        ASSERT_EQ(submissions.size(), c.printed);
        for (const Submission& s : submissions) {
            EXPECT_EQ(s.printer, "lab-printer");
            EXPECT_TRUE(std::regex_match(s.path, tempName)) << s.path;
            EXPECT_TRUE(s.fileThere);
            EXPECT_EQ(s.path, submissions.front().path);
        }
        if (c.requests == 0) {
            // Skipped without a line of its own (the dispatcher's debug line is all).
            EXPECT_EQ(Output(), "Command = PDFReport^" + http.url("/report.pdf") + "^0\n");
        }
        EXPECT_TRUE(ListFolder(spool.path()).empty());
    }
}

TEST_F(AttachmentsTest, EachCopyReportsItsOwnFailure) {
    struct Case {
        std::string path;
        std::string failure;  // what the print system answers
        std::string message;
        size_t submitted;
    };
    const Case cases[] = {
        {"/text", "", "Could not laod PDF file", 0},
        {"/noprint.pdf", "", "Not allowed to print this PDF file", 0},
        {"/report.pdf", "queue stopped", "Printing PDF Failed", 3},
    };
    options.copies = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        submissions.clear();
        submitFailure = c.failure;
        out.str("");
        Run("PDFReport^" + http.url(c.path) + "^0");
        EXPECT_EQ(CountOccurrences(Output(), c.message + "\n"), 3);
        EXPECT_EQ(submissions.size(), c.submitted);
        EXPECT_TRUE(ListFolder(spool.path()).empty());
    }
}

TEST_F(AttachmentsTest, PrintPdfFileResults) {
    WriteFile(spool / "good.pdf", TestPdfs().printable);
    WriteFile(spool / "noprint.pdf", TestPdfs().noPrint);
    WriteFile(spool / "truncated.pdf", TestPdfs().printable.substr(0, 100));
    const PdfFileSubmitter accepted = [](const std::string&, const std::string&) {
        return Result<int>(42);
    };
    const PdfFileSubmitter refused = [](const std::string&, const std::string&) {
        return Result<int>(Error{"no such queue"});
    };
    struct Case {
        const char* file;
        const PdfFileSubmitter& submit;
        std::optional<PdfPrintFailure> failure;  // none: printed
    };
    const Case cases[] = {
        {"good.pdf", accepted, std::nullopt},
        {"good.pdf", refused, kPdfPrintFailed},
        {"noprint.pdf", accepted, kPdfPrintNotPermitted},
        {"truncated.pdf", accepted, kPdfNotLoaded},
        {"missing.pdf", accepted, kPdfNotLoaded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Result<int> printed = PrintPdfFile("p", spool / c.file, log, c.submit);
        if (!c.failure) {
            ASSERT_TRUE(printed);
            EXPECT_EQ(*printed, 42);  // the print system's job id comes back
        } else {
            ASSERT_FALSE(printed);
            EXPECT_EQ(printed.error().code, *c.failure);
        }
    }
}

TEST_F(AttachmentsTest, LongPrinterNameIsCutTo511Characters) {
    options.printerName = std::string(600, 'p');
    Run("PDFReport^" + http.url("/report.pdf") + "^0");
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(submissions[0].printer, std::string(511, 'p'));
}

TEST_F(AttachmentsTest, FailedDownloadPrintsNothingAndLeavesNoFile) {
    Run("PDFReport^" + http.url("/empty") + "^0");
    EXPECT_NE(Output().find("Finished DownloadFile...byteCount = 0\n"), std::string::npos);
    EXPECT_NE(Output().find("Did not successfully download the PDF atatchment...\n"),
              std::string::npos);
    EXPECT_TRUE(submissions.empty());
    EXPECT_TRUE(ListFolder(spool.path()).empty());
}

TEST_F(AttachmentsTest, VerifiedAttachmentIsPrintedWithEitherCrcForm) {
    const std::string& pdf = TestPdfs().printable;
    for (const std::string& crc : {std::to_string(testing::Crc32Of(pdf)),
                                   std::to_string(static_cast<int32_t>(testing::Crc32Of(pdf)))}) {
        submissions.clear();
        Run("PDFReport^" + http.url("/report.pdf") + "^" + crc);
        EXPECT_EQ(submissions.size(), 1u) << crc;
    }
    EXPECT_EQ(CountOccurrences(Output(), "Downloaded the PDF file successfully...\n"), 2);
    EXPECT_TRUE(pauses.empty());
}

TEST_F(AttachmentsTest, OpenPrintDocumentIsClosedBeforeTheAttachmentPrints) {
    Run("openPrinter");
    context->StartPendingPages();
    ASSERT_TRUE(context->printer().documentOpen());
    Run("PDFReport^" + http.url("/report.pdf") + "^0");
    EXPECT_FALSE(context->printer().documentOpen());
    EXPECT_EQ(context->counters().pagesPrinted, 1u);
    ASSERT_EQ(submissions.size(), 1u);
    // The print document had ended (endDoc recorded) before the attachment went out.
    const auto& calls = printerRecord->calls;
    const auto endDoc = std::find(calls.begin(), calls.end(), "endDoc");
    ASSERT_NE(endDoc, calls.end());
    EXPECT_LE(static_cast<size_t>(endDoc - calls.begin()) + 1, callsAtSubmission[0]);
}

// DownloadFile resolves its path against the current folder: these tests work in a folder
// of their own.
class DownloadFileTest : public AttachmentsTest {
protected:
    TempFolder work;
    testing::CurrentFolder inWork{work.path()};
};

TEST_F(DownloadFileTest, WritesTheFileAtTheRelativePathItNames) {
    std::filesystem::create_directory("forms");
    Run("DownloadFile^" + http.url("/report.pdf") + "^forms/consent.pdf^0");
    EXPECT_EQ(ReadFile(work / "forms/consent.pdf"), TestPdfs().printable);
    EXPECT_EQ(ListFolder(work / "forms"), std::set<std::string>{"consent.pdf"});
    EXPECT_EQ(Output().find("Did not successfully download"), std::string::npos);
    EXPECT_NE(Output().find("Beginning DownloadFile...\n"), std::string::npos);
    EXPECT_NE(Output().find("Finished DownloadFile...\n"), std::string::npos);
    EXPECT_TRUE(submissions.empty());
}

TEST_F(DownloadFileTest, RefusesPathsOutsideTheWorkingFolder) {
    std::filesystem::create_directory("inner");
    std::filesystem::current_path(work / "inner");
    const std::string absolute = work / "abs.pdf";
    for (const std::string& path :
         {std::string("../up.pdf"), absolute, std::string("a/../../up.pdf")}) {
        out.str("");
        Run("DownloadFile^" + http.url("/report.pdf") + "^" + path + "^0");
        EXPECT_NE(
            Output().find("Refusing download path outside the working folder: " + path + "\n"),
            std::string::npos);
        EXPECT_NE(Output().find("Did not successfully download the attachment...\n"),
                  std::string::npos);
    }
    EXPECT_EQ(requests, 0);
    EXPECT_EQ(ListFolder(work.path()), std::set<std::string>{"inner"});
}

// The path is followed beneath the working folder through no symbolic link, and a name
// holding a control byte is refused before anything is requested.
TEST_F(DownloadFileTest, PathThroughALinkOrWithControlBytesWritesNothing) {
    TempFolder outside;
    ASSERT_EQ(::symlink(outside.path().c_str(), "forms"), 0);
    struct Case {
        std::string path;
        std::string line;
    };
    const Case cases[] = {
        {"forms/consent.pdf",
         "Refusing download path that leads through a symbolic link: forms/consent.pdf\n"},
        {"forms/deeper/x.pdf",
         "Refusing download path that leads through a symbolic link: forms/deeper/x.pdf\n"},
        {std::string("evil.sh\0", 8),
         "Refusing download path with control characters: evil.sh\\x00\n"},
        {"a\rb.pdf", "Refusing download path with control characters: a\\x0Db.pdf\n"},
    };
    for (const Case& c : cases) {
        out.str("");
        Run("DownloadFile^" + http.url("/report.pdf") + "^" + c.path + "^0");
        EXPECT_NE(Output().find(c.line), std::string::npos) << Output();
        EXPECT_NE(Output().find("Did not successfully download the attachment...\n"),
                  std::string::npos);
    }
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(ListFolder(outside.path()).empty());
    EXPECT_EQ(ListFolder(work.path()), std::set<std::string>{"forms"});
}

TEST_F(DownloadFileTest, CrcThatNeverMatchesLeavesNoFile) {
    const uint32_t wrong = testing::Crc32Of(TestPdfs().printable) + 1;
    Run("DownloadFile^" + http.url("/report.pdf") + "^file.pdf^" + std::to_string(wrong));
    EXPECT_EQ(requests, kMaxDownloadAttempts);
    EXPECT_EQ(pauses.size(), static_cast<size_t>(kMaxDownloadAttempts));
    EXPECT_FALSE(Exists(work / "file.pdf"));
    EXPECT_TRUE(ListFolder(work.path()).empty());
    EXPECT_NE(Output().find("Did not successfully download the attachment...\n"),
              std::string::npos);
}

// The attachment goes to a real print scheduler: one job per copy, and none for a PDF that
// forbids printing.
class AttachmentsCupsTest : public testing::CupsTest {
protected:
    void SetUp() override {
        CupsTest::SetUp();
        if (HasFatalFailure()) return;
        http.server().Get("/report.pdf", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(TestPdfs().printable, "application/pdf");
        });
        http.server().Get("/noprint.pdf", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(TestPdfs().noPrint, "application/pdf");
        });
        RunDevices platform;
        platform.submitPdfFile = DefaultRunDevices().submitPdfFile;
        platform.pause = [](std::chrono::milliseconds) {};
        options.spoolFileDirectory = spool.path();
        options.printerName = queue();
        options.format = "RP";
        context = std::make_unique<ReportContext>(log, std::move(platform), options);
    }

    testing::TestHttpServer http;
    TempFolder spool;
    std::ostringstream out;
    Log log{out, out};
    RunOptions options;
    std::unique_ptr<ReportContext> context;
};

TEST_F(AttachmentsCupsTest, PrintsOneJobPerCopy) {
    options.copies = 3;
    DispatchCommand(*context, "PDFReport^" + http.url("/report.pdf") + "^0");
    const std::vector<int> jobs = cups().waitForCompletedJobs(3);
    ASSERT_EQ(jobs.size(), 3u) << out.str() << cups().errorLog();
    EXPECT_EQ(cups().allJobs().size(), 3u);
    for (int job : jobs) EXPECT_EQ(cups().jobBytes(job).substr(0, 5), "%PDF-");
    EXPECT_EQ(out.str().find("Printing PDF Failed"), std::string::npos) << out.str();
    EXPECT_TRUE(ListFolder(spool.path()).empty());
}

TEST_F(AttachmentsCupsTest, PdfThatForbidsPrintingIsRefused) {
    options.copies = 2;
    DispatchCommand(*context, "PDFReport^" + http.url("/noprint.pdf") + "^0");
    EXPECT_EQ(CountOccurrences(out.str(), "Not allowed to print this PDF file\n"), 2);
    EXPECT_TRUE(cups().allJobs().empty());
    EXPECT_TRUE(ListFolder(spool.path()).empty());
}

TEST_F(AttachmentsCupsTest, UnknownPrinterFailsEachCopy) {
    options.copies = 2;
    options.printerName = "no-such-queue";
    DispatchCommand(*context, "PDFReport^" + http.url("/report.pdf") + "^0");
    EXPECT_EQ(CountOccurrences(out.str(), "Printing PDF Failed\n"), 2);
    EXPECT_TRUE(cups().allJobs().empty());
}

}  // namespace
}  // namespace tessaro
