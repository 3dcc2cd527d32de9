#!/usr/bin/python3
"""Python's view of sinorecon's TIFF stack and HDF5 volume.

Writes a scan with makescan whose axis is tilted, runs sinorecon in both
formats over a stride of layers, and checks with tifffile and h5py, as our
users open the files, the shapes, the axes, the layers, the centres (each
TIFF's description and the table against the volume's record) and that
the volume holds the TIFF slices value for value; that each TIFF carries
the pixel size as resolution tags in pixels per centimetre, the unit
viewers read; and that a volume written with --compress is deflated with
shuffle, holds the same values and takes less room.

    recon_python.py BIN_DIR
"""
import os
import subprocess
import sys
import tempfile

import h5py
import numpy as np
import tifffile

WIDTH, ROWS, SHOTS, SIZE = 48, 9, 40, 40
LAYERS = [1, 4, 7]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def run(bin_dir, directory, *args):
    result = subprocess.run([os.path.join(bin_dir, args[0])] + list(args[1:]), cwd=directory,
                            capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({result.returncode}):\n{result.stderr}")
    return result.stdout


def tif_tags(path):
    with tifffile.TiffFile(path) as tif:
        return {tag.name: tag.value for tag in tif.pages[0].tags.values()}


def main(bin_dir):
    with tempfile.TemporaryDirectory(prefix="sino-recon-") as scan:
        run(bin_dir, scan, "makescan", ".", "--width", str(WIDTH), "--rows", str(ROWS),
            "--shots", str(SHOTS), "--i0-every", "10", "--axis-tilt", "0.2")
        common = ["--quiet", "--layers", "1:8:3", "--size", str(SIZE), "--pixel-size", "0.65"]
        run(bin_dir, scan, "sinorecon", *common)
        run(bin_dir, scan, "sinorecon", *common, "--format", "hdf5")
        run(bin_dir, scan, "sinorecon", *common, "--format", "hdf5", "--compress", "--output",
            "compressed.h5")

        with open(os.path.join(scan, "rec", "centres.csv")) as table:
            lines = table.read().splitlines()
        check(lines[0] == "layer,centre", f"table header {lines[0]!r}")
        rows = [line.split(",") for line in lines[1:]]
        check([int(r[0]) for r in rows] == LAYERS, f"table layers {rows}")
        centres = [float(r[1]) for r in rows]
        check(len(set(np.round(np.diff(centres), 5))) == 1, f"centres not on one line {centres}")

        with h5py.File(os.path.join(scan, "volume.h5"), "r") as f:
            data = f["/exchange/data"]
            check(data.shape == (len(LAYERS), SIZE, SIZE), f"volume shape {data.shape}")
            check(data.dtype == np.float32, f"volume dtype {data.dtype}")
            axes = data.attrs["axes"]
            check((axes.decode() if isinstance(axes, bytes) else axes) == "z:y:x",
                  f"axes {axes!r}")
            volume = data[...]
            process = f["/process/sinorecon"]
            check(list(process["layer"][:]) == LAYERS, f"volume layers {process['layer'][:]}")
            check(np.allclose(process["centre"][:], centres, atol=5e-7),
                  f"volume centres {process['centre'][:]} against the table {centres}")
            check(process.attrs["complete"] == 1, "complete")
            check(process.attrs["pixel_size_um"] == 0.65, "pixel size")
            check(process.attrs["method"] == "fast", f"method {process.attrs['method']}")

        for index, layer in enumerate(LAYERS):
            with tifffile.TiffFile(os.path.join(scan, "rec", f"recon_{layer:04d}.tif")) as tif:
                image = tif.asarray()
                description = tif.pages[0].description
            check(image.dtype == np.float32 and image.shape == (SIZE, SIZE),
                  f"tif {layer}: {image.dtype} {image.shape}")
            check(f"layer: {layer}\n" in description, f"tif {layer} description {description!r}")
            check(f"centre: {centres[index]:.6f} px\n" in description,
                  f"tif {layer} centre in {description!r}")
            check("pixel size: 0.65 um\n" in description, f"tif {layer} pixel size")
            check(np.array_equal(image.view(np.uint32), volume[index].view(np.uint32)),
                  f"tif {layer} differs from the volume")
            check(np.count_nonzero(image) > SIZE, f"tif {layer} is empty")
            # 10^4 / 0.65 pixels a centimetre, as the file's float32 rational says it.
            tags = tif_tags(os.path.join(scan, "rec", f"recon_{layer:04d}.tif"))
            check(tags["ResolutionUnit"] == 3, f"tif {layer} unit {tags['ResolutionUnit']}")
            for name in ("XResolution", "YResolution"):
                numerator, denominator = tags[name]
                check(np.float32(numerator / denominator) == np.float32(1e4 / 0.65),
                      f"tif {layer} {name} {numerator}/{denominator}")

        with h5py.File(os.path.join(scan, "compressed.h5"), "r") as f, \
                h5py.File(os.path.join(scan, "volume.h5"), "r") as g:
            packed = f["/exchange/data"]
            check(packed.compression == "gzip" and packed.shuffle,
                  f"compressed volume: {packed.compression}, shuffle {packed.shuffle}")
            check(np.array_equal(packed[...].view(np.uint32), volume.view(np.uint32)),
                  "the compressed volume's values differ")
            stored, plain = packed.id.get_storage_size(), g["/exchange/data"].id.get_storage_size()
            check(stored < plain, f"compressed slices take {stored} bytes, plain {plain}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
