#pragma once
// The report request: one GET of the request URL whose body becomes the spool file.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ParameterMap.h"
#include "server/DownloadTimeouts.h"
#include "system/Result.h"
#include "system/UniqueFd.h"

namespace tessaro {

class Log;
struct RunOptions;
class HttpConnections;

std::string BuildRequestUrl(const ParameterMap& parameters, const RunOptions& options,
                            const std::string& machineId);

// value with the bytes that cannot travel raw in a query percent-encoded: blank, "#", "%",
// control bytes and bytes from 0x80 up. Every other byte stays as it is, so the server sees
// the values it always saw.
std::string EncodeQueryValue(std::string_view value);

// The request URL of a run: the site's baseURL with the query the server expects. Logs the
// baseURL (debug) with the password masked, and adds the password, raw and as it travels, to
// the log's secrets, as the server may echo it.
std::string CommandRequestUrl(const ParameterMap& parameters, const RunOptions& options, Log& log);

// What one command file download needs.
struct CommandDownload {
    std::string url;
    // The folder the spool file is created in; empty: the current folder.
    std::string spoolFolder;
    int maxCommandFileMB = 0;
    int commandDownloadMinutes = 0;
    // The run's connections (nothing: a connection of its own with default TLS settings).
    const HttpConnections* connections = nullptr;
    Clock now;
};

// The spool file that holds the server's answer, and the HTTP status it came with.
struct CommandFile {
    std::string spoolFile;
    long answerStatus = 0;
};

// Creates a new spool file in the spool folder and writes the server's answer into it.
// Fails (after logging why, and with no spool file left) when the spool file cannot be
// created or written, the answer is longer than maxCommandFileMB, or it took longer than
// commandDownloadMinutes; no command runs then.
Result<CommandFile> DownloadCommands(const CommandDownload& request, Log& log);

struct FetchResult {
    // Body bytes kept in the file, or why the file could not be opened or written.
    Result<int64_t> bytes = int64_t{0};
    long status = 0;       // HTTP status of the answer; 0 when none arrived
    bool tooLong = false;  // the body passed maxBytes; the transfer was aborted
    bool tooSlow = false;  // the transfer passed its time limit; it was aborted
};

// The longest a whole transfer of FetchUrlToFile may take, and the clock it is measured with
// (besides libcurl's own bound of the same length, which also ends a transfer that delivers
// nothing at all).
struct FetchTimeLimit {
    std::chrono::milliseconds limit = std::chrono::milliseconds::max();
    Clock now;
};

// Streams the body of url into file, open for writing (emptied first when it is not empty),
// and closes it; path is its name for the log. Internet errors are logged as "Error downloading data : "
// and what arrived stays in the file, except an unterminated last line, which is dropped (a
// line cut off in transit must not run). A body longer than maxBytes aborts the transfer,
// and so does one that takes longer than time.limit.
// connections: the run's (nothing: a connection of its own with default TLS settings).
FetchResult FetchUrlToFile(const std::string& url, UniqueFd file, const std::string& path,
                           Log& log,
                           uint64_t maxBytes = UINT64_MAX,
                           const HttpConnections* connections = nullptr,
                           const FetchTimeLimit& time = {});

}  // namespace tessaro
