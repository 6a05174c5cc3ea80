// Not built yet: replaced when this command family lands.
#include "ReportContext.h"
namespace tessaro {
void ReportContext::DrawFilledRoundRectangle(std::string_view) {}
void ReportContext::DrawRoundedRectangle(std::string_view) {}
}  // namespace tessaro
