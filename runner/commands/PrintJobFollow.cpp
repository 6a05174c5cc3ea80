/*
 * Logs a warning, once per printer name in a context, when the print server does not know a queue
 * or the queue is stopped or refuses jobs.
 */
#include "commands/PrintJobFollow.h"

#include "commands/ReportContext.h"
#include "render/PrintStatus.h"

namespace tessaro {

void CheckQueueReadiness(ReportContext& context, const std::string& printerName) {
    if (!context.devices.printStatus || printerName.empty()) return;
    // The name is recorded before the query, so a printer that turns out unknown is not asked
    // about again either.
    if (!context.queuesChecked.insert(printerName).second) return;
    const QueueReadiness readiness = context.devices.printStatus->queue(printerName);
    if (!readiness.known) {
        // Opening the printer reports it as well; this says it before any job is tried.
        context.log.line("Printer " + printerName +
                         " is not known to the print server: " + readiness.error);
        return;
    }
    if (!readiness.stopped && readiness.accepting) return;
    std::string reasons = readiness.reasons;
    // With the reason "paused" this gives "paused, not accepting jobs".
    if (!readiness.accepting)
        reasons += (reasons.empty() ? "" : ", ") + std::string("not accepting jobs");
    // Still empty only for a stopped queue that accepts jobs and gave no reason.
    if (reasons.empty()) reasons = "stopped";
    context.log.line("Printer " + printerName + " is stopped: " + reasons +
                     " \u2014 jobs will wait in its queue");
}

}  // namespace tessaro
