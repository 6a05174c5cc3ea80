#pragma once
// A pending "upgrade.sh" in the current folder runs once before a run and is gone
// afterwards. Only a script that nobody else could have planted is run.

#include <QString>

#include <optional>

#include <sys/types.h>

namespace brisal {

// Why a script may not run, as one sentence ending without a full stop; nullopt when
// it may run. The file must be a regular file (not a link), owned by `user` or by root,
// and not writable by group or others.
std::optional<QString> UpgradeScriptRefusal(const QString& path, uid_t user);

}  // namespace brisal
