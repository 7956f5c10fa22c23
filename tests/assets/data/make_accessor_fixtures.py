"""Writes accessors.gltf + accessors.bin into OUTDIR: every component type x
normalized x SCALAR..MAT4 (matrix columns of 1- and 2-byte components padded
to 4 bytes, glTF 2.0 s. 3.6.2.4), an interleaved view with a byte stride,
sparse accessors with and without a base view, and a small mesh that uses
some of them. Prints the expected decoded values (numpy reading the same
bytes by the alignment rule and the loader's normalisation table) as JSON:
one list of values per accessor.
usage: python3 make_accessor_fixtures.py OUTDIR"""
import json
import os
import sys

import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(1234)
TYPES = {'SCALAR': 1, 'VEC2': 2, 'VEC3': 3, 'VEC4': 4, 'MAT2': 4, 'MAT3': 9, 'MAT4': 16}
DTYPES = {5120: np.int8, 5121: np.uint8, 5122: np.int16, 5123: np.uint16, 5125: np.uint32, 5126: np.float32}

buf = bytearray()
views, accessors, expected = [], [], []


def align4():
    while len(buf) % 4:
        buf.append(0xEE)


def column_layout(ctype, typ):
    size = np.dtype(DTYPES[ctype]).itemsize
    if typ == 'MAT2' and size == 1:
        return 2, 2
    if typ == 'MAT3' and size == 1:
        return 3, 1
    if typ == 'MAT3' and size == 2:
        return 3, 2
    return 0, 0


def normalise(values, ctype, normalized):
    if not normalized or ctype == 5126:
        return [float(v) for v in values]
    f32 = np.float32
    # glTF 2.0 s. 3.11: signed max(c / 127, -1) and max(c / 32767, -1).
    if ctype == 5120:
        return [float(max(f32(v) / f32(127), f32(-1))) for v in values]
    if ctype == 5121:
        return [float(f32(v) / f32(255)) for v in values]
    if ctype == 5122:
        return [float(max(f32(v) / f32(32767), f32(-1))) for v in values]
    if ctype == 5123:
        return [float(f32(v) / f32(65535)) for v in values]
    return [float(v) / 4294967295.0 for v in values]


def random_components(ctype, n):
    dt = DTYPES[ctype]
    if ctype == 5126:
        return rng.uniform(-100, 100, n).astype(np.float32)
    info = np.iinfo(dt)
    vals = rng.integers(int(info.min), int(info.max) + 1, n, dtype=np.int64)
    vals[:2] = [info.min, info.max]  # the extremes of the type
    return vals.astype(dt)


def element_bytes(comps, ctype, typ):
    per_col, pad = column_layout(ctype, typ)
    raw = comps.tobytes()
    if not per_col:
        return raw
    size = np.dtype(DTYPES[ctype]).itemsize
    col = per_col * size
    return b''.join(raw[i:i + col] + b'\xee' * pad for i in range(0, len(raw), col))


def add_view(data, stride=None):
    align4()
    view = {'buffer': 0, 'byteOffset': len(buf), 'byteLength': len(data)}
    if stride:
        view['byteStride'] = stride
    buf.extend(data)
    views.append(view)
    return len(views) - 1


# Every component type x normalized x type, three elements each.
for ctype in DTYPES:
    for normalized in ([False] if ctype == 5126 else [False, True]):
        for typ, n in TYPES.items():
            count = 3
            comps = random_components(ctype, count * n)
            data = b''.join(element_bytes(comps[e * n:(e + 1) * n], ctype, typ) for e in range(count))
            v = add_view(data)
            accessors.append({'bufferView': v, 'componentType': ctype, 'count': count, 'type': typ,
                              'normalized': normalized})
            expected.append(normalise(comps, ctype, normalized))

# Interleaved: VEC3 float position, VEC2 normalized uint16 texcoord, VEC4
# uint8 colour; stride 20.
count = 4
pos = rng.uniform(-1, 1, (count, 3)).astype(np.float32)
uv = rng.integers(0, 65536, (count, 2), dtype=np.int64).astype(np.uint16)
col = rng.integers(0, 256, (count, 4), dtype=np.int64).astype(np.uint8)
data = b''.join(pos[i].tobytes() + uv[i].tobytes() + col[i].tobytes() for i in range(count))
v = add_view(data, stride=20)
views[v]['target'] = 34962
first_interleaved = len(accessors)
accessors.append({'bufferView': v, 'byteOffset': 0, 'componentType': 5126, 'count': count, 'type': 'VEC3',
                  'min': [float(x) for x in pos.min(0)], 'max': [float(x) for x in pos.max(0)]})
expected.append([float(x) for x in pos.flatten()])
accessors.append({'bufferView': v, 'byteOffset': 12, 'componentType': 5123, 'count': count, 'type': 'VEC2',
                  'normalized': True})
expected.append(normalise(uv.flatten(), 5123, True))
accessors.append({'bufferView': v, 'byteOffset': 16, 'componentType': 5121, 'count': count, 'type': 'VEC4',
                  'normalized': True})
expected.append(normalise(col.flatten(), 5121, True))
indices = np.array([0, 1, 2, 2, 3, 0], dtype=np.uint16)
iv = add_view(indices.tobytes())
views[iv]['target'] = 34963
index_accessor = len(accessors)
accessors.append({'bufferView': iv, 'componentType': 5123, 'count': 6, 'type': 'SCALAR'})
expected.append([float(x) for x in indices])

# Sparse, with a base view and without one, for each index type.
for itype in (5121, 5123, 5125):
    for with_view in (True, False):
        count = 6
        base = rng.uniform(-5, 5, (count, 3)).astype(np.float32) if with_view else np.zeros((count, 3), np.float32)
        idx = np.array([4, 1], dtype=DTYPES[itype])
        vals = rng.uniform(-5, 5, (2, 3)).astype(np.float32)
        acc = {'componentType': 5126, 'count': count, 'type': 'VEC3',
               'sparse': {'count': 2, 'indices': {'bufferView': add_view(idx.tobytes()), 'componentType': itype},
                          'values': {'bufferView': add_view(vals.tobytes())}}}
        if with_view:
            acc['bufferView'] = add_view(base.tobytes())
        result = base.copy()
        for i, k in enumerate(idx):
            result[k] = vals[i]
        accessors.append(acc)
        expected.append([float(x) for x in result.flatten()])

align4()
with open(os.path.join(out, 'accessors.bin'), 'wb') as f:
    f.write(buf)
doc = {
    'asset': {'version': '2.0', 'generator': 'make_accessor_fixtures.py'},
    'buffers': [{'byteLength': len(buf), 'uri': 'accessors.bin'}],
    'bufferViews': views,
    'accessors': accessors,
    'meshes': [{'primitives': [{'attributes': {'POSITION': first_interleaved, 'TEXCOORD_0': first_interleaved + 1,
                                               'COLOR_0': first_interleaved + 2},
                                'indices': index_accessor}]}],
    'nodes': [{'mesh': 0}],
    'scenes': [{'nodes': [0]}],
    'scene': 0,
}
with open(os.path.join(out, 'accessors.gltf'), 'w') as f:
    json.dump(doc, f)
json.dump(expected, sys.stdout)
