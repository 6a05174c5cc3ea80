// Not built yet: replaced when this command family lands.
#include "ReportContext.h"
#include "server/KeyFile.h"
namespace tessaro {
std::string DecipherLine(std::string_view, std::string_view) { return {}; }
std::string EncipherLine(std::string_view, std::string_view) { return {}; }
bool ReadKeyFile(const std::string&, ParameterMap&, std::string_view, std::string& error) { error = "not built yet"; return false; }
}  // namespace tessaro
