#pragma once
// The report request: one GET of the request URL whose body becomes the spool file.

#include <cstdint>
#include <string>

#include "RunState.h"

namespace tessaro {

std::string BuildRequestUrl(const ParameterMap& parameters, const RunOptions& options,
                            const std::string& machineId);

// Creates a new spool file in the spool folder, stores its path in state.spoolFile and
// writes the server's answer into it. Returns false (after logging why) when the spool file
// cannot be created; no request is sent then.
bool DownloadCommands(RunState& state);

// Streams the body of url into the already created file at path. Internet errors are logged
// as "Error downloading data : " and what arrived stays in the file. Returns the number of
// body bytes written; -1 when the file cannot be opened or written.
int64_t FetchUrlToFile(const std::string& url, const std::string& path, Log& log);

}  // namespace tessaro
