#pragma once
// A pending "upgrade.sh" in the current folder runs once before a run and is gone
// afterwards. The current folder is also where the runner writes the files a server asks
// it to download, so a script runs only when it carries a valid signature by the
// laboratory's upgrade key (an Ed25519 public key kept in the settings, which no server
// can write), in "upgrade.sh.sig" beside it. The bytes that were verified are the ones
// that run: they are copied into a private file first.

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace brisal {

inline constexpr const char* kUpgradeSignatureSuffix = ".sig";
// An upgrade script longer than this is not read (nor run).
inline constexpr qint64 kMaximumUpgradeScriptBytes = 64LL * 1024 * 1024;

// Why a script may not run, as one sentence ending without a full stop; nullopt when
// it may run. The file must be a regular file (not a link), owned by `user` or by root,
// and not writable by group or others.
std::optional<QString> UpgradeScriptRefusal(const QString& path, uid_t user);

// Reads the script at `path` into `bytes` through one descriptor, so that what is checked
// (a regular file, not a link, owned by `user` or root, not writable by group or others) is
// what is read. Returns why it may not run, or nullopt.
std::optional<QString> ReadUpgradeScript(const QString& path, uid_t user, QByteArray& bytes);

// Why `script` may not run under the signature in `signaturePath` and the upgrade key as
// the settings hold it (`keyText`: the base64 text of the public key's PEM file, with or
// without its BEGIN and END lines); nullopt when the signature is valid.
std::optional<QString> UpgradeSignatureRefusal(const QByteArray& script,
                                               const QString& signaturePath,
                                               const QString& keyText);

// Writes `script` into a new file that only this account can reach ($XDG_RUNTIME_DIR when
// it is ours, else the temporary folder) and returns its path, or nullopt with `problem` set.
std::optional<QString> WritePrivateUpgradeCopy(const QByteArray& script, QString& problem);

}  // namespace brisal
