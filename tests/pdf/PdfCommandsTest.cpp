// openPDF, closePDF and the PDF parts of the drawing commands, run through the dispatcher
// with the real PDF document and checked on the files they write.

#include <gtest/gtest.h>

#include <sstream>

#include "Log.h"
#include "PdfTools.h"
#include "commands/ReportContext.h"
#include "commands/Dispatch.h"
#include "pdf/HaruPdfDocument.h"

namespace tessaro::testing {
namespace {

// Feeds command lines such as "Text^First^1^1" to the dispatcher, which acts on a ReportContext
// that creates real PDF documents through the factory given to it. The files then appear in a pdf
// folder inside a temporary one and are checked with outside tools, along with the two log streams
// and the count of files created. Further tests send names that try to leave that folder. The
// fault table runs a faulty sequence first and then a sound one, to show that the context still
// works. The tests share the fixture's options, which must outlive the context and so are declared
// before it.
class PdfCommands : public ::testing::Test {
protected:
    std::ostringstream out, err;
    Log log{out, err};
    TempFolder folder;
    RunOptions options;
    std::unique_ptr<ReportContext> context;

    void SetUp() override {
        RunDevices platform;
        platform.newPdfDocument = NewHaruPdfDocument;
        // Replaces waiting with nothing, so that a command that pauses cannot slow the tests.
        platform.pause = [](std::chrono::milliseconds) {};
        options.pdfDirectory = folder / "pdf";
        context = std::make_unique<ReportContext>(log, std::move(platform), options);
        std::filesystem::create_directory(options.pdfDirectory);
    }
    // The lines are string views and carry their length, so a std::string with a NUL inside
    // reaches the dispatcher whole. The context keeps its state from one call to the next.
    void run(std::initializer_list<std::string_view> lines) {
        for (std::string_view line : lines) DispatchCommand(*context, line);
    }
    std::string pdfFile(const std::string& name) const { return options.pdfDirectory + "/" + name; }
    int pageCount(const std::string& path) {
        const std::string info = RunTool("pdfinfo " + Quote(path)).output;
        const size_t at = info.find("Pages:");
        // Gives -1 when pdfinfo printed no page count, as for a file that does not exist, so that
        // this cannot pass for a count of zero.
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
    }
};

TEST_F(PdfCommands, TwoPagesFromTextPageBreakText) {
    // No command begins a page outright. The first Text after openPDF or PageBreak does so, and
    // closePDF finishes the page still begun.
    run({"openPDF^r1", "Text^First^1^1", "PageBreak", "Text^Second^1^1", "closePDF"});
    const std::string path = pdfFile("r1.pdf");
    EXPECT_EQ(context->counters().pdfFilesCreated, 1u);
    EXPECT_FALSE(context->pdf().open());
    EXPECT_EQ(err.str(), "");
    EXPECT_NE(out.str().find("Opening PDF file: " + path + "..."), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Closing PDF file..."), std::string::npos);

    ASSERT_EQ(QpdfCheck(path).status, 0) << QpdfCheck(path).output;
    EXPECT_EQ(pageCount(path), 2);
    const auto words = PdfWords(path);
    const Word* first = FindWord(words, "First");
    const Word* second = FindWord(words, "Second");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->page, 1);
    EXPECT_EQ(second->page, 2);
    // One inch from the left and the top is 72 points. The baseline lies at that height, so each
    // word's box must reach above and below 72, on the second page just as on the first.
    for (const Word* word : {first, second}) {
        EXPECT_NEAR(word->xMin, 72.0, 0.01);
        EXPECT_GT(word->yMax, 72.0);
        EXPECT_LT(word->yMin, 72.0);
    }
    const std::string fonts = RunTool("pdffonts " + Quote(path)).output;
    EXPECT_NE(fonts.find("Helvetica-Bold"), std::string::npos) << fonts;
}

TEST_F(PdfCommands, OpenPdfWhileOpenFinishesTheFirstFile) {
    // There is one closePDF for two openPDF commands: the second openPDF has to end the page and
    // save a.pdf itself, which the count of 2 confirms.
    run({"openPDF^a", "Text^Alpha^1^1", "openPDF^b", "Text^Beta^1^1", "closePDF"});
    EXPECT_EQ(context->counters().pdfFilesCreated, 2u);
    EXPECT_NE(PdfText(pdfFile("a.pdf")).find("Alpha"), std::string::npos);
    EXPECT_NE(PdfText(pdfFile("b.pdf")).find("Beta"), std::string::npos);
    EXPECT_EQ(PdfText(pdfFile("b.pdf")).find("Alpha"), std::string::npos);
}

// Faults that used to end the run: each is logged, leaves no half-written PDF under a final
// name, and the commands after it still write their file.
// A name from the server reaches no file outside the PDF folder: not through a link planted
// in it, not by a NUL that would end the name early. The PDF folder itself may be a link.
TEST_F(PdfCommands, NameThroughALinkedSubfolderWritesNothingOutside) {
    // A folder of its own, not one below the test folder, so that whatever gets through the link
    // shows up in its listing.
    TempFolder outside;
    ASSERT_EQ(::symlink(outside.path().c_str(), pdfFile("sub").c_str()), 0);
    run({"openPDF^sub/r1", "Text^Lost^1^1", "closePDF"});
    EXPECT_NE(out.str().find("Could not open PDF file: " + pdfFile("sub/r1.pdf")),
              std::string::npos)
        << out.str();
    // The system's message for ELOOP, which Linux reports when a link stands in a place where
    // links must not be followed.
    EXPECT_NE(err.str().find("Too many levels of symbolic links"), std::string::npos) << err.str();
    EXPECT_TRUE(FolderEntries(outside.path()).empty());
    EXPECT_EQ(context->counters().pdfFilesCreated, 0u);
}

TEST_F(PdfCommands, NameWithControlBytesIsRefused) {
    // The length of 16 is 8 for "openPDF^", 7 for "evil.sh" and 1 for the NUL, which a plain
    // literal would lose. The second name has a line feed in its middle.
    run({std::string("openPDF^evil.sh\0", 16), "Text^Lost^1^1", "closePDF", "openPDF^r\n1",
         "closePDF"});
    EXPECT_NE(out.str().find("Refusing PDF file name with control characters: evil.sh\\x00\n"),
              std::string::npos)
        << out.str();
    // The control byte is logged as the four printable characters \x0A, so a name cannot break the
    // log into a false extra line.
    EXPECT_NE(out.str().find("Refusing PDF file name with control characters: r\\x0A1\n"),
              std::string::npos)
        << out.str();
    EXPECT_TRUE(FolderEntries(options.pdfDirectory).empty());
    EXPECT_EQ(context->counters().pdfFilesCreated, 0u);
}

TEST_F(PdfCommands, PdfFolderThatIsALinkIsTheSitesChoice) {
    const std::string real = folder / "real";
    std::filesystem::create_directory(real);
    // Changed after SetUp has built the context, so the test counts on the context reading the
    // fixture's own options and not a copy taken earlier.
    options.pdfDirectory = folder / "link";
    ASSERT_EQ(::symlink(real.c_str(), options.pdfDirectory.c_str()), 0);
    run({"openPDF^r1", "Text^Kept^1^1", "closePDF"});
    EXPECT_EQ(context->counters().pdfFilesCreated, 1u);
    EXPECT_EQ(pageCount(real + "/r1.pdf"), 1);
}

struct FaultCase {
    std::string name;
    std::vector<std::string> lines;
    std::string expectedLog;  // on standard output or standard error
    // What the faulty lines alone leave behind, without later.pdf, which the test body adds;
    // expectedCount leaves it out in the same way.
    std::vector<std::string> expectedFiles;
    unsigned expectedCount;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class PdfCommandFaults : public PdfCommands, public ::testing::WithParamInterface<FaultCase> {};

// Sends the faulty lines and then a complete small file through the same context. A fault that
// left a document open, a page begun or the context unusable would show in later.pdf, in the count
// or in the listing.
TEST_P(PdfCommandFaults, RunGoesOn) {
    const FaultCase& c = GetParam();
    for (const std::string& line : c.lines) DispatchCommand(*context, line);
    run({"openPDF^later", "Text^Later^1^1", "closePDF"});

    // Both streams are joined because refused names are reported on standard output and PDFlib
    // lines on standard error.
    EXPECT_NE((out.str() + err.str()).find(c.expectedLog), std::string::npos)
        << out.str() << err.str();
    EXPECT_EQ(context->counters().pdfFilesCreated, c.expectedCount + 1);
    std::vector<std::string> files = c.expectedFiles;
    files.push_back("later.pdf");
    // Sorted to match the order of the listing, since later.pdf was added at the end.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(FolderEntries(options.pdfDirectory), files);
    for (const std::string& file : files) EXPECT_EQ(QpdfCheck(pdfFile(file)).status, 0) << file;
    EXPECT_NE(PdfText(pdfFile("later.pdf")).find("Later"), std::string::npos);
    // Nothing was written beside the PDF folder.
    EXPECT_EQ(FolderEntries(folder.path()), std::vector<std::string>{"pdf"});
}

// Entries with a count of 1 keep r1.pdf because the fault costs only the one command, as with an
// unknown face or a line width of 0. Entries with 0 have no document to save, or one without
// pages. In SecondPageBreakWithoutPage the first break ends the page, the second finds none, and
// the next Text begins a new one. FontSizeOne expects size 0 in the message: the 1 given in the
// command reaches the PDF as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PdfCommandFaults,
    ::testing::Values(FaultCase{"SecondPageBreakWithoutPage",
                                {"openPDF^r1", "Text^One^1^1", "PageBreak", "PageBreak",
                                 "Text^Two^1^1", "closePDF"},
                                "PDFlib runtime error: PDF_end_page: no page is begun",
                                {"r1.pdf"},
                                1},
                      FaultCase{"PageBreakRightAfterOpen",
                                {"openPDF^r1", "PageBreak", "Text^One^1^1", "closePDF"},
                                "PDF_end_page: no page is begun",
                                {"r1.pdf"},
                                1},
                      FaultCase{"CloseWithoutAnyPage",
                                {"openPDF^empty", "closePDF"},
                                "PDFlib runtime error: PDF_close: the document has no pages",
                                {},
                                0},
                      FaultCase{"FolderThatDoesNotExist",
                                {"openPDF^missing/r1", "Text^Lost^1^1", "PageBreak", "closePDF"},
                                "PDFlib I/O error: PDF_open_file: cannot create",
                                {},
                                0},
                      FaultCase{"NameLeavingTheFolder",
                                {"openPDF^../escape", "Text^Lost^1^1", "closePDF"},
                                "Refusing PDF file name outside the PDF folder: ../escape",
                                {},
                                0},
                      FaultCase{"AbsoluteName",
                                {"openPDF^/tmp/escape", "closePDF"},
                                "Refusing PDF file name outside the PDF folder: /tmp/escape",
                                {},
                                0},
                      FaultCase{"CloseWithNoneOpen", {"closePDF"}, "No PDF file is open...", {}, 0},
                      FaultCase{"FaceTheWriterDoesNotKnow",
                                {"openPDF^r1", "Font^Arial^1^10", "Text^Kept^1^1", "closePDF"},
                                "PDF_findfont: font 'Arial-Bold' with encoding 'winansi' not found",
                                {"r1.pdf"},
                                1},
                      FaultCase{"FontSizeOne",
                                {"openPDF^r1", "Font^Courier New^0^1", "Text^Kept^1^1", "closePDF"},
                                "PDFlib value error: PDF_setfont: font size 0 is out of range",
                                {"r1.pdf"},
                                1},
                      FaultCase{"LineWidthZero",
                                {"openPDF^r1", "Line^1^1^3^1^0^0^0^0", "Rect^1^1^2^1^0^0^0^-1",
                                 "Text^Kept^1^1", "closePDF"},
                                "PDFlib warning: PDF_setlinewidth: line width 0 is not positive",
                                {"r1.pdf"},
                                1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessaro::testing
