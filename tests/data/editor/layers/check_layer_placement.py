#!/usr/bin/python3
"""Checks where the browser layers lie on screen over a letterboxed preview.

All three pictures are what the X server showed of the preview's window.
WITHOUT: the project's flat frame, (51, 153, 204) on the picture and black
letterbox bars; it gives the picture's rectangle. LAYER0: bands.html in the
off-screen layer 0, which must cover exactly the picture (the bars stay as
they were). LAYER2: the same page in the windowed layer 2, which covers the
whole preview window.

bands.html has opaque bands over the whole width, blue at 0-10 %, yellow at
45-55 %, green at 90-100 % of its height, and a magenta stripe over the left
4 % of its width. A band's edge may fall one row either way (the page's
percentages round).

Usage: check_layer_placement.py WITHOUT.png LAYER0.png LAYER2.png
Prints what differs; exits 1 when anything does.
"""
import sys

import numpy
from PIL import Image

FRAME = (51, 153, 204)
BANDS = [((0, 0, 255), 0.0, 0.10), ((255, 255, 0), 0.45, 0.55), ((0, 255, 0), 0.90, 1.0)]
STRIPE = ((255, 0, 255), 0.04)


def load(name):
    return numpy.asarray(Image.open(name).convert("RGB"), dtype=numpy.int32)


def runs(column, colour):
    """The runs of rows (first, last) of one colour in a column of pixels."""
    hits = numpy.all(column == colour, axis=1)
    found, start = [], None
    for y, hit in enumerate(list(hits) + [False]):
        if hit and start is None:
            start = y
        elif not hit and start is not None:
            found.append((start, y - 1))
            start = None
    return found


def check_page(picture, left, top, width, height, what):
    """The page's marks inside the rectangle, measured down its middle column
    and along its middle row."""
    errors = []
    column = picture[:, left + width // 2]
    for colour, first, last in BANDS:
        expected = (top + round(first * height), top + round(last * height) - 1)
        got = runs(column, colour)
        if len(got) != 1 or abs(got[0][0] - expected[0]) > 1 or abs(got[0][1] - expected[1]) > 1:
            errors.append("%s: rows of %s are %s, expected %s" % (what, colour, got, expected))
    colour, last = STRIPE
    expected = (left, left + round(last * width) - 1)
    got = runs(picture[top + height // 2], colour)
    if len(got) != 1 or abs(got[0][0] - expected[0]) > 1 or abs(got[0][1] - expected[1]) > 1:
        errors.append("%s: columns of %s are %s, expected %s" % (what, colour, got, expected))
    return errors


def main():
    without, layer0, layer2 = (load(name) for name in sys.argv[1:4])
    if not without.shape == layer0.shape == layer2.shape:
        print("sizes differ: %s %s %s" % (without.shape, layer0.shape, layer2.shape))
        return 1
    rows, columns = numpy.nonzero(numpy.all(without == FRAME, axis=2))
    if rows.size == 0:
        print("no frame in the picture without a layer")
        return 1
    top, bottom, left, right = rows.min(), rows.max(), columns.min(), columns.max()
    height, width = bottom - top + 1, right - left + 1
    print("preview %dx%d, picture %dx%d at (%d, %d)" % (without.shape[1], without.shape[0], width, height, left, top))
    if (height, width) == without.shape[:2]:
        print("the preview is not letterboxed: nothing to tell the picture from the window")
        return 1
    errors = check_page(layer0, left, top, width, height, "layer 0")
    # Outside the picture layer 0 leaves the bars as they were.
    outside = numpy.ones(without.shape[:2], dtype=bool)
    outside[top:bottom + 1, left:right + 1] = False
    changed = numpy.nonzero(numpy.any(layer0 != without, axis=2) & outside)
    if changed[0].size:
        errors.append("layer 0: %d pixels outside the picture changed, rows %d-%d" %
                      (changed[0].size, changed[0].min(), changed[0].max()))
    errors += check_page(layer2, 0, 0, without.shape[1], without.shape[0], "layer 2")
    for line in errors:
        print(line)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
