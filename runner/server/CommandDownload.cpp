// Not built yet: replaced when this command family lands.
#include "ReportContext.h"
#include "server/CommandDownload.h"
namespace tessaro {
std::string BuildRequestUrl(const ParameterMap&, const RunOptions&, const std::string&) { return {}; }
bool DownloadCommands(RunState&) { return false; }
int64_t FetchUrlToFile(const std::string&, const std::string&, Log&) { return -1; }
}  // namespace tessaro
