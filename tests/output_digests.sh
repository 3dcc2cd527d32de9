#!/usr/bin/env bash
# Every byte the programs write, as digests: a fixed set of runs of every
# program on small makescan scans (raw, tiff and hdf5 sinograms, split runs
# and their merges, resume, rings, pictures, slices and volumes, the Python
# module), each run's standard output, standard error and status, and every
# file it leaves. A change that must not alter any output is checked by
#   tests/output_digests.sh BIN_DIR --check   (against tests/output_digests.txt)
# and a change that alters outputs on purpose rewrites the list with
#   tests/output_digests.sh BIN_DIR > tests/output_digests.txt
# so that the diff shows exactly which outputs it changed.
# Times and read rates vary from run to run and are masked; HDF5 files are
# digested by their objects, attributes and values (the library stamps
# times into the file's bytes).
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BIN_DIR [--check]" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/sinodigests.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Times ("0.02 s", "0.001654 / sec") and rates ("(28.1 MiB/s)") as T and R.
mask() {
  sed -E 's/[0-9]+\.[0-9]+ (s\b|\/ sec)/T \1/g; s/\([0-9.]+ [KMGT]?i?B\/s\)/(R)/g'
}

hdf5_digest() {
  "$python" - "$1" <<'EOF'
import hashlib, sys
import h5py, numpy as np
h = hashlib.md5()
def visit(name, obj):
    h.update(name.encode())
    for key in sorted(obj.attrs):
        if key == "command_line":
            continue
        h.update(key.encode() + repr(obj.attrs[key]).encode())
    if isinstance(obj, h5py.Dataset):
        data = np.ascontiguousarray(obj[()])
        h.update(str(data.dtype).encode() + str(data.shape).encode() + data.tobytes())
with h5py.File(sys.argv[1], "r") as f:
    visit("/", f)
    f.visititems(visit)
print(h.hexdigest())
EOF
}

# run NAME DIR COMMAND...: one run in DIR, its texts, status and every file
# then in DIR but the scan's own.
run() {
  local name=$1 dir=$2
  shift 2
  local status=0
  (cd "$dir" && "$@") >"$work/out" 2>"$work/err" || status=$?
  echo "== $name: ${*//$bin\//}"
  echo "status $status"
  echo "stdout $(mask <"$work/out" | md5sum | cut -c1-32)"
  echo "stderr $(mask <"$work/err" | md5sum | cut -c1-32)"
  (cd "$dir" && find . -type f ! -name '*.img' ! -name output.log | LC_ALL=C sort) | while read -r file; do
    case "$file" in
      *.h5) echo "file $file $(hdf5_digest "$dir/$file")" ;;
      *.log) echo "file $file $(mask <"$dir/$file" | md5sum | cut -c1-32)" ;;
      *) echo "file $file $(md5sum <"$dir/$file" | cut -c1-32)" ;;
    esac
  done
}

"$bin/makescan" "$work/plain" --width 64 --rows 6 --shots 60 >/dev/null
"$bin/makescan" "$work/rings" --width 64 --rows 6 --shots 90 --axis-offset 2.5 \
  --stripe 20:1.1 --stripe 40:dead >/dev/null

{
  for layer in 0 3; do
    run "sinostream $layer" "$work/plain" "$bin/sinostream" "$layer" 2
    run "sinoblock $layer" "$work/plain" "$bin/sinoblock" "$layer"
    run "sinolarge $layer" "$work/plain" "$bin/sinolarge" "$layer"
  done
  mkdir "$work/raw" "$work/tiff" "$work/hdf5" "$work/split"
  cp "$work"/plain/*.img "$work/plain/output.log" "$work/raw/"
  cp "$work"/plain/*.img "$work/plain/output.log" "$work/tiff/"
  cp "$work"/rings/*.img "$work/rings/output.log" "$work/hdf5/"
  cp "$work"/plain/*.img "$work/plain/output.log" "$work/split/"
  run "sinobatch raw" "$work/raw" "$bin/sinobatch" --jobs 2 --centres
  run "sinobatch stream" "$work/raw" "$bin/sinobatch" --jobs 2 --edition stream --blackarea 3 --layers 1:2 --log stream.log
  run "sinobatch tiff rings" "$work/tiff" "$bin/sinobatch" --jobs 2 --format tiff --rings
  run "sinobatch hdf5 rings" "$work/hdf5" "$bin/sinobatch" --jobs 2 --format hdf5 --rings --centres
  run "sinobatch resume" "$work/hdf5" "$bin/sinobatch" --jobs 2 --format hdf5 --rings --centres --split 0/2 --resume
  run "sinobatch split 0" "$work/split" "$bin/sinobatch" --jobs 1 --format hdf5 --split 0/3 --centres
  run "sinobatch split 1" "$work/split" "$bin/sinobatch" --jobs 1 --format hdf5 --split 1/3 --centres
  run "sinobatch split 2" "$work/split" "$bin/sinobatch" --jobs 1 --format hdf5 --split 2/3 --centres
  run "sinobatch merge" "$work/split" "$bin/sinobatch" merge
  run "sinobatch check" "$work/split" "$bin/sinobatch" --check --memory 64M
  run "sinoview sinogram" "$work/raw" "$bin/sinoview" sinogram s0002.sin
  run "sinoview slice" "$work/raw" "$bin/sinoview" slice s0002.sin --tiff s2.tif
  run "sinoview centres" "$work/raw" "$bin/sinoview" centres s0002.sin --from 29 --to 34 --step 0.5
  run "sinoview centre" "$work/raw" "$bin/sinoview" centre s0002.sin
  run "sinoview slice hdf5 rings" "$work/hdf5" "$bin/sinoview" slice sinograms.h5 --layer 2 --rings --tiff h2.tif
  run "sinorecon tiff" "$work/tiff" "$bin/sinorecon" --jobs 2
  run "sinorecon resume" "$work/tiff" "$bin/sinorecon" --jobs 2 --resume
  run "sinorecon refined rings" "$work/hdf5" "$bin/sinorecon" --jobs 2 --format hdf5 --centre refined --rings
  run "sinorecon split 0" "$work/split" "$bin/sinorecon" --jobs 1 --format hdf5 --split 0/2 --method direct
  run "sinorecon split 1" "$work/split" "$bin/sinorecon" --jobs 1 --format hdf5 --split 1/2 --method direct
  run "sinorecon merge" "$work/split" "$bin/sinorecon" merge
  run "sinorecon files" "$work/raw" "$bin/sinorecon" s0002.sin s0003.sin --centre 31.5 --size 48
  run "sinoview volume" "$work/tiff" "$bin/sinoview" volume rec
  run "sinoview volume hdf5" "$work/split" "$bin/sinoview" volume volume.h5
  if [ -n "${SINO_PYTHON_PATH:-}" ]; then
    PYTHONPATH=$(cd "$SINO_PYTHON_PATH" && pwd)
    export PYTHONPATH
    run "python" "$work/plain" "$python" -c '
import hashlib, sinotools as st
scan = st.Scan(".")
s = scan.sinograms([1, 4], dtype="float32")
c = st.find_centre(s[0])
v = st.reconstruct(st.remove_rings(s), [c, c], size=48)
print(hashlib.md5(s.tobytes()).hexdigest(), repr(c), hashlib.md5(v.tobytes()).hexdigest())'
  fi
} >"$work/digests.txt"

if [ "${2:-}" = --check ]; then
  if ! diff -u "$here/output_digests.txt" "$work/digests.txt"; then
    echo "output_digests: the outputs above differ from tests/output_digests.txt" >&2
    exit 1
  fi
  echo "output_digests: every output as recorded"
else
  cat "$work/digests.txt"
fi
