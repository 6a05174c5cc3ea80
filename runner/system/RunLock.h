#pragma once
// The lock that keeps two runs from working in the same spool folder at once: an exclusive
// flock on a lock file in that folder, held for the whole run. The kernel lets go of it when
// the process ends in any way, so a killed run never blocks the next one.

#include <string>

#include "system/UniqueFd.h"

namespace tessaro {

// The lock file's name in the spool folder.
inline constexpr const char* kRunLockFileName = "Tessaro.lock";

class RunLock {
public:
    enum class Result {
        Locked,  // this run holds the lock
        Busy,    // another run holds it
        Failed,  // the lock file cannot be created or locked; error() says why
    };

    RunLock() = default;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock() { release(); }

    // Tries once, without waiting, to lock the lock file in folder (an empty folder is the
    // current one).
    Result acquire(const std::string& folder);
    // Removes the lock file and lets go of the lock (nothing when none is held).
    void release();

    // errno of the failure when acquire returned Failed.
    int error() const { return error_; }
    bool held() const { return static_cast<bool>(fd_); }

private:
    UniqueFd folder_;
    UniqueFd fd_;
    int error_ = 0;
};

}  // namespace tessaro
