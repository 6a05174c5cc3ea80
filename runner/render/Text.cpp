// Not built yet: replaced when this command family lands.
#include "ReportContext.h"
namespace tessaro {
void ReportContext::ChangeFont(std::string_view) {}
void ReportContext::DrawText(std::string_view) {}
}  // namespace tessaro
