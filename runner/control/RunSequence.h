#pragma once
// The run sequence: key file, folders, command download with its RETRY loop, dispatch of
// every command line, removal of the spool file.

#include <string>

#include "control/RunState.h"

namespace tessaro {

enum class RunOutcome {
    Completed,
    KeyFileUnreadable,     // no request was sent
    SpoolFileUnusable,     // the spool file could not be created or read, or the command
                           // file was longer than allowed; no command ran
    AnotherRunInProgress,  // another run holds the spool folder; no request was sent
};

RunOutcome ParseCommandFile(RunState& state);

// Removes one trailing "/" unless the path is the root, and creates the missing folders of
// the path level by level.
std::string NormalizeDirectory(const std::string& path, Log& log);

// True when the first field of the command file's first line is RETRY, in any case.
bool IsRetryLine(const std::string& firstLine);

// The longest RETRY wait honoured; a longer one is cut to this and logged.
inline constexpr int kMaxRetryWaitSeconds = 3600;
// The shortest wait between two requests of a RETRY round; a shorter one is raised to it.
inline constexpr int kMinRetryWaitSeconds = 1;

}  // namespace tessaro
