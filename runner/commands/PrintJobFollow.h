#pragma once
// Print job outcomes: the readiness of a queue before the run's first job on it. What became
// of the jobs at the end of the run is followed by the run sequence
// (control/RunJournalSteps.h).

#include <string>

namespace tessaro {

class ReportContext;

// Once per queue and run: logs a queue that is stopped, not accepting jobs or unknown.
void CheckQueueReadiness(ReportContext& context, const std::string& printerName);

}  // namespace tessaro
