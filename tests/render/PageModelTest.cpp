// The printer's page model: openPrinter, PageBreak, closePrinter and the lazy page start,
// with the PDF page alongside.

#include <algorithm>

#include "RenderFixture.h"

namespace tessaro::testing {
namespace {

using Calls = std::vector<std::string>;
using PageModel = RenderFixture;

// Flags in the order printerOpen, printerDocumentOpen, printerPagePending.
struct Flags {
    // The comparison operator lets a test check all three flags in one EXPECT_EQ.
    bool open, document, pending;
    friend bool operator==(const Flags&, const Flags&) = default;
};
// Differs from kClosed in the first flag: a printer that was never opened ignores drawing, while a
// closed one is reopened by it.
constexpr Flags kNotInUse{false, false, false};
constexpr Flags kPagePending{true, true, true};
constexpr Flags kPageStarted{true, true, false};
// After closePrinter the printer stays in use and a page stays pending, which is why a later Text
// or PageBreak opens it again.
constexpr Flags kClosed{true, false, true};

// Makes a failed comparison readable: kClosed prints as 101, kPageStarted as 110.
std::ostream& operator<<(std::ostream& s, const Flags& f) {
    return s << f.open << f.document << f.pending;
}

// An openPrinter without a file name falls back to the output file option that the fixture sets;
// one with a name uses that name instead, as in kOpenA.
const std::string kOpenOption = "openPrinter Office /spool/option.prn copies=2";
const std::string kOpenA = "openPrinter Office out/a.prn copies=2";

struct StateCase {
    const char* name;
    std::vector<std::string_view> lines;
    // When false, the factory returns an error and no device, so the calls of such a case stay
    // empty.
    bool printerExists;
    Flags flags;     // after the last line
    unsigned pages;  // pagesPrinted after the last line
    // Counts attempts, not successes: the case with the missing printer expects two openings
    // although no device is ever made.
    int openings;    // "Opening Printer Office...." lines
    Calls calls;     // printer calls, including the end of the run
};

const StateCase kStateCases[] = {
    {"OpenThenCloseEndsAnEmptyDocument",
     {"openPrinter^out/a.prn", "closePrinter"},
     true,
     kClosed,
     0,
     1,
     {kOpenA, "endDoc", "deleteDC"}},
    {"FirstDrawingStartsThePageOnceAndCloseEndsIt",
     {"openPrinter", "Text^a^1^1", "Text^b^1^2", "closePrinter", "closePrinter"},
     true,
     kClosed,
     1,
     1,
     {kOpenOption, "startPage", "textOut 600 592 a", "textOut 600 1192 b", "endPage", "endDoc",
      "deleteDC"}},
    {"CloseAfterPageBreakEndsNoFurtherPage",
     {"openPrinter", "Text^a^1^1", "PageBreak", "closePrinter"},
     true,
     kClosed,
     1,
     1,
     {kOpenOption, "startPage", "textOut 600 592 a", "endPage", "endDoc", "deleteDC"}},
    {"SecondPageBreakInARowCountsNoPageThatWasNeverStarted",
     {"openPrinter", "Text^a^1^1", "PageBreak", "PageBreak", "Text^b^1^1", "closePrinter"},
     true,
     kClosed,
     2,
     1,
     {kOpenOption, "startPage", "textOut 600 592 a", "endPage", "startPage", "textOut 600 592 b",
      "endPage", "endDoc", "deleteDC"}},
    {"PageBreakWithoutDrawingLeavesThePagePending",
     {"openPrinter", "PageBreak"},
     true,
     kPagePending,
     0,
     1,
     {kOpenOption, "deleteDC"}},
    {"TextAfterCloseReopensWithTheOutputFileOptionAndAnOpenDocumentIsAbandoned",
     {"openPrinter^out/a.prn", "closePrinter", "Text^a^1^1"},
     true,
     kPageStarted,
     0,
     2,
     {kOpenA, "endDoc", "deleteDC", kOpenOption, "startPage", "textOut 600 592 a", "deleteDC"}},
    {"PageBreakAfterCloseReopensButCountsNothing",
     {"openPrinter", "closePrinter", "PageBreak", "closePrinter"},
     true,
     kClosed,
     0,
     2,
     {kOpenOption, "endDoc", "deleteDC", kOpenOption, "endDoc", "deleteDC"}},
    {"PageBreakAndDrawingBeforeOpenPrinterTouchNoPrinter",
     {"PageBreak", "Text^a^1^1", "closePrinter"},
     true,
     kNotInUse,
     0,
     0,
     {}},
    {"OpenPrinterWhileOpenEndsTheOpenDocumentFirst",
     {"openPrinter", "Text^a^1^1", "openPrinter^out/a.prn", "Text^b^1^1", "closePrinter"},
     true,
     kClosed,
     2,
     2,
     {kOpenOption, "startPage", "textOut 600 592 a", "endPage", "endDoc", "deleteDC", kOpenA,
      "startPage", "textOut 600 592 b", "endPage", "endDoc", "deleteDC"}},
    {"MissingPrinterKeepsTheStatesButDrawsAndCountsNothing",
     {"openPrinter", "Text^a^1^1", "PageBreak", "Text^b^1^1", "closePrinter", "PageBreak"},
     false,
     kPagePending,
     0,
     2,
     {}},
};

TEST_F(PageModel, StateTable) {
    for (const StateCase& c : kStateCases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp only once per test, so each case calls it again for a context
        // with fresh flags and counters.
        SetUp();
        // The printer record belongs to the fixture and outlives the contexts, so the calls of the
        // previous case have to be dropped here.
        printer->calls.clear();
        out.str("");
        // The factory reads this field at each opening, so setting it after SetUp still takes
        // effect.
        printerExists = c.printerExists;
        for (std::string_view line : c.lines) DispatchCommand(*context, line);
        // The flags and counters must be read before the context is destroyed below.
        EXPECT_EQ((Flags{context->printer().inUse(), context->printer().documentOpen(),
                         context->printer().pagePending()}),
                  c.flags);
        EXPECT_EQ(context->counters().pagesPrinted, c.pages);
        const auto lines = logLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Opening Printer Office...."), c.openings);
        // Destroying the context releases a device that is still open, which adds the final
        // deleteDC to the calls compared next.
        context.reset();  // the end of the run
        EXPECT_EQ(printer->calls, c.calls);
        // Also catches a device that was replaced by a second opening but never destroyed.
        EXPECT_EQ(printer->devicesAlive, 0);
    }
}

TEST_F(PageModel, PrintJobAsksForCopiesCollationAndTheDocumentName) {
    run({"openPrinter^out/a.prn"});
    // Stops the test here if no job was recorded, since the next line indexes the list.
    ASSERT_EQ(printer->jobs.size(), 1u);
    const PrintJobRequest& job = printer->jobs[0];
    EXPECT_EQ(job.printerName, "Office");
    EXPECT_EQ(job.outputFile, "out/a.prn");
    EXPECT_EQ(job.copies, 2);
    EXPECT_TRUE(job.collate);
    EXPECT_EQ(job.documentName, "Vastrel");
    EXPECT_EQ(context->printer().dpiX(), 600);
    EXPECT_EQ(context->printer().dpiY(), 600);
}

TEST_F(PageModel, WithoutDebugOpenPrinterWritesOnlyItsOpeningLine) {
    run({"openPrinter", "Text^a^1^1", "PageBreak", "closePrinter"});
    // Compares the whole output, so one extra line from any of the four commands fails the test.
    EXPECT_EQ(out.str(), "Opening Printer Office....\n");
}

TEST_F(PageModel, MissingPrinterIsReportedInTheLog) {
    printerExists = false;
    run({"openPrinter"});
    // The opening line is written before the attempt, so it appears even when the printer cannot
    // be opened.
    EXPECT_EQ(logLines(),
              (Calls{"Opening Printer Office....",
                     "Printer Office could not be opened, this print document is not printed..."}));
}

TEST_F(PageModel, PrintFileNamedByTheServerMustStayBelowTheWorkingFolder) {
    // An absolute path, a path that starts above the folder, and one that enters a folder but then
    // climbs two levels, so that it ends at ../x.prn.
    for (const char* line :
         {"openPrinter^/etc/passwd", "openPrinter^../x.prn", "openPrinter^a/../../x.prn"}) {
        out.str("");
        run({line, "Text^a^1^1", "PageBreak", "closePrinter"});
        // substr(12) removes "openPrinter^", 11 letters and the separator, and leaves the file
        // name as it was sent.
        EXPECT_EQ(logLines()[0], "Refusing print file name outside the working folder: " +
                                     std::string(line).substr(12))
            << line;
    }
    // The refusal must come before a job is requested, and the drawing after it must not open the
    // printer with the option file either.
    EXPECT_TRUE(printer->jobs.empty());
    EXPECT_EQ(context->counters().pagesPrinted, 0u);
}

TEST_F(PageModel, DebugTraceOfTheOpenedPrinter) {
    log.setDebug(true);
    options.debug = true;
    run({"openPrinter"});
    const auto lines = logLines();
    // Looks for each line on its own, so neither their order nor additional trace lines matter.
    for (const char* expected : {"Beginning OpenPrinterName function...", "pnam = Office",
                                 "Opening Printer Office....", "Copies = 2", "Printer HDC = 1",
                                 "Resolution = 600x600", "Finished OpenPrinterName function..."})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
}

// PageBreak ends the pages of both devices; closePrinter ends only the printer page and
// closePDF only the PDF page, and every PDF page begins in 12-point Helvetica-Bold.
TEST_F(PageModel, PrinterAndPdfPagesEndTogetherAndCloseApart) {
    run({"openPrinter", "openPDF^r1", "Font^Times-Roman^0^10", "Text^a^1^1", "PageBreak",
         "Text^b^1^1", "closePrinter", "Text^c^1^2", "closePDF"});
    // The first page is counted at PageBreak and the second at closePrinter; the page reopened for
    // "c" has not ended and is not counted.
    EXPECT_EQ(context->counters().pagesPrinted, 2u);
    EXPECT_EQ(context->counters().pdfFilesCreated, 1u);
    const std::string beginPage[] = {"beginPage 612 792", "findFont Helvetica-Bold winansi 0",
                                     "setFont Helvetica-Bold 12", "setColor both rgb 0 0 0 0"};
    Calls expectedPdf{"open /pdf/r1.pdf"};
    expectedPdf.insert(expectedPdf.end(), std::begin(beginPage), std::end(beginPage));
    for (const char* call : {"findFont Times-Roman winansi 0", "setFont Times-Roman 9",
                             "textPos 72 720", "show a", "endPage"})
        expectedPdf.push_back(call);
    // The second page starts with Helvetica-Bold again and "b" is shown without another setFont,
    // so the Times-Roman chosen on the first page does not carry over.
    expectedPdf.insert(expectedPdf.end(), std::begin(beginPage), std::end(beginPage));
    // closePrinter leaves the PDF page open, so "b" and "c" share it. PDF positions count upwards
    // in points: one line lower is 72 less, from 720 to 648.
    for (const char* call :
         {"textPos 72 720", "show b", "textPos 72 648", "show c", "endPage", "close"})
        expectedPdf.push_back(call);
    EXPECT_EQ(pdf->calls, expectedPdf);
    // The printer document closed before "c" is reopened for it and left open.
    EXPECT_EQ(printer->calls.back(), "textOut 600 1192 c");
    EXPECT_TRUE(context->printer().documentOpen());
}

}  // namespace
}  // namespace tessaro::testing
