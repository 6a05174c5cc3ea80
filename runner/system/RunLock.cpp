#include "system/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "system/Beneath.h"

namespace tessaro {
namespace {

// A lock file that another run removed (it ended) right between our open and our flock is
// opened again; this bounds how often.
constexpr int kMaxLockAttempts = 100;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

RunLock::Result RunLock::acquire(const std::string& folder) {
    release();
    error_ = 0;
    tessaro::Result<UniqueFd> opened = OpenFolder(folder);
    if (!opened) {
        error_ = opened.error().code;
        return Result::Failed;
    }
    folder_ = std::move(*opened);
    for (int attempt = 0; attempt < kMaxLockAttempts; ++attempt) {
        // Not through a link: a link planted under the lock file's name cannot make the run
        // create or lock a file elsewhere.
        tessaro::Result<UniqueFd> created =
            OpenBeneath(folder_.get(), kRunLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
        if (!created) break;
        UniqueFd fd = std::move(*created);
        int locked;
        while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            if (errno == EWOULDBLOCK) return Result::Busy;
            break;
        }
        // The run that held the lock removes the file before it lets go; the lock is ours only
        // when the name still leads to the file we locked.
        struct stat mine {
        }, named{};
        if (::fstat(fd.get(), &mine) != 0) break;
        if (::fstatat(folder_.get(), kRunLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(mine, named)) {
            fd_ = std::move(fd);
            return Result::Locked;
        }
    }
    error_ = errno != 0 ? errno : EAGAIN;
    folder_.reset();
    return Result::Failed;
}

void RunLock::release() {
    if (fd_) {
        // Removed while still locked, so that no other run can lock the name in between.
        ::unlinkat(folder_.get(), kRunLockFileName, 0);
        fd_.reset();
    }
    folder_.reset();
}

}  // namespace tessaro
