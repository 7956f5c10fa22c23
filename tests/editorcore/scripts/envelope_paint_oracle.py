"""Checks `glimmerdock-tool envelope-paint` against the geometry and the
numpy envelope evaluation: node box centres where the editor's geometry puts
them (and filled with the box colour), and the curve's y at sampled pixel
columns of curved segments within a pixel of the reference value.

usage: envelope_paint_oracle.py TOOL PROJECT WORKDIR ORACLE
"""
import json
import pathlib
import subprocess
import sys

import numpy as np
from PIL import Image

BOX = (0x38, 0x47, 0x58)      # 0x584738 as 0x00BBGGRR


def nodes_of(tool, project, work, scene, env):
    ops = pathlib.Path(work) / "none.json"
    ops.write_text("[{\"op\":\"set\"}]")
    out = subprocess.run([tool, "envelope-edit", project, "--scene", str(scene), "--envelope", str(env), str(ops)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out.splitlines()[-1])["nodes"]


def reference(oracle, nodes, ticks):
    case = [{"kind": "envelope", "nodes": nodes, "neg": 0, "pos": 0, "ticks": ticks}]
    out = subprocess.run([sys.executable, oracle], input=json.dumps(case), check=True, capture_output=True,
                         text=True).stdout
    return [float(v) for v in out.split()]


def check(tool, project, work, oracle, scene, env, width, height, zoom, scroll):
    failures = []
    nodes = nodes_of(tool, project, work, scene, env)
    common = [project, "--scene", str(scene), "--envelope", str(env), "--size", f"{width}x{height}",
              "--zoom", str(zoom), "--scroll", str(scroll)]
    png = pathlib.Path(work) / f"env{scene}_{env}_{zoom}.png"
    out = subprocess.run([tool, "envelope-paint"] + common + [str(png)], check=True, capture_output=True,
                         text=True).stdout
    positions = json.loads(out)["positions"]
    image = np.asarray(Image.open(png).convert("RGB")).astype(int)
    x0 = 10 - scroll * zoom
    for i, ((t, v, _), (px, py)) in enumerate(zip(nodes, positions)):
        ex, ey = x0 + t * zoom, (255 - v) * (height - 20) // 255 + 10
        if (px, py) != (ex, ey):
            failures.append(f"node {i}: painted at {(px, py)}, geometry says {(ex, ey)}")
        if 4 <= ex < width - 4 and tuple(image[ey, ex]) != BOX:
            failures.append(f"node {i}: centre {(ex, ey)} is {tuple(image[ey, ex])}, not the box colour")
    # The curve, drawn without boxes, at columns inside curved segments.
    raw = pathlib.Path(work) / f"raw{scene}_{env}_{zoom}.png"
    subprocess.run([tool, "envelope-paint"] + common + ["--raw", str(raw)], check=True, capture_output=True)
    image = np.asarray(Image.open(raw).convert("RGB")).astype(int)
    columns = []
    for i in range(1, len(nodes)):
        if nodes[i][2] < 2:
            continue
        a, b = x0 + nodes[i - 1][0] * zoom, x0 + nodes[i][0] * zoom
        columns += [x for x in range(max(a + 3, 0), min(b - 2, width), 5)]
    ticks = [(scroll * zoom + x - 10) / zoom for x in columns]
    values = reference(oracle, nodes, ticks)
    # The 1.5-pixel stroke is antialiased: a curve pixel is one far brighter
    # than anything else the raw paint draws (the frame is the brightest,
    # 367 as a channel sum; the full curve colour is 700).
    near = image.sum(axis=2) >= 450
    for x, v in zip(columns, values):
        ey = int((height - 20) * (1 - v) + 10)
        if not near[max(ey - 1, 0):ey + 2, x].any():
            hits = np.nonzero(near[:, x])[0].tolist()
            failures.append(f"column {x}: no curve near y {ey} (curve rows {hits[:6]})")
    return failures, len(columns)


def main():
    tool, project, work, oracle = sys.argv[1:5]
    failures, checked = [], 0
    for scene, env, zoom, scroll in ((1, 2, 1, 0), (2, 1, 2, 0), (3, 1, 3, 20)):
        f, n = check(tool, project, work, oracle, scene, env, 640, 275, zoom, scroll)
        failures += f
        checked += n
    for f in failures:
        print(f)
    print(f"{checked} curve columns checked, {len(failures)} failures")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
