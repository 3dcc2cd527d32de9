"""read_sinogram on damaged HDF5 sinogram files: each is refused with an
exception naming the file, and never kills the interpreter. Each read runs
in an interpreter of its own, under a cap of 1 GiB of address space, so that
a crash shows here as a signal instead of ending the tests."""
import os
import resource
import struct
import subprocess
import sys

import pytest

from conftest import make_scan, run

READ = """import sys, sinotools
try:
    sinotools.read_sinogram(sys.argv[1], layer=0)
except Exception as e:
    print(type(e).__name__ + ": " + str(e))
else:
    print("read")
"""


# Under the sanitizers (their runtime preloaded) the shadow memory needs more
# address space than any cap: the reads run uncapped there.
SANITIZED = "asan" in os.environ.get("LD_PRELOAD", "")


def read_apart(path):
    def cap():
        if not SANITIZED:
            resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
    return subprocess.run([sys.executable, "-c", READ, path], capture_output=True, text=True,
                          timeout=300, preexec_fn=cap)


@pytest.fixture(scope="module")
def sinograms(tmp_path_factory):
    """The bytes of sinobatch's sinograms.h5 of 2 layers of 12 shots of 16 pixels."""
    scan = make_scan(tmp_path_factory.mktemp("hostile"), "--width", 16, "--rows", 2, "--shots", 12)
    run(scan, "sinobatch", "--quiet", "--format", "hdf5", "--layers", "0:1")
    with open(os.path.join(scan, "sinograms.h5"), "rb") as f:
        return f.read()


def extents_at(data, values):
    """Where the dataspace extents `values` lie, as the library writes them."""
    at = data.find(b"".join(struct.pack("<Q", v) for v in values))
    assert at >= 0, f"no extents {values} in the file"
    return at


def flipped(data, at):
    mutant = bytearray(data)
    mutant[at] ^= 0xFF
    return bytes(mutant)


# Each mutant and the words its refusal must hold.
MUTANTS = [
    # One byte of the shots' extent: 12 shots become 16711692, a layer of
    # 2 GB for a file of 16 KB, refused before anything is sized by it.
    ("huge shape", lambda d: flipped(d, extents_at(d, [2, 12, 16]) + 10),
     lambda d: f"/exchange/data declares 2 x 16711692 x 16 values of 4 bytes, which the file "
               f"of {len(d)} bytes does not hold"),
    ("cut short", lambda d: d[:len(d) // 2],
     lambda d: "is cut short: it holds fewer bytes than its header says"),
    ("no signature", lambda d: flipped(d, 0), lambda d: "as HDF5"),
    # The extent of /exchange/theta: 12 angles become 65292.
    ("angles", lambda d: flipped(d, extents_at(d, [12, 12]) + 1),
     lambda d: "/exchange/theta does not give one angle per shot (12)"),
]


@pytest.mark.parametrize("make,words", [(m, w) for _, m, w in MUTANTS],
                         ids=[name for name, _, _ in MUTANTS])
def test_damaged_file_raises(sinograms, tmp_path, make, words):
    mutant = make(sinograms)
    path = str(tmp_path / "m.h5")
    with open(path, "wb") as f:
        f.write(mutant)
    result = read_apart(path)
    assert result.returncode == 0, (f"the interpreter ended with {result.returncode}"
                                    f" (a negative number is a signal):\n{result.stderr}")
    said = result.stdout.strip()
    assert said.startswith("OSError: "), said + result.stderr
    assert path in said and words(sinograms) in said, said
