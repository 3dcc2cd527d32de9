"""st.remove_rings: the stripe removal of --rings, on copies, with the
programs' options as keywords."""
import os

import h5py
import numpy as np
import pytest
import sinotools as st

from conftest import has_option, make_scan, run

STRIPES = ["--stripe", "20:0.9", "--stripe", "41-42:1.15", "--stripe", "70:dead"]
SCAN = ["--width", 96, "--rows", 3, "--shots", 90, "--i0-every", 15, "--axis-offset", 1.5, "--seed", 6]


@pytest.fixture(scope="module")
def striped(tmp_path_factory):
    root = tmp_path_factory.mktemp("rings")
    clean = make_scan(str(root / "clean"), *SCAN)
    dirty = make_scan(str(root / "striped"), *SCAN, *STRIPES)
    return st.Scan(clean), st.Scan(dirty), dirty


def test_stripes_are_removed(striped):
    clean, dirty, _ = striped
    s0, s1 = clean.sinogram(1), dirty.sinogram(1)
    r = st.remove_rings(s1)
    assert r.dtype == np.float64 and r.shape == s1.shape
    assert np.array_equal(dirty.sinogram(1), s1), "the input was changed"
    # Most of the column offsets makescan put in are gone (the pair of
    # columns almost wholly, the weak lone one by more than half); elsewhere
    # the sinogram keeps its values closely.
    before = np.abs((s1 - s0).mean(axis=0))
    after = np.abs((r - s0).mean(axis=0))
    for column, share in ((20, 0.5), (41, 0.25), (42, 0.25)):
        assert before[column] > 0.1 and after[column] < share * before[column], column
    kept = [c for c in range(96) if abs(c - 20) > 8 and abs(c - 41) > 8 and abs(c - 70) > 8]
    spread = s0.max() - s0.min()
    assert np.abs(r[:, kept] - s0[:, kept]).mean() < 0.01 * spread


def test_options_stack_and_types(striped):
    _, dirty, _ = striped
    v = dirty.sinograms(range(3), dtype="float64")
    whole = st.remove_rings(v, jobs=2)
    for i in range(3):
        assert whole[i].tobytes() == st.remove_rings(v[i], jobs=1).tobytes()
    assert st.remove_rings(v[0].astype(np.float32)).tobytes() == \
        st.remove_rings(v[0].astype(np.float32).astype(np.float64)).tobytes()
    # Each option reaches the method: every one changes the result.
    plain = whole[0].tobytes()
    for options in ({"small": 9}, {"large": 31}, {"threshold": 1.5}, {"no_dead": True},
                    {"no_large": True}, {"no_sorting": True}):
        assert st.remove_rings(v[0], **options).tobytes() != plain, options


@pytest.mark.skipif(not has_option("sinobatch", None, "--rings"), reason="sinobatch has no --rings in this build")
@pytest.mark.parametrize("options,keywords", [([], {}), (["--rings-small", 9, "--rings-no-large"], {"small": 9, "no_large": True})])
def test_rounded_is_what_sinobatch_stores(striped, copy_of, options, keywords):
    _, dirty, directory = striped
    directory = copy_of(directory)
    run(directory, "sinobatch", "--quiet", "--format", "hdf5", "--rings", *options)
    with h5py.File(os.path.join(directory, "sinograms.h5"), "r") as f:
        stored = f["/exchange/data"][:]
    cleaned = st.remove_rings(dirty.sinograms(range(3), dtype="float64"), **keywords)
    assert cleaned.astype(np.float32).tobytes() == stored.tobytes()


def test_values_near_the_largest_double_come_out_finite():
    # The dead columns' measure overflows on such values: it must say
    # nothing of any column, never end the interpreter.
    s = np.full((40, 30), 1.6e308)
    s.flat[::7] = 1.7e308
    r = st.remove_rings(s)
    assert r.shape == s.shape and np.isfinite(r).all()
