#!/usr/bin/python3
"""Seeds for the fuzz targets: small valid streams of every kind.
usage: make_seeds.py OUTDIR  (writes OUTDIR/inflate, OUTDIR/lzma, OUTDIR/zip)"""
import io
import lzma
import os
import struct
import subprocess
import sys
import zipfile
import zlib

out = sys.argv[1]
for d in ("inflate", "lzma", "zip"):
    os.makedirs(os.path.join(out, d), exist_ok=True)
texts = [b"", b"a", b"hello hello hello hello", bytes(range(256)) * 3,
         b"shader fragment vertex uniform " * 40 + bytes(300)]
for i, t in enumerate(texts):
    for level in (0, 1, 6, 9):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_HUFFMAN_ONLY):
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
            open(os.path.join(out, "inflate", "%d-%d-%d" % (i, level, strategy)), "wb").write(c.compress(t) + c.flush())
    open(os.path.join(out, "inflate", "%d-zlib" % i), "wb").write(zlib.compress(t))
    for lc, lp, pb in ((3, 0, 2), (0, 2, 0), (4, 0, 4)):
        f = [{"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb, "dict_size": 1 << 16}]
        raw = lzma.compress(t, format=lzma.FORMAT_RAW, filters=f)
        props = (pb * 5 + lp) * 9 + lc
        open(os.path.join(out, "lzma", "%d-%d%d%d-known" % (i, lc, lp, pb)), "wb").write(
            struct.pack("<BIQ", props, 1 << 16, len(t)) + raw)
        open(os.path.join(out, "lzma", "%d-%d%d%d-alone" % (i, lc, lp, pb)), "wb").write(
            lzma.compress(t, format=lzma.FORMAT_ALONE, filters=f))
    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        b = io.BytesIO()
        with zipfile.ZipFile(b, "w", method) as z:
            z.writestr("a.txt", t)
            z.writestr("dir/b.bin", t[::-1])
        open(os.path.join(out, "zip", "%d-%d" % (i, method)), "wb").write(b.getvalue())
legacy = os.path.join(out, "legacy")
subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "..", "..", "data", "zip", "legacy_encoders.py"),
                legacy], check=True)
for name in open(os.path.join(legacy, "manifest.txt")).read().split():
    data = open(os.path.join(legacy, name + ".zip"), "rb").read()
    if len(data) < 8000:
        open(os.path.join(out, "zip", name), "wb").write(data)
