# What the sinobatch bench scripts share; sourced, not run.

# Ends the script unless every named program is in the directory $1.
require_programs() {
  local bin=$1 prog
  shift
  for prog in "$@"; do
    [ -x "$bin/$prog" ] || { echo "no $bin/$prog" >&2; exit 1; }
  done
}

# Sets WORK to the scratch directory $1 (made if missing and kept), or when
# $1 is empty to a new directory /tmp/$2-XXXXXX removed when the script ends.
use_work_dir() {
  if [ -n "$1" ]; then
    WORK=$1
    mkdir -p "$WORK"
  else
    WORK=$(mktemp -d "/tmp/$2-XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
  fi
}

# The median of the numbers on standard input, one a line (of an even
# count, the upper middle one).
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
