// Not built yet: replaced when this command family lands.
#include "ReportContext.h"
namespace tessaro {
void ReportContext::CloseBatch(std::string_view) {}
}  // namespace tessaro
