#!/usr/bin/python3
"""Writes the pictures of the image-decoder tests into the folder argv[1].

manifest.txt lists one picture per line: "NAME ok WIDTH HEIGHT" for a
picture that must decode to the pixels in NAME.rgba (RGBA, top row first),
or "NAME bad" for one that must be refused. Expected pixels come from
Pillow's decoder, or from numpy for the PNGs written here by hand (16-bit
samples, Adam7 interlacing, grey transparency keys), which Pillow does not
write.
"""
import io
import struct
import sys
import zlib

import numpy as np
from PIL import Image

out = sys.argv[1]
manifest = []


def write(name, data):
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)


def good(name, data, rgba):
    write(name, data)
    rgba = np.ascontiguousarray(rgba, dtype=np.uint8)
    write(name + ".rgba", rgba.tobytes())
    manifest.append(f"{name} ok {rgba.shape[1]} {rgba.shape[0]}")


def bad(name, data):
    write(name, data)
    manifest.append(f"{name} bad")


def pillow(image, **options):
    buffer = io.BytesIO()
    image.save(buffer, **options)
    return buffer.getvalue()


def pillow_rgba(data):
    return np.asarray(Image.open(io.BytesIO(data)).convert("RGBA"))


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, bit_depth, color_type, rows, interlace=0, extra=b""):
    """rows: list of raw scanlines (without filter bytes), one per row of each pass."""
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, interlace)
    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def samples16(a):
    return a.astype(">u2").tobytes()


h, w = 9, 13
y, x = np.mgrid[0:h, 0:w]
rgb = np.stack([x * 19, y * 28, (x * y * 5) % 256], axis=-1).astype(np.uint8)
alpha = (x * 17 + y * 3).astype(np.uint8)
rgba = np.concatenate([rgb, alpha[..., None]], axis=-1)
grey = ((x * 13 + y * 7) % 256).astype(np.uint8)
opaque = np.full((h, w, 1), 255, np.uint8)

# PNG through Pillow: the colour types and bit depths a picture tool writes.
for name, image in [("rgb.png", Image.fromarray(rgb, "RGB")),
                    ("rgba.png", Image.fromarray(rgba, "RGBA")),
                    ("grey.png", Image.fromarray(grey, "L")),
                    ("greyalpha.png", Image.fromarray(np.stack([grey, alpha], -1), "LA")),
                    ("bilevel.png", Image.fromarray(grey > 100)),
                    ]:
    data = pillow(image, format="PNG")
    good(name, data, pillow_rgba(data))
palette = Image.fromarray(rgb, "RGB").quantize(colors=16)
palette.info["transparency"] = 3
data = pillow(palette, format="PNG", transparency=3)
good("palette-trns.png", data, pillow_rgba(data))

# PNG by hand: 16-bit samples keep their high byte.
rgba16 = (rgba.astype(np.uint32) * 257 + (x * 31 % 256)[..., None]).astype(np.uint16)
good("rgba16.png", png(w, h, 16, 6, [samples16(r) for r in rgba16]), rgba16 >> 8)
grey16 = (grey.astype(np.uint32) * 256 + 0xFF).astype(np.uint16)
good("grey16.png", png(w, h, 16, 0, [samples16(r) for r in grey16]),
     np.concatenate([np.repeat((grey16 >> 8)[..., None], 3, -1), opaque], -1))
# Grey with a transparency key: pixels of value 26 become transparent.
key_alpha = np.where(grey == 26, 0, 255).astype(np.uint8)[..., None]
good("grey-key.png", png(w, h, 8, 0, [r.tobytes() for r in grey], extra=chunk(b"tRNS", struct.pack(">H", 26))),
     np.concatenate([np.repeat(grey[..., None], 3, -1), key_alpha], -1))
# Adam7 interlacing (PNG specification, section 8.2).
passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
rows = []
for x0, y0, dx, dy in passes:
    if x0 >= w:
        continue
    for yy in range(y0, h, dy):
        rows.append(rgba[yy, x0::dx].tobytes())
good("interlaced.png", png(w, h, 8, 6, rows, interlace=1), rgba)

# JPEG through Pillow (the same libjpeg-turbo decodes both ways).
for name, image, options in [("baseline.jpg", Image.fromarray(rgb, "RGB"), {"quality": 90}),
                             ("progressive.jpg", Image.fromarray(rgb, "RGB"), {"quality": 75, "progressive": True}),
                             ("grey.jpg", Image.fromarray(grey, "L"), {"quality": 90}),
                             ("subsampled.jpg", Image.fromarray(rgb, "RGB"), {"quality": 50, "subsampling": 2})]:
    data = pillow(image, format="JPEG", **options)
    good(name, data, pillow_rgba(data))

# Damaged or refused.
rgb_png = pillow(Image.fromarray(rgb, "RGB"), format="PNG")
jpeg = pillow(Image.fromarray(rgb, "RGB"), format="JPEG", quality=90)
bad("truncated.png", rgb_png[:len(rgb_png) // 2])
idat = rgb_png.index(b"IDAT")
flipped = bytearray(rgb_png)
flipped[idat + 10] ^= 0x55
bad("bad-crc.png", bytes(flipped))
bad("no-iend.png", rgb_png[:-12])
bad("huge.png", png(30000, 30000, 8, 2, [b"\x00" * 3]))
bad("zero-width.png", png(0, 5, 8, 2, []))
sos = jpeg.index(b"\xff\xda")  # start of the entropy-coded scan
bad("truncated.jpg", jpeg[:sos + (len(jpeg) - sos) // 2])
corrupt = bytearray(jpeg)
corrupt[sos + 30:sos + 34] = b"\xff\xd0\xff\xd9"  # a stray restart marker, then an early end
bad("corrupt.jpg", bytes(corrupt))
bad("header-only.jpg", jpeg[:sos])
bad("cmyk.jpg", pillow(Image.fromarray(rgb, "RGB").convert("CMYK"), format="JPEG"))
bad("text.png", b"this is not a picture at all")
bad("empty.png", b"")

write("manifest.txt", "\n".join(manifest).encode() + b"\n")
