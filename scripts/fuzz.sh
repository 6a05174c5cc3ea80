#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build folder of their own and runs each for a
# bounded time. Exits non-zero when any target found a crash; the input that caused it is
# kept in the artifacts folder and is the regression case to add to the normal tests.
#
#   scripts/fuzz.sh [seconds per target] [target...]
#   scripts/fuzz.sh --total DURATION [target...]   DURATION (3600, 90m, 1h) shared out
#                                                 equally among the targets
#   VASTREL_FUZZ_BUILD_DIR   build folder (default: build-fuzz beside the sources)
#
# What a target learns stays in <build>/corpus/<target> and is taken up again by the next
# run, so that longer manual runs build on each other; fuzz/corpus holds only the seeds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VASTREL_FUZZ_BUILD_DIR:-$root/build-fuzz}
total=
seconds=30
if [ "${1:-}" = "--total" ]; then
  total=${2:?--total needs a duration such as 1h}
  shift 2
elif [ $# -gt 0 ]; then
  seconds=$1
  shift
fi
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_decode_escapes fuzz_key_file fuzz_run_options fuzz_dispatch fuzz_image_decoder
           fuzz_http_answer fuzz_server_paths fuzz_dispatch_devices fuzz_pdf_pictures
           fuzz_line_reader fuzz_tls_settings fuzz_download_crc fuzz_journal)
fi
if [ -n "$total" ]; then
  case $total in
    *h) total=$((${total%h} * 3600)) ;;
    *m) total=$((${total%m} * 60)) ;;
    *s) total=${total%s} ;;
  esac
  seconds=$((total / ${#targets[@]}))
  ((seconds > 0)) || seconds=1
fi

# Every object carries the fuzzer's coverage and both sanitizers; undefined behaviour stops
# the run like a crash does.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVASTREL_FUZZ=ON -DVASTREL_BUILD_SCHEDULER=OFF -DVASTREL_BUILD_TESTS=OFF -DVASTREL_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  seeds=$root/fuzz/corpus/$name
  corpus=$build/corpus/$name        # what the fuzzer learns stays out of the sources
  artifacts=$build/artifacts/$name/
  mkdir -p "$corpus" "$artifacts"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
           -artifact_prefix="$artifacts" -print_final_stats=1)
  dict=$root/fuzz/$name.dict
  [ "$name" = dispatch_devices ] && dict=$root/fuzz/dispatch.dict
  [ -f "$dict" ] && options+=(-dict="$dict")
  echo "== $target: ${seconds}s"
  if "$build/fuzz/$target" "${options[@]}" "$corpus" "$seeds" >"$build/$target.log" 2>&1; then
    # The last status line (coverage, features, corpus) and the run's counts.
    grep -E '^#[0-9]+' "$build/$target.log" | tail -n 1 || true
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$build/$target.log" | tr '\n' ' '
    echo
  else
    echo "!! $target failed; last lines of $build/$target.log:"
    tail -n 40 "$build/$target.log"
    ls -1 "$artifacts"
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "fuzzing found crashes in: ${failed[*]}"
  exit 1
fi
echo "fuzzing: no crash in ${#targets[@]} targets"
