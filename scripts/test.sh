#!/usr/bin/env bash
# Sets up everything and runs the tests: installs the packages, builds the product and its
# tests, runs them, then builds again with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the same tests there, then fuzzes each libFuzzer target for a bounded time.
#   scripts/test.sh            both builds and the fuzzing
#   scripts/test.sh --quick    the normal build only
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
# The three builds share what has not changed through ccache, and so does the next run on
# the same machine.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

echo "== normal build =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [ "${1:-}" != "--quick" ]; then
  echo "== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer) =="
  # Qt and fontconfig keep caches for the life of the process; leaks are not what this
  # build looks for.
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVASTREL_SANITIZE=ON -DVASTREL_BUILD_BENCH=OFF

  echo "== fuzzing (libFuzzer with AddressSanitizer + UndefinedBehaviorSanitizer, clang) =="
  # A clang build of the fuzz targets alone; each runs for a bounded time and any crash
  # fails the run. VASTREL_FUZZ_SECONDS changes the time per target.
  bash scripts/fuzz.sh "${VASTREL_FUZZ_SECONDS:-10}"
fi
