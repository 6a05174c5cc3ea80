#include "control/RunSequence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "commands/Dispatch.h"
#include "commands/Fields.h"
#include "commands/Numbers.h"
#include "server/CommandDownload.h"
#include "server/KeyFile.h"

namespace tessaro {
namespace {

bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool IsRetryLine(const std::string& firstLine) {
    const std::string field = GetField(firstLine, '^', 1);
    if (field.size() != 5) return false;
    static constexpr char kRetry[] = "RETRY";
    for (size_t i = 0; i < 5; ++i) {
        char c = field[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != kRetry[i]) return false;
    }
    return true;
}

bool ReadLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// The first line of the spool file, or nothing when the file cannot be read.
std::optional<std::string> FirstLine(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string line;
    ReadLine(file, line);
    if (file.bad()) return std::nullopt;
    return line;
}

void RemoveSpoolFile(const std::string& path, Log& log) {
    if (::unlink(path.c_str()) != 0)
        log.line("Could not remove spool file " + path + " : " + std::strerror(errno));
}

bool Download(RunState& state) {
    state.log.line("Downloading data...");
    const bool created = DownloadCommands(state);
    state.log.line("Finished downloading data...");
    return created;
}

}  // namespace

std::string NormalizeDirectory(const std::string& input, Log& log) {
    std::string path = input;
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
        log.debug("Need to remove a slash from the end of the file dir...");
        log.debug("  path = " + path + "...");
    }
    if (!Exists(path)) {
        log.debug("folder doesn't exist...");
        const int n = CountFields(path, '/');
        std::string built;
        for (int i = 1; i <= n; ++i) {
            if (i > 1) built += '/';
            built += GetField(path, '/', i);
            if (built.empty() || Exists(built)) continue;
            if (::mkdir(built.c_str(), 0775) == 0) log.debug("  " + built + " created");
        }
    }
    return path;
}

RunOutcome ParseCommandFile(RunState& state) {
    Log& log = state.log;
    RunOptions& options = state.options;
    log.debug("Beginning ParseCommandFile call...");
    log.debug("Getting parameters from key file...");
    std::string error;
    if (options.keyFile.empty()) {
        log.line("No key file given in the run description file: nothing is requested.");
        return RunOutcome::KeyFileUnreadable;
    }
    if (!ReadKeyFile(options.keyFile, state.parameters, state.keyFileCipherKey, error)) {
        log.line("Cannot read key file : " + options.keyFile + " (" + error +
                 "): nothing is requested.");
        return RunOutcome::KeyFileUnreadable;
    }
    log.debug("Finished getting parameters from key file...");

    options.spoolFileDirectory = NormalizeDirectory(options.spoolFileDirectory, log);
    options.dataDirectory = NormalizeDirectory(options.dataDirectory, log);
    options.pdfDirectory = NormalizeDirectory(options.pdfDirectory, log);

    ReportContext& context = state.context;
    context.printerName = options.printerName;
    context.dataDirectory = options.dataDirectory;
    context.fileExt = options.fileExt;
    context.parameters = &state.parameters;
    context.spoolFileDirectory = options.spoolFileDirectory;
    context.pdfDirectory = options.pdfDirectory;
    context.debug = options.debug;
    context.outputFileName = options.outputFileName;
    context.copies = options.copies;
    context.hl7Terminator = options.hl7Terminator;
    context.format = options.format;
    OpenRunJournal(state);

    if (!Download(state)) return RunOutcome::SpoolFileUnusable;
    log.debug("Checking for RETRY command...");
    std::optional<std::string> first = FirstLine(state.spoolFile);
    int retries = 0;
    while (first && IsRetryLine(*first)) {
        RemoveSpoolFile(state.spoolFile, log);
        log.debug("Found a RETRY command...");
        int seconds = AtoI(GetField(*first, '^', 2));
        log.debug("Sleeping for " + std::to_string(seconds) + " seconds...");
        if (seconds < 0) seconds = 0;
        if (seconds > kMaxRetryWaitSeconds) {
            log.line("RETRY wait of " + std::to_string(seconds) + " seconds cut to " +
                     std::to_string(kMaxRetryWaitSeconds) + " seconds...");
            seconds = kMaxRetryWaitSeconds;
        }
        context.platform.pause(std::chrono::seconds(seconds));
        state.journal->setRetries(++retries);
        if (!Download(state)) return RunOutcome::SpoolFileUnusable;
        log.debug("Checking for RETRY command...");
        first = FirstLine(state.spoolFile);
    }

    std::ifstream spool(state.spoolFile, std::ios::binary);
    if (!first || !spool) {
        log.line("Cannot read spool file " + state.spoolFile + " : no command is run.");
        ::unlink(state.spoolFile.c_str());
        return RunOutcome::SpoolFileUnusable;
    }
    std::string line;
    while (ReadLine(spool, line)) DispatchCommand(context, line);
    if (spool.bad()) log.line("Error reading spool file " + state.spoolFile + "...");
    spool.close();
    RemoveSpoolFile(state.spoolFile, log);
    return RunOutcome::Completed;
}

}  // namespace tessaro
