#!/usr/bin/env python3
"""A short demo for the player's end-to-end tests: one shader whose colour
follows the time, one track on the screen, and a one-second song whose
samples are easy to recognise (left = frame index mod 30000, right = its
negation).

usage: make_short_demo.py OUTDIR [SECONDS]   writes OUTDIR/short.vlq and short.wav
"""
import json
import os
import struct
import sys
import wave

out = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
os.makedirs(out, exist_ok=True)

VERTEX = ("#version 430\r\n"
          "void main() {\r\n"
          "  vec2 p = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;\r\n"
          "  gl_Position = vec4(p, 0.0, 1.0);\r\n"
          "}\r\n")
FRAGMENT = ("#version 430\r\n"
            "uniform float time;\r\n"
            "out vec4 colour;\r\n"
            "void main() { colour = vec4(0.2, fract(time), 0.6, 1.0); }\r\n")

ticks = 24 * 125 * 2  # far beyond the song: 125 bpm, 24 ticks per beat
project = {
    "properties": {"projecttype": "DEMO64BIT", "renderupdateinterval": 16,
                   "defaultpresentwidth": 640, "defaultpresentheight": 360},
    "music": {"bpm": 125, "inaccuratebpm": False, "embedrawaudio": False,
              "ticksperrow": 6, "rowsperbeat": 4, "beatsperbar": 4, "rowsperpattern": 64},
    "shaders": [{
        "id": 1, "name": "Colour", "primitivetype": "GL_TRIANGLES", "vertexcount": 3,
        "iterationcount": 1, "colorwritered": True, "colorwritegreen": True,
        "colorwriteblue": True, "colorwritealpha": True,
        "originmode": "GL_LOWER_LEFT", "depthmode": "GL_NEGATIVE_ONE_TO_ONE",
        "depthfunction": "GL_LEQUAL", "vertexshader": VERTEX, "fragmentshader": FRAGMENT,
    }],
    "scenes": [{"id": 1, "name": "Only", "shader": 1, "envelopes": []}],
    "patterns": [{"id": 0, "name": "Whole", "scene": 1, "duration": ticks}],
    "tracks": [{"name": "Screen", "target": "screen", "clearbuffer": True,
                "patternorders": [{"id": 0, "time": 0, "duration": ticks, "pattern": 0}]}],
}
with open(os.path.join(out, "short.vlq"), "w", newline="") as f:
    json.dump(project, f, indent=2)

frames = int(44100 * seconds)
with wave.open(os.path.join(out, "short.wav"), "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(44100)
    w.writeframes(b"".join(struct.pack("<hh", i % 30000, -(i % 30000)) for i in range(frames)))
