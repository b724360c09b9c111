#!/usr/bin/env bash
# An example of running breakout's shards as a Slurm job array: one array
# task per piece of the logs, then one job, once they all succeeded, that
# merges the part states in order and writes the report.
#
#   scale/breakout-slurm.sh STATE DIR K LOG...      on the login node
#
# cuts every plain log into K pieces at line ends (a compressed one is one
# piece), writes the plan to STATE.slurm/pieces and submits
#
#   sbatch --array=0-(N-1) breakout-slurm.sh --piece STATE.slurm
#   sbatch --dependency=afterok:ARRAY breakout-slurm.sh --finish STATE.slurm STATE DIR
#
# Every path must mean the same file on every node (shared storage), and
# BREAKOUT (default: breakout on PATH) the same build. STATE must not have
# read these logs yet: breakout merge refuses two inputs that read the same
# bytes (scale/breakout-dask plans reruns; this example does not).
#SBATCH --job-name=breakout
#SBATCH --cpus-per-task=4
#SBATCH --mem=4G
#SBATCH --time=01:00:00
#SBATCH --requeue
set -euo pipefail

BREAKOUT=${BREAKOUT:-breakout}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

die() {
  echo "breakout-slurm: $*" >&2
  exit 1
}

case "${1:-}" in
  --piece)  # one array task: piece SLURM_ARRAY_TASK_ID of the plan
    work=$2
    i=${SLURM_ARRAY_TASK_ID:?not run as a task of a job array}
    read -r start end log < <(sed -n "$((i + 1))p" "$work/pieces")
    scratch=$(mktemp -d "$work/scratch.$i.XXXXXX")  # this attempt's own
    range=()
    [ "$start" = - ] || range=(--range "$start:$end")
    "$BREAKOUT" -q -s "$scratch/part.state" --print PathBreakout "${range[@]}" "$log" >/dev/null
    mv -f "$scratch/part.state" "$work/part.$i.state"  # published by a rename
    rm -rf "$scratch"
    ;;
  --finish)  # after every piece: merge in order, write the report, put STATE in place
    work=$2 state=$3 dir=$4
    n=$(wc -l <"$work/pieces")
    parts=()
    [ -e "$state" ] && parts+=("$state")
    for i in $(seq 0 $((n - 1))); do parts+=("$work/part.$i.state"); done
    "$BREAKOUT" merge -q -s "$work/merged.state" "${parts[@]}"
    "$BREAKOUT" -q -s "$work/merged.state" -o "$dir"
    mv -f "$work/merged.state" "$state"
    rm -rf "$work"
    ;;
  ""|-h|--help)
    sed -n '2,/^set -euo/{/^#[^!S]/s/^# \{0,1\}//p}' "$0" >&2
    exit 2
    ;;
  *)  # submit
    [ $# -ge 4 ] || die "usage: breakout-slurm.sh STATE DIR K LOG..."
    state=$(realpath -m "$1") dir=$(realpath -m "$2") k=$3
    shift 3
    work="$state.slurm"
    for log in "$@"; do
      [ -f "$log" ] && [ -r "$log" ] || die "$log: not a readable file"
    done
    mkdir "$work" || die "$work exists: another run of this state, or one that failed (remove it)"
    for log in "$@"; do
      log=$(realpath "$log")
      if [ "$(head -c 2 "$log" | od -An -tx1 | tr -d ' ')" = 1f8b ] || [ "$k" = 1 ]; then
        echo "- - $log"
      else
        python3 "$HERE/breakout_state.py" cuts "$log" "$k" | awk -v f="$log" \
          'NR > 1 && prev < $1 { print prev, $1, f } { prev = $1 }'
      fi
    done >"$work/pieces"
    n=$(wc -l <"$work/pieces")
    array=$(sbatch --parsable --array=0-$((n - 1)) "$0" --piece "$work")
    sbatch --parsable --dependency=afterok:"$array" "$0" --finish "$work" "$state" "$dir"
    ;;
esac
