#include "files/TempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "system/Beneath.h"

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

std::string VisibleName(std::string_view name) {
    std::string shown;
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

std::optional<UniqueFile> CreateUniqueFileAt(int folder, const std::string& prefix) {
    // Start from a value that changes between runs so that two runners sharing a folder
    // rarely walk over the same names, then try every 16-bit number once.
    const auto seed = static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ static_cast<long>(getpid()));
    for (unsigned i = 0; i < 0x10000u; ++i) {
        const unsigned number = ((seed + i) & 0xFFFFu);
        if (number == 0) continue;
        char name[32];
        std::snprintf(name, sizeof name, "%s%X.TMP", prefix.c_str(), number);
        // Exclusive and never through a link: an entry of that name, whatever it is, only
        // makes the next name be tried.
        UniqueFd fd = CreateExclusive(folder, name, O_RDWR);
        if (fd) return UniqueFile{std::move(fd), name};
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

std::optional<std::string> CreateUniqueFile(const std::string& folder, const std::string& prefix) {
    const UniqueFd base = OpenFolder(folder);
    if (!base) return std::nullopt;
    const std::optional<UniqueFile> created = CreateUniqueFileAt(base.get(), prefix);
    if (!created) return std::nullopt;
    return folder.empty() ? created->name : JoinPath(folder, created->name);
}

}  // namespace tessaro
