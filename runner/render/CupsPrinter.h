#pragma once
// The real printer: pages drawn with cairo at the printer's resolution into one PDF stream
// per print document, streamed to the print server (CUPS) as one job, or written into the
// output file when one is given.

#include <memory>
#include <string>

#include "render/PrinterDevice.h"

namespace tessaro {

// The printer factory of a real run (see PrinterFactory).
Result<std::unique_ptr<PrinterDevice>> OpenCupsPrinter(const PrintJobRequest& request, Log& log);

}  // namespace tessaro
