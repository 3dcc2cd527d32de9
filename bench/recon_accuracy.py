#!/usr/bin/python3
"""Accuracy side of the reconstruction bench: the RMS error of the fast and
direct methods, of scikit-image's iradon and of the gridding peer against a
known phantom, inside the slice's inscribed disc. Prints Markdown.

    recon_accuracy.py BIN_DIR WORK_DIR ONE_ROW_SCAN JOBS [PEER]

Phantoms: the modified Shepp-Logan phantom on a 1024-pixel row, 720 shots,
projected analytically (line integrals of its ellipses, attenuation per
pixel), and makescan's own phantom of ONE_ROW_SCAN (2048 pixels, 1500
shots, axis 1027; bench/view_reference.py computes it). The peer's slice
is taken in the orientation that matches the truth best, and also scaled by
the factor that fits it best (its values are not attenuation per pixel).
"""
import os
import subprocess
import sys
import time

import numpy as np
from skimage.transform import iradon

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from view_reference import phantom as makescan_phantom  # noqa: E402
from view_reference import iradon_on_our_grid, moved_to_iradon_axis, rms_error  # noqa: E402

# Modified Shepp-Logan (Toft): value, half axes, centre (units of the
# object radius), angle in degrees.
SHEPP_LOGAN = [
    (1.0, 0.69, 0.92, 0.0, 0.0, 0.0),
    (-0.8, 0.6624, 0.8740, 0.0, -0.0184, 0.0),
    (-0.2, 0.1100, 0.3100, 0.22, 0.0, -18.0),
    (-0.2, 0.1600, 0.4100, -0.22, 0.0, 18.0),
    (0.1, 0.2100, 0.2500, 0.0, 0.35, 0.0),
    (0.1, 0.0460, 0.0460, 0.0, 0.1, 0.0),
    (0.1, 0.0460, 0.0460, 0.0, -0.1, 0.0),
    (0.1, 0.0460, 0.0230, -0.08, -0.605, 0.0),
    (0.1, 0.0230, 0.0230, 0.0, -0.606, 0.0),
    (0.1, 0.0230, 0.0460, 0.06, -0.605, 0.0),
]


def shepp_logan(width, shots, centre, radius):
    """Sinogram (shots x width; pixel i at i, axis at centre) and the truth
    on our slice grid (pixel (ix, iy) at ix - N/2, iy - N/2)."""
    theta = np.arange(shots) * np.pi / shots
    t = np.arange(width) - centre
    rows = np.zeros((shots, width))
    size = width
    iy, ix = np.mgrid[0:size, 0:size].astype(np.float64)
    x = ix - size // 2
    y = iy - size // 2
    truth = np.zeros((size, size))
    for value, a, b, x0, y0, angle in SHEPP_LOGAN:
        a, b, x0, y0 = a * radius, b * radius, x0 * radius, y0 * radius
        phi = np.deg2rad(angle)
        for k, th in enumerate(theta):
            r2 = (a * np.cos(th - phi)) ** 2 + (b * np.sin(th - phi)) ** 2
            d = t - (x0 * np.cos(th) + y0 * np.sin(th))
            inside = d * d < r2
            rows[k, inside] += 2.0 * value * a * b * np.sqrt(r2 - d[inside] ** 2) / r2
        qx = np.cos(phi) * (x - x0) + np.sin(phi) * (y - y0)
        qy = -np.sin(phi) * (x - x0) + np.cos(phi) * (y - y0)
        truth[(qx / a) ** 2 + (qy / b) ** 2 <= 1.0] += value
    return rows, truth


def write_sinogram(directory, rows, centre):
    os.makedirs(directory, exist_ok=True)
    shots, width = rows.shape
    rows.astype('<f8').tofile(os.path.join(directory, 's0000.sin'))
    with open(os.path.join(directory, 's0000.tmp'), 'w') as f:
        f.write('%d\n%d\n0000\n%f\n0.000000\n0.000000\n' % (width, shots, centre))


def ours(bin_dir, directory, method, size, centre, jobs):
    out = os.path.join(directory, method + '.f32')
    subprocess.run([os.path.join(bin_dir, 'recon_bench'), method, str(size), repr(centre), '1',
                    str(jobs), out, os.path.join(directory, 's0000.sin')],
                   check=True, stdout=subprocess.DEVNULL)
    return np.fromfile(out, dtype=np.float32).reshape(size, size).astype(np.float64)


def peer(path, directory, width, shots, centre, jobs, pad):
    out = os.path.join(directory, 'peer%d.f32' % pad)
    env = dict(os.environ, PEER_PAD=str(pad))
    subprocess.run([path, str(width), str(shots), repr(centre), str(jobs), out,
                    os.path.join(directory, 's0000.sin')], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    return np.fromfile(out, dtype=np.float32).reshape(width, width).astype(np.float64)


def best_orientation(image, truth):
    """The flip or transpose (and shift of at most one pixel) of `image`
    closest to the truth: the peer's grid conventions are its own."""
    best = None
    for turned in (image, image.T):
        for flipped in (turned, turned[::-1], turned[:, ::-1], turned[::-1, ::-1]):
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    candidate = np.roll(flipped, (dy, dx), axis=(0, 1))
                    error = rms_error(candidate, truth)
                    if best is None or error < best[0]:
                        best = (error, candidate)
    return best[1]


def scaled_error(image, truth):
    size = truth.shape[0]
    iy, ix = np.mgrid[0:size, 0:size]
    inside = (ix - size // 2) ** 2 + (iy - size // 2) ** 2 < (size // 2 - 2) ** 2
    p, t = image[inside], truth[inside]
    scale = float(np.dot(p, t) / np.dot(p, p))
    return rms_error(scale * image, truth), scale


def iradon_slice(rows, centre, size):
    """iradon with the axis at detector index width // 2 (an integer axis is
    moved there; zeros where the row ends), in our orientation."""
    moved = moved_to_iradon_axis(rows, centre)
    theta = np.arange(rows.shape[0]) * 180.0 / rows.shape[0]
    start = time.perf_counter()
    image = iradon(moved.T, theta=theta, output_size=size, filter_name='ramp',
                   interpolation='linear', circle=True)
    return iradon_on_our_grid(image), time.perf_counter() - start


def table(name, rows, truth, centre, directory, bin_dir, jobs, peer_path):
    width = rows.shape[1]
    shots = rows.shape[0]
    reference, seconds = iradon_slice(rows, centre, width)
    base = rms_error(reference, truth)
    lines = ['| %s | iradon (%.0f s, one core) | %.4e | 1.000 | - |' % (name, seconds, base)]
    for method in ('fast', 'direct'):
        e = rms_error(ours(bin_dir, directory, method, width, centre, jobs), truth)
        lines.append('| %s | %s | %.4e | %.3f | - |' % (name, method, e, e / base))
    if peer_path:
        for pad in (0, 1):
            image = best_orientation(peer(peer_path, directory, width, shots, centre, jobs, pad),
                                     truth)
            raw = rms_error(image, truth)
            scaled, scale = scaled_error(image, truth)
            label = 'peer, padded' if pad else 'peer, unpadded'
            lines.append('| %s | %s | %.4e | %.3f | %.4e (x %.3f) |'
                         % (name, label, raw, raw / base, scaled, scale))
    return lines, float(np.sqrt(np.mean(truth ** 2)))


def main():
    bin_dir, work, one_row, jobs = sys.argv[1:5]
    peer_path = sys.argv[5] if len(sys.argv) > 5 else ''
    lines = []
    phantoms = []

    directory = os.path.join(work, 'shepp-logan')
    width, shots, centre = 1024, 720, 512.0
    rows, truth = shepp_logan(width, shots, centre, 0.95 * (width // 2 - 1))
    write_sinogram(directory, rows, centre)
    got, level = table('Shepp-Logan 1024, 720 shots', rows, truth, centre, directory, bin_dir,
                       jobs, peer_path)
    lines += got
    phantoms.append('Shepp-Logan %.3f' % level)

    rows = np.fromfile(os.path.join(one_row, 's0000.sin'), dtype='<f8').reshape(1500, 2048)
    centre = 1027.0
    truth = makescan_phantom(2048, 0.85 * min(centre, 2048 - 1 - centre))
    got, level = table('makescan 2048, 1500 shots', rows, truth, centre, one_row, bin_dir, jobs,
                       peer_path)
    lines += got
    phantoms.append('makescan %.3e' % level)

    print('Accuracy: RMS error against the phantom inside the slice\'s inscribed disc '
          '(attenuation per pixel; the phantoms\' own RMS: %s).' % ', '.join(phantoms))
    print()
    print('| phantom | reconstruction | RMS error | x iradon | after the best scale |')
    print('|---|---|---:|---:|---:|')
    for line in lines:
        print(line)


if __name__ == '__main__':
    main()
