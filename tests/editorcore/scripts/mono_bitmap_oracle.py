#!/usr/bin/env python3
"""Checks `mono-bitmap` against Pillow-decoded pixels: bit k (LSB first) is
set when R | G | B > 128, rows top down, 3D slices one after another.

usage: mono_bitmap_oracle.py TOOL WORKDIR
"""
import json
import os
import random
import subprocess
import sys

from PIL import Image

TOOL, WORK = sys.argv[1:3]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def path(name):
    return os.path.join(WORK, name)


def bits_of(images):
    out, k = bytearray(), 0
    for im in images:
        for r, g, b, _ in im.convert("RGBA").getdata():
            if k % 8 == 0:
                out.append(0)
            if (r | g | b) > 128:
                out[-1] |= 1 << (k % 8)
            k += 1
    return bytes(out)


def run(*args):
    return subprocess.run([TOOL, "mono-bitmap", *args], capture_output=True, text=True)


# The threshold's edges, then noise; 10 x 3 leaves two pad bits in byte 3.
edges = [(128, 0, 0), (128, 1, 0), (129, 0, 0), (64, 64, 64), (0, 0, 0), (255, 255, 255), (0, 0, 129), (1, 128, 0)]
rng = random.Random(5)
im = Image.new("RGB", (10, 3))
im.putdata(edges + [tuple(rng.randrange(256) for _ in range(3)) for _ in range(22)])
want = bits_of([im])
check(want[0] & 0b1111 == 0b0110, "oracle edge bits")  # 128,0,0 -> 0; 128,1,0 -> 1; 129 -> 1; 64s -> 0
for ext in ("png", "bmp"):
    im.save(path("ten." + ext))
    r = run(path("ten." + ext), path("ten.bin"))
    check(r.returncode == 0 and json.loads(r.stdout) == {"width": 10, "height": 3, "bytes": 4}, f"{ext}: {r.stdout} {r.stderr}")
    got = open(path("ten.bin"), "rb").read() if r.returncode == 0 else b""
    check(got == want, f"{ext} bits {got.hex()} != {want.hex()}")
    check(got[3:] and got[3] >> 6 == 0, "pad bits set")
big = Image.new("RGBA", (37, 21))
big.putdata([tuple(rng.randrange(256) for _ in range(4)) for _ in range(37 * 21)])
big.save(path("big.png"))
r = run(path("big.png"), path("big.bin"))
check(r.returncode == 0 and open(path("big.bin"), "rb").read() == bits_of([big]), f"37 x 21 RGBA: {r.stderr}")
# The bitmap reader's depths: palettes of 16 and 2 colours, grey, 32-bit.
for mode in ("P", "1", "L", "RGBA"):
    im = big.convert("RGB").quantize(16) if mode == "P" else big.convert(mode)
    im.save(path(f"big_{mode}.bmp"))
    r = run(path(f"big_{mode}.bmp"), path("big.bin"))
    check(r.returncode == 0 and open(path("big.bin"), "rb").read() == bits_of([Image.open(path(f"big_{mode}.bmp"))]),
          f"BMP {mode}: {r.stderr}")

# Slices 0, 1 and 3: the missing 2 ends the count.
stack = os.path.join(WORK, "stack")
os.makedirs(stack)
slices = []
for i in (0, 1, 3):
    s = Image.new("RGB", (9, 5))
    s.putdata([tuple(rng.randrange(256) for _ in range(3)) for _ in range(45)])
    s.save(os.path.join(stack, f"mb{i}.bmp"))
    slices.append(s)
r = run("-", path("s.bin"), "--3d", stack)
check(r.returncode == 0 and json.loads(r.stdout)["3d"] == {"width": 9, "height": 5, "depth": 2, "bytes": 12},
      f"3d: {r.stdout} {r.stderr}")
check(r.returncode == 0 and open(path("s.bin.3d"), "rb").read() == bits_of(slices[:2]), "3d bits differ")

# A slice of another size is refused by name; an empty folder name is no
# folder (the command line refuses it before the library could).
Image.new("RGB", (4, 4)).save(os.path.join(stack, "mb2.bmp"))
r = run("-", path("s.bin"), "--3d", stack)
check(r.returncode == 1 and "mb2.bmp" in r.stderr, f"odd slice: {r.returncode} {r.stderr!r}")
r = run("-", path("s.bin"), "--3d", "")
check(r.returncode == 2 and "--3d: the value is empty" in r.stderr, f"no folder: {r.returncode} {r.stderr!r}")
sys.exit(1 if failures else 0)
