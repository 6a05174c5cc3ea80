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
#include "fields/Fields.h"
#include "fields/Numbers.h"
#include "pdf/PdfDocument.h"
#include "render/PrinterDevice.h"
#include "control/LineReader.h"
#include "control/RunJournalSteps.h"
#include "control/RunSandbox.h"
#include "server/CommandDownload.h"
#include "server/KeyFile.h"
#include "system/AsciiCase.h"
#include "system/CoarseTick.h"
#include "system/Files.h"
#include "system/OwnFiles.h"
#include "system/Paths.h"

namespace tessaro {
namespace {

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

std::chrono::steady_clock::time_point Now(const RunDevices& devices) {
    return NowOf(devices.now);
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
    const Result<bool> locked = state.runLock.acquire(folder);
    if (locked && *locked) return RunOutcome::Completed;
    if (locked) {
        state.log.line("Another run is still in progress in " + shown +
                       ": this run ends without contacting the server.");
        return RunOutcome::AnotherRunInProgress;
    }
    state.log.line("Cannot lock the spool folder " + shown + " : " + locked.error().message +
                   " : nothing is requested.");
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
    context.AbandonOpenDocuments();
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
    CommandDownload request;
    request.url = CommandRequestUrl(state.parameters, state.options, state.log);
    request.spoolFolder = state.options.spoolFileDirectory;
    request.maxCommandFileMB = state.options.maxCommandFileMB;
    request.commandDownloadMinutes = state.options.commandDownloadMinutes;
    request.connections = state.http.get();
    request.now = state.context.devices.now;
    state.spoolFile.clear();
    state.answerStatus = 0;
    const Result<CommandFile> downloaded = DownloadCommands(request, state.log);
    const bool created = downloaded.ok();
    if (created) {
        state.spoolFile = downloaded->spoolFile;
        state.answerStatus = downloaded->answerStatus;
        state.context.ownFiles.addFile(state.spoolFile, "the spool file");
    }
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
    return SameIgnoringAsciiCase(field, "RETRY");
}

std::string NormalizeDirectory(const std::string& input, Log& log) {
    std::string path = input;
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
        log.debug("Need to remove a slash from the end of the file dir...");
        log.debug("  path = " + path + "...");
    }
    if (!PathExists(path)) {
        log.debug("folder doesn't exist...");
        const int n = CountFields(path, '/');
        std::string built;
        for (int i = 1; i <= n; ++i) {
            if (i > 1) built += '/';
            built += GetField(path, '/', i);
            if (built.empty() || PathExists(built)) continue;
            if (MakeFolder(built, 0775)) log.debug("  " + built + " created");
        }
    }
    return path;
}

namespace {

// The key file the run description file named, read when that file was: without it nothing is
// requested.
bool KeyFileWasRead(RunState& state) {
    Log& log = state.log;
    const std::string& keyFile = state.options.keyFile;
    log.debug("Getting parameters from key file...");
    if (keyFile.empty()) {
        log.line("No key file given in the run description file: nothing is requested.");
        return false;
    }
    if (!state.keyFileRead) {
        log.line("Cannot read key file : " + keyFile + " (" + state.keyFileRead.error().message +
                 "): nothing is requested.");
        return false;
    }
    log.debug("Finished getting parameters from key file...");
    return true;
}

// One set of TLS settings for every request of the run.
bool SetUpConnections(RunState& state) {
    TlsSettings tls;
    if (!ReadTransportSettings(state.parameters, state.log, tls)) return false;
    state.http = std::make_unique<HttpConnections>(std::move(tls));
    state.context.http = state.http.get();
    return true;
}

void MakeRunFolders(RunState& state) {
    RunOptions& options = state.options;
    options.spoolFileDirectory = NormalizeDirectory(options.spoolFileDirectory, state.log);
    options.dataDirectory = NormalizeDirectory(options.dataDirectory, state.log);
    options.pdfDirectory = NormalizeDirectory(options.pdfDirectory, state.log);
}

// Takes the spool folder and makes it the run's own: what earlier runs left there goes, the
// run's own files are known by name, and the run is confined.
RunOutcome TakeSpoolFolder(RunState& state) {
    if (const RunOutcome locked = LockSpoolFolder(state); locked != RunOutcome::Completed)
        return locked;
    RemoveStaleWorkingFiles(state);
    // A stop signal ends every transfer of the run within about a second.
    state.http->setStopCheck(state.context.stopAsked);
    RecordOwnFiles(state);
    ConfineRun(state);
    return RunOutcome::Completed;
}

enum class RetryEnd {
    Commands,    // the spool file holds the commands to run
    NoCommands,  // the rounds took too long or the run was asked to stop: nothing is run
    Unusable,    // a download failed
};

// While the command file's first line is RETRY, waits as it asks and downloads again. RETRY
// rounds are bounded in time: each waits at least a second, and all of them together at most
// maxRetryMinutes; then the run goes on without commands. first is the spool file's first line.
RetryEnd FollowRetries(RunState& state, std::optional<std::string>& first) {
    Log& log = state.log;
    ReportContext& context = state.context;
    const RunOptions& options = state.options;
    const std::chrono::seconds retryBudget = std::chrono::minutes(options.maxRetryMinutes);
    std::optional<std::chrono::steady_clock::time_point> retryStart;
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
        const auto now = Now(context.devices);
        if (!retryStart) retryStart = now;
        if (now - *retryStart + std::chrono::seconds(seconds) > retryBudget) {
            log.line("The server kept asking to retry for longer than " +
                     std::to_string(options.maxRetryMinutes) +
                     " minutes (maxRetryMinutes): the run goes on without commands.");
            state.spoolFile.clear();
            return RetryEnd::NoCommands;
        }
        context.devices.pause(std::chrono::seconds(seconds));
        if (context.stopping()) {
            state.spoolFile.clear();
            return RetryEnd::NoCommands;
        }
        ++retries;
        if (state.journal) state.journal->SetRetries(retries);
        if (!Download(state)) return RetryEnd::Unusable;
        log.debug("Checking for RETRY command...");
        first = FirstLine(state.spoolFile, MaxLineLength(options));
    }
    return RetryEnd::Commands;
}

// Runs every line of the spool file, each through the one command table, until the run is
// asked to stop or has taken maxRunMinutes from runStart; then removes the spool file.
RunOutcome DispatchSpoolFile(RunState& state, bool firstLineRead,
                             std::chrono::steady_clock::time_point runStart) {
    Log& log = state.log;
    ReportContext& context = state.context;
    const RunOptions& options = state.options;
    LineReader spool(state.spoolFile, MaxLineLength(options));
    if (!firstLineRead || !spool.isOpen()) {
        log.line("Cannot read spool file " + state.spoolFile + " : no command is run.");
        ::unlink(state.spoolFile.c_str());
        return RunOutcome::SpoolFileUnusable;
    }
    if (!IsSuccessStatus(state.answerStatus)) {
        // An error page is no command file, whatever its body says.
        RemoveSpoolFile(state.spoolFile, log);
        return RunOutcome::Completed;
    }
    // The whole run is bounded: past maxRunMinutes no further command starts, so that a
    // server cannot hold the run, and its lock, for as long as it likes (thousands of
    // downloads that each wait for their deadline).
    // A stop and the bound are looked at between two lines once per tick of the coarse clock,
    // as a stop signal is only seen within a tick anyway: a command that takes longer than a
    // few milliseconds always moves it, and reading the precise clock for every line cost a
    // large command file a third of its time. With a clock put in by a test they are looked
    // at for every line.
    const auto runLimit = std::chrono::minutes(options.maxRunMinutes);
    const bool clockEveryLine = static_cast<bool>(context.devices.now);
    CoarseTick tick;
    std::string_view line;
    bool tooLong = false;
    for (long long number = 1; spool.next(line, tooLong); ++number) {
        const bool look = clockEveryLine || tick.moved();
        if (look && context.stopping()) break;
        if (look && Now(context.devices) - runStart >= runLimit) {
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

}  // namespace

RunOutcome ParseCommandFile(RunState& state) {
    const auto runStart = Now(state.context.devices);
    state.log.debug("Beginning ParseCommandFile call...");
    if (!KeyFileWasRead(state) || !SetUpConnections(state)) return RunOutcome::KeyFileUnreadable;
    MakeRunFolders(state);
    if (const RunOutcome taken = TakeSpoolFolder(state); taken != RunOutcome::Completed)
        return taken;
    OpenRunJournal(state);
    if (state.context.stopping()) {
        EndStoppedRun(state);
        return RunOutcome::Completed;
    }

    if (!Download(state)) return RunOutcome::SpoolFileUnusable;
    state.log.debug("Checking for RETRY command...");
    std::optional<std::string> first = FirstLine(state.spoolFile, MaxLineLength(state.options));
    switch (FollowRetries(state, first)) {
    case RetryEnd::Commands:
        break;
    case RetryEnd::NoCommands:
        if (state.context.stopping()) EndStoppedRun(state);
        return RunOutcome::Completed;
    case RetryEnd::Unusable:
        return RunOutcome::SpoolFileUnusable;
    }
    return DispatchSpoolFile(state, first.has_value(), runStart);
}

}  // namespace tessaro
