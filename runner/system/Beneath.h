#pragma once
// Files named by the server, opened beneath the folder the site configured for them.
//
// The configured folder itself is opened as it is named (it may be a symbolic link: that is
// the site's choice). Everything below it that a name from the server reaches is resolved by
// the kernel without leaving the folder and without following any symbolic link, so a link
// planted in the folder can neither redirect a write nor lead outside. Working files are
// created exclusively, never through an existing entry.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "system/Result.h"
#include "system/UniqueFd.h"

namespace tessaro {

// Opens a configured folder for use as the base of the calls below (an O_PATH descriptor).
// An empty name is the current folder.
Result<UniqueFd> OpenFolder(const std::string& folder);

// Opens path below folder with open(2)'s flags and mode. The path must be relative, stay
// inside the folder and reach no symbolic link on its way or at its end: otherwise the call
// fails (EXDEV for an escape, ELOOP for a link). A path holding a NUL byte fails with EINVAL.
Result<UniqueFd> OpenBeneath(int folder, std::string_view path, int flags, mode_t mode = 0);

// Where a file named by a relative path below a folder lives: the folder that holds it,
// opened beneath the base folder, and the file's own name in it.
struct PlaceBeneath {
    UniqueFd folder;
    std::string name;
};

// Resolves path below folder. Fails when the path is empty, names a folder (ends in "/",
// ".", ".."; EISDIR), or its folder part cannot be opened beneath folder.
Result<PlaceBeneath> ResolveBeneath(int folder, std::string_view path);

// Creates name (one component) in folder, exclusively and without following a link: an
// existing entry of that name, a symbolic link included, fails with EEXIST. The mode is
// filtered by the umask like any other new file.
Result<UniqueFd> CreateExclusive(int folder, const std::string& name, int flags,
                                 mode_t mode = 0666);

// Renames within one folder descriptor (or between two).
Result<void> RenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// Forces the entries of the folder (a rename just made in it) to disk.
Result<void> SyncFolderAt(int folder);

// True when a name from the server holds a NUL byte or another byte below 0x20. Such a name
// is refused: the system would end it at the NUL and write a file the server did not name.
bool HasControlBytes(std::string_view name);

// True when name, joined to a folder, names something inside that folder: not absolute and
// without a ".." component. Names from the server are checked with it before use.
bool StaysInsideFolder(std::string_view name);

// A name from the server as the log shows it: bytes below 0x20 (NUL, CR, LF...) written as
// "\xNN", so that a refused name cannot cut or forge a log line.
std::string VisibleName(std::string_view name);

}  // namespace tessaro
