#pragma once
// Peak resident set size of the running benchmark, as the kernel counts it.

#include <fstream>
#include <string>

namespace tessaro::bench {

// Peak resident set size of this process so far, in kB (VmHWM).
inline long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

}  // namespace tessaro::bench
