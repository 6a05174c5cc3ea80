#pragma once
// The print server as the CUPS code of this folder reaches it: a connection that closes
// when it goes, the text of its last error, and a queue's name taken apart.

#include <cups/cups.h>

#include <string>

namespace tessaro {

// A connection to the print server named by the environment (CUPS_SERVER, client.conf);
// http is null when the server could not be reached.
struct PrintServerConnection {
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                30000, nullptr);
    PrintServerConnection() = default;
    ~PrintServerConnection() {
        if (http) httpClose(http);
    }
    PrintServerConnection(const PrintServerConnection&) = delete;
    PrintServerConnection& operator=(const PrintServerConnection&) = delete;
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
