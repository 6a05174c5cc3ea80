// The cost of the delivery journal: the same report run through the command handlers with
// the real printer device (print to file), the real PDF writer and HL7 files, once without
// a journal and once with one, several rounds each. Prints the median times, their ratio and
// the extra peak memory; the goal is at most 1.05x the time and 2 MB more peak RSS.
//
//   bench_journal [pages] [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "PeakRss.h"
#include "Log.h"
#include "control/RunState.h"
#include "commands/Dispatch.h"
#include "server/MachineId.h"

namespace {

using tessaro::bench::PeakRssKb;

// A report of pages pages on the printer and in a PDF file, with an HL7 file for every
// ten pages.
std::vector<std::string> Report(int pages) {
    std::vector<std::string> lines{"openPrinter", "openPDF^REPORT"};
    for (int page = 0; page < pages; ++page) {
        if (page > 0) lines.push_back("PageBreak");
        lines.push_back("Font^Courier New^0^9^0");
        for (int line = 0; line < 50; ++line) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "Text^%05d-%02d  Glucose fasting  %d.%d mmol/L  (3.9 - 5.8)^1^%.2f", page,
                          line, 3 + (page + line) % 5, (page * 7 + line) % 10, 1.0 + line * 0.18);
            lines.push_back(text);
        }
        lines.push_back("FillRect^5^1^6.5^1.3");
        if (page % 10 == 9) {
            lines.push_back("openFile^R" + std::to_string(page));
            for (int segment = 0; segment < 40; ++segment)
                lines.push_back("writeData^OBX|" + std::to_string(segment) +
                                "|NM|GLU^Glucose||5.4|mmol/l|3.9-6.1||||F");
            lines.push_back("closeFile");
        }
    }
    lines.push_back("closePDF");
    lines.push_back("closePrinter");
    return lines;
}

// The journal lives beside the run's folder and grows by one run per round, as at a site.
double RunOnce(const std::vector<std::string>& report, const std::string& folder,
               bool withJournal) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/data");
    std::ostringstream out, err;
    tessaro::Log log(out, err);
    tessaro::RunState state(log, tessaro::DefaultRunDevices());
    tessaro::ReportContext& context = state.context;
    state.options.outputFileName = folder + "/printed.pdf";
    state.options.pdfDirectory = folder;
    state.options.dataDirectory = folder + "/data";
    state.options.spoolFileDirectory = folder;
    state.options.fileExt = "hl7";
    state.options.format = "RPH";
    const auto start = std::chrono::steady_clock::now();
    if (withJournal) {
        state.journal = std::make_unique<tessaro::RunJournal>(log, folder + ".journal.sqlite", 730,
                                                              "http://127.0.0.1/");
        context.journal = state.journal.get();
    }
    for (const std::string& line : report) tessaro::DispatchCommand(context, line);
    if (withJournal)
        state.journal->Finish(0, context.counters().pagesPrinted,
                              context.counters().hl7FilesCreated,
                              context.counters().pdfFilesCreated, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (out.str().find("Delivery journal unavailable") != std::string::npos) std::cerr << out.str();
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int pages = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    char pattern[] = "/tmp/vastrel-bench-journal-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string folder = std::string(pattern) + "/run";
    const std::vector<std::string> report = Report(pages);

    // Every real run computes the machine id (MD5 through OpenSSL) before its commands, so
    // OpenSSL is set up in both cases, as it is in a run.
    tessaro::Md5Hex("warm up");
    RunOnce(report, folder, false);  // warms fonts and caches for both
    std::vector<double> without, with;
    for (int round = 0; round < rounds; ++round) without.push_back(RunOnce(report, folder, false));
    const long peakWithout = PeakRssKb();
    for (int round = 0; round < rounds; ++round) with.push_back(RunOnce(report, folder, true));
    const long peakWith = PeakRssKb();
    std::filesystem::remove_all(pattern);

    const double a = Median(without), b = Median(with);
    std::printf(
        "%d pages, %d rounds: without journal %.3f s, with journal %.3f s, ratio %.3f (goal <= "
        "1.05)\n",
        pages, rounds, a, b, b / a);
    std::printf("peak RSS without %ld kB, with %ld kB, extra %ld kB (goal <= 2048)\n", peakWithout,
                peakWith, peakWith - peakWithout);
    return 0;
}
