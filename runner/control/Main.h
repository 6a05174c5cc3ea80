#pragma once
// Program entry of the report runner, callable in-process by tests.

#include <iosfwd>
#include <string>
#include <vector>

#include "commands/ReportContext.h"

namespace tessaro {

// Exit statuses of a run.
enum ExitStatus : int {
    kExitCompleted = 0,
    kExitRuntimeInitFailed = 1,
    kExitNoRunDescription = 2,  // no argument, or the run description file cannot be read
    kExitKeyFileUnreadable = 3,
    kExitSpoolFileUnusable = 4,
    kExitAnotherRunInProgress = 5,  // another run holds the spool folder; no request was sent
};

// Elapsed time of a run from wall-clock seconds and milliseconds; the millisecond
// difference may be negative.
double ElapsedSeconds(long long startSeconds, long long startMilliseconds, long long endSeconds,
                      long long endMilliseconds);

// Runs one report run. args holds the command-line arguments after the program name;
// the environment's TESSARO_KEYFILE_CIPHER_KEY, when set, is the key file cipher key.
int RunTessaro(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               RunDevices platform);

}  // namespace tessaro
