#include <gtest/gtest.h>

#include <sstream>

#include "RecordingDevices.h"
#include "commands/ReportContext.h"
#include "commands/Dispatch.h"

namespace tessaro {
namespace {

using testing::PdfRecord;
using testing::PrinterRecord;
using testing::RecordingPdf;

struct Dispatcher : ::testing::Test {
    std::ostringstream out, err;
    Log log{out, err};
    std::shared_ptr<PrinterRecord> printer = std::make_shared<PrinterRecord>();
    std::shared_ptr<PdfRecord> pdf = std::make_shared<PdfRecord>();
    std::unique_ptr<ReportContext> context;

    void SetUp() override {
        RunDevices platform;
        platform.openPrinter = testing::RecordingPrinterFactory(printer);
        platform.newPdfDocument = [this](Log&) { return std::make_unique<RecordingPdf>(pdf); };
        platform.pause = [](std::chrono::milliseconds) {};
        context = std::make_unique<ReportContext>(log, std::move(platform));
    }
};

TEST_F(Dispatcher, IgnoresLinesThatNameNoCommand) {
    for (const char* line :
         {"", "^", "text^a^1^1", " Text^a^1^1", "Text ^a^1^1", "RETRY^5",
          "<html><body>500 Internal Server Error</body></html>", "closepdf", "PageBreakX"}) {
        DispatchCommand(*context, line);
    }
    EXPECT_TRUE(printer->calls.empty());
    EXPECT_TRUE(pdf->calls.empty());
    EXPECT_EQ(out.str(), "");
}

TEST_F(Dispatcher, DebugShowsEveryLineEvenUnknownOnes) {
    log.setDebug(true);
    DispatchCommand(*context, "nonsense^1");
    EXPECT_EQ(out.str(), "Command = nonsense^1\n");
}

TEST_F(Dispatcher, PageBreakIgnoresExtraFields) {
    DispatchCommand(*context, "openPDF^r1");
    DispatchCommand(*context, "Line^1^1^2^2^0^0^0");
    DispatchCommand(*context, "PageBreak^extra^fields");
    ASSERT_FALSE(pdf->calls.empty());
    EXPECT_EQ(pdf->calls.back(), "endPage");
}

// A PDF error thrown inside a handler abandons the open document and the run goes on with
// the next line instead of ending.
struct ThrowingPdf : RecordingPdf {
    using RecordingPdf::RecordingPdf;
    void show(std::string_view) override { throw PdfError("runtime error", "broken"); }
};

TEST_F(Dispatcher, PdfErrorAbandonsTheDocumentAndTheRunGoesOn) {
    RunDevices platform;
    platform.openPrinter = testing::RecordingPrinterFactory(printer);
    platform.newPdfDocument = [this](Log&) { return std::make_unique<ThrowingPdf>(pdf); };
    platform.pause = [](std::chrono::milliseconds) {};
    ReportContext ctx(log, std::move(platform));
    DispatchCommand(ctx, "openPDF^r1");
    DispatchCommand(ctx, "Text^hello^1^1");
    EXPECT_FALSE(ctx.pdf().open());
    EXPECT_EQ(pdf->calls.back(), "abandon");
    EXPECT_NE(err.str().find("PDFlib runtime error: broken"), std::string::npos);
    DispatchCommand(ctx, "closePDF");
    EXPECT_EQ(ctx.counters().pdfFilesCreated, 0u);
}

}  // namespace
}  // namespace tessaro
