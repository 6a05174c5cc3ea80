#include "SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryFile>
#include <QtGlobal>

#include <atomic>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brisal {
namespace {

// A private copy of the store's bytes under a name never used before in this process,
// so that QSettings' per-file cache can hold nothing for it.
class PrivateCopy {
public:
    explicit PrivateCopy(const QByteArray& bytes) {
        static std::atomic<unsigned> serial{0};
        file_.setFileTemplate(QDir(QDir::tempPath())
                                  .filePath(QStringLiteral("brisal-settings-%1-%2-XXXXXX.conf")
                                                .arg(QCoreApplication::applicationPid())
                                                .arg(serial++)));
        ok_ = file_.open() && file_.write(bytes) == bytes.size() && file_.flush();
        file_.close();
    }
    bool ok() const { return ok_; }
    QString path() const { return file_.fileName(); }
    QByteArray bytes() {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryFile file_;
    bool ok_ = false;
};

// What the store keeps for a value: text, or a 32-bit number kept as a number.
QVariant StoredForm(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QVariant(static_cast<qint32>(value.toLongLong()));
    default:
        return QVariant(value.toString());
    }
}

bool Accessible(const QString& path, int mode) {
    return ::access(QFile::encodeName(path).constData(), mode) == 0;
}

bool FolderIsSharedByGroup(const QString& folder) {
    struct stat info {};
    return ::stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           (info.st_mode & S_ISGID) != 0 && (info.st_mode & S_IWGRP) != 0;
}

}  // namespace

QString GetKeyBase() { return QStringLiteral("SOFTWARE\\Kelvaro\\Brisal"); }

QString ActiveValueName(int hour) { return QStringLiteral("Active%1").arg(hour); }
QString StatusValueName(int hour) { return QStringLiteral("Status%1").arg(hour); }

SettingsStore::SettingsStore(QString filePath) : filePath_(std::move(filePath)) {}

SettingsStore SettingsStore::FromEnvironment() {
    const QString fromEnvironment = qEnvironmentVariable(kSettingsEnvironmentVariable);
    return SettingsStore(fromEnvironment.isEmpty() ? QString::fromLatin1(kSystemSettingsPath)
                                                   : fromEnvironment);
}

bool SettingsStore::StoreValue(const QString& keyPath, const QString& name,
                               const QVariant& value) const {
    return StoreValues(keyPath, {{name, value}});
}

bool SettingsStore::StoreValues(const QString& keyPath,
                                const std::vector<std::pair<QString, QVariant>>& values) const {
    QByteArray current;
    QFile existing(filePath_);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly)) return false;
        current = existing.readAll();
        existing.close();
    }

    QByteArray updated;
    {
        PrivateCopy copy(current);
        if (!copy.ok()) return false;
        {
            QSettings settings(copy.path(), QSettings::IniFormat);
            settings.beginGroup(keyPath);
            for (const auto& [name, value] : values) settings.setValue(name, StoredForm(value));
            settings.endGroup();
            settings.sync();
            if (settings.status() != QSettings::NoError) return false;
        }
        updated = copy.bytes();
    }

    // The store file is replaced in one rename, so a reader never sees half a file and a
    // refused write leaves the old file as it was.
    if (!QDir().mkpath(QFileInfo(filePath_).absolutePath())) return false;
    QSaveFile out(filePath_);
    if (!out.open(QIODevice::WriteOnly)) return false;
    // A folder shared by a group (group-owned and setgid, as the package makes it) keeps the
    // file writable for the whole group, whatever this account's umask, so that every
    // operator in the group can save after the first one did.
    if (FolderIsSharedByGroup(QFileInfo(filePath_).absolutePath()) &&
        !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                            QFileDevice::ReadOther)) {
        out.cancelWriting();
        return false;
    }
    if (out.write(updated) != updated.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

bool SettingsStore::CanWrite() const {
    const QFileInfo file(filePath_);
    if (file.exists() && (!file.isFile() || !Accessible(filePath_, W_OK))) return false;
    // The save replaces the file through a new file in the same folder, or creates the
    // missing folders below the nearest one that exists.
    QString folder = file.absolutePath();
    while (!QFileInfo::exists(folder)) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder) return false;
        folder = parent;
    }
    return QFileInfo(folder).isDir() && Accessible(folder, W_OK | X_OK);
}

QString SettingsStore::WriteAdvice() const {
    // The folder that a save writes into, or the nearest one above it that exists.
    QString folder = QFileInfo(filePath_).absolutePath();
    while (!QFileInfo::exists(folder) && QFileInfo(folder).absolutePath() != folder)
        folder = QFileInfo(folder).absolutePath();
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) == 0 && info.st_gid != 0 &&
        (info.st_mode & S_IWGRP) != 0) {
        const group* owner = ::getgrgid(info.st_gid);
        const passwd* account = ::getpwuid(::geteuid());
        if (owner != nullptr && account != nullptr)
            return QStringLiteral(
                       "Ask an administrator to add this account to the group %1 "
                       "(as root: adduser %2 %1), then log in again.")
                .arg(QString::fromLocal8Bit(owner->gr_name),
                     QString::fromLocal8Bit(account->pw_name));
    }
    return QStringLiteral(
               "Make the file and its folder writable for this account, or name a "
               "file it can write in the environment variable BRISAL_SETTINGS (%1, "
               "\"The settings file\").")
        .arg(QLatin1String(kInstalledGuidePath));
}

QString SettingsStore::FetchValue(const QString& keyPath, const QString& name) const {
    QFile file(filePath_);
    if (!file.open(QIODevice::ReadOnly)) return {};
    PrivateCopy copy(file.readAll());
    if (!copy.ok()) return {};
    QSettings settings(copy.path(), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) return {};
    settings.beginGroup(keyPath);
    const QVariant value = settings.value(name);
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return QString::number(value.toLongLong());
    case QMetaType::QStringList:
        // A hand-written value with an unquoted comma reads as a list; it was one text.
        return value.toStringList().join(QLatin1Char(','));
    default:
        return {};
    }
}

}  // namespace brisal
