#!/usr/bin/env python3
"""compare_svg_fixtures.py TOOL FIXTURES OUTDIR [NODE_MODULES]: renders every
FIXTURES/*.svg with `TOOL svg-render`, with rsvg-convert (at our picture's
size) and, given a node_modules folder holding @resvg/resvg-js, with resvg;
then compares premultiplied RGBA over the pixels either picture covers. A
peer agrees when at most 1% of those pixels differ by more than 16 in a
channel; a fixture passes when either peer agrees.
Prints one line per fixture and "N passed, N failed"; exit status 1 on a
failure."""
import glob
import os
import shutil
import subprocess
import sys

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_pictures import premultiplied  # noqa: E402

LIMIT = 16


def share_off(ours, peer):
    if ours.shape != peer.shape:
        return 1.0
    covered = (ours != 0).any(axis=2) | (peer != 0).any(axis=2)
    bad = (np.abs(ours - peer).max(axis=2) > LIMIT) & covered
    return bad.sum() / max(int(covered.sum()), 1)


def main():
    tool, fixtures, out = sys.argv[1], sys.argv[2], sys.argv[3]
    modules = sys.argv[4] if len(sys.argv) > 4 else ""
    svgs = sorted(glob.glob(os.path.join(fixtures, "*.svg")))
    names = [os.path.splitext(os.path.basename(svg))[0] for svg in svgs]
    if modules and os.path.isdir(os.path.join(modules, "@resvg", "resvg-js")) and shutil.which("node"):
        for svg in svgs:
            shutil.copy(svg, out)
        with open(os.path.join(out, "scenes.txt"), "w") as f:
            f.write("\n".join(names) + "\n")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "resvg_render.js")
        subprocess.run(["node", script, out], check=True, env=dict(os.environ, NODE_PATH=modules))
    passed = failed = 0
    for svg, name in zip(svgs, names):
        ours = os.path.join(out, name + ".png")
        peer = os.path.join(out, name + ".rsvg.png")
        run = subprocess.run([tool, "svg-render", svg, ours], capture_output=True, text=True)
        if run.returncode != 0:
            print("FAIL %s: %s" % (name, run.stderr.strip()))
            failed += 1
            continue
        w, h = Image.open(ours).size
        subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), svg, "-o", peer], check=True)
        shares = {"rsvg": share_off(premultiplied(ours), premultiplied(peer))}
        other = os.path.join(out, name + ".resvg.png")
        if os.path.exists(other):
            shares["resvg"] = share_off(premultiplied(ours), premultiplied(other))
        ok = any(v <= 0.01 for v in shares.values())
        passed += ok
        failed += not ok
        print("%s %s %s" % ("ok  " if ok else "FAIL", name,
                            " ".join("%s %.3f%%" % (k, 100 * v) for k, v in shares.items())))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
