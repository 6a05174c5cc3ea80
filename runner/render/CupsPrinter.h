#pragma once
// The real printer: pages drawn with cairo at the printer's resolution into one PDF stream
// per print document, streamed to the print server (CUPS) as one job, or written into the
// output file when one is given.

#include <memory>
#include <string>

#include "render/PrinterDevice.h"

namespace tessaro {

std::unique_ptr<PrinterDevice> OpenCupsPrinter(const PrintJobRequest& request, Log& log);

// Sends a PDF file to a printer queue as one job named "Vastrel" printed at 100%. Returns an
// empty text when the print server accepted the job (*jobId, when given, is then its id),
// otherwise why it did not (*jobId is then 0).
std::string SubmitPdfFileToCups(const std::string& printerName, const std::string& path,
                                int* jobId = nullptr);

}  // namespace tessaro
