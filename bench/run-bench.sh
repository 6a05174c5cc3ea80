#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them (bench/README.md lists the goals):
#   - whole runs of Tessaro against the sample report server: 100,000 unknown-command lines,
#     a 200 MB command file (also fetched by curl from the same server), a 100-page report
#     with a logo on every page on both devices, the worst picture a run accepts;
#   - a 200 MB DownloadFile through the runner's download code against curl;
#   - the bench_* programs (dispatch loop, PDF facade against bare libharu, printer to file).
# Every goal ends up on one line of the table printed last: name, ours, floor, ratio.
# The machine is shared: run it when `uptime` shows a low load, and more than once.
#
#   bench/run-bench.sh [--only lines|pictures|download|programs]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASTREL_BUILD_TESTS=OFF \
  -DVASTREL_BUILD_SCHEDULER=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

uptime
python3 "$root/bench/whole_run.py" --build "$build" --work "$work" "$@"
