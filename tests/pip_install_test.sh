#!/usr/bin/env bash
# pip install into a fresh virtual environment: the module that the build
# tree made is installed through pyproject.toml and setup.py (as a user's
# `pip install --no-build-isolation .`, with SINOTOOLS_CMAKE_BUILD_DIR so
# that nothing is built twice), imported from the environment with no
# PYTHONPATH, its stub beside it, and its sinograms checked against
# sinobatch's files by the module's own tests (test_scan.py).
# Usage: pip_install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
work="$build_dir/pip-install-test"
rm -rf "$work"
mkdir -p "$work/src/python"
trap 'rm -rf "$work"' EXIT

# The files pip reads, copied so that its in-tree build (build/, the
# .egg-info) leaves the source tree as it was.
cp "$source_dir/pyproject.toml" "$source_dir/setup.py" "$source_dir/README.md" \
   "$source_dir/CMakeLists.txt" "$work/src/"
cp "$source_dir/python/sinotools.pyi" "$work/src/python/"

/usr/bin/python3 -m venv --system-site-packages "$work/venv"
# --no-index: nothing is fetched; numpy, setuptools and wheel are Debian's.
SINOTOOLS_CMAKE_BUILD_DIR="$build_dir" "$work/venv/bin/python" -m pip install --quiet \
  --no-index --no-build-isolation "$work/src"

cd "$work"
unset PYTHONPATH
"$work/venv/bin/python" - "$work/venv" <<'PY'
import os
import sys

import sinotools

venv = os.path.realpath(sys.argv[1])
where = os.path.realpath(sinotools.__file__)
if not where.startswith(venv + os.sep):
    sys.exit(f"sinotools was imported from {where}, not from {venv}")
stub = os.path.join(os.path.dirname(where), "sinotools.pyi")
if not os.path.isfile(stub):
    sys.exit(f"no stub beside the module: {stub}")
print(f"sinotools {sinotools.__version__ if hasattr(sinotools, '__version__') else ''} from {where}")
PY
SINO_BIN="$build_dir/bin" "$work/venv/bin/python" -m pytest -q -p no:cacheprovider \
  "$source_dir/tests/python/test_scan.py" -k "sinobatch"
