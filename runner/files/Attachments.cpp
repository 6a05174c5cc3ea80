// Not built yet: replaced when this command family lands.
#include "ReportContext.h"
namespace tessaro {
void ReportContext::PrintPDFReport(std::string_view) {}
void ReportContext::DownloadFile(std::string_view) {}
}  // namespace tessaro
