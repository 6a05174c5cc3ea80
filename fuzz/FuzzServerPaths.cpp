// Paths named by the server, opened the way the runner opens them: a name with a control
// byte is refused, and whatever else the name holds ("..", "//", links planted in the
// folder), a file is created beneath the folder or not at all. The folder holds a real
// subfolder, a link to a folder outside, a link to a file outside and a link to itself.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "system/Beneath.h"

namespace {

struct Folders {
    std::string base;
    std::string outside;
    tessaro::UniqueFd fd;
};

const Folders& Setup() {
    static const Folders folders = [] {
        Folders f;
        f.base = tessaro::fuzz::ScratchFolder() + "/base";
        f.outside = tessaro::fuzz::ScratchFolder() + "/outside";
        if (::mkdir(f.base.c_str(), 0700) != 0 || ::mkdir(f.outside.c_str(), 0700) != 0)
            std::abort();
        if (::mkdir((f.base + "/sub").c_str(), 0700) != 0) std::abort();
        if (::symlink(f.outside.c_str(), (f.base + "/link").c_str()) != 0) std::abort();
        if (::symlink((f.outside + "/file").c_str(), (f.base + "/sub/file").c_str()) != 0)
            std::abort();
        if (::symlink("loop", (f.base + "/loop").c_str()) != 0) std::abort();
        tessaro::Result<tessaro::UniqueFd> opened = tessaro::OpenFolder(f.base);
        if (!opened) std::abort();
        f.fd = std::move(*opened);
        return f;
    }();
    return folders;
}

// The file an open descriptor refers to, as the kernel names it.
std::string RealPath(int fd) {
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length < 0) std::abort();
    return std::string(target, static_cast<size_t>(length));
}

bool FolderIsEmpty(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) std::abort();
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") empty = false;
    }
    ::closedir(dir);
    return empty;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Folders& folders = Setup();
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    if (tessaro::HasControlBytes(name)) {
        // The visible form shows no control byte at all.
        if (tessaro::HasControlBytes(tessaro::VisibleName(name))) std::abort();
        return 0;
    }
    // The lexical check is not asked first: the kernel's resolution alone must keep the file
    // beneath the folder.
    tessaro::Result<tessaro::PlaceBeneath> place = tessaro::ResolveBeneath(folders.fd.get(), name);
    if (!place) return 0;
    const std::string where = RealPath(place->folder.get());
    if (where != folders.base && where.rfind(folders.base + "/", 0) != 0) std::abort();
    const tessaro::Result<tessaro::UniqueFd> file =
        tessaro::CreateExclusive(place->folder.get(), place->name, O_WRONLY);
    if (file) {
        const std::string created = RealPath(file->get());
        if (created.rfind(folders.base + "/", 0) != 0) std::abort();
        ::unlinkat(place->folder.get(), place->name.c_str(), 0);
    }
    if (!FolderIsEmpty(folders.outside)) std::abort();
    return 0;
}
