#pragma once
// Batch receipts: closeBatch tells the server that a batch arrived and asks again until the
// server confirms it, at most 11 requests in all.

#include <chrono>
#include <cstddef>
#include <string>

namespace tessaro {

class Log;
class HttpConnections;

// Requests per closeBatch: one, then at most ten repeats.
inline constexpr int kMaxReceiptRequests = 11;
// Connect, send and receive timeout of each receipt request.
inline constexpr std::chrono::milliseconds kReceiptTimeout{15000};

// GETs url and returns the body as text (possibly empty). An Internet error is logged as
// "Error downloading data : " with its message; the text then holds what arrived before it.
// A body longer than maxBytes is cut there and its transfer aborted (logged).
// connections: the run's (nothing: a connection of its own with default TLS settings).
std::string FetchUrlToText(const std::string& url, Log& log, size_t maxBytes = 64 * 1024,
                           const HttpConnections* connections = nullptr);

}  // namespace tessaro
