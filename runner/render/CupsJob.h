#pragma once
// The print server as the printer device uses it: finding a queue and its resolution, and
// one PDF print job streamed to a queue piece by piece. libcups stays inside CupsJob.cpp.

#include <cstddef>
#include <memory>
#include <string>

// libcups' connection type.
struct _http_s;

namespace tessaro {

struct CupsDestination {
    bool found = false;
    std::string error;  // why the queue was not found
    int dpiX = 0;       // the queue's default resolution; 0 when it states none
    int dpiY = 0;
};

// Looks the queue up on the print server ("name" or "name/instance").
CupsDestination FindCupsDestination(const std::string& printerName);

struct CupsJobOptions {
    std::string title = "Vastrel";
    int copies = 1;
    bool collate = true;
};

// One job of PDF pages on a queue, printed at 100% (the pages are not scaled to fit the
// paper). The job is created by Start and fed with Write as the document grows; Finish ends
// it. A job that is destroyed unfinished is cancelled, so nothing of it prints.
class CupsJob {
public:
    // Creates the job on the queue; nullptr with error set when the server refuses.
    static std::unique_ptr<CupsJob> Start(const std::string& printerName,
                                          const CupsJobOptions& options, std::string& error);
    ~CupsJob();
    CupsJob(const CupsJob&) = delete;
    CupsJob& operator=(const CupsJob&) = delete;

    int id() const { return id_; }
    // Sends the next bytes of the document. False (with error set) when the server stopped
    // taking them; the job is then cancelled.
    bool write(const char* data, size_t size, std::string& error);
    // Ends the document; false with error set when the server did not accept it.
    bool finish(std::string& error);
    // Cancels the job (nothing of it prints).
    void cancel();

private:
    CupsJob(_http_s* http, std::string queue, int id)
        : http_(http), queue_(std::move(queue)), id_(id) {}

    _http_s* http_;  // owned
    std::string queue_;
    int id_;
    bool done_ = false;
};

// Sends a whole PDF file as one job named "Vastrel" at 100%; "" with jobId set to the job's
// id once the server accepted the whole document, or why not (jobId is then 0).
std::string SubmitPdfFileToQueue(const std::string& printerName, const std::string& path, int& jobId);

}  // namespace tessaro
