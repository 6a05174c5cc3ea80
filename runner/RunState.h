#pragma once
// RunState: the one object of a run — the run options, the parameter map from the key
// file, the current spool file and the ReportContext.

#include <string>

#include "ReportContext.h"
#include "system/RunLock.h"

namespace tessaro {

struct RunOptions {
    bool debug = false;
    bool hl7Terminator = false;
    int copies = 1;
    std::string outputFileName;
    std::string pdfDirectory;
    std::string format = "R";
    std::string version = "2.0";
    std::string abnormalFlag = "B";
    std::string sortFlag = "S";
    std::string partialFlag = "B";
    std::string accountNumber;
    std::string spoolFileDirectory;
    std::string keyFile;
    std::string fileExt;
    std::string dataDirectory;
    std::string printerName;
};

// The key that deciphers key files, unless the environment variable
// TESSARO_KEYFILE_CIPHER_KEY names another.
inline constexpr const char* kDefaultKeyFileCipherKey = "plumShadowcraft";

struct RunState {
    RunState(Log& log, Platform platform) : log(log), context(log, std::move(platform)) {}

    Log& log;
    RunOptions options;
    ParameterMap parameters;
    std::string spoolFile;
    std::string keyFileCipherKey = kDefaultKeyFileCipherKey;
    // Held from before the first request to the end of the run.
    RunLock runLock;
    ReportContext context;
};

}  // namespace tessaro
