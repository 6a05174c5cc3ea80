#include "UpgradeScript.h"

#include <QFile>

#include <sys/stat.h>

namespace brisal {

std::optional<QString> UpgradeScriptRefusal(const QString& path, uid_t user) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("it cannot be examined");
    if (!S_ISREG(info.st_mode)) return QStringLiteral("it is not a regular file");
    if (info.st_uid != user && info.st_uid != 0)
        return QStringLiteral("it is owned by another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("group or others may write it");
    return std::nullopt;
}

}  // namespace brisal
