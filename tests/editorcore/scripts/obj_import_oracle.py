#!/usr/bin/env python3
"""Checks `obj-import` against blocks laid out here with struct from the
per-file packed meshes that `obj-mesh --out` writes.

usage: obj_import_oracle.py TOOL WORKDIR
       obj_import_oracle.py TOOL WORKDIR --expected OUTDIR NAME...
         (writes the fixtures and the blocks expected for NAME... as
         OUTDIR/{vertex,index,sphere,line}.bin, for the SSBOs page's test)
"""
import os
import struct
import subprocess
import sys

TOOL, WORK = sys.argv[1], sys.argv[2]

# name -> (text, bounds of its last sphere object or zeros)
FILES = {
    # Shares its first triangle's corners byte for byte with a.obj.
    "b.obj": ("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", None),
    "a.obj": ("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3 4\n"
              "o METASPHERE_0000\nv 0 0 0\nv 1 0 0\nv 1 1 1\nf 5 6 7\n"
              "o METASPHERE_0002\nv -1 0 0\nv 2 2 0\nv 2 2 3\nf 8 9 10\n"
              "o METALINE_0000\nv 1 2 3\nv 4 5 6\nv 7 8 9\nl 11 12 13\n",
              (-1, 0, 0, 2, 2, 3)),
    # Four point-less lines with one ID: without padding by entries the
    # directory writes would run past the block.
    "empty_lines.obj": ("v 0 0 0\n" + "o METALINE_0000\n" * 4, None),
    "many_lines.obj": ("v 0 0 0\nv 1 0 0\nv 2 0 0\n"
                       "o METALINE_0003\nl 1 2\no METALINE_0001\nl 2 3 1\no METALINE_0003\nl 3\n", None),
    "broken.obj": ("f 1/x/2\n", None),
    # Nothing to import: a text file and vertices without faces.
    "notes.txt": ("Shopping list\r\n\tv for vinegar\nfish\n", None),
    "points.obj": ("v 0 0 0\nv 1 0 0\nv 0 1 0\n", None),
    # A triangle, a pentagon and a corner naming no vertex: imported
    # without what the mesh cannot use, and counted.
    "odd.obj": ("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 0 2 0\nf 1 2 3\nf 1 2 3 4 5\nf 1 2 9\n", None),
}


def run(*args):
    r = subprocess.run([TOOL, *args], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{args}: exit {r.returncode}: {r.stderr}")
    return r.stdout


def mesh(name):
    prefix = os.path.join(WORK, "mesh_" + name)
    run("obj-mesh", os.path.join(WORK, name), "--out", prefix)
    read = lambda ext: open(prefix + ext, "rb").read()
    v = read(".vertices")
    verts = [v[i:i + 32] for i in range(0, len(v), 32)]
    idx = list(struct.unpack(f"<{len(read('.indices')) // 4}i", read(".indices")))
    s = read(".spheres")
    spheres = [struct.unpack_from("<i4f", s, i) for i in range(0, len(s), 20)]
    l, lines, at = read(".lines"), [], 0
    while at < len(l):
        lid, n = struct.unpack_from("<ii", l, at)
        lines.append((lid, [struct.unpack_from("<3f", l, at + 8 + 12 * k) for k in range(n)]))
        at += 8 + 12 * n
    return verts, idx, spheres, lines


def expected(names):
    names = sorted(n for n in names if n in FILES and n not in REFUSED)
    meshes = [mesh(n) for n in names]
    merged, where, out_idx = [], {}, []
    for verts, idx, _, _ in meshes:
        for i in idx:
            if verts[i] not in where:
                where[verts[i]] = len(merged)
                merged.append(verts[i])
            out_idx.append(where[verts[i]])
    head, off = [len(meshes)], 2 * len(meshes) + 1
    for _, idx, _, _ in meshes:
        head += [off, len(idx)]
        off += len(idx)
    index = struct.pack(f"<{len(head) + len(out_idx)}I", *head, *out_idx)
    if not meshes:
        return b"".join(merged), index, b"", b""
    _, _, spheres, lines = meshes[0]
    bounds = FILES[names[0]][1] or (0, 0, 0, 0, 0, 0)
    s = max((sp[0] for sp in spheres), default=-1) + 1
    table = [(0.0, 0.0, 0.0, 0.0)] * s
    for sp in spheres:
        table[sp[0]] = sp[1:]
    sphere = struct.pack("<3fI3fI", *bounds[:3], s, *bounds[3:], 0) + b"".join(struct.pack("<4f", *e) for e in table)
    m = max((ln[0] for ln in lines), default=-1) + 1
    entries, first = [], []
    for lid, pts in lines:
        first.append(len(entries) + 1)
        entries += [[*p, 0] for p in pts]
    need = 2 * m + 1
    pad = 2 * m + 2 - len(lines) if len(lines) <= need else 0
    entries += [[0.0, 0.0, 0.0, 0]] * max(pad, need - len(entries))
    entries = [list(e) for e in entries]
    entries[0][3] = m
    for (lid, pts), f in zip(lines, first):
        entries[2 * lid + 1][3] = f
        entries[2 * lid + 2][3] = len(pts)
    line = b"".join(struct.pack("<3fI", *e) for e in entries)
    return b"".join(merged), index, sphere, line


REFUSED = {"broken.obj", "notes.txt", "points.obj", "picture.png"}

for name, (text, _) in FILES.items():
    with open(os.path.join(WORK, name), "w", newline="") as f:
        f.write(text)
try:
    from PIL import Image
    Image.new("RGB", (8, 8), (200, 10, 10)).save(os.path.join(WORK, "picture.png"))
except ImportError:
    REFUSED.discard("picture.png")

if len(sys.argv) > 3 and sys.argv[3] == "--expected":
    os.makedirs(sys.argv[4], exist_ok=True)
    for block, data in zip(["vertex", "index", "sphere", "line"], expected(sys.argv[5:])):
        with open(os.path.join(sys.argv[4], block + ".bin"), "wb") as f:
            f.write(data)
    sys.exit(0)

CASES = [
    ["b.obj", "a.obj"],  # sorted, merged, spheres 0 and 2, one 3-point line
    ["empty_lines.obj"],
    ["many_lines.obj"],
    ["odd.obj"],
]
failures = 0
# A file that is missing, does not load or gives nothing to import is an
# error of the command naming it, and no block is written.
refused = [["b.obj", "missing.obj"], ["missing.obj"], ["many_lines.obj", "broken.obj"], ["notes.txt"],
           ["b.obj", "points.obj"]]
if "picture.png" in REFUSED:
    refused.append(["picture.png"])
for case in refused:
    out = os.path.join(WORK, "out_refused")
    r = subprocess.run([TOOL, "obj-import", out, *[os.path.join(WORK, c) for c in case]], capture_output=True, text=True)
    if r.returncode != 1 or os.path.join(WORK, case[-1]) + ": " not in r.stderr or os.path.exists(out):
        failures += 1
        print(f"case {case}: exit {r.returncode}, stderr {r.stderr!r}, output left: {os.path.exists(out)}")
# What a file's mesh leaves out is counted on standard error, as obj-mesh
# counts it; the import itself succeeds.
odd = os.path.join(WORK, "odd.obj")
r = subprocess.run([TOOL, "obj-import", os.path.join(WORK, "out_odd"), odd], capture_output=True, text=True)
want_notes = (f"glimmerdock-tool obj-import: {odd}: 1 face left out (only faces of three or four corners are drawn)\n"
              f"glimmerdock-tool obj-import: {odd}: 1 face corner names a vertex the file does not have\n")
if r.returncode != 0 or r.stderr != want_notes:
    failures += 1
    print(f"odd.obj: exit {r.returncode}, stderr {r.stderr!r}, want {want_notes!r}")
for n, case in enumerate(CASES):
    out = os.path.join(WORK, f"out{n}")
    run("obj-import", out, *[os.path.join(WORK, c) for c in case])
    want = dict(zip(["vertex", "index", "sphere", "line"], expected(case)))
    for block, data in want.items():
        got = open(os.path.join(out, block + ".bin"), "rb").read()
        if got != data:
            failures += 1
            print(f"case {case}: {block} block differs:\n got  {got.hex()}\n want {data.hex()}")
sys.exit(1 if failures else 0)
