#pragma once
// Makes a file or folder read-only for the test's own process, root included: the write
// bits go, and as root (who writes regardless of them) the immutable attribute is set as
// well. The destructor gives the path back as it was, so the temporary folder can go.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brisal::testing {

class ReadOnlyPath {
public:
    explicit ReadOnlyPath(const QString& path) : path_(QFile::encodeName(path)) {
        struct stat info {};
        if (::stat(path_.constData(), &info) != 0) return;
        mode_ = info.st_mode & 07777;
        ::chmod(path_.constData(), mode_ & ~mode_t(0222));
        if (::geteuid() == 0) immutable_ = SetImmutable(true);
    }
    ~ReadOnlyPath() {
        if (immutable_) SetImmutable(false);
        ::chmod(path_.constData(), mode_);
    }
    ReadOnlyPath(const ReadOnlyPath&) = delete;
    ReadOnlyPath& operator=(const ReadOnlyPath&) = delete;

    // False where the file system or the process's rights do not allow it (a container
    // without CAP_LINUX_IMMUTABLE as root): the test then cannot show anything.
    bool Effective() const { return ::access(path_.constData(), W_OK) != 0; }

private:
    bool SetImmutable(bool on) {
        const int fd = ::open(path_.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    QByteArray path_;
    mode_t mode_ = 0644;
    bool immutable_ = false;
};

}  // namespace brisal::testing
