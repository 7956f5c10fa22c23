#!/usr/bin/env python3
"""Small generated glTF 2.0 files (GLB) for the renderer's tests.

usage: gltf_fixtures.py OUTDIR

pose.glb      nodes animated by linear, step and cubic-spline samplers
              (translation, rotation, scale, morph weights; animations 0, 1,
              2) and a two-joint skin with real inverse bind matrices.
unlit.glb     an orthographic camera (xmag = ymag = 1) looking down -z at
              unlit quads: an opaque one, a masked one cut away and a
              blended one.
textured.glb  a quad filling the view, unlit, with a 4x4 NEAREST texture
              under KHR_texture_transform.
shadows.glb   a box over a plane, lit by one light of the type given in
              its name (shadows_directional.glb, shadows_spot.glb,
              shadows_point.glb).
skinned.glb   an unlit white strip bent by a two-joint skin (animation 0),
              seen by two perspective cameras: "camera" (aspect 1) and
              "wide" (aspect 16:9), both without "zfar".
hostile_*.glb files the loader must refuse with a named error.
"""
import json
import math
import os
import struct
import sys
import zlib


class Builder:
    def __init__(self):
        self.bin = bytearray()
        self.doc = {"asset": {"version": "2.0"}, "buffers": [], "bufferViews": [], "accessors": []}

    def view(self, data):
        while len(self.bin) % 4:
            self.bin.append(0)
        self.doc["bufferViews"].append({"buffer": 0, "byteOffset": len(self.bin), "byteLength": len(data)})
        self.bin += data
        return len(self.doc["bufferViews"]) - 1

    def accessor(self, values, type_, component=5126, minmax=False, **extra):
        width = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4, "MAT4": 16}[type_]
        fmt = {5126: "f", 5125: "I", 5123: "H", 5121: "B"}[component]
        flat = [x for v in values for x in (v if isinstance(v, (list, tuple)) else [v])]
        data = struct.pack("<%d%s" % (len(flat), fmt), *flat)
        a = {"bufferView": self.view(data), "componentType": component, "count": len(flat) // width, "type": type_}
        if minmax:
            a["min"] = [min(flat[i::width]) for i in range(width)]
            a["max"] = [max(flat[i::width]) for i in range(width)]
        a.update(extra)
        self.doc["accessors"].append(a)
        return len(self.doc["accessors"]) - 1

    def glb(self, path):
        while len(self.bin) % 4:
            self.bin.append(0)
        self.doc["buffers"] = [{"byteLength": len(self.bin)}]
        text = json.dumps(self.doc).encode()
        while len(text) % 4:
            text += b" "
        body = struct.pack("<I4s", len(text), b"JSON") + text + struct.pack("<I4s", len(self.bin), b"BIN\0") + self.bin
        with open(path, "wb") as f:
            f.write(struct.pack("<4sII", b"glTF", 2, 12 + len(body)) + body)


def quat(axis, angle):
    s = math.sin(angle / 2)
    n = math.sqrt(sum(c * c for c in axis))
    return [axis[0] / n * s, axis[1] / n * s, axis[2] / n * s, math.cos(angle / 2)]


def quad(b, z=0.0, x0=-0.5, y0=-0.5, x1=0.5, y1=0.5, uv=False):
    positions = [[x0, y0, z], [x1, y0, z], [x1, y1, z], [x0, y1, z]]
    attrs = {"POSITION": b.accessor(positions, "VEC3", minmax=True)}
    if uv:
        attrs["TEXCOORD_0"] = b.accessor([[0, 1], [1, 1], [1, 0], [0, 0]], "VEC2")
    return {"attributes": attrs, "indices": b.accessor([0, 1, 2, 0, 2, 3], "SCALAR", 5125)}


def box_primitive(b, cx, cy, cz, hx, hy, hz):
    positions, normals, indices = [], [], []
    for axis in range(3):
        for sign in (-1, 1):
            n = [0, 0, 0]
            n[axis] = sign
            u, v = [(axis + 1) % 3, (axis + 2) % 3]
            base = len(positions)
            for du, dv in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
                p = [0, 0, 0]
                p[axis] = sign
                p[u] = du
                p[v] = dv
                positions.append([cx + p[0] * hx, cy + p[1] * hy, cz + p[2] * hz])
                normals.append(n)
            tri = [0, 1, 2, 0, 2, 3] if sign > 0 else [0, 2, 1, 0, 3, 2]
            indices += [base + t for t in tri]
    return {"attributes": {"POSITION": b.accessor(positions, "VEC3", minmax=True),
                           "NORMAL": b.accessor(normals, "VEC3")},
            "indices": b.accessor(indices, "SCALAR", 5125)}


def pose(path):
    b = Builder()
    d = b.doc
    times = [0.5, 1.0, 2.0, 3.5]
    # Morph mesh: a triangle with two position targets.
    tri = {"attributes": {"POSITION": b.accessor([[0, 0, 0], [1, 0, 0], [0, 1, 0]], "VEC3", minmax=True)},
           "targets": [{"POSITION": b.accessor([[0, 0, 1], [0, 0, 0], [0, 0, 0]], "VEC3", minmax=True)},
                       {"POSITION": b.accessor([[0, 0, 0], [0, 1, 0], [0, 0, 0]], "VEC3", minmax=True)}]}
    # Skinned strip: four vertices along y, two joints.
    skin_prim = {"attributes": {
        "POSITION": b.accessor([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0], [0, 2, 0], [1, 2, 0]], "VEC3", minmax=True),
        "JOINTS_0": b.accessor([[0, 0, 0, 0]] * 2 + [[0, 1, 0, 0]] * 2 + [[1, 0, 0, 0]] * 2, "VEC4", 5121),
        "WEIGHTS_0": b.accessor([[1, 0, 0, 0]] * 2 + [[0.5, 0.5, 0, 0]] * 2 + [[1, 0, 0, 0]] * 2, "VEC4")},
        "indices": b.accessor([0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4], "SCALAR", 5125)}
    d["meshes"] = [{"primitives": [tri], "weights": [0.25, 0.0]}, {"primitives": [skin_prim]},
                   {"primitives": [quad(b)]}]
    d["nodes"] = [
        {"name": "root", "children": [1, 2, 3, 4], "translation": [0.5, -1, 0]},
        {"name": "mover", "mesh": 2},
        {"name": "turner", "mesh": 2, "translation": [1, 0, 0], "children": [5]},
        {"name": "scaler", "mesh": 2, "matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1]},
        {"name": "morpher", "mesh": 0},
        {"name": "skinned", "mesh": 1, "skin": 0},
        {"name": "joint0", "translation": [0, 0, 0], "children": [7]},
        {"name": "joint1", "translation": [0, 1, 0]},
    ]
    d["nodes"][0]["children"].append(6)
    inverse_binds = [[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1],
                     [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, -1, 0, 1]]
    d["skins"] = [{"joints": [6, 7], "inverseBindMatrices": b.accessor(inverse_binds, "MAT4")}]
    d["scenes"] = [{"nodes": [0]}]
    d["scene"] = 0
    translations = [[0, 0, 0], [1, 2, 0], [-1, 0.5, 3], [2, 2, 2]]
    rotations = [quat([0, 0, 1], 0), quat([0, 0, 1], 1.2), quat([1, 1, 0], 2.5), quat([0, 1, 0], -2.0)]
    scales = [[1, 1, 1], [2, 1, 0.5], [0.5, 3, 1], [1, 1, 2]]
    weights = [[0, 0], [1, 0.5], [0.2, 1], [0.7, 0.1]]
    bend = [quat([0, 0, 1], 0), quat([0, 0, 1], 0.7), quat([1, 0, 0], -0.9), quat([0, 0, 1], 1.5)]
    tin = b.accessor(times, "SCALAR", minmax=True)
    d["animations"] = []
    for interpolation in ("LINEAR", "STEP", "CUBICSPLINE"):
        samplers, channels = [], []

        def add(node, path, values, type_):
            if interpolation == "CUBICSPLINE":
                out = []
                for k, v in enumerate(values):
                    width = len(v)
                    a = [0.3 * (k + 1) * (i % 2 * 2 - 1) for i in range(width)]
                    c = [-0.2 * (k + 1) for i in range(width)]
                    out += [a, v, c]
                values = out
            flat_type = "SCALAR" if path == "weights" else type_
            data = [x for v in values for x in v] if path == "weights" else values
            samplers.append({"input": tin, "output": b.accessor(data, flat_type), "interpolation": interpolation})
            channels.append({"sampler": len(samplers) - 1, "target": {"node": node, "path": path}})

        add(1, "translation", translations, "VEC3")
        add(2, "rotation", rotations, "VEC4")
        add(3, "scale", scales, "VEC3")
        add(4, "weights", weights, "SCALAR")
        add(7, "rotation", bend, "VEC4")
        d["animations"].append({"name": interpolation, "samplers": samplers, "channels": channels})
    b.glb(path)


def orthographic_camera(d, z=5.0):
    d["cameras"] = [{"type": "orthographic", "orthographic": {"xmag": 1, "ymag": 1, "znear": 0.1, "zfar": 100}}]
    d["nodes"].append({"name": "camera", "camera": 0, "translation": [0, 0, z]})
    return len(d["nodes"]) - 1


def unlit(path):
    b = Builder()
    d = b.doc
    d["extensionsUsed"] = ["KHR_materials_unlit"]
    un = {"KHR_materials_unlit": {}}
    d["materials"] = [
        {"pbrMetallicRoughness": {"baseColorFactor": [0.2, 0.6, 0.8, 1]}, "extensions": un},
        {"pbrMetallicRoughness": {"baseColorFactor": [1, 0, 0, 0.3]}, "alphaMode": "MASK", "alphaCutoff": 0.5,
         "extensions": un},
        {"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 0, 0.5]}, "alphaMode": "BLEND", "extensions": un},
    ]
    opaque = quad(b, 0.0, -0.4, -0.3, 0.1, 0.35)
    opaque["material"] = 0
    masked = quad(b, 0.5, -0.45, -0.45, 0.45, -0.35)
    masked["material"] = 1
    blended = quad(b, 1.0, 0.0, -0.2, 0.4, 0.2)
    blended["material"] = 2
    d["meshes"] = [{"primitives": [opaque, masked, blended]}]
    d["nodes"] = [{"mesh": 0}]
    cam = orthographic_camera(d)
    d["scenes"] = [{"nodes": [0, cam]}]
    b.glb(path)


def png_rgba(width, height, pixels):
    raw = b"".join(b"\0" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


TEXTURE = [((x * 60 + 20) % 256, (y * 70 + 10) % 256, ((x + y) * 30 + 40) % 256, 255)
           for y in range(4) for x in range(4)]
TRANSFORM = {"offset": [0.25, -0.5], "rotation": 0.3, "scale": [1.5, 0.75]}


def textured(path):
    b = Builder()
    d = b.doc
    d["extensionsUsed"] = ["KHR_materials_unlit", "KHR_texture_transform"]
    image = png_rgba(4, 4, [c for p in TEXTURE for c in p])
    d["images"] = [{"bufferView": b.view(image), "mimeType": "image/png"}]
    d["samplers"] = [{"magFilter": 9728, "minFilter": 9728, "wrapS": 10497, "wrapT": 10497}]
    d["textures"] = [{"source": 0, "sampler": 0}]
    d["materials"] = [{"pbrMetallicRoughness": {"baseColorTexture": {
        "index": 0, "extensions": {"KHR_texture_transform": TRANSFORM}}}, "extensions": {"KHR_materials_unlit": {}}}]
    q = quad(b, 0.0, -1.0, -1.0, 1.0, 1.0, uv=True)
    q["material"] = 0
    d["meshes"] = [{"primitives": [q]}]
    d["nodes"] = [{"mesh": 0}]
    cam = orthographic_camera(d)
    d["scenes"] = [{"nodes": [0, cam]}]
    b.glb(path)


LIGHT_POSITION = [-1.5, 3.0, 0.0]
LIGHT_DIRECTION = [1.5 / math.sqrt(11.25), -3.0 / math.sqrt(11.25), 0.0]  # towards the origin
# The scene: a plane (top at y = 0, |x|, |z| <= 2) and a box (|x|, |z| <=
# 0.3, 0.2 <= y <= 0.8).
BOX = ((-0.3, 0.2, -0.3), (0.3, 0.8, 0.3))


def look_rotation(direction):
    """The quaternion that turns -z onto direction."""
    axis = [0 * direction[2] - (-1) * direction[1], (-1) * direction[0] - 0 * direction[2], 0.0]
    angle = math.acos(max(-1.0, min(1.0, -direction[2])))
    return quat(axis, angle)


def shadows(path, kind):
    b = Builder()
    d = b.doc
    d["extensionsUsed"] = ["KHR_lights_punctual"]
    light = {"type": kind, "intensity": 1.0 if kind == "directional" else 10.0}
    if kind == "spot":
        light["spot"] = {"innerConeAngle": 0.5, "outerConeAngle": 0.9}
    d["extensions"] = {"KHR_lights_punctual": {"lights": [light]}}
    d["materials"] = [{"pbrMetallicRoughness": {"baseColorFactor": [0.8, 0.8, 0.8, 1], "metallicFactor": 0,
                                                "roughnessFactor": 1}}]
    plane = box_primitive(b, 0, -0.05, 0, 2, 0.05, 2)
    box = box_primitive(b, 0, 0.5, 0, 0.3, 0.3, 0.3)
    plane["material"] = 0
    box["material"] = 0
    d["meshes"] = [{"primitives": [plane]}, {"primitives": [box]}]
    # The light up and to the -x side, pointing at the origin, so the box's
    # shadow falls on the plane beside it (+x).
    light_node = {"name": "light", "translation": LIGHT_POSITION, "rotation": look_rotation(LIGHT_DIRECTION),
                  "extensions": {"KHR_lights_punctual": {"light": 0}}}
    d["cameras"] = [{"type": "orthographic", "orthographic": {"xmag": 2, "ymag": 2, "znear": 0.1, "zfar": 100}}]
    camera = {"name": "camera", "camera": 0, "translation": [0, 10, 0], "rotation": quat([1, 0, 0], -math.pi / 2)}
    d["nodes"] = [{"mesh": 0}, {"mesh": 1}, light_node, camera]
    d["scenes"] = [{"nodes": [0, 1, 2, 3]}]
    b.glb(path)


def skinned(path):
    b = Builder()
    d = b.doc
    d["extensionsUsed"] = ["KHR_materials_unlit"]
    d["materials"] = [{"pbrMetallicRoughness": {"baseColorFactor": [1, 1, 1, 1]}, "doubleSided": True,
                       "extensions": {"KHR_materials_unlit": {}}}]
    rows = 9
    positions, joints, weights, indices = [], [], [], []
    for r in range(rows):
        y = -1.0 + 2.0 * r / (rows - 1)
        w1 = min(1.0, max(0.0, (y + 0.25) / 0.5))  # joint 1 above y = 0.25, joint 0 below -0.25
        for x in (-0.25, 0.25):
            positions.append([x, y, 0.0])
            joints.append([0, 1, 0, 0])
            weights.append([1.0 - w1, w1, 0.0, 0.0])
    for r in range(rows - 1):
        a = r * 2
        indices += [a, a + 1, a + 3, a, a + 3, a + 2]
    prim = {"attributes": {"POSITION": b.accessor(positions, "VEC3", minmax=True),
                           "JOINTS_0": b.accessor(joints, "VEC4", 5121),
                           "WEIGHTS_0": b.accessor(weights, "VEC4")},
            "indices": b.accessor(indices, "SCALAR", 5125), "material": 0}
    d["meshes"] = [{"primitives": [prim]}]
    d["cameras"] = [{"type": "perspective", "perspective": {"yfov": 0.9, "aspectRatio": 1.0, "znear": 0.1}},
                    {"type": "perspective", "perspective": {"yfov": 0.9, "aspectRatio": 16 / 9, "znear": 0.1}}]
    d["nodes"] = [
        {"name": "strip", "mesh": 0, "skin": 0},
        {"name": "joint0", "translation": [0, -1, 0], "children": [2]},
        {"name": "joint1", "translation": [0, 1, 0]},
        {"name": "camera", "camera": 0, "translation": [0, 0, 4]},
        {"name": "wide", "camera": 1, "translation": [0, 0, 4]},
    ]
    inverse_binds = [[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1],
                     [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]]
    d["skins"] = [{"joints": [1, 2], "inverseBindMatrices": b.accessor(inverse_binds, "MAT4")}]
    d["scenes"] = [{"nodes": [0, 1, 3, 4]}]
    tin = b.accessor([0.0, 2.0], "SCALAR", minmax=True)
    bend0 = b.accessor([quat([0, 0, 1], 0.0), quat([0, 0, 1], 0.3)], "VEC4")
    bend1 = b.accessor([quat([0, 0, 1], 0.0), quat([0, 0, 1], 1.2)], "VEC4")
    d["animations"] = [{"samplers": [{"input": tin, "output": bend0}, {"input": tin, "output": bend1}],
                        "channels": [{"sampler": 0, "target": {"node": 1, "path": "rotation"}},
                                     {"sampler": 1, "target": {"node": 2, "path": "rotation"}}]}]
    b.glb(path)


def hostile(outdir):
    # A node among its own descendants.
    b = Builder()
    b.doc["nodes"] = [{"children": [1]}, {"children": [2]}, {"children": [0]}]
    b.doc["scenes"] = [{"nodes": [0]}]
    b.glb(os.path.join(outdir, "hostile_cycle.glb"))
    # An index beyond the vertices.
    b = Builder()
    p = quad(b)
    p["indices"] = b.accessor([0, 1, 2, 0, 2, 9], "SCALAR", 5125)
    b.doc["meshes"] = [{"primitives": [p]}]
    b.doc["nodes"] = [{"mesh": 0}]
    b.doc["scenes"] = [{"nodes": [0]}]
    b.glb(os.path.join(outdir, "hostile_index.glb"))
    # A cubic-spline output with one value per key instead of three.
    b = Builder()
    b.doc["nodes"] = [{}]
    b.doc["scenes"] = [{"nodes": [0]}]
    tin = b.accessor([0, 1, 2], "SCALAR", minmax=True)
    out = b.accessor([[0, 0, 0], [1, 1, 1], [2, 2, 2]], "VEC3")
    b.doc["animations"] = [{"samplers": [{"input": tin, "output": out, "interpolation": "CUBICSPLINE"}],
                            "channels": [{"sampler": 0, "target": {"node": 0, "path": "translation"}}]}]
    b.glb(os.path.join(outdir, "hostile_animation.glb"))
    # One position accessor reused by many morph targets: baked size beyond
    # the budget while the file stays small.
    b = Builder()
    big = b.accessor([[0, 0, 0]] * 4096, "VEC3", minmax=True)
    p = {"attributes": {"POSITION": big}, "targets": [{"POSITION": big}] * 20000}
    b.doc["meshes"] = [{"primitives": [p] * 4}]
    b.doc["nodes"] = [{"mesh": 0}]
    b.doc["scenes"] = [{"nodes": [0]}]
    b.glb(os.path.join(outdir, "hostile_budget.glb"))


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    pose(os.path.join(outdir, "pose.glb"))
    unlit(os.path.join(outdir, "unlit.glb"))
    textured(os.path.join(outdir, "textured.glb"))
    for kind in ("directional", "spot", "point"):
        shadows(os.path.join(outdir, "shadows_%s.glb" % kind), kind)
    skinned(os.path.join(outdir, "skinned.glb"))
    hostile(outdir)


if __name__ == "__main__":
    main()
