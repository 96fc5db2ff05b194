#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time from the
# project's seeds (a unit counts as hung after 120 s: the regex step budget
# alone can take seconds under the sanitizers). The interpreter's readers are
# built without the host in BUILD_DIR; the host's readers (slot files,
# scripted input, the game file manifest) in BUILD_DIR-host, where only those
# targets and the libraries they link are built. The targets run JOBS at a
# time, each for SECONDS_PER_TARGET. A crash leaves its input in
# BUILD/crashes/ and fails the run; add such inputs to tests/fuzz/corpus/NAME/
# once fixed, and every test run replays them.
#   scripts/fuzz.sh BUILD_DIR JOBS SECONDS_PER_TARGET
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
jobs=${2:-$(nproc)}
seconds=${3:-20}
host_build="$build-host"
interp_targets="loader run json re"
host_targets="save script files"

configure() {  # DIR QM_BUILD_HOST
  if [ ! -f "$1/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQM_BUILD_HOST="$2" -DQM_SANITIZE=ON -DQM_FUZZ=ON > /dev/null
  fi
}
configure "$build" OFF
configure "$host_build" ON
ninja -C "$build" -j"$jobs" $(printf 'fuzz_%s ' $interp_targets)
ninja -C "$host_build" -j"$jobs" $(printf 'fuzz_%s ' $host_targets)

# The collector scans the native stack: no fake stack frames.
export ASAN_OPTIONS=detect_stack_use_after_return=0:detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
# Fuzzes one target; the result lands in $results/TARGET.ok or .failed.
run() {  # DIR TARGET
  local dir=$1 t=$2
  python3 tests/fuzz/seeds.py --qmbc tools/qmbc --target "$t" --out "$dir/seeds" > /dev/null
  local work="$dir/work/$t"
  rm -rf "$work"
  mkdir -p "$work"
  # The host targets keep their game root and user folder in a temporary
  # folder: inside the build, so that a crashed run leaves nothing elsewhere.
  if ! TMPDIR="$(cd "$dir/tmp" && pwd)" "$dir/fuzz_$t" -max_total_time="$seconds" -timeout=120 \
       -rss_limit_mb=4096 -max_len=16384 -print_final_stats=1 -artifact_prefix="$dir/crashes/${t}-" \
       "$work" "$dir/seeds/$t" > "$dir/fuzz_$t.log" 2>&1; then
    { echo "fuzz: $t failed; input in $dir/crashes/, log in $dir/fuzz_$t.log"
      tail -40 "$dir/fuzz_$t.log"; } > "$results/$t.failed"
  else
    echo "fuzz: $t: $(grep -m1 'stat::number_of_executed_units' "$dir/fuzz_$t.log" | awk '{print $2}') runs, no failure" \
      > "$results/$t.ok"
  fi
}
for dir in "$build" "$host_build"; do mkdir -p "$dir/crashes" "$dir/tmp"; done
for t in $interp_targets $host_targets; do
  case " $host_targets " in *" $t "*) dir=$host_build ;; *) dir=$build ;; esac
  run "$dir" "$t" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait
status=0
for t in $interp_targets $host_targets; do
  if [ -f "$results/$t.ok" ]; then cat "$results/$t.ok"; else cat "$results/$t.failed" 2>/dev/null || echo "fuzz: $t: no result"; status=1; fi
done
exit $status
