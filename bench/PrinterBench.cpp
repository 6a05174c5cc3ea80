// A long report printed to file through the real printer device, the way the drawing
// commands drive it at 600 dpi: 60 lines of text, 20 rectangles (half filled, half drawn as
// four bands like the Rect command) and 4 rounded boxes (a filled shape and a white inner
// one like the RoundRect command) on every page. Reports pages per second and the peak
// resident memory after 200 pages and at the end; the goal is a flat line: peak RSS at
// 2,000 pages within 10 MB of peak RSS at 200 pages.
//
//   bench_printer [pages] [output.pdf]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "PeakRss.h"
#include "Log.h"
#include "render/CupsPrinter.h"

namespace {

constexpr int kTextLines = 60;
constexpr int kRectangles = 20;
constexpr int kRoundBoxes = 4;
constexpr int kCheckpoint = 200;

using tessaro::bench::PeakRssKb;

void DrawPage(tessaro::PrinterDevice& device, int page) {
    using tessaro::FontSpec;
    char text[160];
    device.selectFont(FontSpec{14 * 8, 0, 700, "Arial"});
    std::snprintf(text, sizeof text, "Laboratory report %05d", page + 1);
    device.textOut(600, 300, text);
    device.selectFont(FontSpec{9 * 8, 0, 400, "Courier New"});
    for (int line = 1; line < kTextLines; ++line) {
        std::snprintf(text, sizeof text,
                      "%05d-%02d  Glucose fasting   %d.%d mmol/L   (3.9 - 5.8)  \xB5g \xB0"
                      "C \xB1",
                      page, line, 3 + (page + line) % 5, (page * 7 + line) % 10);
        device.textOut(600, 500 + line * 90, text);
    }
    for (int box = 0; box < kRectangles; ++box) {
        const int left = 3700, top = 500 + box * 270, right = 4800, bottom = top + 200;
        if (box % 2) {
            device.fillRect(left, top + 24, right, bottom + 24, {230, 230, 230});
        } else {
            const int lw = 12;
            device.fillRect(left, top + 36, right, top + 36 + lw, {0, 0, 0});
            device.fillRect(right - lw, top + 36, right, bottom, {0, 0, 0});
            device.fillRect(left, bottom, right, bottom - lw, {0, 0, 0});
            device.fillRect(left, top + 36, left + lw, bottom, {0, 0, 0});
        }
    }
    for (int box = 0; box < kRoundBoxes; ++box) {
        const int left = 600 + box * 1150, top = 6100, right = left + 1000, bottom = top + 300;
        device.roundRect(left, top + 24, right, bottom + 24, 100, 100, {0, 0, 128});
        device.roundRect(left + 30, top + 30, right - 30, bottom - 30, 100, 100, {255, 255, 255});
    }
    device.drawLine(600, 6000, 4800, 6000, 6, {0, 0, 0});
}

}  // namespace

int main(int argc, char** argv) {
    const int pages = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::string output;
    char folder[] = "/tmp/vastrel-bench-printer-XXXXXX";
    const bool ownFolder = argc <= 2;
    if (ownFolder) {
        if (!mkdtemp(folder)) return 1;
        output = std::string(folder) + "/printed.pdf";
    } else {
        output = argv[2];
    }

    tessaro::Log log(std::cout, std::cerr);
    tessaro::PrintJobRequest request;
    request.outputFile = output;
    const long before = PeakRssKb();
    const auto start = std::chrono::steady_clock::now();
    auto opened = tessaro::OpenCupsPrinter(request, log);
    if (!opened) return 1;
    std::unique_ptr<tessaro::PrinterDevice> device = std::move(*opened);
    long atCheckpoint = 0;
    double checkpointSeconds = 0;
    for (int page = 0; page < pages; ++page) {
        device->startPage();
        DrawPage(*device, page);
        device->endPage();
        if (page + 1 == kCheckpoint) {
            atCheckpoint = PeakRssKb();
            checkpointSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    device->endDoc();
    device.reset();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long atEnd = PeakRssKb();
    std::error_code ignored;
    const auto bytes = std::filesystem::file_size(output, ignored);

    // CPU time as well: on a busy machine the wall clock says little.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf(
        "bench_printer: %d pages printed to file in %.2f s = %.0f pages/s "
        "(CPU %.2f s = %.0f pages/s; %.1f MB PDF)\n",
        pages, seconds, pages / seconds, cpu, pages / cpu,
        static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::printf("bench_printer: peak RSS before %.1f MB", before / 1024.0);
    if (atCheckpoint > 0)
        std::printf(", at %d pages %.1f MB (%.0f pages/s)", kCheckpoint, atCheckpoint / 1024.0,
                    kCheckpoint / checkpointSeconds);
    std::printf(", at %d pages %.1f MB\n", pages, atEnd / 1024.0);
    int status = 0;
    if (atCheckpoint > 0) {
        const double growthMb = (atEnd - atCheckpoint) / 1024.0;
        const bool met = growthMb <= 10.0;
        std::printf("bench_printer: growth after page %d: %.1f MB (goal: at most 10 MB) %s\n",
                    kCheckpoint, growthMb, met ? "met" : "MISSED");
        status = met ? 0 : 2;
    }
    if (ownFolder) std::filesystem::remove_all(folder, ignored);
    return status;
}
