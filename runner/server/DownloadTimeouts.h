#pragma once
// The waits and time bounds of the requests a run makes: how a run pauses, the clock its
// bounds are measured with, and the timeouts of a download.

#include <chrono>
#include <functional>

namespace tessaro {

class HttpConnections;

using Pause = std::function<void(std::chrono::milliseconds)>;
// A clock for time bounds; an empty one means the steady clock.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// What clock says the time is; the steady clock's time when it is empty.
inline std::chrono::steady_clock::time_point NowOf(const Clock& clock) {
    return clock ? clock() : std::chrono::steady_clock::now();
}

// The session timeouts of every attempt, and the time one download may take in all (its
// attempts and pauses). Tests shorten them.
struct DownloadTimeouts {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds send{600000};
    std::chrono::milliseconds receive{600000};
    std::chrono::milliseconds deadline{std::chrono::minutes(15)};
    Clock now;
    // The run's TLS settings and open connections; nothing: a connection of its own for each
    // attempt, with default TLS settings.
    const HttpConnections* connections = nullptr;
};

}  // namespace tessaro
