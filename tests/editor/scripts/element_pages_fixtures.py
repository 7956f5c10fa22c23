#!/usr/bin/env python3
"""Fixtures of the element pages' tests, made with Pillow, and what the
pages must store for them: FBO data as RGBA rows bottom-up, layers in file
order (<name>.expected), and mono bitmap bits (bit k LSB first, set when
R | G | B > 128, rows top down).

usage: element_pages_fixtures.py WORKDIR
"""
import io
import os
import random
import struct
import subprocess
import sys

from PIL import Image

WORK = sys.argv[1]


def path(name):
    return os.path.join(WORK, name)


def bottom_up(images):
    return b"".join(Image.open(path(n)).convert("RGBA").transpose(Image.Transpose.FLIP_TOP_BOTTOM).tobytes()
                    for n in images)


def bits_of(images):
    out, k = bytearray(), 0
    for name in images:
        for r, g, b, _ in Image.open(path(name)).convert("RGBA").getdata():
            if k % 8 == 0:
                out.append(0)
            if (r | g | b) > 128:
                out[-1] |= 1 << (k % 8)
            k += 1
    return bytes(out)


# A 300 x 200 PNG with graded alpha.
grad = Image.new("RGBA", (300, 200))
grad.putdata([(x % 256, y, (x * y) % 256, (x + 2 * y) % 256) for y in range(200) for x in range(300)])
grad.save(path("grad.png"))
# Three 64 x 64 layers: PNG with alpha, JPEG, TIFF; and a GIF and BMP pair.
for i, (name, mode) in enumerate([("l0.png", "RGBA"), ("l1.jpg", "RGB"), ("l2.tif", "RGBA")]):
    im = Image.new(mode, (64, 64))
    im.putdata([tuple(((x * 4 + y * (i + 1)) % 256, (y * 4) % 256, 40 * i, 100 + x)[:len(mode)])
                for y in range(64) for x in range(64)])
    im.save(path(name), quality=95) if name.endswith(".jpg") else im.save(path(name))
pal = Image.new("P", (20, 10))
pal.putpalette([v for i in range(256) for v in (i, 255 - i, (i * 7) % 256)])
pal.putdata([(x * 13 + y) % 256 for y in range(10) for x in range(20)])
pal.save(path("pal.gif"))
Image.new("RGB", (20, 10), (9, 99, 199)).save(path("flat.bmp"))
Image.new("RGB", (32, 32), (1, 2, 3)).save(path("small.png"))
png = open(path("l0.png"), "rb").read()
open(path("damaged.png"), "wb").write(png[:len(png) // 2])
open(path("data.raw"), "wb").write(bytes(range(256)) * 3 + bytes(232))
open(path("drawing.svg"), "w").write('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect')

# Videos: two 640 x 360 JPEG frames; the same with a wrong fourth magic
# byte; and one cut inside its last frame.
frame = io.BytesIO()
Image.new("RGB", (640, 360), (200, 10, 10)).save(frame, "JPEG")
frame = frame.getvalue()
vid = b"VID\0" + bytes(8) + struct.pack("<q", 2) + bytes(8) + struct.pack("<d", 2.0)
for t in (0.0, 0.5):
    vid += struct.pack("<dq", t, len(frame)) + frame
open(path("clip.vid"), "wb").write(vid)
open(path("notvid.vid"), "wb").write(b"VID\1" + vid[4:])
open(path("cut.vid"), "wb").write(vid[:-10])

# Containers that cannot give the frames they count: cut right after the
# header, counting no frames, cut after a whole frame, and counting more
# frames than they hold.
open(path("header.vid"), "wb").write(vid[:36])
open(path("none.vid"), "wb").write(vid[:12] + struct.pack("<q", 0) + vid[20:36])
open(path("oneoftwo.vid"), "wb").write(vid[:36 + 16 + len(frame)])
open(path("short.vid"), "wb").write(vid[:12] + struct.pack("<q", 3) + vid[20:])

# Not a video: a picture renamed, and a file shorter than the signature.
open(path("renamed.vid"), "wb").write(png)
open(path("tiny.vid"), "wb").write(b"VI")

# Pictures cut short (a download that stopped), each cut inside its pixels.
rgb = Image.new("RGB", (40, 30))
rgb.putdata([((x * 7) % 256, (y * 9) % 256, (x * y) % 256) for y in range(30) for x in range(40)])
rgb.save(path("whole.bmp"))
rgb.save(path("whole.jpg"), quality=90)
rgb.convert("P").save(path("whole.gif"))
for kind in ("bmp", "jpg", "gif"):
    whole = open(path("whole." + kind), "rb").read()
    open(path("cut." + kind), "wb").write(whole[:len(whole) * 2 // 3])

# Semi-transparent pictures whose alpha runs down to 0 with colours under
# it: a TIFF with unassociated alpha, an icon with a 32-bit bitmap entry and
# a cursor built by hand the same way (Pillow writes no cursors).
semi = Image.new("RGBA", (32, 32))
semi.putdata([((x * 7) % 256, (y * 9) % 256, (x * y) % 256, (x + 3 * y) % 61) for y in range(32) for x in range(32)])
semi.save(path("semi.tif"))
semi.save(path("semi.ico"), sizes=[(32, 32)], bitmap_format="bmp")
# The same as ImageMagick writes it at 16 bits in tiles and planes, big-endian,
# with associated alpha; expected as ImageMagick reads it back (16 bits
# narrowed to the nearest 8-bit level), not through Pillow.
semi.save(path("semi.png"))
subprocess.run(["convert", path("semi.png"), "-depth", "16", "-define", "tiff:tile-geometry=16x16", "-interlace",
                "plane", "-define", "tiff:endian=msb", "-define", "tiff:alpha=associated", path("tiled16.tif")],
               check=True)
wide = subprocess.run(["convert", path("tiled16.tif"), "-depth", "16", "rgba:-"], check=True,
                      capture_output=True).stdout
wide = struct.unpack(f"<{len(wide) // 2}H", wide)
rows = [bytes((v * 255 + 32767) // 65535 for v in wide[y * 128:(y + 1) * 128]) for y in range(32)]
open(path("tiled16.tif.expected"), "wb").write(b"".join(reversed(rows)))
# Kinds the editor reads through Qt; a TGA begins like a cursor file.
semi.save(path("semi.tga"))
semi.convert("RGB").save(path("semi.ppm"))
dib = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 32, 0, 0, 0, 0, 0, 0)
dib += semi.transpose(Image.Transpose.FLIP_TOP_BOTTOM).tobytes("raw", "BGRA") + bytes(4 * 32)
open(path("semi.cur"), "wb").write(struct.pack("<HHH", 0, 2, 1) + struct.pack("<BBBBHHII", 32, 32, 0, 0, 3, 4,
                                                                                   len(dib), 22) + dib)
# A 32-bit bitmap without bit fields whose fourth bytes are not all zero.
pixels = bytes(v for y in range(10) for x in range(20) for v in (x * 12, y * 25, 200, (x * 13 + y) % 256))
head = struct.pack("<IiiHHIIiiII", 40, 20, 10, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
open(path("bgrx.bmp"), "wb").write(b"BM" + struct.pack("<IHHI", 14 + 40 + len(pixels), 0, 0, 54) + head + pixels)

open(path("grad.expected"), "wb").write(bottom_up(["grad.png"]))
for name in ("semi.tif", "semi.ico", "semi.cur", "bgrx.bmp", "semi.tga", "semi.ppm"):
    open(path(name + ".expected"), "wb").write(bottom_up([name]))
open(path("layers.expected"), "wb").write(bottom_up(["l0.png", "l1.jpg", "l2.tif"]))
open(path("reversed.expected"), "wb").write(bottom_up(["l2.tif", "l0.png"]))
open(path("palbmp.expected"), "wb").write(bottom_up(["pal.gif"]))
open(path("flat.expected"), "wb").write(bottom_up(["flat.bmp"]))

# Mono bitmaps: the threshold's edges then noise (10 x 3 leaves two pad
# bits), and 3D slices 0, 1 and 3 (the missing 2 ends the stack).
edges = [(128, 0, 0), (128, 1, 0), (129, 0, 0), (64, 64, 64), (0, 0, 0), (255, 255, 255), (0, 0, 129), (1, 128, 0)]
rng = random.Random(5)
im = Image.new("RGB", (10, 3))
im.putdata(edges + [tuple(rng.randrange(256) for _ in range(3)) for _ in range(22)])
im.save(path("mono.png"))
open(path("mono.expected"), "wb").write(bits_of(["mono.png"]))
os.makedirs(path("stack"), exist_ok=True)
for i in (0, 1, 3):
    s = Image.new("RGB", (7, 5))
    s.putdata([tuple(rng.randrange(256) for _ in range(3)) for _ in range(35)])
    s.save(path(f"stack/mb{i}.bmp"))
open(path("stack.expected"), "wb").write(bits_of(["stack/mb0.bmp", "stack/mb1.bmp"]))
os.makedirs(path("mixed"), exist_ok=True)
Image.new("RGB", (7, 5), (255, 0, 0)).save(path("mixed/mb0.bmp"))
Image.new("RGB", (8, 5), (255, 0, 0)).save(path("mixed/mb1.bmp"))
