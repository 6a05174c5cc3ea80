// Paths named by the server, opened the way the runner opens them: a name with a control
// byte is refused, and whatever else the name holds ("..", "//", links planted in the
// folder), a file is created beneath the folder or not at all. The folder holds a real
// subfolder, a link to a folder outside, a link to a file outside and a link to itself.
// It is also the run's spool folder and the program's folder lies in it: a name that
// reaches one of the run's own files (by any spelling) or anything in the program's folder
// is refused, and no other name is.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "system/Beneath.h"
#include "system/OwnFiles.h"

namespace {

struct Folders {
    std::string base;
    std::string outside;
    std::string program;
    tessaro::UniqueFd fd;
    tessaro::OwnFiles own;
    // The run's own files, as full paths beneath base.
    std::set<std::string> ownPaths;
};

// The run's own files in the spool folder, as a run names them.
constexpr const char* kOwnNames[] = {
    "Tessaro.lock",           "journal.sqlite", "journal.sqlite-wal", "journal.sqlite-shm",
    "journal.sqlite-journal", "HEM1A2B.TMP",    "Brisal.ini",         "site.key",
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
        f.program = f.base + "/prog";
        if (::mkdir(f.program.c_str(), 0700) != 0 || ::mkdir((f.program + "/lib").c_str(), 0700))
            std::abort();
        for (const char* name : kOwnNames) {
            // Through a spelling of the folder that differs from the one names reach it by.
            f.own.addFile(f.base + "/sub/../" + name, name);
            f.ownPaths.insert(f.base + "/" + name);
        }
        f.own.addTree(f.program + "/", "the program's folder");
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
    // Refused exactly when the name lands on one of the run's own files or in the
    // program's folder.
    const std::string target = where + "/" + place->name;
    const bool own = folders.ownPaths.count(target) != 0 || where == folders.program ||
                     where.rfind(folders.program + "/", 0) == 0;
    if (folders.own.claimedBy(place->folder.get(), place->name).empty() == own) std::abort();
    if (own) return 0;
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
