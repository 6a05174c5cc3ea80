// Not built yet: replaced when this command family lands.
#include "ReportContext.h"
namespace tessaro {
void ReportContext::OpenFile(std::string_view) {}
void ReportContext::WriteData(std::string_view) {}
void ReportContext::CloseFile() {}
}  // namespace tessaro
