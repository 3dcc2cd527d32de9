#!/usr/bin/python3
"""The check of phase retrieval on makescan's phase-contrast scans: the
projections retrieved by recon/phase_retrieval (bench/phase_bench) beside a
numpy implementation of the formula, and the slice error against
makescan's phantom with the true delta/beta, with 1/4 and 4 times it,
without retrieval (plain -ln), and of the absorption scan of the same
object. Prints Markdown.

    phase_check.py BIN_DIR PYTHON_DIR WORK_DIR [WIDTH ROWS SHOTS]

BIN_DIR holds makescan and phase_bench, PYTHON_DIR the sinotools module.
The optics are makescan's defaults: delta/beta 250, 20 keV, 0.1 m, 5 um.
"""
import math
import os
import subprocess
import sys

import numpy as np

DELTA_BETA, KEV, METRES, MICROMETRES = 250.0, 20.0, 0.1, 5.0


def strength(delta_beta):
    """pi lambda z (delta/beta) / p^2 in square pixels."""
    lam = 12.398e-10 / KEV
    p = MICROMETRES * 1e-6
    return math.pi * lam * METRES * delta_beta / (p * p)


def phantom_of_row(z):
    """makescan's PhantomOfRow: ellipses in units of the object radius."""
    spot = 1.0 - 0.3 * z * z
    return [
        (0.05, -0.03, 0.85, 0.65, 15.0, 0.5),
        (0.35 + 0.08 * z, 0.20, 0.20, 0.12, -30.0, 0.9),
        (-0.30, -0.15, 0.22, 0.22, 0.0, -0.3),
        (0.05, 0.40, 0.08 * spot, 0.05 * spot, 60.0, 1.6),
    ]


def truth(size, radius, z):
    """Attenuation per pixel on the slice grid: pixel (ix, iy) at
    ix - size//2, iy - size//2 pixels from the axis."""
    iy, ix = np.mgrid[0:size, 0:size].astype(np.float64)
    x = (ix - size // 2) / radius
    y = (iy - size // 2) / radius
    out = np.zeros((size, size))
    for cx, cy, a, b, angle, mu in phantom_of_row(z):
        phi = np.deg2rad(angle)
        qx = np.cos(phi) * (x - cx) + np.sin(phi) * (y - cy)
        qy = -np.sin(phi) * (x - cx) + np.cos(phi) * (y - cy)
        out[(qx / a) ** 2 + (qy / b) ** 2 <= 1.0] += mu / radius
    return out


def rms_error(image, exact):
    size = exact.shape[0]
    iy, ix = np.mgrid[0:size, 0:size]
    inside = (ix - size // 2) ** 2 + (iy - size // 2) ** 2 < (size // 2 - 2) ** 2
    return float(np.sqrt(np.mean((image[inside] - exact[inside]) ** 2)))


def numpy_retrieval(projections, a, pad=512):
    """The formula on each projection (rows, width) extended by its edge
    values `pad` pixels on every side: 2-D FFT, 1 / (1 + a |f|^2), -ln."""
    out = np.empty_like(projections)
    for k, image in enumerate(projections):
        big = np.pad(image, pad, mode='edge')
        fy = np.fft.fftfreq(big.shape[0])[:, None]
        fx = np.fft.rfftfreq(big.shape[1])[None, :]
        filtered = np.fft.irfft2(np.fft.rfft2(big) / (1.0 + a * (fx * fx + fy * fy)), s=big.shape)
        out[k] = -np.log(filtered[pad:-pad, pad:-pad])
    return out


def ours(bin_dir, work, transmissions, delta_beta):
    shots, rows, width = transmissions.shape
    src = os.path.join(work, 'transmissions.f64')
    dst = os.path.join(work, 'retrieved.f64')
    transmissions.astype('<f8').tofile(src)
    run = subprocess.run([os.path.join(bin_dir, 'phase_bench'), 'retrieve', src, dst, str(shots),
                          str(rows), str(width), repr(delta_beta), repr(KEV), repr(METRES),
                          repr(MICROMETRES)], check=True, capture_output=True, text=True)
    return np.fromfile(dst, dtype='<f8').reshape(shots, rows, width), run.stdout


def main():
    bin_dir, python_dir, work = sys.argv[1:4]
    width, rows, shots = (int(v) for v in (sys.argv[4:7] if len(sys.argv) > 6 else (512, 40, 360)))
    sys.path.insert(0, python_dir)
    import sinotools as st
    os.makedirs(work, exist_ok=True)
    common = ['--width', str(width), '--rows', str(rows), '--shots', str(shots), '--seed', '3']
    scans = {}
    for name, extra in (('phase', ['--phase']), ('absorption', [])):
        path = os.path.join(work, name)
        subprocess.run([os.path.join(bin_dir, 'makescan'), path] + common + extra, check=True,
                       stdout=subprocess.DEVNULL)
        scan = st.Scan(path)
        scans[name] = np.asarray(scan.sinograms(range(rows), dtype='float64'))
    # (layers, shots, width) attenuation -> (shots, rows, width) transmission
    plain = scans['phase'].transpose(1, 0, 2).copy()
    transmissions = np.exp(-plain)

    a = strength(DELTA_BETA)
    retrieved, summary = ours(bin_dir, work, transmissions, DELTA_BETA)
    formula = numpy_retrieval(transmissions, a)
    gap = np.abs(np.exp(-retrieved) - np.exp(-formula))
    print('phase_bench: ' + summary.strip().replace('\n', '; '))
    print()
    print('Retrieval by recon/phase_retrieval against numpy\'s formula on the edge-padded image '
          '(a = %.1f square pixels): largest difference of the retrieved transmission %.2e, '
          'RMS %.2e; of the attenuation %.2e.' % (a, gap.max(), np.sqrt(np.mean(gap ** 2)),
                                                   np.abs(retrieved - formula).max()))
    print()

    centre = (width - 1) / 2.0
    radius = 0.85 * centre
    layers = [rows // 2, rows // 4, (3 * rows) // 4]
    variants = [('retrieved, true delta/beta %g' % DELTA_BETA, retrieved),
                ('retrieved, numpy formula', formula)]
    for factor, label in ((0.25, '1/4'), (4.0, '4x')):
        data, _ = ours(bin_dir, work, transmissions, DELTA_BETA * factor)
        variants.append(('retrieved, %s delta/beta (%g)' % (label, DELTA_BETA * factor), data))
    variants.append(('no retrieval (plain -ln)', plain))
    variants.append(('absorption scan of the same object', scans['absorption'].transpose(1, 0, 2)))

    print('| projections | ' + ' | '.join('slice RMS error, layer %d' % k for k in layers) + ' |')
    print('|---|' + '---|' * len(layers))
    for label, data in variants:
        errors = []
        for k in layers:
            z = 2.0 * k / (rows - 1) - 1.0 if rows > 1 else 0.0
            image = np.asarray(st.reconstruct(np.ascontiguousarray(data[:, k, :]), centre),
                               dtype=np.float64)
            errors.append(rms_error(image, truth(image.shape[0], radius, z)))
        print('| %s | %s |' % (label, ' | '.join('%.3e' % e for e in errors)))
    exact = truth(width, radius, 0.0)
    print()
    print('Phantom RMS (layer of z = 0, same disc): %.3e attenuation per pixel.'
          % float(np.sqrt(np.mean(exact ** 2))))


if __name__ == '__main__':
    main()
