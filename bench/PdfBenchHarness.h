#pragma once
// Shared frame of the two PDF benchmarks (the runner's PDF document and the bare libharu
// floor): the page content both draw, and a driver that writes one report per page count in
// a child process of its own, so that each count has its own peak RSS.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// What every page of the report holds.
inline constexpr int kTextLines = 60;
inline constexpr int kRectangles = 20;
inline constexpr int kRoundBoxes = 4;

// A result line of a lab report, different on every line and page.
inline void ResultLine(char* buffer, size_t size, int page, int line) {
    std::snprintf(buffer, size,
                  "%05d-%02d  Glucose fasting   %d.%d mmol/L   (3.9 - 5.8)  \xB5g \xB0"
                  "C",
                  page, line, 3 + (page + line) % 5, (page * 7 + line) % 10);
}

struct Outcome {
    double seconds = 0;
    double cpuSeconds = 0;  // on a busy machine the wall clock says little
    long peakRssKb = 0;
    long long fileBytes = 0;
    bool ok = false;
};

// Runs write(pages, path) in a child process for each page count and prints one line each.
inline int RunPdfBench(const char* name, int argc, char** argv,
                       const std::function<bool(int pages, const std::string& path)>& write) {
    // The same heap settings as the runner's PDF document makes, for both programs.
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {200, 2000};
    char folderName[] = "/tmp/vastrel-bench-pdf-XXXXXX";
    if (!::mkdtemp(folderName)) return 1;
    const std::string folder = folderName;
    int status = 0;
    for (int pages : counts) {
        int channel[2];
        if (::pipe(channel) != 0) return 1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            const std::string path = folder + "/report.pdf";
            const auto start = std::chrono::steady_clock::now();
            Outcome outcome;
            outcome.ok = write(pages, path);
            outcome.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            outcome.peakRssKb = usage.ru_maxrss;
            outcome.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            std::error_code ignored;
            outcome.fileBytes = static_cast<long long>(std::filesystem::file_size(path, ignored));
            std::filesystem::remove(path, ignored);
            const bool sent = ::write(channel[1], &outcome, sizeof outcome) == sizeof outcome;
            ::_exit(sent ? 0 : 1);
        }
        ::close(channel[1]);
        Outcome outcome;
        const bool got = ::read(channel[0], &outcome, sizeof outcome) == sizeof outcome;
        ::close(channel[0]);
        int childStatus = 0;
        ::waitpid(child, &childStatus, 0);
        if (!got || !outcome.ok) {
            std::printf("%s: %d pages: FAILED\n", name, pages);
            status = 1;
            continue;
        }
        std::printf(
            "%s: %5d pages in %7.3f s = %6.0f pages/s (CPU %7.3f s), peak RSS %6.1f MB, file %6.1f "
            "MB\n",
            name, pages, outcome.seconds, pages / outcome.seconds, outcome.cpuSeconds,
            outcome.peakRssKb / 1024.0, static_cast<double>(outcome.fileBytes) / (1024.0 * 1024.0));
        std::fflush(stdout);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}

}  // namespace bench
