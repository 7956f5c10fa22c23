#!/usr/bin/python3
"""Checks the preview with browser layer 0 shown against the preview without it.

layer.html paints four bands of equal width, left to right, as premultiplied
RGBA: (128, 0, 0, 128), (0, 0, 255, 255), nothing, (0, 64, 0, 64). Blended
over the frame with ONE, ONE_MINUS_SRC_ALPHA each pixel must be
layer + frame * (255 - alpha) / 255, within 2 (the blender's rounding).
Columns within 2 pixels of a band's edge are skipped (the edges fall where
the page's percentages round).

Usage: check_layer_blend.py WITHOUT.png WITH.png
Prints one line per band; exits 1 when a band differs.
"""
import sys

import numpy
from PIL import Image

BANDS = [(128, 0, 0, 128), (0, 0, 255, 255), (0, 0, 0, 0), (0, 64, 0, 64)]


def main():
    base = numpy.asarray(Image.open(sys.argv[1]).convert("RGB"), dtype=numpy.float64)
    shown = numpy.asarray(Image.open(sys.argv[2]).convert("RGB"), dtype=numpy.float64)
    if base.shape != shown.shape:
        print("sizes differ: %s %s" % (base.shape, shown.shape))
        return 1
    if numpy.ptp(base) < 64:
        print("the frame under the layer is too plain to show the blend")
        return 1
    width = base.shape[1]
    failed = False
    for i, (r, g, b, a) in enumerate(BANDS):
        x0, x1 = width * i // 4 + 2, width * (i + 1) // 4 - 2
        expected = numpy.array([r, g, b], dtype=numpy.float64) + base[:, x0:x1] * (255 - a) / 255.0
        worst = float(numpy.abs(shown[:, x0:x1] - expected).max())
        print("band %d (columns %d..%d): largest difference %.2f" % (i, x0, x1 - 1, worst))
        failed |= worst > 2.0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
