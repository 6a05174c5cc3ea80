/*
 * Turns the print server's answers about queues and jobs into log lines and journal rows. A queue
 * is asked about on its own, while jobs come from the journal: this run's accepted ones are polled
 * in rounds, and those left waiting by earlier runs are asked about once. Both job paths word an
 * outcome through StateText, so the log and the journal carry the same text. Without a print
 * status nothing happens, and the job paths also need a journal.
 */
#include "render/PrintJobFollow.h"

#include <chrono>

#include "RunState.h"
#include "render/PrintStatus.h"

namespace tessaro {
namespace {

// The journal's job state and the end of the log line for an outcome.
std::string StateText(const JobOutcome& outcome) {
    switch (outcome.phase) {
    case JobPhase::Completed:
        return "completed";
    case JobPhase::Aborted:
        return "aborted: " + (outcome.reason.empty() ? std::string("no reason given") : outcome.reason);
    case JobPhase::Canceled:
        return "canceled";
    case JobPhase::Waiting:
        return kJobWaiting;
    case JobPhase::Unknown:
        break;
    }
    return "unknown to the print server";
}

std::string JobLine(int jobId, const std::string& printer, const std::string& outcome) {
    return "Print job " + std::to_string(jobId) + " on " + printer + ": " + outcome;
}

}  // namespace

void CheckQueueReadiness(ReportContext& context, const std::string& printerName) {
    if (!context.platform.printStatus || printerName.empty()) return;
    // The name is recorded before the server is asked, so a queue that turns out unknown is not
    // asked about or logged again either.
    if (!context.queuesChecked.insert(printerName).second) return;
    const QueueReadiness readiness = context.platform.printStatus->queue(printerName);
    if (!readiness.known) {
        // Opening the printer reports it as well; this says it before any job is tried.
        context.log.line("Printer " + printerName + " is not known to the print server: " + readiness.error);
        return;
    }
    if (!readiness.stopped && readiness.accepting) return;
    std::string reasons = readiness.reasons;
    // With reasons "media-empty" on a queue that also refuses jobs, the text becomes "media-empty,
    // not accepting jobs".
    if (!readiness.accepting) reasons += (reasons.empty() ? "" : ", ") + std::string("not accepting jobs");
    // Still empty only for a stopped queue that gave no reasons, as a refusing one has just added
    // its own.
    if (reasons.empty()) reasons = "stopped";
    context.log.line("Printer " + printerName + " is stopped: " + reasons + " \u2014 jobs will wait in its queue");
}

void FollowPrintJobs(RunState& state) {
    PrintStatus* status = state.context.platform.printStatus.get();
    if (!status || !state.journal) return;
    std::vector<RunJournal::FollowedJob> waiting = state.journal->acceptedJobs();
    if (waiting.empty()) return;
    const int waitSeconds = std::max(0, state.options.printWaitSeconds);
    // Widened before multiplying, because more than 2147483 seconds would overflow an int in
    // milliseconds.
    const std::chrono::milliseconds limit(static_cast<int64_t>(waitSeconds) * 1000);
    std::chrono::milliseconds waited{0};
    for (;;) {
        std::vector<RunJournal::FollowedJob> still;
        for (const RunJournal::FollowedJob& job : waiting) {
            const JobOutcome outcome = status->job(job.jobId);
            if (outcome.phase == JobPhase::Waiting) {
                still.push_back(job);
                continue;
            }
            const std::string text = StateText(outcome);
            state.log.line(JobLine(job.jobId, job.printer, text));
            state.journal->setJobState(job.item, text);
        }
        waiting = std::move(still);
        // Tested after a round of questions, so a limit of 0 still asks about each job once. A
        // limit of 1 s gives three rounds, at 0, 500 and 1000 ms of pauses; time spent in the
        // requests is not counted.
        if (waiting.empty() || waited >= limit) break;
        const auto step = std::min(std::chrono::milliseconds(kPrintJobPollMilliseconds), limit - waited);
        state.context.platform.pause(step);
        waited += step;
    }
    // Their rows stay "waiting"; the next run asks again.
    for (const RunJournal::FollowedJob& job : waiting)
        state.log.line(JobLine(job.jobId, job.printer, "still waiting after " + std::to_string(waitSeconds) + " s"));
}

void RecheckWaitingJobs(RunState& state) {
    PrintStatus* status = state.context.platform.printStatus.get();
    DeliveryJournal* store = state.journal ? state.journal->store() : nullptr;
    if (!status || !store) return;
    std::vector<JournalItem> jobs;
    try {
        jobs = store->waitingJobs();
    } catch (const SqliteError&) {
        return;  // the next write reports the journal
    }
    for (const JournalItem& item : jobs) {
        // A row without a job id leaves nothing to ask the server about.
        if (!item.jobId) continue;
        const JobOutcome outcome = status->job(static_cast<int>(*item.jobId));
        if (outcome.phase == JobPhase::Waiting) continue;
        const std::string text = StateText(outcome);
        state.log.line(JobLine(static_cast<int>(*item.jobId), item.printer.value_or(""), text) + " (run " +
                       std::to_string(item.run) + ")");
        state.journal->setJobState(item.id, text);
    }
}

}  // namespace tessaro
