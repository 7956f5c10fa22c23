#!/usr/bin/python3
"""Writes the project-file fixture: fixture/fixture.vlq with its side files,
and fixture/expected/*.raw, the payloads the loader must produce.

The document is laid out as glimmerdock writes it (CR LF, two spaces per
level, every key in writing order, non-ASCII, "~" and control characters as
lower-case \\u escapes, integral numbers without fraction, no final line
break). Only the LZMA streams differ from what glimmerdock writes: they come
from Python's lzma module ("LZMA alone" with an end marker and no size),
which the reader must accept as well.

Every section and payload form is present: inline Base64 of LZMA (FBO
picture, SSBO, glTF scene), raw side files (FBO, SSBO, glTF scene), LZMA side
files (FBO picture, FBO picture and video, SSBO), an empty payload, and a
video container whose first frame is a PNG.

Usage: make_project_fixture.py [OUTDIR]   (default: fixture/ next to this script)
"""
import base64
import io
import lzma
import os
import struct
import sys

from PIL import Image

STEM = "fixture"


def lzma_alone(data):
    return lzma.compress(data, format=lzma.FORMAT_ALONE,
                         filters=[{"id": lzma.FILTER_LZMA1, "preset": 0, "dict_size": 1 << 16,
                                   "lc": 3, "lp": 0, "pb": 2}])


def inline(data):
    return base64.b64encode(lzma_alone(data)).decode("ascii")


def pattern(n, seed):
    return bytes((i * 7 + seed * 31 + (i >> 3)) & 255 for i in range(n))


# ---------------------------------------------------------------- writer


def escape(s):
    out = ['"']
    encoded = s.encode("utf-16-le")
    units = struct.unpack("<%dH" % (len(encoded) // 2), encoded)
    named = {0x22: '\\"', 0x5C: "\\\\", 0x08: "\\b", 0x09: "\\t", 0x0A: "\\n", 0x0C: "\\f", 0x0D: "\\r"}
    for u in units:
        if 0x20 <= u <= 0x7D and u not in (0x22, 0x5C):
            out.append(chr(u))
        elif u in named:
            out.append(named[u])
        else:
            out.append("\\u%04x" % u)
    out.append('"')
    return "".join(out)


def number(v):
    if isinstance(v, bool):
        raise TypeError("boolean where a number belongs")
    if isinstance(v, int) or float(v).is_integer():
        return str(int(v))
    text = repr(float(v))
    if "e" in text:
        raise ValueError("keep fixture numbers free of exponents: %r" % v)
    return text


def dump(v, level=0):
    pad = "  "
    if v is True:
        return "true"
    if v is False:
        return "false"
    if v is None:
        return "null"
    if isinstance(v, str):
        return escape(v)
    if isinstance(v, (int, float)):
        return number(v)
    if isinstance(v, list):
        out = "[\r\n"
        for i, item in enumerate(v):
            out += pad * (level + 1) + dump(item, level + 1)
            out += ("," if i + 1 < len(v) else "") + "\r\n"
        return out + (pad * level if level > 0 else "") + "]"
    if isinstance(v, dict):
        out = "{\r\n"
        items = list(v.items())
        for i, (k, item) in enumerate(items):
            out += pad * (level + 1) + escape(k) + ": " + dump(item, level + 1)
            out += ("," if i + 1 < len(items) else "") + "\r\n"
        return out + (pad * level if level > 0 else "") + "}"
    raise TypeError(type(v))


# ---------------------------------------------------------------- content


def png(width, height, seed):
    img = Image.new("RGBA", (width, height))
    img.putdata([((x * 60 + seed) & 255, (y * 80 + seed) & 255, (x * y * 9 + seed) & 255, 255 - seed)
                 for y in range(height) for x in range(width)])
    buf = io.BytesIO()
    img.save(buf, format="PNG")
    return buf.getvalue(), img


def rgba_bottom_up(img):
    w, h = img.size
    rows = [img.crop((0, y, w, y + 1)).tobytes() for y in range(h)]
    return b"".join(reversed(rows))


def video_container(frames, duration):
    out = bytearray(b"VID\0" + bytes(8) + struct.pack("<q", len(frames)) + bytes(8) + struct.pack("<d", duration))
    for time, picture in frames:
        out += struct.pack("<dq", time, len(picture)) + picture
    return bytes(out)


def fbo(ident, name, **over):
    o = {
        "id": ident, "name": name, "width": 256, "height": 128, "depth": 0, "format": "RGBA8UB",
        "swrapmode": "GL_CLAMP_TO_EDGE", "twrapmode": "GL_CLAMP_TO_EDGE", "rwrapmode": "GL_CLAMP_TO_EDGE",
        "minfiltermode": "GL_LINEAR", "magfiltermode": "GL_LINEAR", "divfactor": 0,
        "repeat": False, "mipmap": False, "depthbuffer": False, "mipmaplevelwisefill": False,
        "reversemipmap": False, "depthbuffertexture": False, "cubemap": False, "array": False,
        "loopvideo": False, "externalstorage": False, "compressed": False, "resize": False, "targets": 1,
        "videostarttick": 0,
    }
    for t in range(8):
        o["targetformat%d" % t] = "DEFAULT"
    o.update({"data": "", "datafile": "", "videodata": "", "videodatafile": ""})
    for k, v in over.items():
        assert k in o, k
        o[k] = v
    return o


def ssbo(ident, name, **over):
    o = {"id": ident, "name": name, "size": 0, "indexssboid": 0, "spheressboid": 0, "linessboid": 0,
         "externalstorage": False, "compressed": False, "deltacoded": False, "clearoneveryframe": False,
         "fillwithmusicpatterndata": False, "data": "", "datafile": ""}
    for k, v in over.items():
        assert k in o, k
        o[k] = v
    return o


def gltf(ident, name, **over):
    o = {"id": ident, "name": name, "timesecondtomusictickscale": 0, "envmapfboid": 0, "parentid": 0,
         "shadowmapsize": 2048, "externaldatassboid": 0, "timeoffset": 0, "tx": 0, "ty": 0, "tz": 0,
         "rx": 0, "ry": 0, "rz": 0, "sx": 1, "sy": 1, "sz": 1, "externalstorage": False, "data": "",
         "datafile": ""}
    for k, v in over.items():
        assert k in o, k
        o[k] = v
    return o


def shader(ident, name, **over):
    o = {"id": ident, "name": name, "processonce": False, "blending": True, "depthtest": False,
         "depthwrite": False, "colorwritered": True, "colorwritegreen": True, "colorwriteblue": True,
         "colorwritealpha": True, "cullface": False, "staticresource": False, "primitivetype": "default",
         "vertexcount": 1, "patchvertexcount": 4, "iterationcount": 1, "instancecount": 0,
         "computeshadercountgroupsx": 1, "computeshadercountgroupsy": 1, "computeshadercountgroupsz": 1,
         "color": "008000", "blendequation": "GL_FUNC_ADD", "blendsource": "GL_SRC_ALPHA",
         "blenddestination": "GL_ONE_MINUS_SRC_ALPHA", "depthfunction": "GL_LESS", "originmode": "GL_LOWER_LEFT",
         "depthmode": "GL_NEGATIVE_ONE_TO_ONE", "vertexshader": "", "tessellationcontrolshader": "",
         "tessellationevaluationshader": "", "geometryshader": "", "fragmentshader": "", "computeshader": "",
         "sharedshader": ""}
    for k, v in over.items():
        assert k in o, k
        o[k] = v
    return o


def camera_node(tick, interpolation, pos, quat, easein=0, easeout=0, tension=0, continuity=0, bias=0):
    return {"tick": tick, "interpolation": interpolation, "easein": easein, "easeout": easeout,
            "tension": tension, "continuity": continuity, "bias": bias,
            "position": {"x": pos[0], "y": pos[1], "z": pos[2]},
            "orientation": {"x": quat[0], "y": quat[1], "z": quat[2], "w": quat[3]}}


def build(outdir):
    expected = os.path.join(outdir, "expected")
    os.makedirs(expected, exist_ok=True)

    def side(name, data):
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)

    def expect(name, data):
        with open(os.path.join(expected, name), "wb") as f:
            f.write(data)

    fbo2 = pattern(4 * 4 * 4, 2)
    fbo3 = pattern(8 * 2 * 4, 3)
    fbo4 = pattern(16 * 16 * 2, 4)
    first, first_img = png(3, 2, 10)
    second, _ = png(3, 2, 90)
    video = video_container([(0.0, first), (0.5, second)], 1.0)
    fbo5_pixels = rgba_bottom_up(first_img)
    ssbo1 = pattern(96, 11)
    ssbo2 = pattern(4000, 12)
    ssbo3 = pattern(40, 13)
    gltf1 = b'{"asset":{"version":"2.0"},"scenes":[{"nodes":[]}],"scene":0}'
    gltf2 = b"glTF" + struct.pack("<II", 2, 12)

    side(STEM + "_fbo3.bin", fbo3)
    side(STEM + "_fbo4.bin", lzma_alone(fbo4))
    side(STEM + "_fbo5.bin", lzma_alone(fbo5_pixels))
    side(STEM + "_fbo5_video.bin", lzma_alone(video))
    side(STEM + "_ssbo2.bin", lzma_alone(ssbo2))
    side(STEM + "_ssbo3.bin", ssbo3)
    side(STEM + "_gltfscene2.bin", gltf2)
    for name, data in (("fbo2.raw", fbo2), ("fbo3.raw", fbo3), ("fbo4.raw", fbo4), ("fbo5.raw", fbo5_pixels),
                       ("fbo5_video.raw", video), ("ssbo1.raw", ssbo1), ("ssbo2.raw", ssbo2),
                       ("ssbo3.raw", ssbo3), ("gltfscene1.raw", gltf1), ("gltfscene2.raw", gltf2)):
        expect(name, data)

    doc = {
        "properties": {"projecttype": "DEMO64BIT", "renderupdateinterval": 16, "defaultpresentwidth": 1920,
                       "defaultpresentheight": 1080},
        "httpserver": {"enabled": True, "host": "0.0.0.0", "port": 9000},
        "music": {"bpm": 125.56, "inaccuratebpm": False, "embedrawaudio": True, "ticksperrow": 6,
                  "rowsperbeat": 4, "beatsperbar": 3, "rowsperpattern": 48},
        "fbos": {
            "divfactor": 2, "basewidth": 1280, "baseheight": 720,
            "fbos": [
                fbo(1, "Main buffer", width=640, height=360, format="RGBA16F", swrapmode="GL_REPEAT",
                    rwrapmode="GL_MIRRORED_REPEAT", minfiltermode="GL_LINEAR_MIPMAP_LINEAR", repeat=True,
                    mipmap=True, depthbuffer=True, depthbuffertexture=True, targets=2, targetformat0="RGBA32F",
                    targetformat1="R32F"),
                fbo(2, "Inline picture", width=4, height=4, data=inline(fbo2), divfactor=3, cubemap=True),
                fbo(3, "Raw side picture", width=8, height=2, externalstorage=True,
                    datafile=STEM + "_fbo3.bin", resize=True, array=True, depth=2),
                fbo(4, "Packed side picture", width=16, height=16, format="RG8UB", externalstorage=True,
                    compressed=True, datafile=STEM + "_fbo4.bin", mipmaplevelwisefill=True, reversemipmap=True),
                fbo(5, "Video \u00e9cran", width=3, height=2, externalstorage=True, compressed=True,
                    loopvideo=True, videostarttick=96, datafile=STEM + "_fbo5.bin",
                    videodatafile=STEM + "_fbo5_video.bin"),
            ],
        },
        "ssbos": {"ssbos": [
            ssbo(1, "Inline buffer", size=96, data=inline(ssbo1), clearoneveryframe=True),
            ssbo(2, "Packed side buffer", size=4000, indexssboid=3, spheressboid=1, linessboid=-1,
                 externalstorage=True, compressed=True, deltacoded=True, datafile=STEM + "_ssbo2.bin"),
            ssbo(3, "Raw side buffer", size=40, externalstorage=True, fillwithmusicpatterndata=True,
                 datafile=STEM + "_ssbo3.bin"),
            ssbo(4, "Empty buffer", size=1024),
        ]},
        "gltfscenes": {"GLTFScenes": [
            gltf(1, "Inline model", data=inline(gltf1), timesecondtomusictickscale=24, envmapfboid=2,
                 shadowmapsize=1024, timeoffset=0.25, tx=1.5, ty=-2, tz=0.125, rx=0.5, sx=2, sy=2, sz=2),
            gltf(2, "Side model", parentid=1, externaldatassboid=2, externalstorage=True,
                 datafile=STEM + "_gltfscene2.bin", ry=-0.75, rz=3.25),
        ]},
        "shaders": [
            shader(1, "Background", fragmentshader="void main(){ gl_FragColor = vec4(0.5); }\r\n",
                   vertexshader="// \u00fcber ~ \"quoted\" \\ tab\there\r\nvoid main(){}\r\n", color="ff8000",
                   primitivetype="GL_TRIANGLES", vertexcount=3, blending=False, depthtest=True, depthwrite=True,
                   cullface=True, blendsource="GL_ONE", blenddestination="GL_ZERO", depthfunction="GL_LEQUAL",
                   originmode="GL_UPPER_LEFT", depthmode="GL_ZERO_TO_ONE"),
            shader(7, "Particles \u03b1\u2192\U0001F600", computeshader="layout(local_size_x=64) in;\r\n",
                   sharedshader="uniform float time;\r\n", processonce=True, staticresource=True,
                   colorwritealpha=False, primitivetype="GL_PATCHES", patchvertexcount=3, iterationcount=4,
                   instancecount=100, computeshadercountgroupsx=16, computeshadercountgroupsy=8,
                   computeshadercountgroupsz=2, geometryshader="// geometry\r\n",
                   tessellationcontrolshader="// control\r\n", tessellationevaluationshader="// evaluation\r\n",
                   color="0000ff", blendequation="GL_MAX"),
        ],
        "scenes": [
            {"id": 1, "name": "Opening", "shader": 1, "gltfscene": 1, "gltfscenescene": 0, "gltfsceneanimation": 2,
             "gltfsceneanimationlooping": True, "gltfsceneshadows": False, "gltfscenecameranode": "Camera.001",
             "gltfscenetimeoffset": 1.5,
             "envelopes": [
                 {"id": 1, "name": "fade", "negvalue": 0, "posvalue": 255, "nodes": [
                     {"tick": 0, "value": 0, "interpolation": "none"},
                     {"tick": 96, "value": 128, "interpolation": "linear"},
                     {"tick": 96, "value": 200, "interpolation": "cosine"},
                     {"tick": 192, "value": 255, "interpolation": "cubic"},
                     {"tick": 288, "value": 10, "interpolation": "nonuniformcatmullrom"},
                     {"tick": 384, "value": 20, "interpolation": "uniformcatmullrom"}]},
                 {"id": 40000, "name": "empty", "negvalue": 7, "posvalue": 9, "nodes": []}],
             "camerapath": {"id": 3, "active": True, "kochanekbartelssplinebugemulation": False,
                            "positionquantizationscale": 4096, "fieldofviewangle": 60.5,
                            "quaternionquantizationmode": "9bit", "script": "// keys\r\n",
                            "nodes": [
                                camera_node(0, "none", (0, 1.5, -10), (0, 0, 0, 1)),
                                camera_node(192, "kochanekbartelsspline", (2.25, 0.5, -4), (0, 0.5, 0, 0.75),
                                            easein=255, easeout=128, tension=-5, continuity=126, bias=-126),
                                camera_node(96, "linear", (-1, 0, 0), (0.25, 0, 0, -0.5))]}},
            {"id": 2, "name": "Finale", "shader": 7, "gltfscene": 0, "gltfscenescene": 3, "gltfsceneanimation": 0,
             "gltfsceneanimationlooping": False, "gltfsceneshadows": True, "gltfscenecameranode": "",
             "gltfscenetimeoffset": 0, "envelopes": [],
             "camerapath": {"id": 0, "active": False, "kochanekbartelssplinebugemulation": True,
                            "positionquantizationscale": 0, "fieldofviewangle": 45,
                            "quaternionquantizationmode": "32bitfloat", "script": "", "nodes": []}},
        ],
        "patterns": [
            {"id": 0, "name": "Intro", "scene": 1, "duration": 384},
            {"id": 1, "name": "Main", "scene": 2, "duration": 768},
            {"id": 2, "name": "Unused", "scene": 9, "duration": 1},
        ],
        "tracks": [
            {"name": "Screen", "target": "screen", "clearbuffer": True, "cleardepthwithzero": False,
             "smallview": False, "patternorders": [
                 {"id": 0, "time": 0, "duration": 384, "pattern": 0},
                 {"id": 1, "time": 384, "duration": 768, "pattern": 1},
                 {"id": 2, "time": 200, "duration": 10, "pattern": 0}]},
            {"name": "Into FBO 1", "target": "fbo1", "clearbuffer": True, "cleardepthwithzero": True,
             "smallview": True, "patternorders": [
                 {"id": 3, "time": 0, "duration": 1152, "pattern": 1}]},
            {"name": "Compute", "target": "compute", "clearbuffer": False, "cleardepthwithzero": False,
             "smallview": False, "patternorders": []},
            {"name": "Hidden", "target": "invisible", "clearbuffer": False, "cleardepthwithzero": False,
             "smallview": False, "patternorders": []},
        ],
        "nonreplacelist": "main\r\ntime\r\nresolution",
    }
    with open(os.path.join(outdir, STEM + ".vlq"), "wb") as f:
        f.write(dump(doc).encode("ascii"))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    build(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "fixture"))
