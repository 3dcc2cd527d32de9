"""Every bad argument and bad file: its exception and its message, never a
crash; the module stays usable after each."""
import os
import shutil

import numpy as np
import pytest
import sinotools as st

from conftest import run

S = np.random.default_rng(3).random((30, 40))
STACK = np.stack([S, S, S])

ARGUMENTS = [
    (lambda: st.reconstruct(S, float("nan")), ValueError, r"^centre must be a finite number, not nan$"),
    (lambda: st.reconstruct(S, float("inf")), ValueError, r"^centre must be a finite number, not inf$"),
    (lambda: st.reconstruct(STACK, [1.0, float("-inf"), 2.0]), ValueError, r"^centre must be a finite"),
    (lambda: st.reconstruct(S, "middle"), ValueError, r"^centre: expected a number, not 'middle'$"),
    (lambda: st.reconstruct(S, 40.0), ValueError, r"^centre 40 lies off the row of 40 pixels \(0 to 39\)$"),
    (lambda: st.reconstruct(S, -0.5), ValueError, r"^centre -0.5 lies off the row"),
    (lambda: st.reconstruct(STACK, [1.0, 2.0]), ValueError, r"^centre: 2 centres for 3 sinograms$"),
    (lambda: st.reconstruct(np.zeros(5), 1.0), ValueError,
     r"^sinogram: expected shape \(shots, width\) or \(layers, shots, width\), not \(5,\)$"),
    (lambda: st.reconstruct(np.zeros((2, 0)), 1.0), ValueError, r"^sinogram: no values in an array of shape \(2, 0\)$"),
    (lambda: st.reconstruct(S.astype(complex), 3.0), ValueError,
     r"^sinogram: expected real numbers, not an array of dtype complex128$"),
    (lambda: st.reconstruct([["a"]], 0.0), ValueError, r"^sinogram: expected real numbers"),
    (lambda: st.reconstruct(S, 3.0, size=0), ValueError, r"^size must lie between 1 and 16384, not 0$"),
    (lambda: st.reconstruct(S, 3.0, size=2.5), ValueError, r"^size must be a whole number of pixels or None, not 2.5$"),
    (lambda: st.reconstruct(S, 3.0, filter="box"), ValueError,
     r"^filter takes ramp, shepp-logan, cosine or hann, not 'box'$"),
    (lambda: st.reconstruct(S, 3.0, method="slow"), ValueError, r"^method takes fast or direct, not 'slow'$"),
    (lambda: st.reconstruct(S, 3.0, arc=0.0), ValueError, r"^arc must lie in \(0, 360\] degrees, not 0.0$"),
    (lambda: st.reconstruct(S, 3.0, arc=float("nan")), ValueError, r"^arc must lie in \(0, 360\] degrees, not nan$"),
    (lambda: st.reconstruct(S, 3.0, jobs=0), ValueError, r"^jobs must lie between 1 and 1024, not 0$"),
    (lambda: st.reconstruct(S, 3.0, jobs="all"), ValueError, r"^jobs must be a whole number of threads or None, not 'all'$"),
    (lambda: st.reconstruct(S, 3.0, outside="drop"), ValueError, r"^outside takes zero or keep, not 'drop'$"),
    (lambda: st.reconstruct(np.zeros((64, 2, 4)), 1.0, size=16384), MemoryError, r""),
    (lambda: st.find_centre(np.zeros((10, 40))), ValueError,
     r"^sinogram: flat sinogram: every centre fits alike, so there is no centre to estimate$"),
    (lambda: st.find_centre(np.ones((10, 2))), ValueError,
     r"^sinogram: rows of 2 pixels are too narrow for a centre estimate$"),
    (lambda: st.find_centre(S, range=(0.0, 100.0)), ValueError, r"^range: "),
    (lambda: st.find_centre(S, range=(3.0,)), ValueError, r"^range: expected \(from, to\) in pixels"),
    (lambda: st.find_centre(S, range=(float("nan"), 5.0)), ValueError, r"^range: both ends must be finite"),
    (lambda: st.find_centre(STACK), ValueError, r"^sinogram: expected shape \(shots, width\), not \(3, 30, 40\)$"),
    (lambda: st.remove_rings(S, small=4), ValueError, r"^small takes an odd number of columns from 3 to 1001, not 4$"),
    (lambda: st.remove_rings(S, large=1003), ValueError, r"^large takes an odd number of columns from 3 to 1001, not 1003$"),
    (lambda: st.remove_rings(S, threshold=-1), ValueError, r"^threshold takes a number above 0 and at most 100, not -1$"),
    (lambda: st.remove_rings(S, colour=3), ValueError, r"^remove_rings has no option 'colour'"),
    (lambda: st.remove_rings(S, no_dead=True, no_large=True, no_sorting=True), ValueError,
     r"^no_dead, no_large and no_sorting together leave remove_rings nothing to do: keep one stage$"),
    (lambda: st.remove_rings(np.zeros(3)), ValueError, r"^sinogram: expected shape"),
    (lambda: st.read_sinogram("x.sin", layer=-2), ValueError, r"^layer takes a whole number from 0 or None, not -2$"),
    (lambda: st.read_sinogram("x.sin", width=0), ValueError, r"^width takes a whole number from 1 or None, not 0$"),
]


@pytest.mark.parametrize("call,exception,message", ARGUMENTS)
def test_bad_argument(call, exception, message):
    with pytest.raises(exception, match=message):
        call()
    assert st.reconstruct(S, 20.0, size=8).shape == (8, 8)


@pytest.fixture(scope="module")
def scans(small_scan, tmp_path_factory):
    """Copies of the small scan, each spoilt one way, and a good one with sinograms."""
    root = tmp_path_factory.mktemp("bad")

    def copy(name):
        target = str(root / name)
        shutil.copytree(small_scan, target)
        return target

    good = copy("good")
    run(good, "sinobatch", "--quiet", "--format", "hdf5")
    run(good, "sinobatch", "--quiet")
    no_log = copy("no_log")
    os.remove(os.path.join(no_log, "output.log"))
    bad_log = copy("bad_log")
    with open(os.path.join(bad_log, "output.log"), "a") as f:
        f.write("this is not a line of the log\n")
    no_image = copy("no_image")
    os.remove(os.path.join(no_image, "q005.img"))
    bad_image = copy("bad_image")
    with open(os.path.join(bad_image, "q005.img"), "r+b") as f:
        f.write(b"XX")
    bad_dark = copy("bad_dark")
    with open(os.path.join(bad_dark, "dark.img"), "r+b") as f:
        f.write(b"XX")
    cut = copy("cut")
    run(cut, "sinobatch", "--quiet")
    with open(os.path.join(cut, "s0001.sin"), "r+b") as f:
        f.truncate(100)
    return {"good": good, "no_log": no_log, "bad_log": bad_log, "no_image": no_image,
            "bad_image": bad_image, "bad_dark": bad_dark, "cut": cut, "root": str(root)}


def file_cases(d):
    j = os.path.join
    return [
        (lambda: st.Scan(j(d["root"], "absent")), FileNotFoundError, j(d["root"], "absent"), r"No such file or directory"),
        (lambda: st.Scan(j(d["good"], "q001.img")), NotADirectoryError, j(d["good"], "q001.img"), r"Not a directory"),
        (lambda: st.Scan(d["no_log"]), FileNotFoundError, j(d["no_log"], "output.log"), r"No such file or directory"),
        (lambda: st.Scan(d["bad_log"]), OSError, j(d["bad_log"], "output.log"),
         r"output.log: a line is not 'number coordinate other flag'"),
        (lambda: st.Scan(d["good"], dark="absent.img"), FileNotFoundError, j(d["good"], "absent.img"), r"No such file"),
        (lambda: st.Scan(d["bad_dark"]), OSError, j(d["bad_dark"], "dark.img"), r"dark.img: not a HiPic image \(it does not begin with IM\)$"),
        (lambda: st.Scan(d["no_image"]).sinogram(1), FileNotFoundError, j(d["no_image"], "q005.img"), r"No such file"),
        (lambda: st.Scan(d["bad_image"]).sinogram(1), OSError, j(d["bad_image"], "q005.img"),
         r"q005.img has a damaged header or comment"),
        (lambda: st.read_sinogram(j(d["good"], "absent.sin")), FileNotFoundError, j(d["good"], "absent.sin"), r"No such file"),
        (lambda: st.read_sinogram(d["good"]), IsADirectoryError, d["good"], r"Is a directory"),
        (lambda: st.read_sinogram(j(d["cut"], "s0001.sin")), OSError, j(d["cut"], "s0001.sin"), r"s0001.sin"),
        (lambda: st.read_sinogram(j(d["good"], "sinograms.h5"), layer=99), ValueError, j(d["good"], "sinograms.h5"),
         r"holds no layer 99 \(its layers are 0 to 5\)$"),
        (lambda: st.read_sinogram(j(d["good"], "sinograms.h5")), ValueError, j(d["good"], "sinograms.h5"),
         r"holds 6 layers; choose one with layer=L$"),
    ]


CASE_NAMES = ["absent directory", "a file for a directory", "no output.log", "bad log line",
              "absent dark", "damaged dark", "missing image", "damaged image", "absent sinogram", "directory for a sinogram",
              "cut sinogram", "absent h5 layer", "h5 without a layer"]


@pytest.mark.parametrize("index", range(len(CASE_NAMES)), ids=CASE_NAMES)
def test_bad_file(scans, index):
    call, exception, path, message = file_cases(scans)[index]
    with pytest.raises(exception, match=message) as caught:
        call()
    assert type(caught.value) is exception
    if exception is OSError:
        # The engine's own words, naming the file.
        assert caught.value.errno is None and path in str(caught.value)
    elif exception is ValueError:
        # A layer the file does not hold is a bad argument, as for Scan.sinogram.
        assert path in str(caught.value)
    else:
        assert caught.value.filename == path


SCAN_ARGUMENTS = [
    (lambda d: st.Scan(d, edition="fast"), r"^edition takes block, large or stream, not 'fast'$"),
    (lambda d: st.Scan(d, blackarea=3), r"^blackarea applies to edition='stream' only$"),
    (lambda d: st.Scan(d, edition="stream", blackarea=-1), r"^blackarea takes a number of rows from 0"),
    (lambda d: st.Scan(d, head=""), r"^head: an empty image prefix$"),
    (lambda d: st.Scan(d, head="h" * 300), r"^head and dark, with the scan's directory, take at most 255"),
    (lambda d: st.Scan(d).sinogram(6), r"^layer 6 is not a row of dark.img, which holds rows 0 to 5$"),
    (lambda d: st.Scan(d).sinogram(1.0), r"^layer: expected a whole number, not 1.0$"),
    (lambda d: st.Scan(d).sinograms([0, -1]), r"^layers: layer -1 is not a row of dark.img, which holds rows 0 to 5$"),
    (lambda d: st.Scan(d).sinograms(3), r"^layers: expected a sequence of layers"),
    (lambda d: st.Scan(d).sinograms([0], dtype="int16"), r"^dtype takes float32 or float64, not int16$"),
    (lambda d: st.Scan(d).sinograms([0], memory="lots"), r"^memory takes bytes, or a size such as '512M' or '2G', not 'lots'$"),
    (lambda d: st.Scan(d).sinograms([0], memory=0), r"^memory takes bytes"),
    (lambda d: st.Scan(d).sinograms([0], jobs=-2), r"^jobs must lie between 1 and 1024, not -2$"),
    (lambda d: st.fit_centres(st.Scan(d), layers=[]), r"^layers: no layer to fit$"),
]


@pytest.mark.parametrize("call,message", SCAN_ARGUMENTS)
def test_bad_scan_argument(scans, call, message):
    with pytest.raises(ValueError, match=message):
        call(scans["good"])
