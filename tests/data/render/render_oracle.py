#!/usr/bin/python3
"""Checks pictures written by `glimmerdock-tool render` for the projects of
make_render_projects.py. Prints "ok ..." or what is wrong; exit code 0 either
way (the test compares the text), 2 for wrong arguments.

  solid PNG R G B            every pixel is (R, G, B, 255)
  letterbox PNG R G B        a 16:9 rectangle of (R, G, B, 255), centred, with
                             opaque black around it; prints "ok X Y W H"
                             (top-left origin)
  time PNG SECONDS           time.vlq's colour at that music time
  tick PNG TICK BPM TPR RPB INACCURATE
                             the same at a tick; samples per tick from the
                             tempo grid (BPM in hundredths) as 32.32 fixed point
  gradient PNG               gradient.vlq's picture, computed per pixel

Colours from shader arithmetic may differ by one step of 255 from the
double-precision value here: the GPU computes in float32 and rounds to 8 bits.
"""
import math
import sys

import numpy
from PIL import Image

TOLERANCE = 1  # steps of 1/255 per channel


def load(path):
    img = Image.open(path)
    if img.mode != "RGBA":
        return None, "mode %s" % img.mode
    return numpy.asarray(img).astype(numpy.int32), None


def unorm8(v):
    return int(math.floor(min(max(v, 0.0), 1.0) * 255.0 + 0.5))


def solid(path, rgb):
    px, err = load(path)
    if err:
        return err
    want = numpy.array(list(rgb) + [255])
    wrong = numpy.argwhere(numpy.any(px != want, axis=2))
    if len(wrong):
        y, x = wrong[0]
        return "pixel %d,%d is %s, not %s (%d wrong)" % (x, y, tuple(px[y, x]), tuple(want), len(wrong))
    return "ok"


def letterbox(path, rgb):
    px, err = load(path)
    if err:
        return err
    h, w = px.shape[:2]
    colour = numpy.all(px == numpy.array(list(rgb) + [255]), axis=2)
    black = numpy.all(px == numpy.array([0, 0, 0, 255]), axis=2)
    if not numpy.all(colour | black):
        return "pixels that are neither the colour nor black"
    ys, xs = numpy.nonzero(colour)
    if len(xs) == 0:
        return "no pixel of the colour"
    x0, x1, y0, y1 = xs.min(), xs.max() + 1, ys.min(), ys.max() + 1
    if not numpy.all(colour[y0:y1, x0:x1]):
        return "the coloured area is not a rectangle"
    rw, rh = x1 - x0, y1 - y0
    if abs(rw * 9 - rh * 16) > 16:
        return "rectangle %dx%d is not 16:9" % (rw, rh)
    if not (rw == w or rh == h):
        return "rectangle %dx%d does not fill %dx%d in either direction" % (rw, rh, w, h)
    if abs(x0 - (w - x1)) > 1 or abs(y0 - (h - y1)) > 1:
        return "rectangle at %d,%d is not centred" % (x0, y0)
    return "ok %d %d %d %d" % (x0, y0, rw, rh)


def time_colour(seconds):
    t = float(numpy.float32(seconds))  # the uniform is a float
    return (unorm8(t / 10.0), unorm8(t - math.floor(t)), unorm8(4 * t - math.floor(4 * t)))


def near_wrap(seconds):
    return any(min(f, 1 - f) < 0.01 for f in (seconds % 1.0, (seconds * 4) % 1.0))


def time_check(path, seconds):
    if near_wrap(seconds):
        return "choose another moment: %r is too close to a wrap of fract()" % seconds
    px, err = load(path)
    if err:
        return err
    want = numpy.array(list(time_colour(seconds)) + [255])
    diff = numpy.abs(px - want).max()
    if diff > TOLERANCE:
        return "colour %s, expected %s at %.6f s" % (tuple(px[0, 0]), tuple(want), seconds)
    return "ok"


def seconds_of_tick(tick, bpm, tpr, rpb, inaccurate):
    divisor = bpm * tpr * rpb if tpr != 0 and rpb != 0 else bpm * 24
    fixed = (264600000 << 32) // divisor
    if inaccurate:
        fixed &= ~0xFFFFFFFF
    return tick * (fixed / 2.0 ** 32) / 44100.0


def gradient(path):
    px, err = load(path)
    if err:
        return err
    h, w = px.shape[:2]
    # gl_FragCoord is the pixel centre, counted from the bottom row.
    x = numpy.arange(w)[None, :] + 0.5
    y = (h - 1 - numpy.arange(h))[:, None] + 0.5
    x, y = numpy.broadcast_arrays(x, y)
    expect = numpy.stack([x / w, y / h, 0.5 + 0.5 * numpy.sin(x * 0.05) * numpy.cos(y * 0.07),
                          numpy.ones_like(x)], axis=2)
    want = numpy.floor(numpy.clip(expect, 0, 1) * 255 + 0.5).astype(numpy.int32)
    diff = numpy.abs(px - want)
    if diff.max() > TOLERANCE:
        yy, xx, c = numpy.unravel_index(diff.argmax(), diff.shape)
        return "pixel %d,%d channel %d is %d, expected %d" % (xx, yy, c, px[yy, xx, c], want[yy, xx, c])
    return "ok"


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    mode, path, rest = argv[1], argv[2], argv[3:]
    if mode == "solid":
        print(solid(path, tuple(map(int, rest))))
    elif mode == "letterbox":
        print(letterbox(path, tuple(map(int, rest))))
    elif mode == "time":
        print(time_check(path, float(rest[0])))
    elif mode == "tick":
        tick, bpm, tpr, rpb, inaccurate = float(rest[0]), int(rest[1]), int(rest[2]), int(rest[3]), rest[4] == "1"
        print(time_check(path, seconds_of_tick(tick, bpm, tpr, rpb, inaccurate)))
    elif mode == "gradient":
        print(gradient(path))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
