// Not built yet: replaced when this command family lands.
#include "ReportContext.h"
namespace tessaro {
void ReportContext::DrawImage(std::string_view) {}
}  // namespace tessaro
