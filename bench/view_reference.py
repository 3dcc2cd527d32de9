#!/usr/bin/python3
"""The reference side of the sinoview benchmark: scikit-image's iradon on the
same sinogram, its time, and the error of both reconstructions against the
phantom that makescan projected.

    view_reference.py SINOGRAM WIDTH SHOTS AXIS SLICE_TIF SIZE SMALL_SIZE

Prints one line per measurement as `name value`.
"""
import sys
import time

import numpy as np
import tifffile
from skimage.transform import iradon

# makescan's phantom of a one-row scan (z = 0): ellipses in units of the
# object radius, attenuation per unit of radius.
ELLIPSES = [
    (0.05, -0.03, 0.85, 0.65, 15.0, 0.5),
    (0.35, 0.20, 0.20, 0.12, -30.0, 0.9),
    (-0.30, -0.15, 0.22, 0.22, 0.0, -0.3),
    (0.05, 0.40, 0.08, 0.05, 60.0, 1.6),
]


def phantom(size, radius):
    """The phantom on sinoview's grid: pixel (ix, iy) at x = ix - size//2,
    y = iy - size//2 pixels from the axis; attenuation per pixel."""
    iy, ix = np.mgrid[0:size, 0:size].astype(np.float64)
    x = (ix - size // 2) / radius
    y = (iy - size // 2) / radius
    out = np.zeros((size, size))
    for cx, cy, a, b, angle, mu in ELLIPSES:
        phi = np.deg2rad(angle)
        qx = np.cos(phi) * (x - cx) + np.sin(phi) * (y - cy)
        qy = -np.sin(phi) * (x - cx) + np.cos(phi) * (y - cy)
        out[(qx / a) ** 2 + (qy / b) ** 2 <= 1.0] += mu / radius
    return out


def rms_error(image, truth):
    size = truth.shape[0]
    iy, ix = np.mgrid[0:size, 0:size]
    inside = (ix - size // 2) ** 2 + (iy - size // 2) ** 2 < (size // 2 - 2) ** 2
    return float(np.sqrt(np.mean((image[inside] - truth[inside]) ** 2)))


def main():
    path, width, shots, axis, slice_tif, size, small = sys.argv[1:8]
    width, shots, size, small = int(width), int(shots), int(size), int(small)
    axis = float(axis)
    rows = np.fromfile(path, dtype='<f8').reshape(shots, width)
    # iradon puts the axis at detector index width // 2: move the integer
    # axis there, zeros where the row ends.
    shift = int(round(axis)) - width // 2
    moved = np.zeros_like(rows)
    if shift >= 0:
        moved[:, : width - shift] = rows[:, shift:]
    else:
        moved[:, -shift:] = rows[:, : width + shift]
    theta = np.arange(shots) * 180.0 / shots
    object_radius = 0.85 * min(axis, width - 1 - axis)
    truth = phantom(size, object_radius)

    start = time.perf_counter()
    ref = iradon(moved.T, theta=theta, output_size=size, filter_name='ramp',
                 interpolation='linear', circle=True)
    print('iradon_slice_s %.3f' % (time.perf_counter() - start))
    # iradon's rows run the other way: its row offset is -y of sinoview's grid.
    ref = np.flipud(ref)
    print('iradon_slice_rms %.6e' % rms_error(ref, truth))
    ours = tifffile.imread(slice_tif).astype(np.float64)
    print('sinoview_slice_rms %.6e' % rms_error(ours, truth))
    print('phantom_rms %.6e' % float(np.sqrt(np.mean(truth ** 2))))

    start = time.perf_counter()
    iradon(moved.T, theta=theta, output_size=small, filter_name='ramp',
           interpolation='linear', circle=True)
    print('iradon_trial_s %.3f' % (time.perf_counter() - start))


if __name__ == "__main__":
    main()
