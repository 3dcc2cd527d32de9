"""st.reconstruct: the slice bytes of sinoview slice --tiff, for one slice, a
stack, any jobs and two Python threads at once."""
import os
import threading
import _thread

import numpy as np
import pytest
import sinotools as st
import tifffile

from conftest import BIN, has_option, run


@pytest.fixture(scope="module")
def sinograms(medium_scan, tmp_path_factory):
    directory = str(tmp_path_factory.mktemp("slices"))
    for name in os.listdir(medium_scan):
        os.symlink(os.path.join(medium_scan, name), os.path.join(directory, name))
    run(directory, "sinobatch", "--quiet")
    return directory


def sinoview_slice(directory, layer, centre, *options):
    out = f"slice_{layer}_{len(options)}.tif"
    run(directory, "sinoview", "slice", f"s{layer:04d}.sin", "--centre", centre, "--tiff", out,
        "-o", f"slice_{layer}.png", *options)
    return tifffile.imread(os.path.join(directory, out))


def methods_of_sinoview():
    """(method, sinoview options, module keywords) that the merged sinoview has."""
    cases = []
    if has_option("sinoview", "slice", "--method"):
        cases += [("fast", ["--method", "fast"], {}), ("direct", ["--method", "direct"], {})]
    if has_option("sinoview", "slice", "--outside"):
        cases += [("direct", ["--method", "direct", "--outside", "keep"], {"outside": "keep"})]
    if not cases:
        # sinoview before --method: the direct back-projection, every pixel kept.
        cases = [("direct", [], {"outside": "keep"})]
    return cases


@pytest.mark.parametrize("method,options,keywords", methods_of_sinoview())
@pytest.mark.parametrize("layer,centre,extra", [(1, 67.25, []), (2, 60.0, ["--size", 90, "--filter", "hann"])])
def test_slice_is_sinoview_slice(sinograms, method, options, keywords, layer, centre, extra):
    expected = sinoview_slice(sinograms, layer, centre, *options, *extra)
    s = st.read_sinogram(os.path.join(sinograms, f"s{layer:04d}.sin"))
    size = extra[1] if extra else None
    window = extra[3] if extra else "ramp"
    img = st.reconstruct(s, centre, size=size, filter=window, method=method, **keywords)
    assert img.dtype == np.float32 and img.shape == expected.shape
    assert img.tobytes() == expected.tobytes()


def test_methods_agree_inside_the_circle(sinograms):
    s = st.read_sinogram(os.path.join(sinograms, "s0001.sin"))
    fast = st.reconstruct(s, 67.5)
    direct = st.reconstruct(s, 67.5, method="direct")
    assert fast.tobytes() != direct.tobytes()
    # Both zero outside the covered circle, both near each other inside.
    assert fast[0, 0] == 0 and direct[0, 0] == 0
    scale = np.abs(direct).max()
    assert np.abs(fast - direct).max() < 0.05 * scale


def test_stack_is_its_slices_whatever_the_jobs(sinograms):
    stack = np.stack([st.read_sinogram(os.path.join(sinograms, f"s{l:04d}.sin")) for l in range(4)])
    centres = [66.0, 66.5, 67.0, 67.5]
    vol = st.reconstruct(stack, centres, size=64, jobs=2)
    assert vol.shape == (4, 64, 64)
    for i in range(4):
        alone = st.reconstruct(stack[i], centres[i], size=64, jobs=1)
        assert vol[i].tobytes() == alone.tobytes(), f"slice {i}"
    same = st.reconstruct(stack.astype(np.float32), 67.0, size=64)
    assert same[2].tobytes() == st.reconstruct(stack[2].astype(np.float32), 67.0, size=64).tobytes()
    # A non-contiguous stack is converted once, to the same values.
    reversed_view = stack[::-1]
    assert st.reconstruct(reversed_view, 67.0, size=32)[0].tobytes() == \
        st.reconstruct(stack[3], 67.0, size=32).tobytes()


def test_two_threads_both_finish(sinograms):
    s = st.read_sinogram(os.path.join(sinograms, "s0002.sin"))
    stack = np.stack([s] * 6)
    alone = st.reconstruct(s, 65.0, jobs=1)
    results = {}

    def work(name):
        results[name] = st.reconstruct(stack, 65.0, jobs=1)

    threads = [threading.Thread(target=work, args=(n,)) for n in ("a", "b")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for name in ("a", "b"):
        assert results[name].shape == (6, 128, 128)
        assert all(results[name][i].tobytes() == alone.tobytes() for i in range(6)), name


def test_interrupt_raises_and_leaves_the_module_usable(sinograms):
    # Seconds of slices, stopped between two of them.
    s = np.random.default_rng(1).random((400, 64))
    stack = np.broadcast_to(s, (200,) + s.shape)  # a read-only view: converted once
    timer = threading.Timer(0.3, _thread.interrupt_main)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        st.reconstruct(stack, 32.0, size=256, method="direct", jobs=1)
    timer.join()
    assert st.reconstruct(s, 32.0, size=16).shape == (16, 16)


SINORECON = os.path.exists(os.path.join(BIN, "sinorecon"))


@pytest.mark.skipif(not SINORECON, reason="this build has no sinorecon")
@pytest.mark.parametrize("method", ["fast", "direct"])
@pytest.mark.parametrize("layer,centre,extra", [(1, 67.25, []), (3, 61.5, ["--size", 100, "--filter", "cosine"])])
def test_slice_is_sinorecon(sinograms, tmp_path, method, layer, centre, extra):
    # From the sinogram file, and from the scan's images in memory, each run
    # in a directory of its own that links the scan and the sinograms.
    for source in (f"s{layer:04d}.sin", None):
        here = tmp_path / f"{method}-{source}"
        here.mkdir()
        for name in os.listdir(sinograms):
            os.symlink(os.path.join(sinograms, name), here / name)
        args = [source] if source else ["--layers", layer]
        run(str(here), "sinorecon", *args, "--centre", centre, "--method", method, "--quiet", *extra)
        expected = tifffile.imread(str(here / "rec" / f"recon_{layer:04d}.tif"))
        s = st.read_sinogram(os.path.join(sinograms, f"s{layer:04d}.sin")) if source else \
            st.Scan(sinograms).sinogram(layer)
        size = extra[1] if extra else None
        window = extra[3] if extra else "ramp"
        img = st.reconstruct(s, centre, size=size, filter=window, method=method)
        assert img.tobytes() == expected.tobytes(), source
