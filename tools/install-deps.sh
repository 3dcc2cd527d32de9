#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing.
set -euo pipefail
needed=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
        clang libclang-rt-14-dev valgrind strace time
        # sinoview: the filter's FFT, TIFF and PNG files, the contact sheet's labels
        libfftw3-dev libtiff-dev libpng-dev libcairo2-dev fonts-dejavu-core
        # sinobatch's HDF5 output, and the Python side of the interoperability tests
        libhdf5-dev zlib1g-dev hdf5-tools python3-numpy python3-h5py python3-tifffile
        # the cluster test, the reconstruction benchmark's reference, the
        # stripe-removal benchmark's pictures
        slurm-wlm munge python3-skimage python3-pil)
missing=()
for pkg in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
