#!/usr/bin/python3
"""Python's view of sinobatch's tiff and hdf5 files.

Writes a scan with makescan, runs sinobatch in the raw, tiff and hdf5
formats, and checks with tifffile and h5py, as our users open the files,
that the shapes, the axes, the angles, the summaries and every value are
what the raw run's doubles say, rounded to float32; and that a merged file
reads its parts, and a missing part as NaN.

    interop_python.py BIN_DIR
"""
import os
import subprocess
import sys
import tempfile

import h5py
import numpy as np
import tifffile

WIDTH, ROWS, SHOTS, ARC = 36, 5, 20, 360.0
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(bin_dir, directory, *args):
    result = subprocess.run([os.path.join(bin_dir, args[0])] + list(args[1:]), cwd=directory,
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({result.returncode}):\n{result.stderr}")


def main(bin_dir):
    with tempfile.TemporaryDirectory(prefix="sino-interop-") as scan:
        run(bin_dir, scan, "makescan", ".", "--width", str(WIDTH), "--rows", str(ROWS),
            "--shots", str(SHOTS), "--i0-every", "7", "--seed", "5")
        run(bin_dir, scan, "sinobatch", "--quiet")
        raw = [np.fromfile(os.path.join(scan, f"s{layer:04d}.sin"), dtype="<f8")
               for layer in range(ROWS)]
        summaries = [open(os.path.join(scan, f"s{layer:04d}.tmp")).read().split("\n")
                     for layer in range(ROWS)]
        run(bin_dir, scan, "sinobatch", "--quiet", "--format", "tiff")
        run(bin_dir, scan, "sinobatch", "--quiet", "--format", "hdf5", "--arc", str(ARC),
            "--compress", "--output", "volume.h5")

        for layer in range(ROWS):
            check(raw[layer].size == SHOTS * WIDTH, f"raw layer {layer} size {raw[layer].size}")
            expected = raw[layer].reshape(SHOTS, WIDTH).astype(np.float32)
            with tifffile.TiffFile(os.path.join(scan, f"s{layer:04d}.tif")) as tif:
                check(tif.byteorder == "<", f"tif {layer} byte order {tif.byteorder}")
                image = tif.asarray()
            check(image.dtype == np.float32, f"tif {layer} dtype {image.dtype}")
            check(image.shape == (SHOTS, WIDTH), f"tif {layer} shape {image.shape}")
            check(np.array_equal(image.view(np.uint32), expected.view(np.uint32)),
                  f"tif {layer} values")

        with h5py.File(os.path.join(scan, "volume.h5"), "r") as f:
            data = f["/exchange/data"]
            check(data.shape == (ROWS, SHOTS, WIDTH), f"h5 shape {data.shape}")
            check(data.dtype == np.float32, f"h5 dtype {data.dtype}")
            check(data.chunks == (1, SHOTS, WIDTH), f"h5 chunks {data.chunks}")
            check(data.compression == "gzip" and data.shuffle, "h5 compression")
            check(data.attrs["axes"] == "y:theta:x", f"h5 axes {data.attrs['axes']!r}")
            values = data[...]
            for layer in range(ROWS):
                expected = raw[layer].reshape(SHOTS, WIDTH).astype(np.float32)
                check(np.array_equal(values[layer].view(np.uint32), expected.view(np.uint32)),
                      f"h5 layer {layer} values")
            theta = f["/exchange/theta"]
            check(theta.dtype == np.float64, f"theta dtype {theta.dtype}")
            check(np.array_equal(theta[...], np.arange(SHOTS) * ARC / SHOTS),
                  f"theta {theta[...]}")
            check(theta.attrs["units"] == "degrees", "theta units")
            process = f["/process/sinobatch"]
            check(list(process["layer"][...]) == list(range(ROWS)), "layer numbers")
            for name, line in (("centre", 3), ("ta_mean", 4), ("tasd", 5)):
                printed = ["%f" % v for v in process[name][...]]
                check(printed == [s[line] for s in summaries], f"{name} {printed}")
            attrs = dict(process.attrs)
            for name, value in (("edition", "block"), ("head", "q"), ("dark", "dark.img"),
                                 ("baseline_removed", 1), ("width", WIDTH), ("shots", SHOTS),
                                 ("first_layer", 0), ("last_layer", ROWS - 1), ("complete", 1)):
                check(attrs.get(name) == value, f"attribute {name} = {attrs.get(name)!r}")
            check(attrs.get("version", "").startswith("sinobatch 1."), "version")
            check("--format hdf5" in attrs.get("command_line", ""), "command line")
            check(attrs.get("values", "").startswith("attenuation ln(I0/(P-D))"), "values")
        # A split run's parts merged: h5py reads them through the merged file,
        # and reads a part it cannot find as NaN, not as zeros.
        for task in ("0/2", "1/2"):
            run(bin_dir, scan, "sinobatch", "--quiet", "--format", "hdf5", "--split", task)
        run(bin_dir, scan, "sinobatch", "merge", "--output", "merged.h5")
        with h5py.File(os.path.join(scan, "merged.h5"), "r") as f:
            values = f["/exchange/data"][...]
            for layer in range(ROWS):
                expected = raw[layer].reshape(SHOTS, WIDTH).astype(np.float32)
                check(np.array_equal(values[layer].view(np.uint32), expected.view(np.uint32)),
                      f"merged layer {layer} values")
        os.rename(os.path.join(scan, "sinograms.1-of-2.h5"), os.path.join(scan, "moved.h5"))
        with h5py.File(os.path.join(scan, "merged.h5"), "r") as f:
            values = f["/exchange/data"][...]
            check(not np.isnan(values[:3]).any(), "the first part's layers are there")
            check(np.isnan(values[3:]).all(), "a missing part's layers read as NaN")
    if failures:
        sys.exit("interop: " + "\n  ".join(failures))
    print("interop: tifffile and h5py read what sinobatch wrote")


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]))
