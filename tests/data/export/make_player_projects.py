#!/usr/bin/python3
"""Writes projects for the exported player's tests into OUTDIR.

camera.vlq: four screen tracks, each with a scene whose camera path differs
in interpolation, spline settings and quantisation, and whose shader draws
one quarter of the canvas: the 16 elements of the camera matrix as a 4 x 4
grid of colours, tinted by the projection.

  track 0  Kochanek-Bartels with the continuity emulation, 8-bit orientation,
           positions in 1/1000
  track 1  Kochanek-Bartels without it, 9-bit orientation, raw positions
  track 2  linear, 16-bit orientation, positions in 1/100
  track 3  nearest key frame, float orientation, positions in 1/7

picture.vlq: two FBOs with pictures on the screen, side by side: FBO 3, a
64 x 64 picture divided by 2 (resampled to 32 x 32, linear filtering), and
FBO 4, a 48 x 24 picture as it is (nearest filtering, repeated).

Usage: make_player_projects.py OUTDIR
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "render"))
import make_render_projects as render  # noqa: E402
from make_project_fixture import fbo, inline  # noqa: E402

QUARTER = """#version 430
uniform mat4 uCameraMatrix4x4;
uniform mat4 uCameraProjectionMatrix;
uniform vec2 resolution;
out vec4 o;
void main() {
  vec2 p = gl_FragCoord.xy / resolution;
  if (int(p.x * 2.0) + 2 * int(p.y * 2.0) != QUARTER) discard;
  vec2 c = fract(p * 2.0);
  float v = uCameraMatrix4x4[int(c.x * 4.0)][int(c.y * 4.0)];
  o = vec4(0.5 + 0.5 * sin(v * 3.0), 0.5 + 0.5 * cos(v * 5.0), 0.25 * uCameraProjectionMatrix[1][1], 1.0);
}
"""


def quaternion(axis, angle):
    n = math.sqrt(sum(a * a for a in axis))
    s = math.sin(angle / 2) / n
    return {"x": axis[0] * s, "y": axis[1] * s, "z": axis[2] * s, "w": math.cos(angle / 2)}


def nodes(interpolation, seed):
    ticks = [0, 20, 50, 90]
    out = []
    for i, tick in enumerate(ticks):
        k = seed + i
        out.append({
            "tick": tick, "interpolation": interpolation, "easein": (40 * k) % 200, "easeout": (70 * k) % 180,
            "tension": (37 * k) % 100 - 50, "continuity": (53 * k) % 120 - 60, "bias": (29 * k) % 90 - 45,
            "position": {"x": math.sin(k) * 2.5, "y": math.cos(1.7 * k) * 1.25, "z": 0.3 * k - 1.0},
            # The second half of the path turns the far way round, so the
            # direction correction has work to do.
            "orientation": quaternion((0.3 + 0.1 * k, 1.0, -0.2 * k), 1.1 * k * (-1) ** i),
        })
    return out


def build(outdir):
    os.makedirs(outdir, exist_ok=True)
    settings = [
        ("kochanekbartelsspline", True, "8bit", 1000),
        ("kochanekbartelsspline", False, "9bit", 0),
        ("linear", False, "16bit", 100),
        ("none", False, "32bitfloat", 7),
    ]
    shaders = [render.screen_shader(q + 1, QUARTER.replace("QUARTER", str(q))) for q in range(4)]
    doc = render.project(shaders, [("screen", q + 1) for q in range(4)], width=320, height=180)
    for q, (interpolation, emulation, mode, scale) in enumerate(settings):
        doc["scenes"][q]["camerapath"].update({
            "active": True, "kochanekbartelssplinebugemulation": emulation, "positionquantizationscale": scale,
            "fieldofviewangle": 50 + 10 * q, "quaternionquantizationmode": mode,
            "nodes": nodes(interpolation, 3 * q + 1)})
    # Only the first track clears the screen.
    for track in doc["tracks"][1:]:
        track["clearbuffer"] = False
    with open(os.path.join(outdir, "camera.vlq"), "wb") as f:
        f.write(render.dump(doc).encode("ascii"))

    picture = render.project(
        [render.screen_shader(1, PICTURES)], [("screen", 1)], width=320, height=180,
        fbos=[fbo(3, "divided", width=64, height=64, data=inline(pattern(64, 64, 3)), resize=True, divfactor=2),
              fbo(4, "plain", width=48, height=24, data=inline(pattern(48, 24, 5)), minfiltermode="GL_NEAREST",
                  magfiltermode="GL_NEAREST", swrapmode="GL_REPEAT", twrapmode="GL_REPEAT")])
    with open(os.path.join(outdir, "picture.vlq"), "wb") as f:
        f.write(render.dump(picture).encode("ascii"))


PICTURES = """#version 430
uniform sampler2D fbo3;
uniform sampler2D fbo4;
uniform vec2 resolution;
out vec4 o;
void main() {
  vec2 p = gl_FragCoord.xy / resolution;
  o = p.x < 0.5 ? texture(fbo3, vec2(p.x * 2.0, p.y)) : texture(fbo4, vec2(p.x * 2.0 - 1.0, p.y) * 1.5);
}
"""


def pattern(width, height, seed):
    out = bytearray()
    for y in range(height):
        for x in range(width):
            out += bytes(((x * 255) // width, (y * 255) // height, ((x ^ y) * seed * 7) & 255, 255))
    return bytes(out)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build(sys.argv[1])
