#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them (bench/README.md lists the goals):
#   - whole runs of Tessaro against the sample report server: 100,000 unknown-command lines,
#     a 200 MB command file (also fetched by curl from the same server), a 100-page report
#     with a logo on every page on both devices, the worst picture a run accepts;
#   - a 200 MB DownloadFile, as a whole run against `curl -o` plus `sync`, and through the
#     runner's download code alone against curl;
#   - a morning's batch: 300 two-page reports printed through a private print server, with
#     their PDF and HL7 files and receipts, against lp and the bare drawing, and the same
#     batch by a runner built without its journal (build-bench-nojournal);
#   - the bench_* programs (dispatch loop, PDF facade against bare libharu, printer to file).
# Every goal ends up on one line of the table printed last: name, whole run or part, ours,
# floor, ratio, and the spread over the runs where it matters.
# The machine is shared: run it when `uptime` shows a low load, and more than once.
#
#   bench/run-bench.sh [--only lines|pictures|download|batch|programs]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-bench
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASTREL_BUILD_TESTS=OFF \
  -DVASTREL_BUILD_SCHEDULER=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
# The runner without its journal, for the journal's cost on the batch (runner only).
nojournal=$build-nojournal
cmake -S . -B "$nojournal" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASTREL_BUILD_TESTS=OFF \
  -DVASTREL_BUILD_SCHEDULER=OFF -DVASTREL_BUILD_BENCH=OFF -DVASTREL_BENCH_WITHOUT_JOURNAL=ON \
  "${launcher[@]}" >/dev/null
cmake --build "$nojournal" -j "$(nproc)" --target Tessaro

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "$(nproc) cores; $(uptime)"
python3 "$root/bench/whole_run.py" --build "$build" --work "$work" \
  --no-journal-build "$nojournal" "$@"
