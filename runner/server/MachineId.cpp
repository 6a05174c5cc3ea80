// Not built yet: replaced when this command family lands.
#include "ReportContext.h"
#include "server/MachineId.h"
namespace tessaro {
std::string Md5Hex(std::string_view) { return std::string(32, '0'); }
std::string MachineIdFor(std::string_view, uint32_t) { return std::string(32, '0'); }
std::string ComputeMachineId(Log&) { return std::string(32, '0'); }
}  // namespace tessaro
