#pragma once
// Small RAII holders for files of the runner's own: a file name that is removed unless the
// file was kept (the descriptor owner lives in the system layer); and the write and
// folder-sync steps they share.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

#include "system/UniqueFd.h"

namespace tessaro {

// Removes the named file when it goes out of scope, unless release() was called.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
    ~RemoveOnExit() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;

    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

private:
    std::string path_;
};

// Forces a folder's entries (a rename just made in it) to disk. Returns 0 or errno; an empty
// folder is the current one.
inline int SyncFolder(const std::string& folder) {
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno;
    return ::fsync(fd.get()) == 0 ? 0 : errno;
}

// Writes all of data, going on after interrupted or partial writes. Returns 0 or errno.
inline int WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return 0;
}

}  // namespace tessaro
