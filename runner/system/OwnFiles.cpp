#include "system/OwnFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "system/Beneath.h"
#include "system/Paths.h"
#include "system/UniqueFd.h"

namespace tessaro {
namespace {

// How many levels above a folder are looked at for the program's folder; deeper trees than
// this do not occur, and the walk must end even on a strange file system.
constexpr int kMaxFolderDepth = 256;

}  // namespace

std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0 || path[0] != '/') return {};
    return FolderOf(std::string(path, static_cast<size_t>(length)));
}

std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) return {};
    const std::string named(target, static_cast<size_t>(length));
    if (named.front() == '/') return named;
    const std::string folder = FolderOf(path);
    return folder.empty() ? named : JoinPath(folder, named);
}

void OwnFiles::addPlace(const std::string& folder, const std::string& name,
                        const std::string& what) {
    struct stat info {};
    if (name.empty() || ::stat(folder.empty() ? "." : folder.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode))
        return;
    places_.push_back({info.st_dev, info.st_ino, name, what});
}

void OwnFiles::addFile(const std::string& path, const std::string& what) {
    addPlace(FolderOf(path), BaseName(path), what);
}

void OwnFiles::addTree(const std::string& folder, const std::string& what) {
    struct stat info {};
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    trees_.push_back({info.st_dev, info.st_ino, what});
}

std::string OwnFiles::claimedBy(int folder, const std::string& name) const {
    struct stat info {};
    if (::fstat(folder, &info) != 0) return {};
    for (const Place& place : places_)
        if (place.device == info.st_dev && place.inode == info.st_ino && place.name == name)
            return "it names one of the run's own files (" + place.what + ")";
    if (trees_.empty()) return {};
    // The folder and every folder above it, up to the root.
    UniqueFd current(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; current && level < kMaxFolderDepth; ++level) {
        for (const Tree& tree : trees_)
            if (tree.device == info.st_dev && tree.inode == info.st_ino)
                return "it lies in " + tree.what;
        UniqueFd parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat above {};
        if (!parent || ::fstat(parent.get(), &above) != 0) break;
        if (above.st_dev == info.st_dev && above.st_ino == info.st_ino) break;  // the root
        info = above;
        current = std::move(parent);
    }
    return {};
}

std::string OwnFiles::claimedBeneath(const std::string& base, const std::string& name) const {
    const Result<UniqueFd> folder = OpenFolder(base);
    if (!folder) return {};
    const Result<PlaceBeneath> place = ResolveBeneath(folder->get(), name);
    if (!place) return {};
    // The run's own files only: these names go into folders the site chose, which may be
    // the program's folder itself.
    OwnFiles files;
    files.places_ = places_;
    return files.claimedBy(place->folder.get(), place->name);
}

}  // namespace tessaro
