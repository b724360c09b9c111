# Helpers shared by the benchmark scripts. A script sets BENCH (the name its
# messages start with) and sources this file after `set -euo pipefail`.

usage() {  # usage STATUS: the sourcing script's header comment as help
  sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit "$1"
}

die() {
  echo "$BENCH: $*" >&2
  exit 1
}

median() {  # median COLUMN FILE: of that column's numbers (1 for a file of numbers)
  awk -v c="$1" '{ print $c }' "$2" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
