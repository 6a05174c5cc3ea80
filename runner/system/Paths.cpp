#include "system/Paths.h"

#include <filesystem>

namespace tessaro {

std::string JoinPath(const std::string& folder, const std::string& name) {
    // Not std::filesystem's operator/: an absolute name would replace the folder there, and
    // the runner's logs show the folder and name exactly as they were joined.
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    // filename() of a path ending in "/" is empty, as the runner wants.
    return std::filesystem::path(path).filename().string();
}

}  // namespace tessaro
