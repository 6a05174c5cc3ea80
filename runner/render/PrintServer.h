#pragma once
// The print server as the CUPS code of this folder reaches it: the connection a session
// shares between its requests and jobs, the text of the server's last error, and a queue's
// name taken apart.

#include <cups/cups.h>

#include <map>
#include <memory>
#include <string>

#include "render/CupsJob.h"

namespace tessaro {

class Log;

// A queue the session looked up once: the server's description of it (its options among
// them) and its default resolution.
struct KnownDestination {
    cups_dest_t* dest = nullptr;
    // What the server supports and defaults to on that queue: with it a job is created
    // without asking for the queue and its attributes again (which libcups does for every job
    // it is given by name alone). None when the server did not say.
    cups_dinfo_t* info = nullptr;
    CupsDestination resolution;
    KnownDestination() = default;
    ~KnownDestination() {
        if (info) cupsFreeDestInfo(info);
        if (dest) cupsFreeDests(1, dest);
    }
    KnownDestination(const KnownDestination&) = delete;
    KnownDestination& operator=(const KnownDestination&) = delete;
};

// What a session holds: its one connection to the print server (made on first use) and the
// queues it has looked up. A job keeps it alive while it streams.
struct PrintServerLinks {
    PrintServerLinks() = default;
    ~PrintServerLinks() {
        if (http) httpClose(http);
    }
    PrintServerLinks(const PrintServerLinks&) = delete;
    PrintServerLinks& operator=(const PrintServerLinks&) = delete;

    http_t* http = nullptr;  // none before the first request, or after one was cut off
    bool busy = false;       // a job is streaming its document on http
    Log* log = nullptr;      // where a reconnection is told (debug)
    std::map<std::string, std::unique_ptr<KnownDestination>> destinations;
};

// One request, or one job from its creation to its last byte, on the session's connection.
// While a job streams on it, another lease gets a connection of its own for its request,
// closed when the lease ends.
class PrintServerLease {
public:
    explicit PrintServerLease(std::shared_ptr<PrintServerLinks> links);
    ~PrintServerLease();
    PrintServerLease(const PrintServerLease&) = delete;
    PrintServerLease& operator=(const PrintServerLease&) = delete;

    // None when the print server could not be reached (PrintServerUnreachable says why).
    http_t* http() const { return http_; }
    // The request on the connection was cut off halfway: the connection is closed, and the
    // next lease opens another.
    void drop();
    // After a request that got no answer: when the server had closed the connection
    // meanwhile (a restart), connects once more and says so; true when the request may be
    // sent again.
    bool reconnectIfClosed();
    const std::shared_ptr<PrintServerLinks>& links() const { return links_; }

private:
    std::shared_ptr<PrintServerLinks> links_;
    http_t* http_ = nullptr;
    bool shared_ = false;  // http_ is the session's connection, not one of its own
};

// A job's document streams on the connection of its lease until it is finished or
// cancelled.
struct CupsJob::Stream {
    explicit Stream(std::shared_ptr<PrintServerLinks> links) : lease(std::move(links)) {}
    std::shared_ptr<PrintServerLinks> links() const { return lease.links(); }
    PrintServerLease lease;
};

// What the print server said of the last request that failed, for a log line.
inline std::string PrintServerLastError() {
    const char* text = cupsLastErrorString();
    return text && *text ? text : "unknown print server error";
}

// A queue as the run names it: "name" or "name/instance", an instance of the printer with
// options of its own.
struct QueueName {
    std::string printer;
    std::string instance;  // empty: the printer itself
};

inline QueueName SplitQueueName(const std::string& queue) {
    const size_t slash = queue.find('/');
    if (slash == std::string::npos) return {queue, {}};
    return {queue.substr(0, slash), queue.substr(slash + 1)};
}

}  // namespace tessaro
