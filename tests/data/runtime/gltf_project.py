#!/usr/bin/env python3
"""A project that draws glTF files through the render engine.

usage: gltf_project.py OUT.vlq [--shadows] [--reversed] [--camera NODE]
                       [--seconds S] [--shadow-map-size N] FILE.glb [FILE.glb ...]

Each file becomes a glTF scene slot (IDs 1, 2, ...) embedded in the
project, with a scene and a screen track of its own that draws it before
a shader that draws no vertex. The depth state is the one gltf-render
uses: without --reversed the camera's own range (clip space -1..1, depth
test LESS, tracks clearing depth to 1), with --reversed the reversed depth
of perspective cameras (clip space 0..1, GREATER, clearing depth to 0).
Only the first track clears. --camera names the glTF camera node the
scenes look through; --seconds the animation time (the scene's time
offset, drawn at tick 0). Default size 320x180.
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "project"))
from make_project_fixture import dump, gltf, inline, shader  # noqa: E402

VERTEX = """#version 430
void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }
"""
FRAGMENT = """#version 430
out vec4 o;
void main() { o = vec4(1.0); }
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("files", nargs="+")
    parser.add_argument("--shadows", action="store_true")
    parser.add_argument("--reversed", action="store_true")
    parser.add_argument("--camera", default="")
    parser.add_argument("--seconds", type=float, default=0.0)
    parser.add_argument("--shadow-map-size", type=int, default=256)
    a = parser.parse_args()
    rev = a.reversed
    program = shader(1, "gltf", vertexshader=VERTEX, fragmentshader=FRAGMENT, blending=False, depthtest=True,
                     depthwrite=True, primitivetype="GL_POINTS", vertexcount=0,
                     depthfunction="GL_GREATER" if rev else "GL_LESS",
                     depthmode="GL_ZERO_TO_ONE" if rev else "GL_NEGATIVE_ONE_TO_ONE")
    slots, scenes, patterns, tracks = [], [], [], []
    for i, path in enumerate(a.files):
        ident = i + 1
        with open(path, "rb") as f:
            data = f.read()
        slots.append(gltf(ident, os.path.basename(path), data=inline(data), shadowmapsize=a.shadow_map_size))
        scenes.append({"id": ident, "name": "scene%d" % ident, "shader": 1, "gltfscene": ident,
                       "gltfscenescene": -1, "gltfsceneanimation": 0, "gltfsceneanimationlooping": False,
                       "gltfsceneshadows": a.shadows, "gltfscenecameranode": a.camera,
                       "gltfscenetimeoffset": a.seconds, "envelopes": [],
                       "camerapath": {"id": 0, "active": a.camera != "", "kochanekbartelssplinebugemulation": False,
                                      "positionquantizationscale": 0, "fieldofviewangle": 45,
                                      "quaternionquantizationmode": "32bitfloat", "script": "", "nodes": []}})
        patterns.append({"id": i, "name": "pattern%d" % i, "scene": ident, "duration": 1000000})
        tracks.append({"name": "track%d" % i, "target": "screen", "clearbuffer": i == 0, "cleardepthwithzero": rev,
                       "smallview": False, "patternorders": [{"id": i, "time": 0, "duration": 1000000, "pattern": i}]})
    doc = {
        "properties": {"projecttype": "DEMO64BIT", "renderupdateinterval": 16, "defaultpresentwidth": 320,
                       "defaultpresentheight": 180},
        "httpserver": {"enabled": False, "host": "127.0.0.1", "port": 8842},
        "music": {"bpm": 125, "inaccuratebpm": False, "embedrawaudio": False, "ticksperrow": 6,
                  "rowsperbeat": 4, "beatsperbar": 4, "rowsperpattern": 64},
        "fbos": {"divfactor": 1, "basewidth": 0, "baseheight": 0, "fbos": []},
        "ssbos": {"ssbos": []},
        "gltfscenes": {"GLTFScenes": slots},
        "shaders": [program],
        "scenes": scenes,
        "patterns": patterns,
        "tracks": tracks,
        "nonreplacelist": "",
    }
    with open(a.out, "wb") as f:
        f.write(dump(doc).encode("ascii"))


if __name__ == "__main__":
    main()
