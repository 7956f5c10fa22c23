#!/usr/bin/python3
"""Writes small projects for the render tool's tests into OUTDIR.

Each project draws with a full-screen triangle (no vertex attributes) and
one or two tracks. The file form comes from the project-file fixture
generator, so both follow the same layout.

  flat.vlq           one colour, (51, 153, 204), default size 160x90
  time.vlq           colour from the time uniform, 125.56 BPM, 6 ticks per
                     row, 4 rows per beat
  time_inaccurate.vlq  the same with "inaccuratebpm"
  gradient.vlq       colour from gl_FragCoord and the resolution uniform,
                     default size 256x144
  fbo.vlq            track 1 fills FBO 3 with (100, 20, 240); track 2 puts
                     its texture on the screen with red and blue swapped
  broken.vlq         a fragment shader that does not compile
  oversized.vlq      flat.vlq with a default size of 16384x16384

Usage: make_render_projects.py OUTDIR
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "project"))
from make_project_fixture import dump, fbo, shader  # noqa: E402

FULL_SCREEN_VERTEX = """#version 430
void main() {
  vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
  gl_Position = vec4(p, 0.0, 1.0);
}
"""

FLAT = """#version 430
out vec4 o;
void main() { o = vec4(0.2, 0.6, 0.8, 1.0); }
"""

TIME = """#version 430
uniform float time;
out vec4 o;
void main() { o = vec4(time / 10.0, fract(time), fract(time * 4.0), 1.0); }
"""

GRADIENT = """#version 430
uniform vec2 resolution;
out vec4 o;
void main() {
  vec2 p = gl_FragCoord.xy;
  o = vec4(p.x / resolution.x, p.y / resolution.y, 0.5 + 0.5 * sin(p.x * 0.05) * cos(p.y * 0.07), 1.0);
}
"""

FILL_FBO = """#version 430
out vec4 o;
void main() { o = vec4(100.0, 20.0, 240.0, 255.0) / 255.0; }
"""

SHOW_FBO = """#version 430
uniform sampler2D fbo3;
out vec4 o;
void main() { o = texture(fbo3, vec2(0.5)).bgra; }
"""

BROKEN = """#version 430
out vec4 o;
void main() { o = vec4(undeclaredColour, 1.0); }
"""


def project(shaders, tracks, width=160, height=90, fbos=(), bpm=125, inaccurate=False):
    scenes = [{"id": s["id"], "name": "scene%d" % s["id"], "shader": s["id"], "gltfscene": 0, "gltfscenescene": 0,
               "gltfsceneanimation": 0, "gltfsceneanimationlooping": False, "gltfsceneshadows": False,
               "gltfscenecameranode": "", "gltfscenetimeoffset": 0, "envelopes": [],
               "camerapath": {"id": 0, "active": False, "kochanekbartelssplinebugemulation": False,
                              "positionquantizationscale": 0, "fieldofviewangle": 60,
                              "quaternionquantizationmode": "32bitfloat", "script": "", "nodes": []}}
              for s in shaders]
    patterns = [{"id": i, "name": "pattern%d" % i, "scene": scene_id, "duration": 1000000}
                for i, (_, scene_id) in enumerate(tracks)]
    track_list = [{"name": "track%d" % i, "target": target, "clearbuffer": True, "cleardepthwithzero": False,
                   "smallview": False,
                   "patternorders": [{"id": i, "time": 0, "duration": 1000000, "pattern": i}]}
                  for i, (target, _) in enumerate(tracks)]
    return {
        "properties": {"projecttype": "DEMO64BIT", "renderupdateinterval": 16, "defaultpresentwidth": width,
                       "defaultpresentheight": height},
        "httpserver": {"enabled": False, "host": "127.0.0.1", "port": 8842},
        "music": {"bpm": bpm, "inaccuratebpm": inaccurate, "embedrawaudio": False, "ticksperrow": 6,
                  "rowsperbeat": 4, "beatsperbar": 4, "rowsperpattern": 64},
        "fbos": {"divfactor": 1, "basewidth": 0, "baseheight": 0, "fbos": list(fbos)},
        "ssbos": {"ssbos": []},
        "gltfscenes": {"GLTFScenes": []},
        "shaders": shaders,
        "scenes": scenes,
        "patterns": patterns,
        "tracks": track_list,
        "nonreplacelist": "",
    }


def screen_shader(ident, fragment):
    return shader(ident, "shader%d" % ident, vertexshader=FULL_SCREEN_VERTEX, fragmentshader=fragment,
                  blending=False)


def build(outdir):
    os.makedirs(outdir, exist_ok=True)
    docs = {
        "flat": project([screen_shader(1, FLAT)], [("screen", 1)]),
        "oversized": project([screen_shader(1, FLAT)], [("screen", 1)], width=16384, height=16384),
        "time": project([screen_shader(1, TIME)], [("screen", 1)], bpm=125.56),
        "time_inaccurate": project([screen_shader(1, TIME)], [("screen", 1)], bpm=125.56, inaccurate=True),
        "gradient": project([screen_shader(1, GRADIENT)], [("screen", 1)], width=256, height=144),
        "fbo": project([screen_shader(1, FILL_FBO), screen_shader(2, SHOW_FBO)], [("fbo3", 1), ("screen", 2)],
                       fbos=[fbo(3, "target", width=64, height=64, minfiltermode="GL_NEAREST",
                                 magfiltermode="GL_NEAREST")]),
        "broken": project([screen_shader(1, BROKEN)], [("screen", 1)]),
    }
    for name, doc in docs.items():
        with open(os.path.join(outdir, name + ".vlq"), "wb") as f:
            f.write(dump(doc).encode("ascii"))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build(sys.argv[1])
