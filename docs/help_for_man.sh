#!/bin/bash
# What help2man reads of a program: its --help and --version as it prints
# them, run under its own name, in two respects arranged for a manual page.
# A usage line gets help2man's spelling ("Usage:"), so that it becomes the
# synopsis, and the per-layer programs' help ("usage : PROGRAM ...", a line
# per statement) a paragraph per line; a program with commands (sinoview,
# sinobatch merge) gets each command's help after its own, so that the page
# holds every option.
# help2man gives its program one option only, so the program comes by the
# environment: SINO_PROGRAM=PATH help2man ... help_for_man.sh
set -euo pipefail
path=$SINO_PROGRAM
name=$(basename "$path")
if [ "$1" != --help ]; then
  exec -a "$name" "$path" "$@"
fi
help=$(exec -a "$name" "$path" --help)
case "$help" in
  "usage : "*)
    sed -e 's/^usage : /Usage: /' -e G <<<"$help"
    exit 0
    ;;
  "usage: "*)
    help="Usage: ${help#usage: }"
    ;;
esac
# The footer, which every command repeats, is said once at the end.
footer=$(sed -n '/^See also man /,$p' <<<"$help")
sed '/^See also man /,$d' <<<"$help"
commands=$(sed -n '/^Subcommands:$/,/^$/{/^  [a-z]/s/^  \([a-z]*\).*/\1/p}' <<<"$help")
for command in $commands; do
  # Its description, however many lines, is in the list above already; its
  # usage line heads it.
  (exec -a "$name" "$path" "$command" --help) |
    sed -e '/^Usage:/,$!d' -e 's/^Usage: \(.*\)/Command \1:/' -e '/^See also man /,$d' -e '/^$/d' \
      -e '/^\(Positionals\|Options\):$/d'
  echo
done
echo "$footer"
