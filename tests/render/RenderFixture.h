#pragma once
// A ReportContext wired to the recording printer (600 dpi) and the recording PDF document,
// with the printer options of a site: printer "Office", 2 copies, an output file option.

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "RecordingDevices.h"
#include "commands/ReportContext.h"
#include "commands/Dispatch.h"

namespace tessaro::testing {

struct RenderFixture : ::testing::Test {
    std::ostringstream out, err;
    Log log{out, err};
    std::shared_ptr<PrinterRecord> printer = std::make_shared<PrinterRecord>();
    std::shared_ptr<PdfRecord> pdf = std::make_shared<PdfRecord>();
    // Off: the print system does not know the printer, the factory gives no device.
    bool printerExists = true;
    RunOptions options;
    std::unique_ptr<ReportContext> context;

    void SetUp() override {
        RunDevices platform;
        platform.openPrinter = [this, recording = RecordingPrinterFactory(printer)](
                                   const PrintJobRequest& request,
                                   Log& log) -> Result<std::unique_ptr<PrinterDevice>> {
            if (!printerExists) return Error{"the print system does not know the printer"};
            return recording(request, log);
        };
        platform.newPdfDocument = [this](Log&) { return std::make_unique<RecordingPdf>(pdf); };
        platform.pause = [](std::chrono::milliseconds) {};
        options.printerName = "Office";
        options.copies = 2;
        options.outputFileName = "/spool/option.prn";
        options.pdfDirectory = "/pdf";
        context = std::make_unique<ReportContext>(log, std::move(platform), options);
    }

    void run(std::initializer_list<std::string_view> lines) {
        for (std::string_view line : lines) DispatchCommand(*context, line);
    }

    // Both devices open with their first page started, the records emptied.
    void openBothWithPagesStarted() {
        run({"openPrinter", "openPDF^r1", "Color^0^0^0"});
        printer->calls.clear();
        pdf->calls.clear();
        out.str("");
    }

    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

}  // namespace tessaro::testing
