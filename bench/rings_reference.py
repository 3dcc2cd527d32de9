#!/usr/bin/python3
"""The stripe-removal benchmark's measurements and pictures.

    rings_reference.py errors WIDTH AXIS NAME=SLICE_TIF...
        One Markdown cell row per slice: `NAME | rms | x first | ring`: the
        RMS difference from makescan's phantom inside the slice's disc (as
        view_reference.py computes it), that over the first slice's, and the
        ring level: the RMS over radii of the angular median of the error
        after a high-pass over radius, what is the same all round the axis
        at a radius and changes quickly with it, that is, rings.
    rings_reference.py picture OUT.png X0 Y0 SIZE SCALE NAME=SLICE_TIF...
        The SIZE x SIZE squares at (X0, Y0) of the slices side by side, each
        pixel SCALE x SCALE, on one grey scale (the 0.5 and 99.5 percentiles
        of the first), each named in its corner.
"""
import sys

import numpy as np
import tifffile
from PIL import Image, ImageDraw

from view_reference import phantom, rms_error


def ring_level(error):
    size = error.shape[0]
    iy, ix = np.mgrid[0:size, 0:size]
    radius = np.hypot(ix - size // 2, iy - size // 2)
    inside = radius < size // 2 - 2
    bins = np.rint(radius[inside]).astype(int)
    values = error[inside]
    order = np.argsort(bins, kind='stable')
    bins, values = bins[order], values[order]
    starts = np.searchsorted(bins, np.arange(bins.max() + 2))
    profile = np.array([np.median(values[starts[r]:starts[r + 1]])
                        if starts[r + 1] > starts[r] else 0.0
                        for r in range(bins.max() + 1)])
    # High-pass: the profile less its running mean over 9 radii.
    smooth = np.convolve(profile, np.ones(9) / 9, mode='same')
    return float(np.sqrt(np.mean((profile - smooth)[5:-5] ** 2)))


def errors(width, axis, items):
    object_radius = 0.85 * min(axis, width - 1 - axis)
    truth = phantom(width, object_radius)
    first = None
    for item in items:
        name, path = item.split('=', 1)
        image = tifffile.imread(path).astype(np.float64)
        rms = rms_error(image, truth)
        first = first or rms
        print('%s | %.4e | %.3f | %.2e' % (name, rms, rms / first, ring_level(image - truth)))


def picture(out, x0, y0, size, scale, items):
    tiles, low, high = [], None, None
    for item in items:
        name, path = item.split('=', 1)
        square = tifffile.imread(path).astype(np.float64)[y0:y0 + size, x0:x0 + size]
        if low is None:
            low, high = np.percentile(square, [0.5, 99.5])
        grey = np.clip((square - low) / (high - low) * 255, 0, 255).astype(np.uint8)
        tile = Image.fromarray(grey).resize((size * scale, size * scale), Image.NEAREST)
        tile = tile.convert('RGB')
        ImageDraw.Draw(tile).text((4, 4), name, fill=(255, 255, 0))
        tiles.append(tile)
    gap = 4
    sheet = Image.new('RGB', (len(tiles) * (size * scale + gap) - gap, size * scale), (64, 64, 64))
    for i, tile in enumerate(tiles):
        sheet.paste(tile, (i * (size * scale + gap), 0))
    sheet.save(out)


def main():
    if sys.argv[1] == 'errors':
        errors(int(sys.argv[2]), float(sys.argv[3]), sys.argv[4:])
    else:
        out, x0, y0, size, scale = sys.argv[2], *map(int, sys.argv[3:7])
        picture(out, x0, y0, size, scale, sys.argv[7:])


main()
