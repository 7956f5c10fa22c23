#!/usr/bin/env python3
"""Checks `fbo-load-graphics` against Pillow: stored data is RGBA with rows
bottom-up, one layer per file; refusals leave the FBO unchanged.

usage: fbo_graphics_oracle.py TOOL PROJECT.vlq WORKDIR
"""
import io
import json
import os
import struct
import subprocess
import sys

from PIL import Image

TOOL, PROJECT, WORK = sys.argv[1:4]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def path(name):
    return os.path.join(WORK, name)


def load(files, project=PROJECT, out="out.vlq", extra=()):
    r = subprocess.run([TOOL, "fbo-load-graphics", project, "--fbo", "1", *[path(f) for f in files], *extra,
                        "-o", path(out), "--dump", path("dump.bin")], capture_output=True, text=True)
    info = json.loads(r.stdout) if r.returncode == 0 else None
    data = open(path("dump.bin"), "rb").read() if r.returncode == 0 else None
    return r, info, data


def bottom_up(name):
    im = Image.open(path(name)).convert("RGBA")
    return im.transpose(Image.Transpose.FLIP_TOP_BOTTOM).tobytes()


# Fixtures: a 300 x 200 PNG with graded alpha, three 64 x 64 pictures
# (PNG, JPEG, BMP), a 32 x 32 PNG, a damaged PNG, a .raw and two .vid files.
grad = Image.new("RGBA", (300, 200))
grad.putdata([(x % 256, y, (x * y) % 256, (x + 2 * y) % 256) for y in range(200) for x in range(300)])
grad.save(path("grad.png"))
for i, (name, mode) in enumerate([("l0.png", "RGBA"), ("l1.jpg", "RGB"), ("l2.bmp", "RGB")]):
    im = Image.new(mode, (64, 64))
    im.putdata([tuple(((x * 4 + y * (i + 1)) % 256, (y * 4) % 256, 40 * i, 200)[:len(mode)])
                for y in range(64) for x in range(64)])
    im.save(path(name), quality=95) if name.endswith(".jpg") else im.save(path(name))
Image.new("RGB", (32, 32), (1, 2, 3)).save(path("small.png"))
png = open(path("l0.png"), "rb").read()
open(path("damaged.png"), "wb").write(png[:len(png) // 2])
open(path("data.raw"), "wb").write(bytes(range(256)) * 3 + bytes(232))
open(path("drawing.svg"), "w").write('<svg xmlns="http://www.w3.org/2000/svg" width="100.5" height="40">'
                                     '<rect x="0" y="0" width="50" height="40" fill="#ff0000"/></svg>')
open(path("broken.svg"), "w").write('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect')
frame = io.BytesIO()
Image.new("RGB", (64, 36), (200, 10, 10)).save(frame, "JPEG")
frame = frame.getvalue()
vid = b"VID\0" + bytes(8) + struct.pack("<q", 2) + bytes(8) + struct.pack("<d", 2.0)
for t in (0.0, 1.0):
    vid += struct.pack("<dq", t, len(frame)) + frame
open(path("clip.vid"), "wb").write(vid)
open(path("notvid.vid"), "wb").write(b"VID\1" + vid[4:])

# One PNG: size, depth 0, RGBA8UB, bottom row first, alpha kept.
r, info, data = load(["grad.png"])
check(r.returncode == 0, f"grad.png: {r.stderr}")
if info:
    check((info["width"], info["height"], info["depth"], info["format"], info["bytes"]) == (300, 200, 0, 0, 240000),
          f"grad.png info {info}")
    check(data == bottom_up("grad.png"), "grad.png pixels differ from Pillow's bottom-up RGBA")
one_png = path("out.vlq")
os.replace(one_png, path("grad.vlq"))

# Three layers in the given order; the JPEG within the decoders' rounding and opaque.
r, info, data = load(["l0.png", "l1.jpg", "l2.bmp"])
check(r.returncode == 0, f"layers: {r.stderr}")
if info:
    check((info["width"], info["height"], info["depth"], info["bytes"]) == (64, 64, 3, 49152), f"layers {info}")
    n = 64 * 64 * 4
    check(data[:n] == bottom_up("l0.png"), "PNG layer differs")
    check(data[2 * n:] == bottom_up("l2.bmp"), "BMP layer differs")
    jpeg = bottom_up("l1.jpg")
    check(max(abs(a - b) for a, b in zip(data[n:2 * n], jpeg)) <= 2, "JPEG layer differs")
    check(all(data[n + 3 + 4 * k] == 255 for k in range(64 * 64)), "JPEG alpha is not 255")

# Refusals name the file and write nothing.
for files, needle in [(["l0.png", "small.png"], "small.png"), (["l0.png", "data.raw"], "data.raw"),
                      (["broken.svg"], "No readable picture"), (["l0.png", "damaged.png"], "damaged.png")]:
    if os.path.exists(path("out.vlq")):
        os.remove(path("out.vlq"))
    r, info, _ = load(files)
    check(r.returncode == 1 and needle in r.stderr, f"{files}: exit {r.returncode}, {r.stderr!r}")
    check(not os.path.exists(path("out.vlq")), f"{files}: a project was written")

# An SVG drawing: its size to the nearest integer (100.5 goes to the even
# neighbour), opaque red where the rectangle is, transparent black elsewhere;
# one that does not parse adds no layer.
r, info, data = load(["drawing.svg", "broken.svg"])
check(r.returncode == 0 and info and (info["width"], info["height"], info["depth"], info["format"]) == (100, 40, 0, 0),
      f"svg: {info} {r.stderr}")
if info and len(data) == 100 * 40 * 4:
    row = [tuple(data[4 * x:4 * x + 4]) for x in range(100)]
    check(row[0] == (255, 0, 0, 255) and row[49] == (255, 0, 0, 255) and row[50] == (0, 0, 0, 0) and
          row[99] == (0, 0, 0, 0), f"svg pixels {row[0]} {row[49]} {row[50]} {row[99]}")

# ".raw" keeps the FBO's size and stores the bytes as they are.
r, info, data = load(["data.raw"], project=path("grad.vlq"))
check(r.returncode == 0 and info and (info["width"], info["height"], info["bytes"]) == (300, 200, 1000),
      f"raw: {info} {r.stderr}")
check(data == open(path("data.raw"), "rb").read(), "raw bytes differ")

# A video: the first frame's size, every frame, external storage; Clear keeps the size.
r, info, _ = load(["clip.vid"])
check(r.returncode == 0 and info and (info["width"], info["height"], info["frames"], info["externalStorage"]) ==
      (64, 36, 2, 1), f"vid: {info} {r.stderr}")
os.replace(path("out.vlq"), path("video.vlq"))
r, info, data = load([], project=path("video.vlq"), extra=["--clear"])
check(r.returncode == 0 and info and (info["width"], info["height"], info["frames"], info["bytes"]) == (64, 36, 0, 0),
      f"clear: {info} {r.stderr}")
# Not a video container (a wrong fourth signature byte, a picture renamed):
# refused by name, nothing written.
open(path("renamed.vid"), "wb").write(png)
for name in ("notvid.vid", "renamed.vid"):
    if os.path.exists(path("out.vlq")):
        os.remove(path("out.vlq"))
    r, info, _ = load([name], project=path("grad.vlq"))
    check(r.returncode == 1 and f"{name}: not a video file (its signature does not match)" in r.stderr,
          f"{name}: exit {r.returncode}, {r.stderr!r}")
    check(not os.path.exists(path("out.vlq")), f"{name}: a project was written")
# A frame running past the end is an error, not a partial video.
open(path("cut.vid"), "wb").write(vid[:-10])
r, info, _ = load(["cut.vid"])
check(r.returncode == 1 and "cut.vid" in r.stderr, f"cut vid: {r.returncode} {r.stderr!r}")
# Containers that cannot give the frames they count (a copy that stopped
# after the header or after a whole frame, a count of 0 or below, a count
# above the frames held) are refused by name over a picture, nothing
# written; bytes after the counted frames are not a fault.
shapes = [("header.vid", vid[:36], "the video ends after 0 of the 2 frames its header counts"),
          ("zero.vid", vid[:12] + struct.pack("<q", 0) + vid[20:], "the video counts no frames (its header gives 0)"),
          ("minus.vid", vid[:12] + struct.pack("<q", -3) + vid[20:], "the video counts no frames (its header gives -3)"),
          ("onegone.vid", vid[:36 + 16 + len(frame)], "the video ends after 1 of the 2 frames its header counts"),
          ("three.vid", vid[:12] + struct.pack("<q", 3) + vid[20:], "the video ends after 2 of the 3 frames")]
for name, data, reason in shapes:
    open(path(name), "wb").write(data)
    if os.path.exists(path("out.vlq")):
        os.remove(path("out.vlq"))
    r, info, _ = load([name], project=path("grad.vlq"))
    check(r.returncode == 1 and f"{name}: {reason}" in r.stderr, f"{name}: exit {r.returncode}, {r.stderr!r}")
    check(not os.path.exists(path("out.vlq")), f"{name}: a project was written")
open(path("trailing.vid"), "wb").write(vid[:12] + struct.pack("<q", 1) + vid[20:])
r, info, _ = load(["trailing.vid"])
check(r.returncode == 0 and info and (info["width"], info["frames"]) == (64, 1), f"trailing vid: {info} {r.stderr}")

# Straight alpha down to 0 with the colours under it (TIFF with unassociated
# alpha, an icon's 32-bit bitmap), and a 32-bit bitmap without bit fields,
# whose fourth byte is reserved: what Pillow reads, within one level.
semi = Image.new("RGBA", (32, 32))
semi.putdata([((x * 7) % 256, (y * 9) % 256, (x * y) % 256, (x + 3 * y) % 61) for y in range(32) for x in range(32)])
semi.save(path("semi.tif"))
semi.save(path("semi.ico"), sizes=[(32, 32)], bitmap_format="bmp")
pixels = bytes(v for y in range(10) for x in range(20) for v in (x * 12, y * 25, 200, (x * 13 + y) % 256))
head = struct.pack("<IiiHHIIiiII", 40, 20, 10, 1, 32, 0, len(pixels), 2835, 2835, 0, 0)
open(path("bgrx.bmp"), "wb").write(b"BM" + struct.pack("<IHHI", 14 + 40 + len(pixels), 0, 0, 54) + head + pixels)
for name in ("semi.tif", "semi.ico", "bgrx.bmp"):
    r, info, data = load([name])
    check(r.returncode == 0, f"{name}: {r.stderr}")
    if data is not None:
        want = bottom_up(name)
        check(len(data) == len(want) and max(abs(a - b) for a, b in zip(data, want)) <= 1, f"{name} differs from Pillow")

# Bitmaps of every layout the reader takes, made by hand (Pillow writes few
# of them) and read by Pillow as the oracle.
def bmp(name, w, h, bits, pixels, compression=0, header=40, masks=(), palette=b"", colours=0):
    """A bitmap file: BITMAPINFOHEADER-style header of `header` bytes (12 for the oldest), masks after a 40-byte one."""
    if header == 12:
        info = struct.pack("<IHHHH", 12, w, h, 1, bits)
    else:
        info = struct.pack("<IiiHHIIiiII", header, w, h, 1, bits, compression, len(pixels), 2835, 2835, colours, 0)
        if header > 40:
            info += b"".join(struct.pack("<I", m) for m in (list(masks) + [0] * 4)[:4])
            info += bytes(header - len(info))
        else:
            info += b"".join(struct.pack("<I", m) for m in masks)
    offset = 14 + len(info) + len(palette)
    data = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels
    open(path(name), "wb").write(data)


W, H = 13, 7


def rows(row, bits):
    """Rows bottom-up, each padded to 4 bytes."""
    stride = (W * bits + 31) // 32 * 4
    return b"".join(row(y) + bytes(stride - len(row(y))) for y in range(H))


# 16 bits: 5-5-5 without bit fields, 5-6-5 with them.
bmp("x555.bmp", W, H, 16, rows(lambda y: b"".join(struct.pack("<H", (x * 2 << 10) | (y * 4 << 5) | (x + y)) for x in range(W)), 16))
bmp("r565.bmp", W, H, 16, rows(lambda y: b"".join(struct.pack("<H", (x * 2 << 11) | (y * 9 << 5) | (31 - x)) for x in range(W)), 16),
    compression=3, masks=(0xF800, 0x7E0, 0x1F))
# 32 bits: bit fields with an alpha mask in a V5 header, and R, G, B, A byte order in a V4 header.
px = lambda y: bytes(v for x in range(W) for v in (x * 19, y * 30, 255 - x * 19, (x * 7 + y * 11) % 256))
bmp("bgra5.bmp", W, H, 32, rows(px, 32), compression=3, header=124, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000))
bmp("rgba4.bmp", W, H, 32, rows(px, 32), compression=3, header=108, masks=(0xFF, 0xFF00, 0xFF0000, 0xFF000000))
# Palette pictures: the oldest header with 3-byte entries, run-length coded 8 and 4 bits.
pal4 = bytes(v for i in range(256) for v in (i, 255 - i, (i * 5) % 256, 0))
pal3 = bytes(v for i in range(256) for v in (i, 255 - i, (i * 5) % 256))
bmp("core8.bmp", W, H, 8, rows(lambda y: bytes((x * 17 + y) % 256 for x in range(W)), 8), header=12, palette=pal3)
bmp("top24.bmp", W, -H, 24, rows(lambda y: bytes(v for x in range(W) for v in (x * 9, y * 20, 100)), 24))
# Runs, a row in absolute mode (an odd count, padded), and a run past the
# row's end (dropped); Pillow 9.4 misreads deltas and odd 4-bit absolute
# counts, so those stay out.
rle8 = b""
for y in range(H):
    if y == 3:
        rle8 += bytes([0, 5]) + bytes([1, 2, 3, 4, 5]) + b"\0" + bytes([W - 5, 9]) + b"\0\0"
        continue
    rle8 += bytes([4, y + 10, W - 4, y + 40]) + b"\0\0"
rle8 += b"\0\1"
bmp("rle8.bmp", W, H, 8, rle8, compression=1, palette=pal4, colours=256)
rle4 = b""
for y in range(H):
    rle4 += bytes([5, 0x12 + y, 0, 4, 0x45, 0x6A, W - 6, 0x79]) + b"\0\0"
rle4 += b"\0\1"
bmp("rle4.bmp", W, H, 4, rle4, compression=2, palette=pal4[:64], colours=16)
variants = ["x555.bmp", "r565.bmp", "bgra5.bmp", "rgba4.bmp", "core8.bmp", "top24.bmp", "rle8.bmp", "rle4.bmp"]
for name in variants:
    r, info, data = load([name])
    check(r.returncode == 0, f"{name}: {r.stderr}")
    if data is not None:
        want = bottom_up(name)
        check(len(data) == len(want) and max(abs(a - b) for a, b in zip(data, want)) <= 1, f"{name} differs from Pillow")
# GIF: interlaced (Pillow's default) and not, with a transparent index, a
# picture smaller than its screen; each first frame as Pillow reads it.
noise = Image.new("RGB", (61, 37))
noise.putdata([((x * 37 + y * 11) % 256, (x * 5) % 256, (y * 7) % 256) for y in range(37) for x in range(61)])
noise.convert("P").save(path("noise.gif"))
noise.convert("P").save(path("trans.gif"), transparency=5, interlace=False)
noise.convert("P").save(path("anim.gif"), save_all=True, append_images=[noise.rotate(90).convert("P")])
for name in ("noise.gif", "trans.gif", "anim.gif"):
    r, info, data = load([name])
    check(r.returncode == 0, f"{name}: {r.stderr}")
    if data is not None:
        check(data == bottom_up(name), f"{name} differs from Pillow")
# Data cut before the last pixel is refused: a GIF inside its picture's
# data, run-length data before its last row.
whole = open(path("noise.gif"), "rb").read()
open(path("cut.gif"), "wb").write(whole[:len(whole) // 2])
whole = open(path("rle8.bmp"), "rb").read()
open(path("cutrle.bmp"), "wb").write(whole[:len(whole) - 12])
for name, needle in (("cut.gif", "cut.gif: truncated GIF"), ("cutrle.bmp", "cutrle.bmp: truncated BMP pixels")):
    r, info, _ = load([name])
    check(r.returncode == 1 and needle in r.stderr, f"{name}: {r.returncode} {r.stderr!r}")

sys.exit(1 if failures else 0)
