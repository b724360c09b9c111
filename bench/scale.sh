#!/usr/bin/env bash
# Scale-out benchmark: merging part states, and breakout-dask on a local
# cluster, each against one breakout run over the whole log, in one run.
#
#   bench/scale.sh [--runs R] [--build-dir DIR] [--no-build] [--lines N] [--big-lines N]
#
# Builds the profile-guided Release program in the build directory with
# scripts/build-release.sh, as bench/e2e.sh does (--no-build: use the
# breakout already there), makes the logs with genlog.py --seed 1 once
# (cached there, the same files as e2e.sh's), then runs each command R times,
# interleaved, and prints the medians of wall time and their ratios:
#
#   merge, on the N-line log (default 1,000,000) cut in 8 pieces at line ends,
#   each read once by breakout --range into a part state (not timed):
#     breakout -s S -o DIR LOG                        one run, the report too
#     breakout -s S --print PathBreakout LOG          one run, its state only
#     breakout merge -s OUT PART1 ... PART8           the 8 parts at once
#   breakout-dask, on the big log (default 4,000,000 lines):
#     breakout -s S -o DIR LOG                        one run
#     breakout-dask --local 4 --split 8 -s S -o DIR LOG   the cluster started,
#         8 shards, the merges and the report, the cluster stopped
#     breakout -s S -o DIR                            the report alone, from
#         the merged state: the part no split shortens
#
# Targets: the merge at most 0.3 times one run, breakout-dask at most 0.5.
# Also prints the state's bytes per hit and the merge's throughput.
# Needs /usr/bin/python3 with Dask distributed (scripts/setup.sh installs it).
set -euo pipefail

BENCH=scale
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUNS=3
LINES=1000000
BIG_LINES=4000000
BUILD="$ROOT/build-bench"
BUILD_IT=1
GENLOG="$ROOT/tools/genlog.py"
PYTHON=/usr/bin/python3

while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS=${2:?--runs needs a number}; shift 2 ;;
    --lines) LINES=${2:?--lines needs a number}; shift 2 ;;
    --big-lines) BIG_LINES=${2:?--big-lines needs a number}; shift 2 ;;
    --build-dir) BUILD=${2:?--build-dir needs a directory}; shift 2 ;;
    --no-build) BUILD_IT=0; shift ;;
    -h|--help) usage 0 ;;
    *) echo "scale: unknown argument: $1" >&2; usage 2 ;;
  esac
done
for n in "$RUNS" "$LINES" "$BIG_LINES"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || die "--runs, --lines and --big-lines take positive numbers, not '$n'"
done
case "$BUILD" in /*) ;; *) BUILD="$PWD/$BUILD" ;; esac
"$PYTHON" -c 'import distributed' 2>/dev/null || die "$PYTHON has no Dask distributed (run scripts/setup.sh)"

# --- the program ---
if [ "$BUILD_IT" = 1 ]; then
  echo "scale: building breakout (Release, profile-guided) in $BUILD" >&2
  bash "$ROOT/scripts/build-release.sh" "$BUILD" >"$BUILD.build.log" 2>&1 \
    || { tail -40 "$BUILD.build.log" >&2; die "building breakout failed (log: $BUILD.build.log)"; }
  rm -f "$BUILD.build.log"
fi
BREAKOUT="$BUILD/breakout"
[ -x "$BREAKOUT" ] || die "no $BREAKOUT (build it, or leave out --no-build)"
RUNNER=("$PYTHON" "$ROOT/scale/breakout-dask" --breakout "$BREAKOUT")

# --- the logs, made once ---
WORK="$BUILD/e2e"
mkdir -p "$WORK"
genlog() {  # genlog LINES: the path of that log, made if missing
  local log="$WORK/genlog-$1-seed1.log"
  if [ ! -s "$log" ]; then
    echo "scale: generating $1 lines into $log" >&2
    python3 "$GENLOG" --lines "$1" --seed 1 -o "$log.tmp"
    mv "$log.tmp" "$log"
  fi
  echo "$log"
}
LOG=$(genlog "$LINES")
BIG=$(genlog "$BIG_LINES")
OUT="$WORK/scale"
rm -rf "$OUT"
mkdir -p "$OUT"
trap 'rm -rf "$OUT"' EXIT

# --- the 8 part states of LOG, cut as breakout-dask cuts ---
echo "scale: cutting $LOG into 8 part states" >&2
mapfile -t CUTS < <("$PYTHON" -c '
import os, sys
sys.path.insert(0, sys.argv[1])
import breakout_state
with open(sys.argv[2], "rb") as f:
    print(*breakout_state.cut_points(f, 0, os.path.getsize(sys.argv[2]), 8), sep="\n")' \
  "$ROOT/scale" "$LOG")
PARTS=()
records=0  # the log's records (hits), from the parts' summaries
for i in $(seq 0 7); do
  PARTS+=("$OUT/part$i.state")
  "$BREAKOUT" -s "$OUT/part$i.state" --print PathBreakout --range "${CUTS[$i]}:${CUTS[$((i + 1))]}" "$LOG" \
    >/dev/null 2>"$OUT/stderr" || { cat "$OUT/stderr" >&2; die "breakout --range ${CUTS[$i]}:${CUTS[$((i + 1))]} failed"; }
  records=$((records + $(awk '/ records,/ { print $4 }' "$OUT/stderr")))
done

NAMES=("one run (state and report), ${LINES} lines" "one run (state only)" "merge of the 8 part states"
       "one run (state and report), ${BIG_LINES} lines" "breakout-dask --local 4 --split 8"
       "report alone, from that state")
measure() {  # measure INDEX RUN: appends the wall seconds of command INDEX to $OUT/times.INDEX
  local i=$1 run=$2 start end cmd
  case "$i" in
    0) cmd=("$BREAKOUT" -q -s "$OUT/one.state" -o "$OUT/one" "$LOG") ;;
    1) cmd=("$BREAKOUT" -q -s "$OUT/one.state" --print PathBreakout "$LOG") ;;
    2) cmd=("$BREAKOUT" merge -q -s "$OUT/merged.state" "${PARTS[@]}") ;;
    3) cmd=("$BREAKOUT" -q -s "$OUT/big.state" -o "$OUT/big" "$BIG") ;;
    4) cmd=("${RUNNER[@]}" -q --local 4 --split 8 -s "$OUT/dask.state" -o "$OUT/dask" "$BIG") ;;
    5) cmd=("$BREAKOUT" -q -s "$OUT/dask.state" -o "$OUT/report" ) ;;
  esac
  case "$i" in  # every run starts from no state and no report
    0|1) rm -rf "$OUT/one.state" "$OUT/one" ;;
    3) rm -rf "$OUT/big.state" "$OUT/big" ;;
    4) rm -rf "$OUT/dask.state" "$OUT/dask" ;;
    5) rm -rf "$OUT/report" ;;
  esac
  start=$EPOCHREALTIME
  "${cmd[@]}" >/dev/null 2>"$OUT/stderr" || { cat "$OUT/stderr" >&2; die "${NAMES[$i]} failed (run $run): ${cmd[*]}"; }
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >>"$OUT/times.$i"
}

cat "$LOG" "$BIG" >/dev/null  # every run reads the logs from the page cache
for run in $(seq 1 "$RUNS"); do
  echo "scale: round $run of $RUNS" >&2
  for i in 0 1 2 3 4 5; do measure "$i" "$run"; done
done

# --- table ---
for i in 0 1 2 3 4 5; do T[$i]=$(median 1 "$OUT/times.$i"); done
state_size() {  # state_size STATE...: their bytes, each the file and its folder of day segments
  local s
  for s in "$@"; do find "$s" "$s.d" -type f -printf '%s\n' 2>/dev/null || true; done \
    | awk '{ n += $1 } END { printf "%d\n", n }'
}
state_bytes=$(state_size "$OUT/merged.state")
part_bytes=$(state_size "${PARTS[@]}")

echo
printf 'logs: %s (%d lines), %s (%d lines); runs: %d each, interleaved, medians\n\n' \
  "$LOG" "$LINES" "$BIG" "$BIG_LINES" "$RUNS"
printf '%-46s %9s %9s\n' "command" "wall s" "ratio"
row() { awk -v n="$1" -v t="$2" -v r="$3" 'BEGIN { printf "%-46s %9.3f %9s\n", n, t, r }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }
row "${NAMES[0]}" "${T[0]}" ""
row "${NAMES[1]}" "${T[1]}" "$(ratio "${T[1]}" "${T[0]}")"
row "${NAMES[2]}" "${T[2]}" "$(ratio "${T[2]}" "${T[0]}")"
row "${NAMES[3]}" "${T[3]}" ""
row "${NAMES[4]}" "${T[4]}" "$(ratio "${T[4]}" "${T[3]}")"
row "${NAMES[5]}" "${T[5]}" "$(ratio "${T[5]}" "${T[3]}")"
echo
awk -v t="${T[2]}" -v r="${T[0]}" -v s="${T[1]}" -v d="${T[4]}" -v o="${T[3]}" 'BEGIN {
  printf "merge: %.2fx one run with its report (target at most 0.3x), %.2fx one run of the state alone\n", t / r, t / s
  printf "breakout-dask: %.2fx one run (target at most 0.5x)\n", d / o }'
awk -v b="$state_bytes" -v p="$part_bytes" -v n="$records" -v t="${T[2]}" 'BEGIN {
  printf "state: %d bytes for %d records, %.1f bytes per hit; the 8 parts %d bytes\n", b, n, b / n, p
  printf "merge throughput: %.0f MB/s of part states read, %.2f million hits/s\n", p / t / 1e6, n / t / 1e6 }'
