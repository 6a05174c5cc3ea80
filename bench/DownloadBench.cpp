// One binary download through the runner's own download code (the DownloadFile path), with
// the final fsync timed on its own. Prints one line:
//   download_seconds fsync_seconds bytes peak_rss_kb
//
//   bench_download URL TARGET

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "PeakRss.h"
#include "Log.h"
#include "files/BinaryDownload.h"
#include "server/HttpSession.h"

namespace {

using tessaro::bench::PeakRssKb;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bench_download URL TARGET\n";
        return 2;
    }
    if (!tessaro::HttpSession::InitializeLibrary()) return 1;
    tessaro::Log log(std::cout, std::cerr);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // The download itself, without its sync: that is timed below, on its own.
    const tessaro::Result<uint64_t> bytes = tessaro::DownloadBinaryFile(
        argv[1], argv[2], 0, log, {}, {}, tessaro::DownloadDurability::Temporary);
    const auto downloaded = Clock::now();
    const int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (!bytes || fd < 0 || ::fsync(fd) != 0) {
        std::cerr << "bench_download: the download failed\n";
        return 1;
    }
    ::close(fd);
    const auto synced = Clock::now();
    std::printf("%.4f %.4f %llu %ld\n", std::chrono::duration<double>(downloaded - start).count(),
                std::chrono::duration<double>(synced - downloaded).count(),
                static_cast<unsigned long long>(*bytes), PeakRssKb());
    return 0;
}
