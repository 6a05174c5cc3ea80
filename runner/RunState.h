#pragma once
// RunState: the one object of a run — the run options, the parameter map from the key
// file, the current spool file and the ReportContext.

#include <string>

#include "ReportContext.h"
#include "system/RunLock.h"
#include "journal/RunJournal.h"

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
    // Bounds of the server exchange.
    int maxCommandFileMB = 512;      // the whole command file
    int maxCommandLineMB = 64;       // one line of it (an HL7 line may carry a document)
    int maxReceiptKB = 64;           // the answer to a batch receipt; only its start counts
    int maxRetryMinutes = 60;        // time spent in RETRY rounds in one run
    int downloadDeadlineMinutes = 15;  // each DownloadFile, PDFReport and Image
    std::string journalFile;  // empty: journal.sqlite in the spool folder
    int journalKeepDays = kDefaultJournalKeepDays;
    int printWaitSeconds = 30;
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
    // The HTTP status of the last command file answer; 0 when no answer arrived.
    long answerStatus = 0;
    std::string keyFileCipherKey = kDefaultKeyFileCipherKey;
    // Held from before the first request to the end of the run.
    RunLock runLock;
    // Declared before the context, so it outlives the handlers that report to it.
    std::unique_ptr<RunJournal> journal;
    ReportContext context;
};

}  // namespace tessaro
