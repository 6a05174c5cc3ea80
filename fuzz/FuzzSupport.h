#pragma once
// Shared pieces of the fuzz targets: a scratch folder of the process and a file in it that
// holds the current input, for the readers that take a path.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tessaro::fuzz {

namespace detail {

// The scratch folder's path, kept for the exit handler (a plain array: it is still there
// when the handlers run, after the static objects may be gone).
inline char scratchPath[64] = "";

inline void RemoveScratchFolder() {
    if (scratchPath[0] == '\0') return;
    std::error_code ignored;
    std::filesystem::remove_all(scratchPath, ignored);
}

}  // namespace detail

// A private folder for this fuzzing process, in memory when the machine has /dev/shm. It is
// removed when the process ends normally (the end of a timed run, -runs, a merge); a process
// that stops on a crash or a timeout leaves it behind with the state that led there.
inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        std::string pattern = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                              "/vastrel-fuzz-XXXXXX";
        if (pattern.size() >= sizeof detail::scratchPath || !mkdtemp(pattern.data()))
            std::abort();
        pattern.copy(detail::scratchPath, pattern.size());
        std::atexit(detail::RemoveScratchFolder);
        return pattern;
    }();
    return folder;
}

// Writes the input into the scratch file and returns its path.
inline std::string InputAsFile(const uint8_t* data, size_t size, const char* name) {
    const std::string path = ScratchFolder() + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    return path;
}

}  // namespace tessaro::fuzz
