// The run's steps around the delivery journal: opening it at run start, following the
// run's print jobs at the end and writing the run's end.

#include "control/RunJournalSteps.h"

#include <algorithm>
#include <chrono>

#include "control/RunState.h"
#include "render/PrintStatus.h"
#include "reprint/Reprint.h"
#include "system/Paths.h"

namespace tessaro {
namespace {

std::string JobLine(int jobId, const std::string& printer, const std::string& outcome) {
    return "Print job " + std::to_string(jobId) + " on " + printer + ": " + outcome;
}

}  // namespace

std::string RunJournalPath(const RunOptions& options) {
    if (!options.journalFile.empty()) return options.journalFile;
    return JoinPath(options.spoolFileDirectory, kDefaultJournalName);
}

void OpenRunJournal(RunState& state) {
#ifdef VASTREL_BENCH_WITHOUT_JOURNAL
    // A benchmark build that measures what the journal costs: the run records nothing, as
    // with a journal that could not be opened (without its log line).
    (void)state;
    return;
#endif
    const std::string path = RunJournalPath(state.options);
    std::string baseUrl;
    LookupParameter(state.parameters, "baseURL", baseUrl);
    state.journal =
        std::make_unique<RunJournal>(state.log, path, state.options.journalKeepDays, baseUrl);
    if (!state.journal->Available()) return;
    state.journal->SetSandbox(state.sandbox.applied(), state.sandbox.landlockAbi);
    state.context.journal = state.journal.get();
    state.journal->KeepPrintedDocuments(JoinPath(state.options.spoolFileDirectory, kKeptFolderName),
                                        state.options.printKeepDays);
    RecheckWaitingJobs(state);
}

void FinishRunJournal(RunState& state, int exitStatus, double seconds) {
    if (!state.journal) return;
    const ReportContext& context = state.context;
    state.journal->Finish(exitStatus, context.counters().pagesPrinted,
                          context.counters().hl7FilesCreated, context.counters().pdfFilesCreated,
                          seconds);
}

void FollowPrintJobs(RunState& state) {
    PrintStatus* status = state.context.devices.printStatus.get();
    if (!status || !state.journal) return;
    std::vector<RunJournal::FollowedJob> waiting = state.journal->AcceptedJobs();
    if (waiting.empty()) return;
    const int waitSeconds = std::max(0, state.options.printWaitSeconds);
    const std::chrono::milliseconds limit(static_cast<int64_t>(waitSeconds) * 1000);
    std::chrono::milliseconds waited{0};
    std::chrono::milliseconds step(kPrintJobFirstPollMilliseconds);
    for (;;) {
        // Each round asks once per queue about all of its jobs still waiting: a long batch
        // costs a request per queue and round, not one per job.
        std::vector<JobOutcome> outcomes(waiting.size());
        std::vector<bool> asked(waiting.size(), false);
        for (size_t first = 0; first < waiting.size(); ++first) {
            if (asked[first]) continue;
            std::vector<size_t> ofQueue;
            std::vector<int> ids;
            for (size_t i = first; i < waiting.size(); ++i) {
                if (asked[i] || waiting[i].printer != waiting[first].printer) continue;
                asked[i] = true;
                ofQueue.push_back(i);
                ids.push_back(waiting[i].jobId);
            }
            std::vector<JobOutcome> answers = status->jobs(waiting[first].printer, ids);
            for (size_t n = 0; n < ofQueue.size() && n < answers.size(); ++n)
                outcomes[ofQueue[n]] = std::move(answers[n]);
        }
        std::vector<RunJournal::FollowedJob> still;
        // What this round learnt goes into the journal in one transaction: a row that a
        // killed run did not update stays "waiting", and the next run asks again.
        std::vector<std::pair<int64_t, std::string>> ended;
        for (size_t i = 0; i < waiting.size(); ++i) {
            const RunJournal::FollowedJob& job = waiting[i];
            if (outcomes[i].phase == JobPhase::Waiting) {
                still.push_back(job);
                continue;
            }
            std::string text = JobStateText(outcomes[i]);
            state.log.line(JobLine(job.jobId, job.printer, text));
            ended.emplace_back(job.item, std::move(text));
        }
        state.journal->SetJobStates(ended);
        waiting = std::move(still);
        if (waiting.empty() || waited >= limit) break;
        const auto pause = std::min(step, limit - waited);
        state.context.devices.pause(pause);
        waited += pause;
        step = std::min(step * 2, std::chrono::milliseconds(kPrintJobPollMilliseconds));
    }
    // Their rows stay "waiting"; the next run asks again.
    for (const RunJournal::FollowedJob& job : waiting)
        state.log.line(JobLine(job.jobId, job.printer,
                               "still waiting after " + std::to_string(waitSeconds) + " s"));
}

void RecheckWaitingJobs(RunState& state) {
    PrintStatus* status = state.context.devices.printStatus.get();
    DeliveryJournal* store = state.journal ? state.journal->Store() : nullptr;
    if (!status || !store) return;
    std::vector<JournalItem> jobs;
    try {
        jobs = store->waitingJobs();
    } catch (const SqliteError&) {
        return;  // the next write reports the journal
    }
    for (const JournalItem& item : jobs) {
        if (!item.jobId) continue;
        const JobOutcome outcome = status->job(static_cast<int>(*item.jobId));
        if (outcome.phase == JobPhase::Waiting) continue;
        const std::string text = JobStateText(outcome);
        state.log.line(JobLine(static_cast<int>(*item.jobId), item.printer.value_or(""), text) +
                       " (run " + std::to_string(item.run) + ")");
        state.journal->SetJobState(item.id, text);
    }
    try {
        RecheckWaitingReprints(*store, *status,
                               [&](const std::string& line) { state.log.line(line); });
    } catch (const SqliteError&) {
        // The next write reports the journal.
    }
}

}  // namespace tessaro
