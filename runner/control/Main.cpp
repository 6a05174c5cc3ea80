/*
 * Carries one report run from the command line to its exit status. After the HTTP library has
 * started and the options that only print something are dealt with, a single RunState is filled
 * from the run description file and then passed to the command file, the print job follow-up and
 * the journal. Each step relies on what the earlier ones left in that state, so their order
 * matters. A step that fails returns its own exit status and skips the statistics.
 */
#include "control/Main.h"

#include <chrono>
#include <cstdlib>
#include <ostream>

#include "control/RunState.h"
#include "control/RunOptions.h"
#include "control/RunSequence.h"
#include "control/RunJournalSteps.h"
#include "server/HttpSession.h"

namespace tessaro {
namespace {

struct WallTime {
    long long seconds;
    long long milliseconds;
};

WallTime Now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // Splits the time since the epoch into whole seconds and the rest: 1234567 ms becomes 1234 and
    // 567.
    return {ms / 1000, ms % 1000};
}

constexpr const char* kUsageLine = "Usage: Tessaro <run description file>";

}  // namespace

double ElapsedSeconds(long long startSeconds, long long startMilliseconds, long long endSeconds,
                      long long endMilliseconds) {
    // The signed millisecond difference makes up for the borrowed second: from 10 s 900 ms to 12 s
    // 100 ms is 2 - 0.8 = 1.2.
    return static_cast<double>(endSeconds - startSeconds) +
           static_cast<double>(endMilliseconds - startMilliseconds) * 0.001;
}

int RunTessaro(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               RunDevices platform) {
    // Comes before the arguments are looked at, so a failure here gives status 1 even for --help.
    // The log does not exist yet, hence the direct write to err.
    if (!HttpSession::InitializeLibrary()) {
        err << "Fatal error: the HTTP library could not be initialised" << std::endl;
        return kExitRuntimeInitFailed;
    }
    const WallTime start = Now();
    Log log(out, err);
    if (args.empty()) {
        log.line("No run description file was named: nothing is run.");
        log.error(kUsageLine);
        return kExitNoRunDescription;
    }
    // An option is answered and ends the program; it is never taken for a file name.
    if (args.front() == "--help" || args.front() == "-h") {
        out << kUsageLine << "\n"
            << "       Tessaro --help | --version (-V)\n\n"
               "Runs one report run: reads the run description file and the key file it names,\n"
               "asks the report server for the site's commands and carries them out (printed\n"
               "reports, PDF files, HL7 result files, downloads, batch receipts). Everything it\n"
               "reports goes to standard output. The environment variable\n"
               "TESSARO_KEYFILE_CIPHER_KEY gives a key file cipher key other than the default.\n\n"
               "Exit statuses: 0 the run completed (also when SIGTERM or SIGINT stopped it);\n"
               "1 the HTTP library could not start; 2 no readable run description file;\n"
               "3 no readable key file; 4 the spool file is unusable or the command file too\n"
               "long; 5 another run is in progress in the same spool folder. More: man Tessaro\n";
        return kExitCompleted;
    }
    if (args.front() == "--version" || args.front() == "-V") {
        out << "Tessaro " << TESSARO_VERSION << "\n";
        return kExitCompleted;
    }
    // Searching backwards from position 0 matches only a prefix, so a file name such as run--a.ini
    // passes. The known options must be tested before this.
    if (args.front().rfind("--", 0) == 0) {
        log.line("Unknown option " + args.front() + ": nothing is run.");
        log.error(kUsageLine);
        return kExitNoRunDescription;
    }

    RunState state(log, std::move(platform));
    // From here on SIGTERM and SIGINT ask the run to stop: it ends its command at hand,
    // removes its working files and ends with its statistics and the journal's end of run.
    state.stop.begin();
    // The callback holds a reference to state, so state must stay in place for as long as the
    // context may call it.
    state.context.stopAsked = [&state] { return state.stop.asked(); };
    // Must be set before ReadIniFile, which decrypts nothing later: it reads a key file as soon as
    // it meets the option naming it, using the key held in state at that moment.
    if (const char* key = std::getenv("TESSARO_KEYFILE_CIPHER_KEY")) state.keyFileCipherKey = key;
    if (const Result<void> read = ReadIniFile(args.front(), state); !read) {
        log.line("Cannot read run description file: " + args.front() + " (" + read.error().message +
                 "): nothing is run.");
        return kExitNoRunDescription;
    }
    log.line("Finished parsing ini file options...");
    state.context.ownFiles.addFile(args.front(), "the run description file");

    switch (ParseCommandFile(state)) {
    case RunOutcome::Completed:
        // A run asked to stop does not wait for its print jobs; the next run asks about them.
        if (!state.context.stopping()) FollowPrintJobs(state);
        break;
    case RunOutcome::KeyFileUnreadable:
        return kExitKeyFileUnreadable;
    case RunOutcome::SpoolFileUnusable:
        // This early end is still written to the journal, with 0.0 because the elapsed time is
        // worked out only for a completed run.
        FinishRunJournal(state, kExitSpoolFileUnusable, 0.0);
        return kExitSpoolFileUnusable;
    case RunOutcome::AnotherRunInProgress:
        return kExitAnotherRunInProgress;
    }

    const ReportContext& context = state.context;
    log.line("Number of Pages Printed : " + std::to_string(context.counters().pagesPrinted));
    log.line("Number of HL7 Files Created : " + std::to_string(context.counters().hl7FilesCreated));
    log.line("Number of PDF Files Created : " + std::to_string(context.counters().pdfFilesCreated));
    // Taken after FollowPrintJobs, so the time spent waiting for print jobs counts as processing
    // time.
    const WallTime end = Now();
    const double elapsed =
        ElapsedSeconds(start.seconds, start.milliseconds, end.seconds, end.milliseconds);
    log.line("Total processing time = " + FormatGeneral(elapsed) + " seconds...");
    FinishRunJournal(state, kExitCompleted, elapsed);
    return kExitCompleted;
}

}  // namespace tessaro
