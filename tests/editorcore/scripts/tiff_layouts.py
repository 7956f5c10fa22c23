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
import struct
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


def tiff(name, width, height, bits, photometric, samples, planes, extra=None, tile=None, big_endian=False):
    """An uncompressed TIFF by hand, for layouts ImageMagick does not write.
    `planes`: one bytes object of packed rows (interleaved samples), or one
    per sample (planar). `tile`: (width, height) with the planes' rows
    already cut into tiles."""
    e = ">" if big_endian else "<"
    chunks = planes
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [bits] * samples), (259, 3, [1]),
               (262, 3, [photometric]), (277, 3, [samples]), (284, 3, [2 if len(planes) > 1 else 1])]
    if extra is not None:
        entries.append((338, 3, extra))
    if tile:
        entries += [(322, 4, [tile[0]]), (323, 4, [tile[1]])]
    else:
        entries.append((278, 4, [height]))
    offsets_tag, counts_tag = (324, 325) if tile else (273, 279)
    data_at = 8
    offsets = []
    for c in chunks:
        offsets.append(data_at)
        data_at += len(c)
    entries += [(offsets_tag, 4, offsets), (counts_tag, 4, [len(c) for c in chunks])]
    entries.sort()
    ifd_at = data_at + (data_at & 1)
    body = b"".join(chunks) + bytes(ifd_at - data_at)
    after = ifd_at + 2 + 12 * len(entries) + 4
    ifd, tail = struct.pack(e + "H", len(entries)), b""
    for tag, typ, values in entries:
        packed = b"".join(struct.pack(e + ("H" if typ == 3 else "I"), v) for v in values)
        if len(packed) <= 4:
            ifd += struct.pack(e + "HHI", tag, typ, len(values)) + packed + bytes(4 - len(packed))
        else:
            ifd += struct.pack(e + "HHII", tag, typ, len(values), after + len(tail))
            tail += packed
    head = (b"MM" if big_endian else b"II") + struct.pack(e + "HI", 42, ifd_at)
    open(path(name + ".tif"), "wb").write(head + body + ifd + struct.pack(e + "I", 0) + tail)


def pack(values, bits):
    """Samples of one row, high bit first, padded to a byte."""
    out, acc, n = bytearray(), 0, 0
    for v in values:
        acc, n = acc << bits | v, n + bits
        while n >= 8:
            out.append(acc >> (n - 8) & 255)
            n -= 8
    if n:
        out.append(acc << (8 - n) & 255)
    return bytes(out)


hand = []
# RGB at 2 bits a sample, 5 pixels a row (rows end inside a byte).
tiff("hand-rgb2", 5, 3, 2, 2, 3, [b"".join(pack([(x + y + k) % 4 for x in range(5) for k in range(3)], 2)
                                           for y in range(3))])
hand.append(("hand-rgb2", 5, 3))
# Four RGB samples with no extra-samples tag, and with the alpha's kind
# unspecified: straight alpha both, as ImageMagick takes them.
rgba = bytes(v for i in range(12) for v in (i * 20, 255 - i * 20, 90, 10 + i * 15))
tiff("hand-rgba-untagged", 4, 3, 8, 2, 4, [rgba])
tiff("hand-rgba-unspecified", 4, 3, 8, 2, 4, [rgba], extra=[0], big_endian=True)
hand += [("hand-rgba-untagged", 4, 3), ("hand-rgba-unspecified", 4, 3)]
# 4 bits a sample: grey and alpha interleaved in 16 x 16 tiles, big-endian;
# RGBA in planes.
grey4 = [(x + 3 * y) % 16 for y in range(16) for x in range(16)]
alpha4 = [(5 * x + y) % 16 for y in range(16) for x in range(16)]
red4 = [(3 * x + y) % 16 for y in range(16) for x in range(16)]
both = [v for g, a in zip(grey4, alpha4) for v in (g, a)]
tiff("hand-grey-alpha4-tiled", 10, 9, 4, 1, 2, [b"".join(pack(both[32 * y:32 * y + 32], 4) for y in range(16))],
     extra=[2], tile=(16, 16), big_endian=True)
tiff("hand-rgba4-planar", 10, 9, 4, 2, 4,
     [b"".join(pack(p[16 * y:16 * y + 10], 4) for y in range(9)) for p in (red4, grey4, alpha4, grey4)], extra=[2])
hand += [("hand-grey-alpha4-tiled", 10, 9), ("hand-rgba4-planar", 10, 9)]
for name, w, h in hand:
    open(path(name + ".expected"), "wb").write(straight_rgba(name + ".tif", w, h))
    lines.append(f"{name} 0")
# Min-is-white grey with unassociated alpha, interleaved and in planes: 0 is
# white whatever else the pixel holds (TIFF 6.0, PhotometricInterpretation),
# the alpha is not turned. ImageMagick and Pillow leave such a grey as
# stored (and ImageMagick misreads grey and alpha in planes), so the
# expectation is ImageMagick's reading of the same samples as min-is-black,
# its grey turned round here.
grey8 = bytes(i * 17 for i in range(14))
alpha8 = bytes(250 - i * 9 for i in range(14))
pairs = bytes(v for g, a in zip(grey8, alpha8) for v in (g, a))
tiff("black-alpha", 7, 2, 8, 1, 2, [pairs], extra=[2])
black = bytearray(straight_rgba("black-alpha.tif", 7, 2))
for i in range(len(black)):
    if i % 4 != 3:
        black[i] = 255 - black[i]
for name, planes in (("hand-white-alpha", [pairs]), ("hand-white-alpha-planar", [grey8, alpha8])):
    tiff(name, 7, 2, 8, 0, 2, planes, extra=[2])
    open(path(name + ".expected"), "wb").write(bytes(black))
    lines.append(f"{name} 0")

# Sizes no allowed picture needs, refused before anything is decoded: a
# 1 x 1 picture in one tile of 65536 x 65536 pixels, and 64 Mi pixels of 33
# 16-bit samples each (only their headers are in the files).
tiff("refuse-huge-tile", 1, 1, 8, 1, 1, [b"\0"], tile=(65536, 65536))
tiff("refuse-many-samples", 8192, 8192, 16, 2, 33, [b"\0" * 16], extra=[2] + [0] * 29)
lines.append("refuse refuse-huge-tile TIFF beyond the size limits")
lines.append("refuse refuse-many-samples TIFF beyond the size limits")

# What the reader cannot give straight is refused by name.
convert(path("src.png"), "-colorspace", "cmyk", path("refuse-cmyk-alpha.tif"))
convert(path("src.png"), "-depth", "16", "-define", "quantum:format=floating-point", path("refuse-float.tif"))
lines.append("refuse refuse-cmyk-alpha alpha in a CMYK picture is not read")
lines.append("refuse refuse-float floating-point samples is not read")
open(path("cases.txt"), "w").write("\n".join(lines) + "\n")
