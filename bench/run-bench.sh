#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them:
#   - whole runs of Tessaro against the sample report server: a command file of 100,000
#     unknown-command lines, and a 200 MB response (lines dispatched per second, peak RSS;
#     goals: under 1 microsecond per line, peak RSS under 32 MB whatever the size);
#   - the dispatch loop per line (Google Benchmark);
#   - every other bench_* program that the build has.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASTREL_BUILD_TESTS=OFF \
  -DVASTREL_BUILD_SCHEDULER=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

work=$(mktemp -d)
trap 'kill ${server_pid:-0} 2>/dev/null || true; rm -rf "$work"' EXIT

python3 "$root/bench/whole_run.py" --build "$build" --work "$work"

for program in "$build"/bench/bench_*; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program") =="
  "$program"
done
