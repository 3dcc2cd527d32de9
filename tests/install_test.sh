#!/usr/bin/env bash
# make install, checked: the build is installed into a fresh prefix, which
# holds the programs, their manual pages, README.md with its pictures and the
# Slurm script where the README says; every manual page renders, is found by
# `man PROGRAM`, names its program and version and holds every option of the
# program's --help; and every program run from there by name (through PATH)
# gives, byte for byte, what the same program of the build gives on a copy of
# the same scan.
# Usage: tests/install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail
cmake=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/sinoinstall.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "install test: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
programs="sinostream sinoblock sinolarge sinobatch sinoview sinorecon makescan"
for program in $programs; do
  [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program was not installed"
done

# No installed program looks for libraries in the current directory.
"$source/tests/runpath_check.sh" "$prefix/bin" >/dev/null || fail "a program of $prefix/bin has a relative library path"

# The files beside the programs, as in the source tree.
script=$prefix/share/sinotools/sinograms.sbatch
[ -x "$script" ] || fail "$script was not installed, or not executable"
cmp -s "$script" "$source/tools/slurm/sinograms.sbatch" || fail "$script is not the source's"
# The same script under the name that makes it run sinorecon.
volume=$prefix/share/sinotools/volume.sbatch
[ -x "$volume" ] || fail "$volume was not installed, or not executable"
cmp -s "$volume" "$script" || fail "$volume is not sinograms.sbatch"
readme=$prefix/share/doc/sinotools/README.md
cmp -s "$readme" "$source/README.md" || fail "$readme is not the source's README.md"
for picture in $(grep -o '](docs/[^)]*)' "$readme" | sed 's/^](//; s/)$//'); do
  [ -f "$prefix/share/doc/sinotools/$picture" ] || fail "README.md shows $picture, not installed beside it"
done
# Every reference page, and every page or picture a page links to, beside it.
for page in "$source"/docs/*.md; do
  installed=$prefix/share/doc/sinotools/docs/$(basename "$page")
  cmp -s "$installed" "$page" || fail "$installed is not the source's $(basename "$page")"
  for target in $(grep -o '](\([a-z0-9_-]*\.\(md\|png\)\))' "$page" | sed 's/^](//; s/)$//'); do
    [ -f "$prefix/share/doc/sinotools/docs/$target" ] || fail "$(basename "$page") links to $target, not installed beside it"
  done
done

# The manual pages. Wide lines: nothing is hyphenated.
for program in $programs; do
  page=$prefix/share/man/man1/$program.1
  [ -f "$page" ] || fail "$page was not installed"
  # As a user finds it: man looks beside the bin directories on PATH.
  found=$(env -u MANPATH PATH="$prefix/bin:/usr/bin:/bin" man -w "$program") ||
    fail "man -w $program finds no page"
  [ "$found" = "$page" ] || fail "man $program finds $found, not $page"
  text=$(MANWIDTH=2000 man -l "$page" 2>&1) || fail "man -l $page: $text"
  name=$(sed -n '/^NAME$/{n;p;q}' <<<"$text")
  [[ "$name" =~ ^\ +$program\ -\ [a-z].{20,}$ ]] || fail "$page: NAME line '$name'"
  version=$("$prefix/bin/$program" --version)
  tail -n 1 <<<"$text" | grep -qF "$version" || fail "$page is not of $version: $(tail -n 1 <<<"$text")"
  help=$("$prefix/bin/$program" --help)
  grep -qF "man $program" <<<"$help" || fail "$program --help does not point to man $program"
  for option in $(grep -o -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "$page lacks $option of $program --help"
  done
done
# What only the commands' help holds, and the per-layer programs' synopses.
expect_in_page() {
  local program=$1 words=$2
  MANWIDTH=2000 man -l "$prefix/share/man/man1/$program.1" 2>/dev/null | grep -qF -- "$words" ||
    fail "the manual page of $program lacks '$words'"
}
expect_in_page sinoview "Command sinoview slice [OPTIONS] FILE:"
expect_in_page sinoview "--filter TEXT=ramp"
expect_in_page sinoview "--step"
expect_in_page sinobatch "Command sinobatch merge [OPTIONS]:"
expect_in_page sinobatch "--output TEXT=sinograms.h5"
expect_in_page sinostream "       sinostream layer blackarea"
expect_in_page sinoblock "       sinoblock layer (head) (dark)"
expect_in_page sinolarge "       default head=q, dark=dark.img"
expect_in_page makescan "       makescan DIR [options]"
expect_in_page sinobatch "share/sinotools/sinograms.sbatch"

# Runs `program args...` found through PATH=$1/bin in directory $2; keeps its
# standard output, standard error (without the timing line) and status there.
run_from() {
  local bin=$1 dir=$2
  shift 2
  local status=0
  (cd "$dir" && PATH="$bin:/usr/bin:/bin" "$@" >stdout 2>stderr.raw) || status=$?
  grep -v '^ Store Sinogram' "$dir/stderr.raw" >"$dir/stderr" || true
  rm "$dir/stderr.raw"
  echo "$status" >"$dir/status"
}

PATH="$prefix/bin:/usr/bin:/bin" makescan "$work/scan" --width 64 --rows 4 --shots 20 \
  --i0-every 10 >/dev/null
for run in "sinostream 2 1" "sinoblock 2" "sinolarge 2" "sinoblock --help" "sinobatch --quiet"; do
  rm -rf "$work/installed" "$work/built"
  cp -r "$work/scan" "$work/installed"
  cp -r "$work/scan" "$work/built"
  # shellcheck disable=SC2086
  run_from "$prefix/bin" "$work/installed" $run
  # shellcheck disable=SC2086
  run_from "$build/bin" "$work/built" $run
  diff -r "$work/installed" "$work/built" >/dev/null || {
    diff -r "$work/installed" "$work/built" | head -20 >&2
    fail "'$run' from the prefix differs from the build's"
  }
  [ "$(cat "$work/installed/status")" = 0 ] || fail "'$run' from the prefix failed"
done
echo "install test: every program runs from $prefix as from the build"

# The Python module, where the build has it: under PREFIX/lib/python3.X/dist-packages
# with its stub, imported from there by Debian's interpreter, of the programs' version,
# making the sinogram that sinobatch made above.
if ls "$build"/python/sinotools*.so >/dev/null 2>&1; then
  packages=$prefix/lib/$(/usr/bin/python3 -c 'import sys; print(f"python3.{sys.version_info.minor}")')/dist-packages
  ls "$packages"/sinotools*.so >/dev/null 2>&1 || fail "the Python module was not installed in $packages"
  cmp -s "$packages/sinotools.pyi" "$source/python/sinotools.pyi" || fail "$packages/sinotools.pyi is not the source's"
  "$source/tests/runpath_check.sh" "$packages" >/dev/null || fail "the module in $packages has a relative library path"
  # A module built with the sanitizers needs their runtimes loaded before the
  # interpreter, which is not built with them.
  preload=$(ldd "$packages"/sinotools*.so | awk '/lib(asan|ubsan)\.so/ {print $3}' | paste -sd: -)
  (cd "$work" && LD_PRELOAD=$preload ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
     PYTHONPATH=$packages /usr/bin/python3 - "$work/built" "$("$prefix/bin/sinobatch" --version)" "$packages") <<'PY' ||
import sys
import sinotools as st
scan_dir, version, packages = sys.argv[1:]
assert st.__file__.startswith(packages), st.__file__
assert "sinobatch " + st.__version__ == version, (st.__version__, version)
made = st.Scan(scan_dir).sinogram(2).tobytes()
assert made == open(scan_dir + "/s0002.sin", "rb").read()
PY
    fail "the installed Python module does not import or does not make sinobatch's sinogram"
  echo "install test: the Python module imports from $packages"
fi
