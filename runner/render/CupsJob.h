#pragma once
// The print server as the printer device uses it: a queue's resolution, and one PDF print
// job streamed to a queue piece by piece (both through PrintServerSession). libcups stays inside CupsJob.cpp:
// no type of it appears here.

#include <cstddef>
#include <memory>
#include <string>

#include "system/Result.h"

namespace tessaro {

struct CupsDestination {
    int dpiX = 0;  // the queue's default resolution; 0 when it states none
    int dpiY = 0;
};

// Why the print server gave no connection, for a log line: "no print server on this
// machine (...)" when the local server's socket is not there, else the server and the error.
std::string PrintServerUnreachable();

struct CupsJobOptions {
    std::string title = "Vastrel";
    int copies = 1;
    bool collate = true;
};

// One job of PDF pages on a queue, printed at 100% (the pages are not scaled to fit the
// paper). The job is created by PrintServerSession::startJob and fed with write as the
// document grows; finish ends it. A job that is destroyed unfinished is cancelled, so nothing
// of it prints.
class CupsJob {
public:
    ~CupsJob();
    CupsJob(const CupsJob&) = delete;
    CupsJob& operator=(const CupsJob&) = delete;

    int id() const { return id_; }
    // Sends the next bytes of the document. An error when the server stopped taking them;
    // the job is then cancelled.
    Result<void> write(const char* data, size_t size);
    // Ends the document; an error when the server did not accept it.
    Result<void> finish();
    // Cancels the job (nothing of it prints).
    void cancel();

private:
    friend class PrintServerSession;
    struct Stream;  // the session's connection while the document streams on it

    CupsJob(std::unique_ptr<Stream> stream, std::string queue, int id);

    std::unique_ptr<Stream> stream_;
    std::string queue_;
    int id_;
    bool done_ = false;
};

}  // namespace tessaro
