// Not built yet: replaced when this command family lands.
#include "ReportContext.h"
namespace tessaro {
void ReportContext::OpenPrinterName(std::string_view) {}
void ReportContext::PageBreak() {}
void ReportContext::ClosePrinterName() {}
void ReportContext::StartPendingPages() {}
}  // namespace tessaro
