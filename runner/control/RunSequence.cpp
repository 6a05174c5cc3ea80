#include "control/RunSequence.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "commands/Dispatch.h"
#include "commands/Fields.h"
#include "commands/Numbers.h"
#include "pdf/PdfDocument.h"
#include "render/PrinterDevice.h"
#include "control/LineReader.h"
#include "control/RunJournalSteps.h"
#include "control/RunSandbox.h"
#include "server/CommandDownload.h"
#include "server/KeyFile.h"
#include "system/OwnFiles.h"
#include "system/Paths.h"

namespace tessaro {
namespace {

bool Exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

size_t MaxLineLength(const RunOptions& options) {
    return static_cast<size_t>(options.maxCommandLineMB) << 20;
}

// The first line of the spool file, or nothing when the file cannot be read. An over-long
// first line reads as empty: it is no RETRY line.
std::optional<std::string> FirstLine(const std::string& path, size_t maxLength) {
    LineReader file(path, maxLength);
    if (!file.isOpen()) return std::nullopt;
    std::string_view line;
    bool tooLong = false;
    file.next(line, tooLong);
    if (file.failed()) return std::nullopt;
    return std::string(line);
}

bool IsSuccessStatus(long status) { return status == 0 || (status >= 200 && status < 300); }

std::chrono::steady_clock::time_point Now(const Platform& platform) {
    return platform.now ? platform.now() : std::chrono::steady_clock::now();
}

void RemoveSpoolFile(const std::string& path, Log& log) {
    if (::unlink(path.c_str()) != 0)
        log.line("Could not remove spool file " + path + " : " + std::strerror(errno));
}

// Takes the spool folder for this run. Two runs at once would write the same working files
// and both count them; the second one therefore ends before it contacts the server.
RunOutcome LockSpoolFolder(RunState& state) {
    const std::string& folder = state.options.spoolFileDirectory;
    const std::string shown = folder.empty() ? "." : folder;
    switch (state.runLock.acquire(folder)) {
    case RunLock::Result::Locked:
        return RunOutcome::Completed;
    case RunLock::Result::Busy:
        state.log.line("Another run is still in progress in " + shown +
                       ": this run ends without contacting the server.");
        return RunOutcome::AnotherRunInProgress;
    case RunLock::Result::Failed:
        break;
    }
    state.log.line("Cannot lock the spool folder " + shown + " : " +
                   std::strerror(state.runLock.error()) + " : nothing is requested.");
    return RunOutcome::SpoolFileUnusable;
}

// A working file of a run in the spool folder: a spool file or picture ("HEM"), a PDF
// attachment ("PDF", also with ".PDF" appended), up to four hexadecimal digits, ".TMP".
bool IsWorkingFileName(const std::string& name) {
    size_t at = 0;
    if (name.rfind("HEM", 0) == 0 || name.rfind("PDF", 0) == 0)
        at = 3;
    else
        return false;
    const size_t digits = at;
    while (at < name.size() && at - digits < 4 &&
           std::isxdigit(static_cast<unsigned char>(name[at])) &&
           !std::islower(static_cast<unsigned char>(name[at])))
        ++at;
    if (at == digits) return false;
    const std::string rest = name.substr(at);
    return rest == ".TMP" || (name[0] == 'P' && rest == ".TMP.PDF");
}

// Working files that earlier runs left in the spool folder (a run killed, a machine that went
// down): this run holds the folder's lock, so no other run is using them.
void RemoveStaleWorkingFiles(RunState& state) {
    const int locked = state.runLock.folder();
    if (locked < 0) return;
    UniqueFd listing(::openat(locked, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return;
    DIR* folder = ::fdopendir(listing.get());
    if (!folder) return;
    (void)listing.release();
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (IsWorkingFileName(name) &&
            ::fstatat(locked, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode))
            stale.push_back(name);
    }
    ::closedir(folder);
    for (const std::string& name : stale) {
        if (::unlinkat(locked, name.c_str(), 0) == 0)
            state.log.line("Removed working file " + name + " left by an earlier run.");
    }
}

// A run asked to stop (SIGTERM, SIGINT) ends the command at hand and runs no other; what it
// was writing is not delivered, and its working files go. The statistics follow as at the
// end of any run.
void EndStoppedRun(RunState& state) {
    ReportContext& context = state.context;
    state.log.line(std::string("Stopped by ") + StopSignalName(state.stop.signal()) +
                   ": no further command is run and the files in progress are removed.");
    if (context.hl7File.isOpen()) context.hl7File.discard();
    if (context.pdfOpen && context.pdf) {
        context.pdf->abandon();
        context.pdfOpen = false;
    }
    if (context.printerDocumentOpen) {
        // The device abandons its document when it goes: a print file is removed, a job
        // is canceled.
        context.printerDC.reset();
        context.printerDocumentOpen = false;
    }
}

// The run's own files, which no name from the server may take: the lock file of earlier
// versions, the journal with the files SQLite keeps beside it, and the key file. The spool
// files are added as they are made, the run description file by the program entry.
void RecordOwnFiles(RunState& state) {
    OwnFiles& own = state.context.ownFiles;
    const RunOptions& options = state.options;
    own.addFile(JoinPath(options.spoolFileDirectory, kRunLockFileName), "the run lock");
    // A journal named through a link is the file the link leads to, and SQLite keeps its
    // other files beside that one.
    const std::string journal = RunJournalPath(options);
    for (const std::string& file : {journal, LinkTarget(journal)}) {
        if (file.empty()) continue;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            own.addFile(file + suffix, "the delivery journal");
    }
    if (!options.keyFile.empty()) own.addFile(options.keyFile, "the key file");
}

bool Download(RunState& state) {
    state.log.line("Downloading data...");
    const bool created = DownloadCommands(state);
    if (!state.spoolFile.empty()) state.context.ownFiles.addFile(state.spoolFile, "the spool file");
    state.log.line("Finished downloading data...");
    if (created && !IsSuccessStatus(state.answerStatus))
        state.log.line("The server answered with HTTP status " +
                       std::to_string(state.answerStatus) +
                       ": a RETRY line is followed, no other command of this answer is run.");
    return created;
}

}  // namespace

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
    // The whole run is bounded: past maxRunMinutes no further command starts, so that a
    // server cannot hold the run, and its lock, for as long as it likes (thousands of
    // downloads that each wait for their deadline).
    const auto runStart = Now(state.context.platform);
    const auto runLimit = std::chrono::minutes(options.maxRunMinutes);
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
    // One set of TLS settings for every request of the run.
    TlsSettings tls;
    if (!ReadTransportSettings(state.parameters, log, tls)) return RunOutcome::KeyFileUnreadable;
    state.http = std::make_unique<HttpConnections>(std::move(tls));
    state.context.http = state.http.get();

    options.spoolFileDirectory = NormalizeDirectory(options.spoolFileDirectory, log);
    options.dataDirectory = NormalizeDirectory(options.dataDirectory, log);
    options.pdfDirectory = NormalizeDirectory(options.pdfDirectory, log);
    if (const RunOutcome locked = LockSpoolFolder(state); locked != RunOutcome::Completed)
        return locked;
    RemoveStaleWorkingFiles(state);
    // A stop signal ends every transfer of the run within about a second.
    state.http->setStopCheck(state.context.stopAsked);
    RecordOwnFiles(state);
    ConfineRun(state);

    ReportContext& context = state.context;
    OpenRunJournal(state);
    if (context.stopping()) {
        EndStoppedRun(state);
        return RunOutcome::Completed;
    }

    if (!Download(state)) return RunOutcome::SpoolFileUnusable;
    const size_t maxLine = MaxLineLength(options);
    log.debug("Checking for RETRY command...");
    std::optional<std::string> first = FirstLine(state.spoolFile, maxLine);
    // RETRY rounds are bounded in time: each waits at least a second, and all of them
    // together at most maxRetryMinutes; then the run goes on without commands.
    const std::chrono::seconds retryBudget = std::chrono::minutes(options.maxRetryMinutes);
    std::optional<std::chrono::steady_clock::time_point> retryStart;
    bool runCommands = true;
    int retries = 0;
    while (first && IsRetryLine(*first)) {
        RemoveSpoolFile(state.spoolFile, log);
        log.debug("Found a RETRY command...");
        int seconds = AtoI(GetField(*first, '^', 2));
        log.debug("Sleeping for " + std::to_string(seconds) + " seconds...");
        if (seconds < kMinRetryWaitSeconds) seconds = kMinRetryWaitSeconds;
        if (seconds > kMaxRetryWaitSeconds) {
            log.line("RETRY wait of " + std::to_string(seconds) + " seconds cut to " +
                     std::to_string(kMaxRetryWaitSeconds) + " seconds...");
            seconds = kMaxRetryWaitSeconds;
        }
        const auto now = Now(context.platform);
        if (!retryStart) retryStart = now;
        if (now - *retryStart + std::chrono::seconds(seconds) > retryBudget) {
            log.line("The server kept asking to retry for longer than " +
                     std::to_string(options.maxRetryMinutes) +
                     " minutes (maxRetryMinutes): the run goes on without commands.");
            state.spoolFile.clear();
            runCommands = false;
            break;
        }
        context.platform.pause(std::chrono::seconds(seconds));
        if (context.stopping()) {
            state.spoolFile.clear();
            runCommands = false;
            break;
        }
        ++retries;
        if (state.journal) state.journal->setRetries(retries);
        if (!Download(state)) return RunOutcome::SpoolFileUnusable;
        log.debug("Checking for RETRY command...");
        first = FirstLine(state.spoolFile, maxLine);
    }
    if (!runCommands) {
        if (context.stopping()) EndStoppedRun(state);
        return RunOutcome::Completed;
    }

    LineReader spool(state.spoolFile, maxLine);
    if (!first || !spool.isOpen()) {
        log.line("Cannot read spool file " + state.spoolFile + " : no command is run.");
        ::unlink(state.spoolFile.c_str());
        return RunOutcome::SpoolFileUnusable;
    }
    if (!IsSuccessStatus(state.answerStatus)) {
        // An error page is no command file, whatever its body says.
        RemoveSpoolFile(state.spoolFile, log);
        return RunOutcome::Completed;
    }
    std::string_view line;
    bool tooLong = false;
    for (long long number = 1; !context.stopping() && spool.next(line, tooLong); ++number) {
        if (Now(context.platform) - runStart >= runLimit) {
            log.line("The run has taken longer than " + std::to_string(options.maxRunMinutes) +
                     " minutes (maxRunMinutes): command line " + std::to_string(number) +
                     " and those after it are not run.");
            break;
        }
        if (tooLong)
            log.line("Command line " + std::to_string(number) + " is longer than " +
                     std::to_string(options.maxCommandLineMB) +
                     " MB (maxCommandLineMB): it is skipped.");
        else
            DispatchCommand(context, line);
    }
    if (spool.failed()) log.line("Error reading spool file " + state.spoolFile + "...");
    RemoveSpoolFile(state.spoolFile, log);
    if (context.stopping()) EndStoppedRun(state);
    return RunOutcome::Completed;
}

}  // namespace tessaro
