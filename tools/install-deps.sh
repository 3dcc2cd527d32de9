#!/usr/bin/env bash
# Installs the Debian packages a target needs, if any is missing.
#   tools/install-deps.sh build   building and running the programs (make build,
#                                 make demo, make install)
#   tools/install-deps.sh test    those and the test tools (make test, test-asan,
#                                 valgrind, fuzz, test-slurm, bench; CI)
# Another apt or dpkg run (an unattended upgrade, a second make) holds the
# package locks for minutes at times: this waits for it, up to
# SINO_APT_WAIT seconds (default 1800), instead of failing.
set -euo pipefail

build=(cmake g++ make pkg-config help2man
       # the tests are part of the default build
       libgtest-dev libgmock-dev libcli11-dev
       # sinoview: the filter's FFT, TIFF and PNG files, the contact sheet's labels
       libfftw3-dev libtiff-dev libpng-dev libcairo2-dev fonts-dejavu-core
       # sinobatch's HDF5 output
       libhdf5-dev zlib1g-dev
       # the Python module, for Debian's /usr/bin/python3
       pybind11-dev python3-pybind11 python3-dev python3-numpy)
test=(# fuzzing, memcheck, the benchmarks' system-call counts and timings
      clang libclang-rt-14-dev valgrind strace time libbenchmark-dev
      # the Python side of the interoperability tests, the reconstruction
      # benchmark's reference, HDF5's own tools
      python3-numpy python3-h5py python3-tifffile python3-skimage hdf5-tools
      # the stripe-removal benchmark's pictures
      python3-pil
      # the Python module's tests, and its pip install into a virtual environment
      python3-pytest python3-venv python3-pip python3-setuptools python3-wheel
      # the cluster test, and the manual pages' test
      slurm-wlm munge man-db)

case "${1:-build}" in
  build) needed=("${build[@]}") ;;
  test) needed=("${build[@]}" "${test[@]}") ;;
  *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac
missing=()
for pkg in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)

# apt-get waits for dpkg's lock itself (DPkg::Lock::Timeout), but not for the
# lock of its package lists (apt-get update) or of its download cache, which
# another run may hold alone: on those it fails at once, saying "Could not get
# lock". Such a failure is tried again every few seconds until the deadline;
# any other failure ends the script.
wait_seconds=${SINO_APT_WAIT:-1800}
deadline=$((SECONDS + wait_seconds))
apt_get() {
  local out status said=0
  out=$(mktemp)
  while :; do
    status=0
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout="$wait_seconds" "$@" 2>&1 | tee "$out" || status=${PIPESTATUS[0]}
    if [ "$status" -eq 0 ] || ! grep -q 'Could not get lock' "$out" || [ "$SECONDS" -ge "$deadline" ]; then
      rm -f "$out"
      return "$status"
    fi
    if [ "$said" = 0 ]; then
      echo "install-deps: another apt or dpkg run holds a package lock; waiting (up to ${wait_seconds} s)"
      said=1
    fi
    sleep 5
  done
}
apt_get update -qq
apt_get install -y -qq "${missing[@]}"
