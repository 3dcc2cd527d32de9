"""st.read_sinogram: every kind of sinogram file, as sinoview reads it."""
import os

import numpy as np
import pytest
import sinotools as st

from conftest import run


@pytest.fixture(scope="module")
def formats(small_scan, tmp_path_factory):
    directory = str(tmp_path_factory.mktemp("formats"))
    for name in os.listdir(small_scan):
        os.symlink(os.path.join(small_scan, name), os.path.join(directory, name))
    run(directory, "sinobatch", "--quiet")
    run(directory, "sinobatch", "--quiet", "--format", "tiff")
    run(directory, "sinobatch", "--quiet", "--format", "hdf5", "--output", "all.h5")
    run(directory, "sinobatch", "--quiet", "--format", "hdf5", "--output", "turn.h5", "--arc", 360)
    return directory


def raw(directory, layer):
    return np.fromfile(os.path.join(directory, f"s{layer:04d}.sin"), dtype="<f8").reshape(40, 48)


def test_raw_tiff_and_hdf5(formats):
    for layer in (0, 4):
        expected = raw(formats, layer)
        s, info = st.read_sinogram(os.path.join(formats, f"s{layer:04d}.sin"), info=True)
        assert s.dtype == np.float64 and s.tobytes() == expected.tobytes()
        summary = open(os.path.join(formats, f"s{layer:04d}.tmp")).read().split()
        assert info["width"] == 48 and info["shots"] == 40 and info["layer"] == layer
        assert info["centre"] == float(summary[3])
        single = expected.astype(np.float32).astype(np.float64)
        assert st.read_sinogram(os.path.join(formats, f"s{layer:04d}.tif")).tobytes() == single.tobytes()
        assert st.read_sinogram(os.path.join(formats, "all.h5"), layer=layer).tobytes() == single.tobytes()


def test_raw_without_summary_takes_a_width(formats, tmp_path):
    lone = tmp_path / "lone.sin"
    lone.write_bytes(open(os.path.join(formats, "s0002.sin"), "rb").read())
    s = st.read_sinogram(str(lone), width=48)
    assert s.shape == (40, 48) and s.tobytes() == raw(formats, 2).tobytes()
    with pytest.raises(OSError):
        st.read_sinogram(str(lone))


def test_arc_is_the_files(formats):
    _, info = st.read_sinogram(os.path.join(formats, "turn.h5"), layer=1, info=True)
    assert info["arc"] == 360.0
    assert st.read_sinogram(os.path.join(formats, "s0001.sin"), info=True)[1]["arc"] == 180.0
    assert st.read_sinogram(os.path.join(formats, "s0001.sin"), arc=90, info=True)[1]["arc"] == 90.0
    with pytest.raises(ValueError, match=r"^arc 180 disagrees with .*turn.h5, whose angles span 360 degrees; leave arc out$"):
        st.read_sinogram(os.path.join(formats, "turn.h5"), layer=1, arc=180)
    with pytest.raises(ValueError, match=r"^arc must lie in \(0, 360\] degrees, not 0$"):
        st.read_sinogram(os.path.join(formats, "turn.h5"), layer=1, arc=0)
