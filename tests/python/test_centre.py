"""st.find_centre and st.fit_centres: the estimates of sinoview centre and
sinobatch --centres, value for value."""
import csv
import os
import re

import numpy as np
import pytest
import sinotools as st

from conftest import make_scan, run


@pytest.fixture(scope="module")
def centred(medium_scan, tmp_path_factory):
    """The medium scan with sinobatch's raw files and centres.csv."""
    directory = str(tmp_path_factory.mktemp("centred"))
    make_scan(directory, "--width", 128, "--rows", 4, "--shots", 120, "--i0-every", 20,
              "--axis-offset", 3.5, "--seed", 4)
    run(directory, "sinobatch", "--quiet", "--centres")
    return directory


def table(directory):
    with open(os.path.join(directory, "centres.csv")) as f:
        return list(csv.DictReader(f))


@pytest.mark.parametrize("layer", [0, 3])
def test_find_centre_is_sinoview_centre(centred, layer):
    name = f"s{layer:04d}.sin"
    printed = run(centred, "sinoview", "centre", name).stdout.splitlines()
    s = st.read_sinogram(os.path.join(centred, name))
    c = st.find_centre(s)
    d = st.find_centre(s, details=True)
    assert printed[0] == f"centre {c:.2f}"
    assert d["centre"] == c
    assert f"range: {d['range'][0]:.2f} to {d['range'][1]:.2f} px" in printed[2]
    assert printed[3].startswith(f"confidence: {d['confidence']:.2f} (1 - metric "
                                 f"{d['metric']:.4f} at the centre / {d['runner_up']:.4f},")
    assert f"(r = {d['wedge_radius']:.1f} px" in printed[1]
    warnings = [line for line in printed if line.startswith("warning")]
    assert d["warnings"] == warnings
    # centres.csv prints the same estimate to 4 decimals.
    row = table(centred)[layer]
    assert row["centre"] == f"{c:.4f}" and row["confidence"] == f"{d['confidence']:.3f}"


def test_find_centre_warns_as_sinoview_does(centred):
    # A narrow range on one side of the axis: the metric still falls at its end.
    s = st.read_sinogram(os.path.join(centred, "s0001.sin"))
    printed = run(centred, "sinoview", "centre", "s0001.sin", "--from", 40, "--to", 60).stdout
    d = st.find_centre(s, details=True, range=(40, 60))
    assert d["warnings"], "the range should draw a warning"
    assert d["warnings"] == [line for line in printed.splitlines() if line.startswith("warning")]
    assert printed.splitlines()[0] == f"centre {d['centre']:.2f}"


def test_float32_input_is_widened(centred):
    s = st.read_sinogram(os.path.join(centred, "s0002.sin"))
    single = s.astype(np.float32)
    assert st.find_centre(single) == st.find_centre(single.astype(np.float64))


@pytest.fixture(scope="module")
def tilted(tmp_path_factory):
    directory = str(tmp_path_factory.mktemp("tilted"))
    make_scan(directory, "--width", 96, "--rows", 10, "--shots", 90, "--i0-every", 15,
              "--axis-tilt", 0.4, "--axis-offset", -2, "--empty-row", 6, "--seed", 8)
    printed = run(directory, "sinobatch", "--quiet", "--centres").stdout
    return directory, printed


def test_fit_centres_is_centres_csv(tilted):
    directory, printed = tilted
    t = st.fit_centres(st.Scan(directory), jobs=2)
    rows = table(directory)
    assert [int(r["layer"]) for r in rows] == list(t["layer"])
    for i, r in enumerate(rows):
        assert r["part_centre"] == f"{t['part_centre'][i]:f}"
        assert r["centre"] == f"{t['centre'][i]:.4f}"
        assert r["confidence"] == f"{t['confidence'][i]:.3f}"
        assert r["fit"] == f"{t['fit'][i]:.4f}"
        assert r["residual"] == f"{t['residual'][i]:.4f}"
    (first, at_first), (last, at_last) = t["ends"]
    assert t["fitted"] and (first, last) == (0, 9)
    assert (f"axis: {at_first:.2f} px at layer 0, {at_last:.2f} px at layer 9, "
            f"tilt {t['tilt']:.4f} px per row") in printed
    # The empty row takes no part, and the tilt is makescan's.
    assert not t["used"][6] and t["used"][5]
    assert abs(t["tilt"] - 0.4) < 0.05


def test_fit_centres_of_some_layers(tilted):
    directory, _ = tilted
    scan = st.Scan(directory)
    whole = st.fit_centres(scan)
    some = st.fit_centres(scan, layers=[7, 2, 4])
    assert list(some["layer"]) == [2, 4, 7]
    assert np.array_equal(some["centre"], whole["centre"][[2, 4, 7]])
    assert np.array_equal(some["part_centre"], whole["part_centre"][[2, 4, 7]])
