#include "files/TempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace tessaro {

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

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

std::optional<std::string> CreateUniqueFile(const std::string& folder, const std::string& prefix) {
    // Start from a value that changes between runs so that two runners sharing a folder
    // rarely walk over the same names, then try every 16-bit number once.
    const auto seed = static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ static_cast<long>(getpid()));
    for (unsigned i = 0; i < 0x10000u; ++i) {
        const unsigned number = ((seed + i) & 0xFFFFu);
        if (number == 0) continue;
        char name[32];
        std::snprintf(name, sizeof name, "%s%X.TMP", prefix.c_str(), number);
        const std::string path = JoinPath(folder.empty() ? std::string(".") : folder, name);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return folder.empty() ? std::string(name) : path;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tessaro
