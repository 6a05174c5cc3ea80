// Cost of the dispatch loop per command line: unknown commands (the worst case, every name
// compared) and a typical drawing line with no device open.

#include <benchmark/benchmark.h>

#include <sstream>

#include "commands/ReportContext.h"
#include "commands/Dispatch.h"

namespace {

tessaro::RunDevices QuietDevices() {
    tessaro::RunDevices platform;
    platform.pause = [](std::chrono::milliseconds) {};
    return platform;
}

void DispatchLines(benchmark::State& state, const char* line) {
    std::ostringstream out, err;
    tessaro::Log log(out, err);
    tessaro::ReportContext context(log, QuietDevices());
    for (auto _ : state) tessaro::DispatchCommand(context, line);
    state.SetItemsProcessed(state.iterations());
}

void BM_UnknownCommand(benchmark::State& state) {
    DispatchLines(state, "UnknownCommand^1.25^3.5^Lorem ipsum dolor sit amet^0^0^0");
}
void BM_LastCommandInTable(benchmark::State& state) {
    DispatchLines(state, "PDFReportX^http://127.0.0.1/x.pdf^0");
}

BENCHMARK(BM_UnknownCommand);
BENCHMARK(BM_LastCommandInTable);

}  // namespace

BENCHMARK_MAIN();
