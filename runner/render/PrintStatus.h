#pragma once
// What the print server says about a queue and about a job after it was handed over: the
// readiness of a queue before the first job of a run goes to it, and the end state of each
// job the run submitted. The print server's own is PrintServerSession; no libcups type
// appears here.

#include <string>
#include <vector>

namespace tessaro {

class Log;

struct QueueReadiness {
    bool known = false;     // false: the server does not know the queue, or is not reachable
    bool stopped = false;   // printer-state stopped
    bool accepting = true;  // printer-is-accepting-jobs
    std::string reasons;    // printer-state-reasons other than "none", comma separated
    std::string error;      // why known is false
};

enum class JobPhase {
    Waiting,  // pending, held or processing
    Completed,
    Aborted,
    Canceled,
    Unknown,  // the server does not know the job (any more), or cannot be asked
};

struct JobOutcome {
    JobPhase phase = JobPhase::Unknown;
    std::string reason;  // job-state-reasons / message of an aborted job
};

class PrintStatus {
public:
    virtual ~PrintStatus() = default;
    // Where the status's own events (a connection made again) are told; none: nowhere.
    virtual void logTo(Log* log) { (void)log; }
    virtual QueueReadiness queue(const std::string& printerName) = 0;
    virtual JobOutcome job(int jobId) = 0;
    // The outcomes of several jobs of one queue (printerName as the run names it), in the
    // order of jobIds. This one asks about each job; a server that can answer for all of
    // them at once does so.
    virtual std::vector<JobOutcome> jobs(const std::string& printerName,
                                         const std::vector<int>& jobIds) {
        (void)printerName;
        std::vector<JobOutcome> outcomes;
        for (const int id : jobIds) outcomes.push_back(job(id));
        return outcomes;
    }
};

}  // namespace tessaro
