#!/usr/bin/env bash
# The picture of `sinoview volume` in README.md: the demo scan (tools/demo.sh)
# reconstructed over every layer by sinorecon, and the three planes through
# the middle of that volume.
# Usage: tools/demo_volume.sh BIN_DIR OUT_DIR
#   writes OUT_DIR/demo-volume.png; the scan goes to a temporary directory,
#   removed at the end.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BIN_DIR OUT_DIR" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
out=$(cd "$2" && pwd)
scan=$(mktemp -d "${TMPDIR:-/tmp}/sinovolume.XXXXXX")
trap 'rm -rf "$scan"' EXIT

"$bin/makescan" "$scan/scan" --width 256 --rows 8 --shots 180 --i0-every 20 --axis-offset 3.5 \
  >/dev/null
cd "$scan/scan"
"$bin/sinorecon" --quiet >/dev/null
"$bin/sinoview" volume . -o "$out/demo-volume.png"
