// Not built yet: replaced when this command family lands.
#include "ReportContext.h"
namespace tessaro {
void ReportContext::ChangeColor(std::string_view) {}
void ReportContext::DrawLine(std::string_view) {}
void ReportContext::DrawFilledRectangle(std::string_view) {}
void ReportContext::DrawRectangle(std::string_view) {}
}  // namespace tessaro
