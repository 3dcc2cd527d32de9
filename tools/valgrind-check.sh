#!/usr/bin/env bash
# One complete run of each program on a small synthetic scan under valgrind's
# memcheck: no invalid access and nothing definitely lost, or a failure.
set -euo pipefail
bin=$(cd "$1" && pwd)
scan=$(mktemp -d)
trap 'rm -rf "$scan"' EXIT
"$bin/makescan" "$scan" --width 900 --rows 4 --shots 60 --i0-every 15 --axis-offset 2 >/dev/null
cd "$scan"
status=0
for run in "sinostream 2 3" "sinoblock 2" "sinolarge 2" \
           "sinobatch --layers 1:2 --jobs 2 --format hdf5 --centres --quiet" \
           "sinoview slice s0002.sin --size 128 --jobs 2 --tiff s0002.tif" \
           "sinoview centre s0002.sin"; do
  set -- $run
  if valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
       --show-leak-kinds=definite "$bin/$1" "${@:2}" >/dev/null 2>"valgrind.txt"; then
    echo "valgrind: $run: clean"
  else
    echo "valgrind: $run: errors"
    cat "valgrind.txt"
    status=1
  fi
done
exit $status
