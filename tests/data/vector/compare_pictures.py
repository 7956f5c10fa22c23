#!/usr/bin/env python3
"""compare_pictures.py DIR: for each scene NAME of DIR/scenes.txt compares
our NAME.png with NAME.rsvg.png and, when present, NAME.resvg.png.

Premultiplied RGBA is compared over the pixels either picture covers (differs
from the opaque white background the scenes start from). A peer agrees when
at most 1% of those pixels differ by more than 16 in any channel; a scene
passes when either peer agrees. Prints one line per scene; exit status 1
when a scene fails."""
import os
import sys

import numpy as np
from PIL import Image

LIMIT = 16


def premultiplied(path):
    a = np.asarray(Image.open(path).convert("RGBA"), dtype=np.int32)
    alpha = a[..., 3:4]
    rgb = (a[..., :3] * alpha + 127) // 255
    return np.concatenate([rgb, alpha], axis=2)


def share_off(ours, peer):
    if ours.shape != peer.shape:
        return 1.0
    white = np.array([255, 255, 255, 255])
    covered = (ours != white).any(axis=2) | (peer != white).any(axis=2)
    bad = (np.abs(ours - peer).max(axis=2) > LIMIT) & covered
    return bad.sum() / max(int(covered.sum()), 1)


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "scenes.txt")) as f:
        names = [n.strip() for n in f if n.strip()]
    failed = 0
    for name in names:
        ours = premultiplied(os.path.join(folder, name + ".png"))
        shares = {}
        for peer in ("rsvg", "resvg"):
            path = os.path.join(folder, "%s.%s.png" % (name, peer))
            if os.path.exists(path):
                shares[peer] = share_off(ours, premultiplied(path))
        ok = any(s <= 0.01 for s in shares.values())
        failed += not ok
        print("%s %s %s" % ("ok  " if ok else "FAIL", name,
                            " ".join("%s %.3f%%" % (k, 100 * v) for k, v in shares.items())))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
