"""st.Scan: sinograms made in memory equal sinobatch's files byte for byte."""
import os
import re

import h5py
import numpy as np
import pytest
import sinotools as st

from conftest import run

EDITIONS = [("block", []), ("large", []), ("stream", ["--blackarea", 2])]


def raw_sinogram(directory, layer):
    return open(os.path.join(directory, f"s{layer:04d}.sin"), "rb").read()


def test_geometry_is_the_scans(small_scan):
    scan = st.Scan(small_scan)
    assert (scan.width, scan.rows, scan.shots) == (48, 6, 40)
    assert scan.path == small_scan and scan.edition == "block"


@pytest.mark.parametrize("edition,options", EDITIONS)
def test_sinogram_is_sinobatch_raw_file(small_scan, copy_of, edition, options):
    directory = copy_of(small_scan)
    run(directory, "sinobatch", "--quiet", "--edition", edition, *options)
    blackarea = options[1] if options else None
    scan = st.Scan(directory, edition=edition, blackarea=blackarea)
    for layer in range(scan.rows):
        s = scan.sinogram(layer)
        assert s.dtype == np.float64 and s.shape == (scan.shots, scan.width)
        assert s.tobytes() == raw_sinogram(directory, layer), f"{edition} layer {layer}"


def test_editions_differ(small_scan):
    # Guards the test above against an edition argument that is ignored.
    made = {e: st.Scan(small_scan, edition=e).sinogram(1).tobytes() for e in ("block", "large")}
    made["stream"] = st.Scan(small_scan, edition="stream", blackarea=3).sinogram(1).tobytes()
    assert len(set(made.values())) == 3


def test_sinograms_float32_are_the_hdf5_file(small_scan, copy_of):
    directory = copy_of(small_scan)
    run(directory, "sinobatch", "--quiet", "--format", "hdf5")
    with h5py.File(os.path.join(directory, "sinograms.h5"), "r") as f:
        stored = f["/exchange/data"][:]
    v = st.Scan(directory).sinograms(range(6))
    assert v.dtype == np.float32 and v.shape == (6, 40, 48)
    assert v.tobytes() == stored.tobytes()


def test_sinograms_in_any_order_and_under_a_small_memory(small_scan, copy_of):
    directory = copy_of(small_scan)
    run(directory, "sinobatch", "--quiet")
    scan = st.Scan(directory)
    with pytest.raises(ValueError, match=r"memory=1 is too small for this scan: one layer on one job needs (\d+) bytes") as caught:
        scan.sinograms([0], memory=1)
    least = int(re.search(r"needs (\d+) bytes", str(caught.value)).group(1))
    # Irregular, evenly spaced (read at a step) and reversed lists.
    for layers in ([5, 0, 3, 0, 2], range(0, 6, 2), [4, 1], range(5, -1, -1)):
        for memory in (least, None):
            v = scan.sinograms(layers, dtype="float64", jobs=2, memory=memory)
            assert v.shape == (len(layers), 40, 48)
            for i, layer in enumerate(layers):
                assert v[i].tobytes() == raw_sinogram(directory, layer), f"layer {layer}, memory {memory}"
    assert scan.sinograms([], dtype=np.float64).shape == (0, 40, 48)


def test_head_and_dark_name_other_files(tmp_path):
    directory = str(tmp_path)
    run(directory, "makescan", ".", "--width", 24, "--rows", 3, "--shots", 12, "--i0-every", 5,
        "--head", "p", "--dark", "black.img")
    run(directory, "sinobatch", "--quiet", "--head", "p", "--dark", "black.img")
    scan = st.Scan(directory, head="p", dark="black.img")
    assert scan.sinogram(2).tobytes() == raw_sinogram(directory, 2)
    with pytest.raises(FileNotFoundError):
        st.Scan(directory)  # q001.img and dark.img are not there


def test_interrupt_raises_and_leaves_the_scan_usable(tmp_path):
    import threading
    import _thread
    directory = str(tmp_path)
    run(directory, "makescan", ".", "--width", 512, "--rows", 48, "--shots", 360, "--i0-every", 40)
    scan = st.Scan(directory)
    timer = threading.Timer(0.05, _thread.interrupt_main)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        for _ in range(50):
            scan.sinograms(range(48), jobs=1)
    timer.join()
    assert scan.sinogram(3).shape == (360, 512)
