// The cost of confining a run: building its sandbox rules and applying them (Landlock and the
// seccomp filter), all a run spends on its sandbox between settling its folders and its first
// request. A process confines itself once, so each iteration starts a fresh copy of this
// program ("--confine-once"), as a run starts a fresh Tessaro, which times its own
// confinement and hands the figures back: the wall clock (the manual time) and the CPU time it
// spent (the counter cpu_us), which says more on a busy machine (goal: at most 1 ms).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/RunSandbox.h"
#include "system/ProgramRun.h"

namespace {

// Nanoseconds of CPU time this process has spent.
long long CpuNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

tessaro::RunOptions OptionsFor(const std::string& root) {
    tessaro::RunOptions options;
    options.spoolFileDirectory = root + "/spool";
    options.pdfDirectory = root + "/pdf";
    options.dataDirectory = root + "/data";
    return options;
}

// The copy's part: confines itself with the rules of a run whose folders lie in root and
// writes "<wall ns> <cpu ns>" (a wall time of -1 when nothing could be applied).
int ConfineOnce(const std::string& root) {
    const tessaro::RunOptions options = OptionsFor(root);
    const long long cpuStart = CpuNanoseconds();
    const auto start = std::chrono::steady_clock::now();
    const tessaro::SandboxOutcome outcome =
        tessaro::ApplySandbox(tessaro::RunSandboxRules(options, nullptr));
    const auto took = std::chrono::steady_clock::now() - start;
    const long long cpu = CpuNanoseconds() - cpuStart;
    const long long wall =
        outcome.applied() ? std::chrono::duration_cast<std::chrono::nanoseconds>(took).count() : -1;
    std::printf("%lld %lld\n", wall, cpu);
    return 0;
}

void BM_ConfineRun(benchmark::State& state) {
    char pattern[] = "/tmp/vastrel-sandbox-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string root = made;
    const tessaro::RunOptions options = OptionsFor(root);
    for (const std::string& folder :
         {options.spoolFileDirectory, options.pdfDirectory, options.dataDirectory})
        ::mkdir(folder.c_str(), 0700);
    std::string program = "/proc/self/exe";
    char resolved[4096];
    const ssize_t length = ::readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (length > 0) program.assign(resolved, static_cast<size_t>(length));

    bool applied = true;
    double cpuSeconds = 0;
    tessaro::ProgramRun copy;
    copy.program = program;
    copy.arguments = {"--confine-once", root};
    copy.output = tessaro::ProgramRun::Stream::Capture;
    for (auto _ : state) {
        const tessaro::Result<tessaro::ProgramEnd> ended = tessaro::RunProgram(copy);
        const std::string text = ended ? ended->output : std::string();
        long long wall = -1, cpu = 0;
        if (std::sscanf(text.c_str(), "%lld %lld", &wall, &cpu) != 2 || wall < 0) {
            applied = false;
            break;
        }
        state.SetIterationTime(static_cast<double>(wall) * 1e-9);
        cpuSeconds += static_cast<double>(cpu) * 1e-9;
    }
    if (!applied) state.SkipWithError("the sandbox could not be applied");
    if (state.iterations() > 0)
        state.counters["cpu_us"] =
            benchmark::Counter(cpuSeconds * 1e6 / static_cast<double>(state.iterations()));
    for (const std::string& folder :
         {options.spoolFileDirectory, options.pdfDirectory, options.dataDirectory})
        ::rmdir(folder.c_str());
    ::rmdir(root.c_str());
}
BENCHMARK(BM_ConfineRun)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--confine-once") == 0) return ConfineOnce(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
