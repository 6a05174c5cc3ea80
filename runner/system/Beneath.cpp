#include "system/Beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tessaro {

UniqueFd OpenFolder(const std::string& folder) {
    const char* name = folder.empty() ? "." : folder.c_str();
    return UniqueFd(::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd OpenBeneath(int folder, std::string_view path, int flags, mode_t mode) {
    if (path.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return UniqueFd();
    }
    const std::string name(path);
    open_how how{};
    how.flags = static_cast<__u64>(flags | O_CLOEXEC);
    // The kernel refuses a mode without O_CREAT or O_TMPFILE.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        // EAGAIN: a rename elsewhere in the folder raced with the lookup; try again.
        if (errno != EINTR && errno != EAGAIN) return UniqueFd();
    }
}

std::optional<PlaceBeneath> ResolveBeneath(int folder, std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return std::nullopt;
    }
    PlaceBeneath place;
    place.name = std::string(name);
    const std::string_view parent = slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash + 1);
    place.folder = OpenBeneath(folder, parent, O_PATH | O_DIRECTORY);
    if (!place.folder) return std::nullopt;
    return place;
}

UniqueFd CreateExclusive(int folder, const std::string& name, int flags, mode_t mode) {
    if (name.find('/') != std::string::npos) {
        errno = EINVAL;
        return UniqueFd();
    }
    return OpenBeneath(folder, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

int RenameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

int SyncFolderAt(int folder) {
    // A descriptor opened with O_PATH cannot be synced: open the folder itself for reading.
    UniqueFd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable) return errno;
    return ::fsync(readable.get()) == 0 ? 0 : errno;
}

bool HasControlBytes(std::string_view name) {
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20) return true;
    return false;
}

}  // namespace tessaro
