#include "system/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tessaro {

Result<bool> RunLock::acquire(const std::string& folder) {
    release();
    // Opened for reading, as flock needs a real descriptor of the folder (not O_PATH). The
    // folder as the site named it: it may be a link, and the lock is on what it leads to.
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return LastSystemError();
    int locked;
    while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        if (errno == EWOULDBLOCK) return false;
        return LastSystemError();
    }
    fd_ = std::move(fd);
    // The lock file of an earlier version locks nothing any more; it goes when this account
    // may remove it, and stays harmlessly when not.
    ::unlinkat(fd_.get(), kRunLockFileName, 0);
    return true;
}

void RunLock::release() { fd_.reset(); }

}  // namespace tessaro
