#pragma once
// Print job outcomes: the readiness of a queue before the run's first job on it, and at the
// end of the run what became of every job the run handed to the print server. Outcomes are
// logged and written into the delivery journal; jobs still waiting are looked at again at
// the start of the next run.

#include <string>

namespace tessaro {

class ReportContext;
struct RunState;

// Once per queue and run: logs a queue that is stopped, not accepting jobs or unknown.
void CheckQueueReadiness(ReportContext& context, const std::string& printerName);
// Follows the run's jobs until each has left the queue or printWaitSeconds have passed.
void FollowPrintJobs(RunState& state);
// Updates the journal rows of jobs earlier runs left waiting.
void RecheckWaitingJobs(RunState& state);

// How often a waiting job is asked about.
inline constexpr int kPrintJobPollMilliseconds = 500;

}  // namespace tessaro
