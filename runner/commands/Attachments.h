#pragma once
// PDF report attachments: the PDF printer step that the PDFReport command repeats for each
// copy.

#include <string>

#include "commands/ReportContext.h"

namespace tessaro {

// Why PrintPdfFile printed nothing, as the code of its Error (not an errno value there);
// each has its own log line.
enum PdfPrintFailure : int {
    kPdfNotLoaded = 1,
    kPdfPrintNotPermitted = 2,
    kPdfPrintFailed = 3,
};

// The longest printer name passed on; a longer one is cut.
inline constexpr size_t kMaxPdfPrinterName = 511;

// Loads the PDF at path, checks that it permits printing and hands it to submit for the
// named printer. Logs "Could not laod PDF file", "Not allowed to print this PDF file" or
// "Printing PDF Failed" when a step fails, and fails with that step's PdfPrintFailure as
// the code. Gives the print system's id of the accepted job, 0 when the submitter knows none.
Result<int> PrintPdfFile(const std::string& printerName, const std::string& path, Log& log,
                         const PdfFileSubmitter& submit);

}  // namespace tessaro
