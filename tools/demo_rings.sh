#!/usr/bin/env bash
# The pictures of stripe removal in README.md: the demo scan (tools/demo.sh)
# made with a few detector defects, layer 4's slice without and with
# --rings, and what --rings removed from its sinogram.
# Usage: tools/demo_rings.sh BIN_DIR OUT_DIR
#   writes OUT_DIR/demo-rings-slice.png, demo-rings-slice-cleaned.png and
#   demo-rings-removed.png; the scan goes to a temporary directory, removed
#   at the end.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BIN_DIR OUT_DIR" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
out=$(cd "$2" && pwd)
scan=$(mktemp -d "${TMPDIR:-/tmp}/sinorings.XXXXXX")
trap 'rm -rf "$scan"' EXIT

# Two columns whose gain drifted, a pair reading low, a dead one, and one
# that drifted over part of the turn only.
"$bin/makescan" "$scan/scan" --width 256 --rows 8 --shots 180 --i0-every 20 --axis-offset 3.5 \
  --stripe 100:1.05 --stripe 150-151:0.93 --stripe 170:dead --stripe 60:1.03:40:120 >/dev/null
cd "$scan/scan"
"$bin/sinoblock" 4 >/dev/null 2>&1
"$bin/sinoview" slice s0004.sin -o "$out/demo-rings-slice.png"
"$bin/sinoview" slice s0004.sin --rings -o "$out/demo-rings-slice-cleaned.png"
"$bin/sinoview" sinogram s0004.sin --rings --rings-diff -o "$out/demo-rings-removed.png"
