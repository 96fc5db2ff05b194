#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (interpreter only, with
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a
# bounded time from the project's seeds (a unit counts as hung after 120 s:
# the regex step budget alone can take seconds under the sanitizers). A crash leaves its input in
# BUILD/crashes/ and fails the run; add such inputs to tests/fuzz/corpus/NAME/
# once fixed, and every test run replays them.
#   scripts/fuzz.sh BUILD_DIR JOBS SECONDS_PER_TARGET
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
jobs=${2:-$(nproc)}
seconds=${3:-20}

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQM_BUILD_HOST=OFF -DQM_SANITIZE=ON -DQM_FUZZ=ON > /dev/null
fi
ninja -C "$build" -j"$jobs" fuzz_loader fuzz_run fuzz_json fuzz_re

# The collector scans the native stack: no fake stack frames.
export ASAN_OPTIONS=detect_stack_use_after_return=0:detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/crashes"
status=0
for t in loader run json re; do
  python3 tests/fuzz/seeds.py --qmbc tools/qmbc --target "$t" --out "$build/seeds"
  work="$build/work/$t"
  rm -rf "$work"
  mkdir -p "$work"
  if ! "$build/fuzz_$t" -max_total_time="$seconds" -timeout=120 -rss_limit_mb=4096 -max_len=16384 \
       -print_final_stats=1 -artifact_prefix="$build/crashes/${t}-" "$work" "$build/seeds/$t" \
       > "$build/fuzz_$t.log" 2>&1; then
    echo "fuzz: $t failed; input in $build/crashes/, log in $build/fuzz_$t.log"
    tail -40 "$build/fuzz_$t.log"
    status=1
  else
    echo "fuzz: $t: $(grep -m1 'stat::number_of_executed_units' "$build/fuzz_$t.log" | awk '{print $2}') runs, no failure"
  fi
done
exit $status
