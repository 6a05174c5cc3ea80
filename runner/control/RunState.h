#pragma once
// RunState: the one object of a run — the run options, the parameter map from the key
// file, the current spool file and the ReportContext. RunOptions and the table of run
// options it is read by are in RunOptionTable.h.

#include <string>

#include "commands/ReportContext.h"
#include "server/HttpSession.h"
#include "system/Result.h"
#include "system/RunLock.h"
#include "system/Sandbox.h"
#include "system/StopSignals.h"
#include "journal/RunJournal.h"

namespace tessaro {

// The key that deciphers key files, unless the environment variable
// TESSARO_KEYFILE_CIPHER_KEY names another.
inline constexpr const char* kDefaultKeyFileCipherKey = "plumShadowcraft";

struct RunState {
    RunState(Log& log, RunDevices platform) : log(log), context(log, std::move(platform), options) {
        context.parameters = &parameters;
    }

    Log& log;
    // Declared before the context, which reads them for the whole run.
    RunOptions options;
    ParameterMap parameters;
    std::string spoolFile;
    // The HTTP status of the last command file answer; 0 when no answer arrived.
    long answerStatus = 0;
    std::string keyFileCipherKey = kDefaultKeyFileCipherKey;
    // How the last key file the run description file named was read.
    Result<void> keyFileRead = Error{"no key file path given"};
    // Held from before the first request to the end of the run.
    RunLock runLock;
    // What the run's sandbox put in place; nothing when the run is not confined.
    SandboxOutcome sandbox;
    // SIGTERM and SIGINT, seen between the run's steps once begun.
    StopSignals stop;
    // The TLS settings of the key file and the connections every request of the run shares;
    // made once the key file is read. Declared before the context, which points to it.
    std::unique_ptr<HttpConnections> http;
    // Declared before the context, so it outlives the handlers that report to it.
    std::unique_ptr<RunJournal> journal;
    ReportContext context;
};

}  // namespace tessaro
