#!/usr/bin/env bash
# Browser benchmark: how long headless Chromium takes to draw the largest
# page of a report, the pages a user opens from the calendar of the visitor
# trails being the largest of a large log's report.
#
#   bench/browser_open.sh [--lines N] [--runs R] [--timeout S] [--build-dir DIR] [--breakout PROG]
#
# Builds the profile-guided Release program in the build directory (as
# bench/e2e.sh does) unless --breakout names a program to use, makes the log
# with genlog.py --seed 1 once (cached there), writes the report, and opens
# its largest .html file (in the report directory or below it) and its
# largest trail page (NAME.days/DAY-tN.html) R times each with
# bench/browser_open.mjs, printing the median time to draw them, their size
# and the report's number of files. scripts/setup.sh installs
# Chromium and the node packages.
set -euo pipefail

BENCH=browser_open
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
LINES=1000000
RUNS=3
TIMEOUT=300
BUILD="$ROOT/build-bench"
BREAKOUT=
while [ $# -gt 0 ]; do
  case "$1" in
    --lines) LINES=${2:?}; shift 2 ;;
    --runs) RUNS=${2:?}; shift 2 ;;
    --timeout) TIMEOUT=${2:?}; shift 2 ;;
    --build-dir) BUILD=${2:?}; shift 2 ;;
    --breakout) BREAKOUT=${2:?}; shift 2 ;;
    -h|--help) usage 0 ;;
    *) die "unknown argument: $1" ;;
  esac
done
[[ "$LINES" =~ ^[1-9][0-9]*$ ]] || die "--lines must be a positive number"
case "$BUILD" in /*) ;; *) BUILD="$PWD/$BUILD" ;; esac
[ -x /usr/bin/chromium ] || die "/usr/bin/chromium is not installed (run scripts/setup.sh)"
[ -d "$ROOT/tests/browser/node_modules" ] || die "no node packages in tests/browser (run scripts/setup.sh)"

if [ -z "$BREAKOUT" ]; then
  echo "browser_open: building breakout (Release, profile-guided) in $BUILD" >&2
  bash "$ROOT/scripts/build-release.sh" "$BUILD" >"$BUILD.build.log" 2>&1 \
    || { tail -40 "$BUILD.build.log" >&2; die "building breakout failed (log: $BUILD.build.log)"; }
  rm -f "$BUILD.build.log"
  BREAKOUT="$BUILD/breakout"
fi
[ -x "$BREAKOUT" ] || die "no program at $BREAKOUT"

WORK="$BUILD/e2e"
mkdir -p "$WORK"
LOG="$WORK/genlog-$LINES-seed1.log"
if [ ! -s "$LOG" ]; then
  echo "browser_open: generating $LINES lines into $LOG" >&2
  python3 "$ROOT/tools/genlog.py" --lines "$LINES" --seed 1 -o "$LOG.tmp"
  mv "$LOG.tmp" "$LOG"
fi
REPORT="$WORK/browser-report"
rm -rf "$REPORT"
"$BREAKOUT" -q -o "$REPORT" "$LOG"
largest() { find "$REPORT" -name "$1" -type f -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-; }
LARGEST=$(largest '*.html')
TRAILS=$(largest '*-t[0-9]*.html')
FILES=$(find "$REPORT" -type f | wc -l)
echo "log: $LINES lines; report: $FILES files, $(du -sh "$REPORT" | cut -f1); largest page: ${LARGEST#"$REPORT"/}${TRAILS:+; largest trail page: ${TRAILS#"$REPORT"/}}"
PAGES=("$LARGEST")
[ -n "$TRAILS" ] && [ "$TRAILS" != "$LARGEST" ] && PAGES+=("$TRAILS")
node "$ROOT/bench/browser_open.mjs" --runs "$RUNS" --timeout "$TIMEOUT" "${PAGES[@]}"
