// Not built yet: replaced when this command family lands.
#include "ReportContext.h"
#include "render/CupsPrinter.h"
namespace tessaro {
std::unique_ptr<PrinterDevice> OpenCupsPrinter(const PrintJobRequest&, Log& log) { log.line("Printing is not available yet"); return nullptr; }
std::string SubmitPdfFileToCups(const std::string&, const std::string&) { return "printing is not available yet"; }
}  // namespace tessaro
