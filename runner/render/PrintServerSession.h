#pragma once
// A run's session with the print server (CUPS): one connection, made on first use, that
// the queue check, the queue lookups, the print jobs and the following of those jobs share
// for the whole run. A job streams its document on it and is finished before the next
// request uses it, as a run's jobs follow one another (a PDF attachment ends the open print
// document first); a request made while a job still streams goes over a connection of its
// own, closed after it. A connection the server closed meanwhile (its idle timeout,
// a restart) is made again once, with a debug line. libcups stays inside the .cpp files.

#include <memory>
#include <string>
#include <vector>

#include "render/CupsJob.h"
#include "render/PrintStatus.h"
#include "system/Result.h"

namespace tessaro {

class Log;
struct PrintServerLinks;

class PrintServerSession final : public PrintStatus {
public:
    PrintServerSession();
    ~PrintServerSession() override;
    PrintServerSession(const PrintServerSession&) = delete;
    PrintServerSession& operator=(const PrintServerSession&) = delete;

    void logTo(Log* log) override;

    QueueReadiness queue(const std::string& printerName) override;
    JobOutcome job(int jobId) override;
    // One request for all of them (Get-Jobs on the queue from the lowest id); a job the
    // answer leaves out is asked about on its own.
    std::vector<JobOutcome> jobs(const std::string& printerName,
                                 const std::vector<int>& jobIds) override;

    // The queue ("name" or "name/instance") and its resolution; a queue found once is not
    // asked about again in this session. The error says why it was not found.
    Result<CupsDestination> destination(const std::string& printerName);
    // Creates a job on the queue and starts its document (see CupsJob).
    Result<std::unique_ptr<CupsJob>> startJob(const std::string& printerName,
                                              const CupsJobOptions& options);
    // Sends a whole PDF file as one job at 100%: the job's id once the server accepted the
    // whole document, or why it did not.
    Result<int> submitPdfFile(const std::string& printerName, const std::string& path,
                              const CupsJobOptions& options = {});
    // The same for what is left to read of fd. A read that failed is the system's error (its
    // code is errno); the server's errors have code 0. The job is cancelled on either.
    Result<int> submitFile(const std::string& printerName, int fd,
                           const CupsJobOptions& options = {});

private:
    std::shared_ptr<PrintServerLinks> links_;
};

}  // namespace tessaro
