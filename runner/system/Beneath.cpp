/*
 * Opens, creates and renames files relative to an open folder descriptor, and checks or prints
 * names before use. OpenFolder gives the base descriptor; OpenBeneath resolves a path under it in
 * one openat2 call, and both ResolveBeneath and CreateExclusive go through that call, so its
 * limits hold for them too. The name helpers at the end look at text alone and touch no file.
 */
#include "system/Beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tessaro {

Result<UniqueFd> OpenFolder(const std::string& folder) {
    const char* name = folder.empty() ? "." : folder.c_str();
    UniqueFd fd(::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return LastSystemError();
    return fd;
}

Result<UniqueFd> OpenBeneath(int folder, std::string_view path, int flags, mode_t mode) {
    if (path.find('\0') != std::string_view::npos) return SystemError(EINVAL);
    const std::string name(path);
    open_how how{};
    how.flags = static_cast<__u64>(flags | O_CLOEXEC);
    // The kernel refuses a mode without O_CREAT or O_TMPFILE.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    // The kernel applies both limits during the lookup itself, so no link can be slipped in
    // between a check and the open.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        // EAGAIN: a rename elsewhere in the folder raced with the lookup; try again.
        if (errno != EINTR && errno != EAGAIN) return LastSystemError();
    }
}

// Only the folder part is opened; the last name is not looked up, so the file need not exist yet.
Result<PlaceBeneath> ResolveBeneath(int folder, std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return SystemError(EISDIR);
    // The slash stays with the parent: "a/b.txt" gives "a/" and "b.txt", while "/x" gives "/",
    // which RESOLVE_BENEATH refuses.
    const std::string_view parent =
        slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash + 1);
    Result<UniqueFd> opened = OpenBeneath(folder, parent, O_PATH | O_DIRECTORY);
    if (!opened) return opened.error();
    return PlaceBeneath{std::move(*opened), std::string(name)};
}

Result<UniqueFd> CreateExclusive(int folder, const std::string& name, int flags, mode_t mode) {
    if (name.find('/') != std::string::npos) return SystemError(EINVAL);
    return OpenBeneath(folder, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

Result<void> RenameAt(int fromFolder, const std::string& from, int toFolder,
                      const std::string& to) {
    if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) != 0) return LastSystemError();
    return Ok();
}

Result<void> SyncFolderAt(int folder) {
    // A descriptor opened with O_PATH cannot be synced: open the folder itself for reading.
    UniqueFd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable) return LastSystemError();
    if (::fsync(readable.get()) != 0) return LastSystemError();
    return Ok();
}

bool HasControlBytes(std::string_view name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and count as
    // control bytes.
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return true;
    return false;
}

// Judges each component without resolving it: "a/../b" is refused although it would end up inside,
// "..a" passes, and so does an empty name.
bool StaysInsideFolder(std::string_view name) {
    if (!name.empty() && name.front() == '/') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string VisibleName(std::string_view name) {
    std::string shown;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) {
            // A line feed becomes "\x0A", four characters and the closing NUL, so eight bytes are
            // enough.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X",
                          static_cast<unsigned>(static_cast<unsigned char>(c)));
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace tessaro
