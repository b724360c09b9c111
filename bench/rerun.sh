#!/usr/bin/env bash
# Rerun benchmark: what a rerun on a saved state costs beside the first run,
# on a log made by genlog.py that then grows by 1% within its last day.
#
#   bench/rerun.sh [LINES] [--lines N] [--runs R] [--program PATH] [--peer PATH]
#                  [--work-dir DIR]
#
# Makes LINES * 1.01 lines with genlog.py --seed 1 (cached in the work
# directory), the first LINES of them being the log of the first run. For
# the program (and the peer, another build of breakout to set against it,
# when given), R times, interleaved, it runs
#
#   full:   breakout -o DIR LOG                 (no state)
#   first:  breakout -s STATE -o DIR LOG        (a new state)
#   rerun:  breakout -s STATE -o DIR LOG        (LOG grown by 1%)
#
# and prints the medians of wall time and peak memory (GNU time's maximum
# resident set) in MiB and as a share of the log's size, and the rerun's
# ratios to the first run. --program defaults to build/breakout.
set -euo pipefail

BENCH=rerun
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LINES=1000000
RUNS=3
PROGRAM="$ROOT/build/breakout"
PEER=
WORK="$ROOT/build/bench-rerun"
GENLOG="$ROOT/tools/genlog.py"

while [ $# -gt 0 ]; do
  case "$1" in
    --lines) LINES=${2:?--lines needs a number}; shift 2 ;;
    --runs) RUNS=${2:?--runs needs a number}; shift 2 ;;
    --program) PROGRAM=${2:?--program needs a path}; shift 2 ;;
    --peer) PEER=${2:?--peer needs a path}; shift 2 ;;
    --work-dir) WORK=${2:?--work-dir needs a directory}; shift 2 ;;
    -h|--help) usage 0 ;;
    [0-9]*) LINES=$1; shift ;;
    *) echo "rerun: unknown argument: $1" >&2; usage 2 ;;
  esac
done
[[ "$LINES" =~ ^[1-9][0-9]*$ ]] || die "--lines must be a positive number, not '$LINES'"
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || die "--runs must be a positive number, not '$RUNS'"
[ -x "$PROGRAM" ] || die "$PROGRAM: not built"
[ -z "$PEER" ] || [ -x "$PEER" ] || die "$PEER: not built"
[ -x /usr/bin/time ] || die "GNU time (/usr/bin/time) is not installed (run scripts/setup.sh)"

mkdir -p "$WORK"
GROWN=$((LINES + LINES / 100))
FULL_LOG="$WORK/genlog-$GROWN.log"
BASE_LOG="$WORK/base-$LINES.log"
if [ ! -s "$FULL_LOG" ]; then
  python3 "$GENLOG" --lines "$GROWN" --seed 1 -o "$FULL_LOG.tmp"
  mv "$FULL_LOG.tmp" "$FULL_LOG"
fi
if [ ! -s "$BASE_LOG" ]; then
  head -n "$LINES" "$FULL_LOG" > "$BASE_LOG.tmp"
  mv "$BASE_LOG.tmp" "$BASE_LOG"
fi
LOG_BYTES=$(stat -c %s "$BASE_LOG")
echo "log: $LINES lines ($((LOG_BYTES >> 20)) MiB), grown to $GROWN lines; $RUNS runs each"

# measure NAME ARGS...: one run; appends "wall kb" to $WORK/NAME.times
measure() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$WORK/time.out" "$@" >/dev/null 2>"$WORK/err.out" ||
    die "$name failed: $(cat "$WORK/err.out")"
  cat "$WORK/time.out" >> "$WORK/$name.times"
}

programs=(program)
[ -n "$PEER" ] && programs+=(peer)
for p in "${programs[@]}"; do rm -f "$WORK/$p".*.times; done
for ((r = 0; r < RUNS; ++r)); do
  for p in "${programs[@]}"; do
    bin=$PROGRAM
    [ "$p" = peer ] && bin=$PEER
    d="$WORK/run-$p"
    rm -rf "$d"
    mkdir -p "$d"
    cp "$BASE_LOG" "$d/access.log"
    measure "$p.full" "$bin" -q -o "$d/full" "$d/access.log"
    rm -rf "$d/full"
    measure "$p.first" "$bin" -q -s "$d/state" -o "$d/report" "$d/access.log"
    cp "$FULL_LOG" "$d/access.log"
    measure "$p.rerun" "$bin" -q -s "$d/state" -o "$d/report" "$d/access.log"
    rm -rf "$d"
  done
done

printf '%-8s %-6s %9s %9s %10s\n' who run "wall s" "peak MiB" "peak/log"
for p in "${programs[@]}"; do
  for step in full first rerun; do
    f="$WORK/$p.$step.times"
    wall=$(median 1 "$f")
    kb=$(median 2 "$f")
    printf '%-8s %-6s %9.2f %9.1f %10.2f\n' "$p" "$step" "$wall" "$(echo "$kb / 1024" | bc -l)" \
      "$(echo "$kb * 1024 / $LOG_BYTES" | bc -l)"
  done
  fw=$(median 1 "$WORK/$p.first.times")
  fm=$(median 2 "$WORK/$p.first.times")
  rw=$(median 1 "$WORK/$p.rerun.times")
  rm=$(median 2 "$WORK/$p.rerun.times")
  printf '%-8s rerun/first: wall %.3f, peak memory %.3f\n' "$p" \
    "$(echo "$rw / $fw" | bc -l)" "$(echo "$rm / $fm" | bc -l)"
done
