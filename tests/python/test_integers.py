"""Every whole-number argument of the module takes what Python takes as a
whole number (int, numpy's integers, any object with __index__), with the
same result as the int; huge values and wrong types raise ValueError naming
the argument, never another exception."""
import os

import numpy as np
import pytest
import sinotools as st

from conftest import run

S = np.random.default_rng(5).random((30, 40))


class Index:
    """Not an int, but a whole number through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value})"


@pytest.fixture(scope="module")
def files(small_scan, tmp_path_factory):
    directory = str(tmp_path_factory.mktemp("integers"))
    for name in os.listdir(small_scan):
        os.symlink(os.path.join(small_scan, name), os.path.join(directory, name))
    run(directory, "sinobatch", "--quiet", "--format", "hdf5")
    lone = os.path.join(directory, "lone.sin")
    np.arange(40 * 48, dtype="<f8").tofile(lone)
    return {"scan": directory, "h5": os.path.join(directory, "sinograms.h5"), "lone": lone}


def result(value):
    if isinstance(value, dict):
        return repr(sorted((k, result(v)) for k, v in value.items()))
    if isinstance(value, np.ndarray):
        return (value.dtype.str, value.shape, value.tobytes())
    return value


# (argument, a call giving it `v`, a good value, whether bool is refused).
# The message of a refused value begins with the argument's name.
WHOLE = [
    ("blackarea", lambda f, v: st.Scan(f["scan"], edition="stream", blackarea=v).sinogram(1), 2, False),
    ("layer", lambda f, v: st.Scan(f["scan"]).sinogram(v), 1, False),
    ("jobs", lambda f, v: st.Scan(f["scan"]).sinogram(1, jobs=v), 2, True),
    ("layers", lambda f, v: st.Scan(f["scan"]).sinograms([0, v]), 3, False),
    ("jobs", lambda f, v: st.Scan(f["scan"]).sinograms([0, 3], jobs=v), 2, True),
    ("memory", lambda f, v: st.Scan(f["scan"]).sinograms([0, 3], memory=v), 2**26, False),
    ("layers", lambda f, v: st.fit_centres(st.Scan(f["scan"]), layers=[1, v]), 4, False),
    ("jobs", lambda f, v: st.fit_centres(st.Scan(f["scan"]), layers=[1, 4], jobs=v), 2, True),
    ("memory", lambda f, v: st.fit_centres(st.Scan(f["scan"]), layers=[1, 4], memory=v), 2**26, False),
    ("jobs", lambda f, v: st.remove_rings(np.stack([S, S]), jobs=v), 2, True),
    ("small", lambda f, v: st.remove_rings(S, small=v), 5, True),
    ("large", lambda f, v: st.remove_rings(S, large=v), 17, True),
    ("size", lambda f, v: st.reconstruct(S, 20.0, size=v), 16, True),
    ("jobs", lambda f, v: st.reconstruct(S, 20.0, size=16, jobs=v), 2, True),
    ("layer", lambda f, v: st.read_sinogram(f["h5"], layer=v), 2, True),
    ("width", lambda f, v: st.read_sinogram(f["lone"], width=v), 48, True),
]

# Values beyond any argument's range (memory takes up to 2**63 - 1 bytes),
# and values that are no whole number.
HUGE = [2**63, 2**64 + 1, 2**70, -2**63 - 1, -2**70, np.uint64(2**64 - 1), np.int64(-2**63)]
LARGE = [2**31, 2**40, np.int64(2**40)]
WRONG = [2.0, np.float64(2.0), np.float32(2.0), b"2", 2 + 0j, [2], object()]


def case_id(case):
    return f"{case[0]}-{WHOLE.index(case)}"


@pytest.mark.parametrize("case", WHOLE, ids=case_id)
def test_numpy_integers_are_whole_numbers(files, case):
    name, call, good, refuses_bool = case
    expected = result(call(files, good))
    kinds = [np.int64, np.uint64, np.int32, np.uint32, Index]
    if good < 2**15:
        kinds += [np.int16, np.uint16]
    if good < 2**7:
        kinds += [np.int8, np.uint8]
    for kind in kinds:
        assert result(call(files, kind(good))) == expected, (name, kind)


@pytest.mark.parametrize("case", WHOLE, ids=case_id)
def test_huge_and_wrong_values_are_value_errors(files, case):
    name, call, good, refuses_bool = case
    refused = HUGE + WRONG + ([True, False, np.True_, np.False_] if refuses_bool else [])
    if name != "memory":  # memory takes "2" as 2 bytes, and sizes this large
        refused += LARGE + ["2"]
    for value in refused:
        with pytest.raises(ValueError, match=rf"^{name}\b") as caught:
            call(files, value)
        assert type(caught.value) is ValueError, (name, value)


def test_layers_must_be_a_sequence(files):
    scan = st.Scan(files["scan"])
    for value in (np.int64(2), Index(2), 2.5, object()):
        with pytest.raises(ValueError, match=r"^layers: expected a sequence of layers"):
            scan.sinograms(value)
    assert result(scan.sinograms(np.array([0, 3], dtype=np.uint8))) == result(scan.sinograms([0, 3]))


FLAGS = ["no_dead", "no_large", "no_sorting"]


@pytest.mark.parametrize("name", FLAGS)
def test_flags_take_true_or_false(name):
    expected = result(st.remove_rings(S, **{name: True}))
    assert result(st.remove_rings(S, **{name: np.True_})) == expected
    assert result(st.remove_rings(S, **{name: np.False_})) == result(st.remove_rings(S))
    for value in ("yes", b"no", [True], object()):
        with pytest.raises(ValueError, match=rf"^{name} takes True or False, not "):
            st.remove_rings(S, **{name: value})


def test_stub_names_whole_numbers():
    """The stub says what the module takes: every whole-number argument is
    `Whole` (SupportsIndex), none a bare int."""
    import ast
    stub = os.path.join(os.path.dirname(st.__file__), "sinotools.pyi")
    tree = ast.parse(open(stub).read())
    annotations = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.FunctionDef):
            arguments = node.args.args + node.args.kwonlyargs
            for a in arguments:
                if a.annotation is not None:
                    annotations.setdefault(a.arg, set()).add(ast.unparse(a.annotation))
    for name, text in annotations.items():
        assert not any("int" in t.replace("Whole", "") for t in text), (name, text)
    for name in {case[0] for case in WHOLE} | {"layer", "width"}:
        assert annotations[name] and all("Whole" in t for t in annotations[name]), (name, annotations[name])
