#!/usr/bin/env python3
"""TIFFs in the layouts the picture reader takes, written by ImageMagick,
with ImageMagick's straight reading of each as the expectation.

For every case NAME of the table this writes NAME.tif and NAME.expected:
top row first, 8-bit R, G, B, A, from ImageMagick's 16-bit reading of the
file (`convert -depth 16 rgba:-`, which divides an associated alpha back
out) narrowed to 8 bits to the nearest, v * 255 / 65535, as its char
export does. It also writes the files the reader must refuse (refuse-*.tif)
and cases.txt: one line per case, "NAME TOLERANCE" for the table and
"refuse NAME NEEDLE..." for the refusals.

usage: tiff_layouts.py WORKDIR
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

WORK = sys.argv[1]


def path(name):
    return os.path.join(WORK, name)


def convert(*args):
    subprocess.run(["convert", *args], check=True, capture_output=True)


def straight_rgba(name, width, height):
    raw = subprocess.run(["convert", path(name), "-depth", "16", "rgba:-"], check=True, capture_output=True).stdout
    v = np.frombuffer(raw, "<u2").astype(np.uint32)
    assert v.size == width * height * 4, name
    return ((v * 255 + 32767) // 65535).astype(np.uint8).tobytes()


# 19 x 13 (no side a multiple of the 16-pixel tiles), colours everywhere and
# alpha from 6 to 125: premultiplying moves nearly every colour by far.
W, H = 19, 13
src = Image.new("RGBA", (W, H))
src.putdata([((x * 37 + y * 11) % 256, (x * 5 + y * 29) % 256, (x * y * 7 + 90) % 256, 6 + (x * 7 + y * 3) % 120)
             for y in range(H) for x in range(W)])
src.save(path("src.png"))
# A 16-bit grey picture of every value once, to check the narrowing.
ramp = np.arange(65536, dtype=np.uint16).reshape(256, 256)
Image.fromarray(ramp, "I;16").save(path("ramp.png"))

tile = ["-define", "tiff:tile-geometry=16x16"]
planar = ["-interlace", "plane"]
d16 = ["-depth", "16"]
msb = ["-define", "tiff:endian=msb"]
assoc = ["-define", "tiff:alpha=associated"]
grey = ["-colorspace", "gray"]
# name, source, ImageMagick options, tolerance (associated alpha: its
# division rounds ties by floating-point noise).
cases = [
    ("striped8", "src.png", [], 0),
    ("tiled8", "src.png", tile, 0),
    ("planar8", "src.png", planar, 0),
    ("tiled8-planar", "src.png", tile + planar, 0),
    ("striped16-lsb", "src.png", d16, 0),
    ("striped16-msb", "src.png", d16 + msb, 0),
    ("tiled16-msb", "src.png", d16 + msb + tile, 0),
    ("planar16-lsb", "src.png", d16 + planar, 0),
    ("assoc8", "src.png", assoc, 1),
    ("assoc16-lsb", "src.png", d16 + assoc, 1),
    ("assoc16-msb-tiled-planar", "src.png", d16 + assoc + msb + tile + planar, 1),
    ("grey-alpha16-tiled", "src.png", grey + d16 + tile, 0),
    ("grey16-every-value", "ramp.png", ["-depth", "16"], 0),
    ("grey4", "src.png", ["-alpha", "off"] + grey + ["-depth", "4", "-compress", "lzw"], 0),
    ("bilevel-min-is-white", "src.png", ["-alpha", "off"] + grey + ["-depth", "1", "-compress", "group4"], 0),
    ("rgb-jpeg", "src.png", ["-alpha", "off", "-compress", "jpeg"], 0),
    # Rows as stored, whatever the orientation tag says (ImageMagick does
    # not turn them), read directly and through libtiff's RGBA interface.
    ("rgba-bottom-left", "src.png", ["-orient", "bottom-left"], 0),
    ("palette", "src.png", ["-alpha", "off", "-type", "palette"], 0),
    ("palette-bottom-left", "src.png", ["-alpha", "off", "-type", "palette", "-orient", "bottom-left"], 0),
]
# The oracle itself: unassociated RGBA at 8 and 16 bits reads back as the
# source, whatever the layout.
exact = {"rgba-bottom-left", "striped8", "tiled8", "planar8", "tiled8-planar", "striped16-lsb", "striped16-msb", "tiled16-msb",
         "planar16-lsb"}
lines = []
for name, source, options, tolerance in cases:
    convert(path(source), *options, path(name + ".tif"))
    w, h = Image.open(path(source)).size
    expected = straight_rgba(name + ".tif", w, h)
    assert name not in exact or expected == src.tobytes(), name
    open(path(name + ".expected"), "wb").write(expected)
    lines.append(f"{name} {tolerance}")

# What the reader cannot give straight is refused by name.
convert(path("src.png"), "-colorspace", "cmyk", path("refuse-cmyk-alpha.tif"))
convert(path("src.png"), "-depth", "16", "-define", "quantum:format=floating-point", path("refuse-float.tif"))
lines.append("refuse refuse-cmyk-alpha alpha in a CMYK picture is not read")
lines.append("refuse refuse-float floating-point samples is not read")
open(path("cases.txt"), "w").write("\n".join(lines) + "\n")
