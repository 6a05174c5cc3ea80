#pragma once
// Shared frame of the two PDF benchmarks (the runner's PDF document and the bare libharu
// floor): the page content both draw, and a driver that writes one report per page count in
// a fresh copy of the program, so that each count has its own peak RSS.

#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "system/ProgramRun.h"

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

// Starts the line in which a case hands back its figures: whatever else the case writes to
// its output (log lines) comes before it.
inline constexpr char kCaseFigures[] = "case figures:";

// The case a fresh copy of the program runs: write(pages, path), measured, printed as one
// line "case figures: seconds cpuSeconds peakRssKb fileBytes ok".
inline int RunOneCase(int pages, const std::string& folder,
                      const std::function<bool(int pages, const std::string& path)>& write) {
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
    std::printf("%s %.9f %.9f %ld %lld %d\n", kCaseFigures, outcome.seconds, outcome.cpuSeconds,
                outcome.peakRssKb, outcome.fileBytes, outcome.ok ? 1 : 0);
    return 0;
}

// Runs write(pages, path) for each page count in a fresh copy of this program (started with
// "--one-case PAGES FOLDER"), so that each count has its own peak RSS, and prints one line
// each.
inline int RunPdfBench(const char* name, int argc, char** argv,
                       const std::function<bool(int pages, const std::string& path)>& write) {
    // The same heap settings as the runner's PDF document makes, for both programs.
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    if (argc == 4 && std::strcmp(argv[1], "--one-case") == 0)
        return RunOneCase(std::atoi(argv[2]), argv[3], write);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {200, 2000};
    char folderName[] = "/tmp/vastrel-bench-pdf-XXXXXX";
    if (!::mkdtemp(folderName)) return 1;
    const std::string folder = folderName;
    std::error_code unresolved;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", unresolved);
    int status = 0;
    for (int pages : counts) {
        tessaro::ProgramRun copy;
        copy.program = unresolved ? std::string("/proc/self/exe") : self.string();
        copy.arguments = {"--one-case", std::to_string(pages), folder};
        copy.output = tessaro::ProgramRun::Stream::Capture;
        copy.errors = tessaro::ProgramRun::Stream::Capture;
        const tessaro::Result<tessaro::ProgramEnd> ended = tessaro::RunProgram(copy);
        if (ended) std::fputs(ended->errors.c_str(), stderr);
        const std::string output = ended ? ended->output : std::string();
        const size_t figures = output.rfind(kCaseFigures);
        std::fputs(output.substr(0, figures).c_str(), stdout);
        Outcome outcome;
        int ok = 0;
        const bool got = ended && ended->succeeded() && figures != std::string::npos &&
                         std::sscanf(output.c_str() + figures + sizeof kCaseFigures - 1,
                                     "%lf %lf %ld %lld %d", &outcome.seconds,
                                     &outcome.cpuSeconds, &outcome.peakRssKb,
                                     &outcome.fileBytes, &ok) == 5;
        outcome.ok = ok != 0;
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
