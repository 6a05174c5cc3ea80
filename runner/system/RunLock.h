#pragma once
// The lock that keeps two runs from working in the same spool folder at once: an exclusive
// flock on the spool folder itself, held for the whole run. The kernel lets go of it when the
// process ends in any way, so a killed run never blocks the next one. A folder cannot be
// replaced by a downloaded file, needs no file that another account could own, and is the
// same lock however the folder is reached (through a link, by another spelling).

#include <string>

#include "system/Result.h"
#include "system/UniqueFd.h"

namespace tessaro {

// The lock file's name in the spool folder of earlier versions, which locked a file of that
// name. A file of that name left behind is ignored and removed when this run may.
inline constexpr const char* kRunLockFileName = "Tessaro.lock";

class RunLock {
public:
    RunLock() = default;
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    ~RunLock() { release(); }

    // Tries once, without waiting, to lock folder (an empty folder is the current one):
    // true when this run now holds the lock, false when another run holds it. Fails when the
    // folder cannot be opened or locked.
    Result<bool> acquire(const std::string& folder);
    // Lets go of the lock (nothing when none is held).
    void release();

    bool held() const { return static_cast<bool>(fd_); }
    // The locked folder, open for reading (-1 when no lock is held).
    int folder() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

}  // namespace tessaro
