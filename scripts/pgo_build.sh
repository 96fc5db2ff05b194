#!/usr/bin/env bash
# Builds the profile-guided qmpy that `make bench` measures.
#
#   scripts/pgo_build.sh [BUILD_DIR [JOBS]]        (default build-bench, nproc)
#
# BUILD_DIR/gen      instrumented Release build (QM_PGO=GENERATE)
# BUILD_DIR/profile  its counts from scripts/pgo_train.py, and trained.stamp
# BUILD_DIR/qmpy     the Release build compiled with those counts (QM_PGO=USE)
#
# The training runs again whenever the instrumented qmpy was relinked (a source
# changed), and a new profile recompiles the optimised build. Both builds are
# interpreter only; nothing is written outside BUILD_DIR.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd -P)
out=${1:-$root/build-bench}
jobs=${2:-$(nproc)}
mkdir -p "$out"
# Profile file names are taken relative to the build folder as the compiler
# sees it, so no symlinks in it.
out=$(cd "$out" && pwd -P)
gen=$out/gen
prof=$out/profile
stamp=$prof/trained.stamp

common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_HOST=OFF "-DQM_PGO_DIR=$prof")
# The optimised build only: link-time optimisation lets the profile inline
# across the interpreter's libraries, and a fixed-address executable saves the
# position-independent addressing of globals. Each measured a few per cent of
# instructions on top of the profile alone.
use=(-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON "-DCMAKE_CXX_FLAGS=-fno-pie"
     "-DCMAKE_EXE_LINKER_FLAGS=-no-pie")

# Configured every time (a fraction of a second) so that a change of the
# options here reaches a build folder made before it.
cmake -S "$root" -B "$gen" "${common[@]}" -DQM_PGO=GENERATE >/dev/null
ninja -C "$gen" -j"$jobs" qmpy

if [ ! -s "$stamp" ] || [ "$gen/qmpy" -nt "$stamp" ]; then
  rm -rf "$prof"
  mkdir -p "$prof"
  # A program that fails here fails its test too; the counts of the others
  # still make a useful profile, so the build goes on.
  python3 "$root/scripts/pgo_train.py" --root "$root" --qmpy "$gen/qmpy" --jobs "$jobs" ||
    echo "pgo_build: warning: the training run had failures (see above)"
  # Not empty: an empty stamp is the one the build makes when none is there.
  date -u >"$stamp"
fi

cmake -S "$root" -B "$out" "${common[@]}" -DQM_PGO=USE "${use[@]}" >/dev/null
ninja -C "$out" -j"$jobs" qmpy
