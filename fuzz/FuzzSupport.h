#pragma once
// Shared pieces of the fuzz targets: a scratch folder of the process and a file in it that
// holds the current input, for the readers that take a path.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tessaro::fuzz {

// A private folder for this fuzzing process, in memory when the machine has /dev/shm.
inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        std::string pattern = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                              "/vastrel-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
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
