#pragma once
// One Brisal per user and settings file: two would run the same hour in the same folders,
// print every report twice and overwrite each other's run files. The lock is a QLockFile
// in the user's runtime folder, named after the settings file; the kernel's process table
// tells a lock left by a killed Brisal from one that is held.

#include <QLockFile>
#include <QString>

#include <memory>

namespace brisal {

class InstanceLock {
public:
    enum class Result { Acquired, HeldByAnother, Unavailable };

    explicit InstanceLock(const QString& settingsPath);

    Result TryAcquire();
    // The lock file's path, for messages.
    const QString& Path() const { return path_; }
    // The local socket beside the lock through which a second start asks the running Brisal
    // to show its window.
    QString SocketPath() const;
    // The process that holds the lock, when another one does (0 when unknown).
    qint64 HolderPid() const { return holderPid_; }

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
    qint64 holderPid_ = 0;
};

// The folder for the lock: $XDG_RUNTIME_DIR when it is a folder of ours, else ~/.cache.
QString InstanceLockFolder();

}  // namespace brisal
