#!/usr/bin/python3
"""Writes glimmer.vlq, the example project, from the GLSL files in shaders/.

The project is an ordinary project file: open it in glimmerdock and save it,
and the editor's copy takes over. This script is how it was first made, and
keeps the timing arithmetic (kicks, bars, tempo) in one readable place; it
reads the tempo from make_music.py so the two cannot drift apart.

Timeline, 24 ticks per beat, 96 per bar, 480 ticks = ten seconds:
  track "Swarm"    compute  512 sparks into SSBO 1, whole song (its scene
                            holds the kick envelope the others read)
  track "Backdrop" FBO 1    tunnel for bars 1-3, kaleidoscope for bars 4-5
  track "Sparks"   FBO 1    the sparks of SSBO 1 added onto the backdrop, bars 2-5
  track "Screen"   screen   FBO 1 graded onto the screen, fades and flashes

Usage: make_project.py [OUT.vlq]
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_music  # noqa: E402  (tempo and length of the song)

TICKS_PER_ROW = 6
ROWS_PER_BEAT = 4
BEAT = TICKS_PER_ROW * ROWS_PER_BEAT       # ticks
BAR = BEAT * make_music.BEATS_PER_BAR
SONG = BAR * make_music.BARS
KICKS = [bar * BAR + beat * BEAT for bar in make_music.KICK_BARS for beat in range(make_music.BEATS_PER_BAR)]
KICKS.append(4 * BAR)
SPARKS = 512
SPARK_BYTES = 32  # two vec4 per spark


# ---------------------------------------------------------------- the file layout glimmerdock writes

def escape(s):
    out = ['"']
    encoded = s.encode("utf-16-le")
    named = {0x22: '\\"', 0x5C: "\\\\", 0x08: "\\b", 0x09: "\\t", 0x0A: "\\n", 0x0C: "\\f", 0x0D: "\\r"}
    for u in struct.unpack("<%dH" % (len(encoded) // 2), encoded):
        if 0x20 <= u <= 0x7D and u not in (0x22, 0x5C):
            out.append(chr(u))
        elif u in named:
            out.append(named[u])
        else:
            out.append("\\u%04x" % u)
    return "".join(out) + '"'


def dump(v, level=0):
    pad = "  "
    if v is True or v is False:
        return "true" if v else "false"
    if isinstance(v, str):
        return escape(v)
    if isinstance(v, (int, float)):
        return str(int(v)) if float(v).is_integer() else repr(float(v))
    if isinstance(v, list):
        items = [pad * (level + 1) + dump(x, level + 1) for x in v]
        closing = "]"
    else:
        items = [pad * (level + 1) + escape(k) + ": " + dump(x, level + 1) for k, x in v.items()]
        closing = "}"
    body = ",\r\n".join(items) + "\r\n" if items else ""
    return ("[" if isinstance(v, list) else "{") + "\r\n" + body + (pad * level if level else "") + closing


# ---------------------------------------------------------------- elements

def glsl(name):
    with open(os.path.join(HERE, "shaders", name), encoding="utf-8") as f:
        return f.read().replace("\r\n", "\n").replace("\n", "\r\n")


def shader(ident, name, color, **over):
    o = {"id": ident, "name": name, "processonce": False, "blending": False, "depthtest": False,
         "depthwrite": False, "colorwritered": True, "colorwritegreen": True, "colorwriteblue": True,
         "colorwritealpha": True, "cullface": False, "staticresource": False, "primitivetype": "default",
         "vertexcount": 1, "patchvertexcount": 4, "iterationcount": 1, "instancecount": 0,
         "computeshadercountgroupsx": 1, "computeshadercountgroupsy": 1, "computeshadercountgroupsz": 1,
         "color": color, "blendequation": "GL_FUNC_ADD", "blendsource": "GL_SRC_ALPHA",
         "blenddestination": "GL_ONE_MINUS_SRC_ALPHA", "depthfunction": "GL_LESS", "originmode": "GL_LOWER_LEFT",
         "depthmode": "GL_NEGATIVE_ONE_TO_ONE", "vertexshader": "", "tessellationcontrolshader": "",
         "tessellationevaluationshader": "", "geometryshader": "", "fragmentshader": "", "computeshader": "",
         "sharedshader": ""}
    for k, v in over.items():
        assert k in o, k
        o[k] = v
    return o


def node(tick, value, interpolation="linear"):
    return {"tick": tick, "value": value, "interpolation": interpolation}


def envelope(ident, name, nodes):
    return {"id": ident, "name": name, "negvalue": 0, "posvalue": 0, "nodes": nodes}


def scene(ident, name, shader_id, envelopes=()):
    return {"id": ident, "name": name, "shader": shader_id, "gltfscene": 0, "gltfscenescene": 0,
            "gltfsceneanimation": 0, "gltfsceneanimationlooping": False, "gltfsceneshadows": False,
            "gltfscenecameranode": "", "gltfscenetimeoffset": 0, "envelopes": list(envelopes),
            "camerapath": {"id": 0, "active": False, "kochanekbartelssplinebugemulation": False,
                           "positionquantizationscale": 0, "fieldofviewangle": 60,
                           "quaternionquantizationmode": "32bitfloat", "script": "", "nodes": []}}


def kick_nodes(kicks, peak, decay):
    """A jump to peak on every kick, falling back to 0 over `decay` ticks."""
    nodes = [node(0, 0, "none")]
    for k in kicks:
        nodes += [node(k, peak, "none"), node(k + decay, 0, "cosine")]
    return nodes


def fbo_scene():
    o = {"id": 1, "name": "Scene", "width": 0, "height": 0, "depth": 0, "format": "RGBA16F",
         "swrapmode": "GL_CLAMP_TO_EDGE", "twrapmode": "GL_CLAMP_TO_EDGE", "rwrapmode": "GL_CLAMP_TO_EDGE",
         "minfiltermode": "GL_LINEAR", "magfiltermode": "GL_LINEAR", "divfactor": 2,
         "repeat": False, "mipmap": False, "depthbuffer": False, "mipmaplevelwisefill": False,
         "reversemipmap": False, "depthbuffertexture": False, "cubemap": False, "array": False,
         "loopvideo": False, "externalstorage": False, "compressed": False, "resize": False, "targets": 1,
         "videostarttick": 0}
    for t in range(8):
        o["targetformat%d" % t] = "DEFAULT"
    o.update({"data": "", "datafile": "", "videodata": "", "videodatafile": ""})
    return o


def build(out):
    vertex = "#includevertexshader 1\r\n"
    shaders = [
        shader(1, "Tunnel", "00c0ff", sharedshader=glsl("common.glsl"), vertexshader=glsl("fullscreen.vert"),
               fragmentshader=glsl("tunnel.frag")),
        shader(2, "Kaleidoscope", "ff40c0", vertexshader=vertex, fragmentshader=glsl("rings.frag")),
        shader(3, "Swarm", "ffc000", computeshader=glsl("swarm.comp"), computeshadercountgroupsx=SPARKS // 64),
        shader(4, "Sparks", "ffff80", vertexshader=glsl("sparks.vert"), fragmentshader=glsl("sparks.frag"),
               primitivetype="GL_TRIANGLES", vertexcount=SPARKS * 6, blending=True, blendsource="GL_ONE",
               blenddestination="GL_ONE"),
        shader(5, "Grade", "80ff80", vertexshader=vertex, fragmentshader=glsl("grade.frag")),
    ]
    scenes = [
        scene(1, "Swarm", 3, [
            envelope(1, "kick", kick_nodes(KICKS, 255, 14)),
            # Sparks gather on the first kick, scatter on the last one.
            envelope(2, "spread", [node(0, 0, "none"), node(BAR - 6, 0, "none"), node(BAR, 90, "cosine"),
                                   node(4 * BAR, 110, "linear"), node(4 * BAR + 12, 255, "cosine"),
                                   node(SONG, 200, "linear")]),
        ]),
        scene(2, "Tunnel", 1, [
            envelope(1, "twist", [node(0, 0, "none"), node(BAR, 30, "cosine"), node(2 * BAR, 110, "cosine"),
                                  node(3 * BAR, 170, "cosine")]),
        ]),
        scene(3, "Kaleidoscope", 2, [
            envelope(1, "bloom", [node(0, 0, "none"), node(BAR, 150, "cosine"), node(2 * BAR, 255, "cosine")]),
        ]),
        scene(4, "Sparks", 4),
        scene(5, "Grade", 5, [
            envelope(1, "fade", [node(0, 0, "none"), node(BAR // 2, 255, "cosine"), node(SONG - BAR // 2, 255),
                                 node(SONG, 0, "cosine")]),
            envelope(2, "flash", kick_nodes([BAR, 3 * BAR, 4 * BAR], 200, 20)),
        ]),
    ]
    patterns = [
        {"id": 0, "name": "Swarm", "scene": 1, "duration": SONG},
        {"id": 1, "name": "Tunnel", "scene": 2, "duration": 3 * BAR},
        {"id": 2, "name": "Kaleidoscope", "scene": 3, "duration": 2 * BAR},
        {"id": 3, "name": "Sparks", "scene": 4, "duration": 4 * BAR},
        {"id": 4, "name": "Grade", "scene": 5, "duration": SONG},
    ]

    def track(name, target, clear, orders):
        return {"name": name, "target": target, "clearbuffer": clear, "cleardepthwithzero": False,
                "smallview": False, "patternorders": orders}

    orders = iter(range(1000))

    def order(time, pattern):
        return {"id": next(orders), "time": time, "duration": patterns[pattern]["duration"], "pattern": pattern}

    doc = {
        "properties": {"projecttype": "DEMO64BIT", "renderupdateinterval": 16, "defaultpresentwidth": 1280,
                       "defaultpresentheight": 720},
        "httpserver": {"enabled": False, "host": "127.0.0.1", "port": 9000},
        "music": {"bpm": make_music.BPM, "inaccuratebpm": False, "embedrawaudio": False,
                  "ticksperrow": TICKS_PER_ROW, "rowsperbeat": ROWS_PER_BEAT,
                  "beatsperbar": make_music.BEATS_PER_BAR, "rowsperpattern": 16},
        "fbos": {"divfactor": 1, "basewidth": 0, "baseheight": 0, "fbos": [fbo_scene()]},
        "ssbos": {"ssbos": [
            {"id": 1, "name": "Sparks", "size": SPARKS * SPARK_BYTES, "indexssboid": 0, "spheressboid": 0,
             "linessboid": 0, "externalstorage": False, "compressed": False, "deltacoded": False,
             "clearoneveryframe": False, "fillwithmusicpatterndata": False, "data": "", "datafile": ""}]},
        "gltfscenes": {"GLTFScenes": []},
        "shaders": shaders,
        "scenes": scenes,
        "patterns": patterns,
        "tracks": [
            track("Swarm", "compute", False, [order(0, 0)]),
            track("Backdrop", "fbo1", True, [order(0, 1), order(3 * BAR, 2)]),
            track("Sparks", "fbo1", False, [order(BAR, 3)]),
            track("Screen", "screen", True, [order(0, 4)]),
        ],
        "nonreplacelist": "main\r\ntime\r\nresolution",
    }
    with open(out, "wb") as f:
        f.write(dump(doc).encode("ascii"))


if __name__ == "__main__":
    build(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "glimmer.vlq"))
