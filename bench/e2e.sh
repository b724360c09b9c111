#!/usr/bin/env bash
# End-to-end benchmark: breakout against the peer analyser (Debian's analog,
# directory and request reports on) on one log made by genlog.py.
#
#   bench/e2e.sh [LINES] [--lines N] [--runs R] [--taskset CPUS] [--build-dir DIR]
#
# Builds the profile-guided Release program in the build directory with
# scripts/build-release.sh (as scripts/run-example.sh does), makes the log
# once (cached there), then runs each command R times, interleaved, and prints
# the medians of wall time, their ratio to analog's, CPU time (user and
# system, all threads) in seconds and per log line, and peak memory (GNU
# time's maximum resident set) in MiB and as a share of the log's size:
#
#   analog -G +gCFG               (CFG: bench/analog.cfg with the log filled in)
#   breakout --plugins PathBreakout --print PathBreakout LOG > /dev/null
#   breakout -o DIR LOG
#   dd if=/dev/zero of=FILE bs=1M count=N   (N: the full run's pages, in MiB)
#
# The last row writes as many bytes as the full run's pages into a new file
# and nothing else: what this machine takes to put that much new output in
# place, to set the full run's time against. (Like every row, it moves with
# what ran just before it; see the README.)
# Rows of a program that is not built yet are skipped with a note.
# scripts/setup.sh installs analog and GNU time.
set -euo pipefail

BENCH=e2e
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LINES=1000000
RUNS=5
CPUS=
BUILD="$ROOT/build-bench"
GENLOG="$ROOT/tools/genlog.py"

while [ $# -gt 0 ]; do
  case "$1" in
    --lines) LINES=${2:?--lines needs a number}; shift 2 ;;
    --runs) RUNS=${2:?--runs needs a number}; shift 2 ;;
    --taskset) CPUS=${2:?--taskset needs a CPU list such as 0,1}; shift 2 ;;
    --build-dir) BUILD=${2:?--build-dir needs a directory}; shift 2 ;;
    -h|--help) usage 0 ;;
    [0-9]*) LINES=$1; shift ;;
    *) echo "e2e: unknown argument: $1" >&2; usage 2 ;;
  esac
done
[[ "$LINES" =~ ^[1-9][0-9]*$ ]] || die "--lines must be a positive number, not '$LINES'"
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || die "--runs must be a positive number, not '$RUNS'"
case "$BUILD" in /*) ;; *) BUILD="$PWD/$BUILD" ;; esac

command -v analog >/dev/null || die "analog is not installed (run scripts/setup.sh)"
[ -x /usr/bin/time ] || die "GNU time (/usr/bin/time) is not installed (run scripts/setup.sh)"
command -v python3 >/dev/null || die "python3 is needed to run $GENLOG"
[ -f "$GENLOG" ] || die "log generator not found: $GENLOG"
PIN=()
if [ -n "$CPUS" ]; then
  command -v taskset >/dev/null || die "taskset is not installed"
  taskset -c "$CPUS" true 2>/dev/null || die "cannot pin to CPUs '$CPUS'"
  PIN=(taskset -c "$CPUS")
fi

# --- the program, built Release (profile-guided) in the build directory ---
BREAKOUT=
SKIP_NOTE=
if [ -f "$ROOT/app/main.cpp" ]; then
  if [ -f "$BUILD/CMakeCache.txt" ]; then
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
    [ "$type" = Release ] || die "$BUILD is a '$type' build; give a Release one with --build-dir"
  fi
  echo "e2e: building breakout (Release, profile-guided) in $BUILD" >&2
  bash "$ROOT/scripts/build-release.sh" "$BUILD" >"$BUILD.build.log" 2>&1 \
    || { tail -40 "$BUILD.build.log" >&2; die "building breakout failed (log: $BUILD.build.log)"; }
  rm -f "$BUILD.build.log"
  BREAKOUT="$BUILD/breakout"
  [ -x "$BREAKOUT" ] || die "the build made no $BREAKOUT"
else
  SKIP_NOTE="skipped: breakout is not written yet (no app/main.cpp)"
fi

# --- the log, made once ---
WORK="$BUILD/e2e"
mkdir -p "$WORK"
LOG="$WORK/genlog-$LINES-seed1.log"
if [ ! -s "$LOG" ]; then
  echo "e2e: generating $LINES lines into $LOG" >&2
  python3 "$GENLOG" --lines "$LINES" --seed 1 -o "$LOG.tmp"
  mv "$LOG.tmp" "$LOG"
fi
LOG_BYTES=$(stat -L -c %s "$LOG")
cat "$LOG" >/dev/null  # every run reads the log from the page cache

# --- the commands ---
ANALOG_CFG="$WORK/analog.cfg"
ANALOG_OUT="$WORK/analog.html"
case "$LOG$ANALOG_OUT" in *'"'*|*,*) die "analog cannot take a path with '\"' or ',': $WORK" ;; esac
sed -e "s|@LOG@|$LOG|" -e "s|@OUT@|$ANALOG_OUT|" "$ROOT/bench/analog.cfg" >"$ANALOG_CFG"
REPORT_DIR="$WORK/report"

NAMES=("analog (directory+request)" "breakout path report only" "breakout full run"
       "writing its bytes (dd)")
DD_FILE="$WORK/dd-output.bin"
DD_MIB=0  # the full run's pages in MiB, rounded up, once it ran

# measure INDEX RUN: runs command INDEX under GNU time, standard output
# discarded, and appends "wall_seconds max_rss_kib cpu_seconds" to
# $WORK/times.INDEX.
measure() {
  local i=$1 run=$2 start end cmd
  case "$i" in
    0) cmd=(analog -G "+g$ANALOG_CFG") ;;
    1) cmd=("$BREAKOUT" --plugins PathBreakout --print PathBreakout "$LOG") ;;
    2) cmd=("$BREAKOUT" -o "$REPORT_DIR" "$LOG") ;;
    3) cmd=(dd if=/dev/zero of="$DD_FILE" bs=1M count="$DD_MIB" status=none) ;;
  esac
  start=$EPOCHREALTIME
  if ! "${PIN[@]}" /usr/bin/time -f '%M %U %S' -o "$WORK/rss.$i" "${cmd[@]}" >/dev/null 2>"$WORK/stderr.$i.$run"; then
    cat "$WORK/stderr.$i.$run" >&2
    die "${NAMES[$i]} failed (run $run): ${cmd[*]}"
  fi
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'END { printf "%.6f %d %.2f\n", b - a, $1, $2 + $3 }' "$WORK/rss.$i" \
    >>"$WORK/times.$i"
  if [ "$i" = 3 ]; then rm -f "$DD_FILE"; fi  # not left in memory for the next round
  if [ "$i" = 2 ] && [ "$DD_MIB" = 0 ]; then
    DD_MIB=$(du -sb "$REPORT_DIR" | awk '{ print int(($1 + 1048575) / 1048576) }')
  fi
}

ACTIVE=(0)
[ -n "$BREAKOUT" ] && ACTIVE+=(1 2 3)
for i in "${ACTIVE[@]}"; do rm -f "$WORK/times.$i" "$WORK"/stderr."$i".*; done
for run in $(seq 1 "$RUNS"); do
  echo "e2e: round $run of $RUNS" >&2
  for i in "${ACTIVE[@]}"; do measure "$i" "$run"; done
done
rm -f "$DD_FILE"

# --- did analog read the log? ---
# Its per-log summary counts every line it took in; blank lines it passes over.
summary="$WORK/stderr.0.1"
read_lines=$(awk -F': ' '/^S: (Successful requests|Redirected requests|Failed requests|Requests returning informational status code|Status code not given|Unwanted lines|Corrupt lines):/ { n += $3 } END { print n + 0 }' "$summary")
corrupt=$(awk -F': ' '/^S: Corrupt lines:/ { print $3 + 0 }' "$summary")
log_lines=$(wc -l <"$LOG")
blank=$(grep -c -E $'^\r?$' "$LOG" || true)
if [ "$read_lines" -eq 0 ] || [ $((read_lines * 100)) -lt $((log_lines * 99)) ]; then
  cat "$summary" >&2
  die "analog accounted for only $read_lines of $log_lines lines"
fi

# --- table ---
range() {  # "min-max" of column $1 of file $2
  awk -v c="$1" 'NR == 1 || $c < lo { lo = $c } NR == 1 || $c > hi { hi = $c } END { printf "%.3f-%.3f", lo, hi }' "$2"
}

echo
printf 'log: %s\n     %d lines, %.1f MiB; analog read %d of them (%d corrupt, %d blank lines not counted)\n' \
  "$LOG" "$log_lines" "$(awk -v b="$LOG_BYTES" 'BEGIN { print b / 1048576 }')" "$read_lines" "$corrupt" "$blank"
printf 'runs: %d each, interleaved, medians; CPUs: %s\n\n' "$RUNS" "${CPUS:-all}"
printf '%-28s %9s %12s %9s %7s %8s %10s %8s\n' "command" "wall s" "range s" "x analog" "CPU s" \
  "ns/line" "peak MiB" "of log"
analog_wall=$(median 1 "$WORK/times.0")
for i in 0 1 2 3; do
  if [ "$i" -gt 0 ] && [ -z "$BREAKOUT" ]; then
    [ "$i" = 3 ] && continue
    printf '%-28s %s\n' "${NAMES[$i]}" "$SKIP_NOTE"
    continue
  fi
  wall=$(median 1 "$WORK/times.$i")
  rss_kib=$(median 2 "$WORK/times.$i")
  cpu=$(median 3 "$WORK/times.$i")
  awk -v n="${NAMES[$i]}" -v w="$wall" -v a="$analog_wall" -v r="$rss_kib" -v b="$LOG_BYTES" \
    -v g="$(range 1 "$WORK/times.$i")" -v c="$cpu" -v l="$log_lines" \
    'BEGIN { printf "%-28s %9.3f %12s %9.2f %7.2f %8.0f %10.1f %7.1f%%\n", n, w, g, w / a, c, 1e9 * c / l,
             r / 1024, 100 * r * 1024 / b }'
done
if [ -n "$BREAKOUT" ]; then
  echo
  echo "breakout's summary (first full run):"
  sed 's/^/  /' "$WORK/stderr.2.1"
fi
