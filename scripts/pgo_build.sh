#!/usr/bin/env bash
# Builds the profile-guided programs of `make release` (and the qmpy that
# `make bench` shows beside the default build).
#
#   scripts/pgo_build.sh [BUILD_DIR [JOBS [TARGET ...]]]
#       (default build-release, nproc, targets qmpy quillmere)
#
# BUILD_DIR/gen      instrumented Release build (QM_PGO=GENERATE, no LTO)
# BUILD_DIR/profile  its counts from scripts/pgo_train.py, and trained.stamp
# BUILD_DIR/TARGET   the Release build compiled with those counts (QM_PGO=USE)
#                    and link-time optimisation, position-independent as the
#                    default build is
#
# The training runs the script tests and the benchmarks under qmpy and, when
# quillmere is a target, the demo game's unattended autoplay under the
# player, headless (the real engine: its story, screens and per-frame work).
# It runs again whenever an instrumented program was relinked (a source
# changed) or a target was not trained yet; a new profile recompiles the
# optimised build. Nothing is written outside BUILD_DIR.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
out=${1:-$root/build-release}
jobs=${2:-$(nproc)}
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(qmpy quillmere)
player=0
for t in "${targets[@]}"; do
  case $t in
    qmpy) ;;
    quillmere) player=1 ;;
    *) echo "pgo_build: unknown target $t (qmpy or quillmere)" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"
# Profile file names are taken relative to the build folder as the compiler
# sees it, so no symlinks in it.
out=$(cd "$out" && pwd -P)
gen=$out/gen
prof=$out/profile
stamp=$prof/trained.stamp

common=(-G Ninja -DCMAKE_BUILD_TYPE=Release "-DQM_PGO_DIR=$prof")

# Configured every time (a fraction of a second) so that a change of the
# options here reaches a build folder made before it. Link-time optimisation
# would only slow the instrumented build down.
cmake -S "$root" -B "$gen" "${common[@]}" -DQM_PGO=GENERATE -DQM_LTO=OFF >/dev/null
gen_targets=("${targets[@]}")
[ $player = 0 ] || gen_targets+=(demo)
ninja -C "$gen" -j"$jobs" "${gen_targets[@]}"

retrain=0
if [ ! -s "$stamp" ]; then
  retrain=1
else
  for t in "${targets[@]}"; do
    # The stamp's first line lists the programs trained.
    if [ "$gen/$t" -nt "$stamp" ] || ! head -1 "$stamp" | grep -qw -- "$t"; then
      retrain=1
    fi
  done
fi
if [ $retrain = 1 ]; then
  rm -rf "$prof"
  mkdir -p "$prof"
  train=(--root "$root" --qmpy "$gen/qmpy" --jobs "$jobs")
  [ $player = 0 ] || train+=(--player "$gen/quillmere" --demo "$gen/demo")
  # A program that fails here fails its test too; the counts of the others
  # still make a useful profile, so the build goes on.
  python3 "$root/scripts/pgo_train.py" "${train[@]}" ||
    echo "pgo_build: warning: the training run had failures (see above)"
  # Not empty: an empty stamp is the one the build makes when none is there.
  { echo "${targets[*]}"; date -u; } >"$stamp"
fi

cmake -S "$root" -B "$out" "${common[@]}" -DQM_PGO=USE -DQM_LTO=ON >/dev/null
ninja -C "$out" -j"$jobs" "${targets[@]}"
