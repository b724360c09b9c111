#!/usr/bin/env bash
# Builds the Release program laid out for how it runs: first instrumented,
# then run on the example log (the path report alone, and every report),
# then built again from the counts of those runs. Only the program (app/
# and the host library) is built twice; the plug-in module once.
#
#   scripts/build-release.sh [BUILD_DIR [CMAKE_ARGS...]]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build}
[ $# -gt 0 ] && shift
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
COUNTS="$BUILD/pgo-counts"
TRAIN="$BUILD/pgo-train"
jobs=$(nproc)

die() {
  echo "build-release: $*" >&2
  exit 1
}

configure() {  # configure GENERATE|USE [CMAKE_ARGS...]
  local stage=$1
  shift
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBREAKOUT_PGO="$stage" \
    -DBREAKOUT_PGO_DIR="$COUNTS" "$@" >/dev/null
}

echo "build-release: instrumented build in $BUILD"
configure GENERATE "$@"
cmake --build "$BUILD" -j"$jobs" --target breakout breakout_plugins

# The example log twenty times over: long enough to be read in chunks on
# several threads, as a real log is.
rm -rf "$COUNTS" "$TRAIN"
mkdir -p "$TRAIN"
for _ in $(seq 20); do cat examples/access.log; done >"$TRAIN/access.log"
echo "build-release: counting runs on the example log"
"$BUILD/breakout" --plugins PathBreakout --print PathBreakout "$TRAIN/access.log" \
  >/dev/null 2>"$TRAIN/stderr" || { cat "$TRAIN/stderr" >&2; die "the path report run failed"; }
"$BUILD/breakout" -o "$TRAIN/report" "$TRAIN/access.log" 2>"$TRAIN/stderr" \
  || { cat "$TRAIN/stderr" >&2; die "the full run failed"; }
[ -n "$(find "$COUNTS" -name '*.gcda' 2>/dev/null | head -1)" ] \
  || die "the instrumented runs left no counts in $COUNTS"
rm -rf "$TRAIN"

echo "build-release: build from the counts"
configure USE "$@"
cmake --build "$BUILD" -j"$jobs" --target breakout breakout_plugins
