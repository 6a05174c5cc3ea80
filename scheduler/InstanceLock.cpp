#include "InstanceLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace brisal {

QString InstanceLockFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo info(runtime);
    if (!runtime.isEmpty() && info.isDir() && info.ownerId() == ::geteuid()) return runtime;
    return QDir::home().filePath(QStringLiteral(".cache"));
}

InstanceLock::InstanceLock(const QString& settingsPath) {
    // The same settings file under another spelling ("./x.conf", a linked folder) is the
    // same store; the file itself may not exist yet.
    const QFileInfo file(settingsPath);
    QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    if (folder.isEmpty()) folder = QDir::cleanPath(file.absolutePath());
    const QString canonical = QDir(folder).filePath(file.fileName());
    const QByteArray digest =
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    path_ = QDir(InstanceLockFolder())
                .filePath(QStringLiteral("Brisal-%1.lock").arg(QString::fromLatin1(digest)));
}

QString InstanceLock::SocketPath() const {
    QString socket = path_;
    socket.chop(static_cast<qsizetype>(QStringLiteral(".lock").size()));
    return socket + QStringLiteral(".socket");
}

InstanceLock::Result InstanceLock::TryAcquire() {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    lock_ = std::make_unique<QLockFile>(path_);
    // Only a living holder counts; a lock of any age from a process that is gone is stale.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) return Result::Acquired;
    if (lock_->error() != QLockFile::LockFailedError) return Result::Unavailable;
    QString host, application;
    if (!lock_->getLockInfo(&holderPid_, &host, &application)) holderPid_ = 0;
    return Result::HeldByAnother;
}

}  // namespace brisal
