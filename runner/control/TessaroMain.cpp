#include <malloc.h>

#include <iostream>
#include <utility>

#include "control/Main.h"

namespace {

// Settings of the process's memory allocator, made once at start-up.
void TuneAllocator() {
    // Page streams are compressed when a PDF file is saved, and zlib takes and gives back a
    // few hundred KB for each of them. With glibc's sliding trim threshold the heap top then
    // goes back to the system and is fetched again for every page, which makes the save three
    // to four times slower. A fixed threshold keeps up to 64 MB for reuse.
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    // A fixed trim threshold also fixes glibc's mmap threshold at 128 KB, so every
    // picture-sized buffer (a decoded logo, its file, the printer's copy) would be mapped,
    // faulted in page by page and unmapped again for each picture. Buffers up to 16 MB come
    // from the heap and are reused instead.
    ::mallopt(M_MMAP_THRESHOLD, 16 * 1024 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
    TuneAllocator();
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The program confines its own process once its run is settled; tests that run a run
    // inside their own process keep the default platform, which confines nothing.
    tessaro::RunDevices platform = tessaro::DefaultRunDevices();
    platform.confine = tessaro::ApplySandbox;
    return tessaro::RunTessaro(args, std::cout, std::cerr, std::move(platform));
}
