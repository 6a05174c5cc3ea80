#pragma once
// The real printer: pages drawn with cairo at the printer's resolution into one PDF stream
// per print document, streamed to the print server (CUPS) as one job, or written into the
// output file when one is given.

#include <memory>
#include <string>

#include "render/PrinterDevice.h"

namespace tessaro {

class PrintServerSession;

// The printer factory of a real run (see PrinterFactory): its jobs go over the run's
// session with the print server.
Result<std::unique_ptr<PrinterDevice>> OpenCupsPrinterOn(PrintServerSession& server,
                                                       const PrintJobRequest& request, Log& log);
// The same on a session of its own, for a print file or a single document.
Result<std::unique_ptr<PrinterDevice>> OpenCupsPrinter(const PrintJobRequest& request, Log& log);

}  // namespace tessaro
