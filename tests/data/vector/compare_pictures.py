#!/usr/bin/env python3
"""compare_pictures.py OURS.png PEER.png [LIMIT]: premultiplied RGBA compared
over the pixels either picture covers (differs from the opaque white
background the scenes start from); fails when more than 1% of them differ by
more than LIMIT (16) in any channel. Prints the share."""
import sys

import numpy as np
from PIL import Image


def premultiplied(path):
    a = np.asarray(Image.open(path).convert("RGBA"), dtype=np.int32)
    alpha = a[..., 3:4]
    rgb = (a[..., :3] * alpha + 127) // 255
    return np.concatenate([rgb, alpha], axis=2)


def main():
    ours, peer = premultiplied(sys.argv[1]), premultiplied(sys.argv[2])
    limit = int(sys.argv[3]) if len(sys.argv) > 3 else 16
    if ours.shape != peer.shape:
        print("sizes differ", ours.shape, peer.shape)
        return 1
    white = np.array([255, 255, 255, 255])
    covered = (ours != white).any(axis=2) | (peer != white).any(axis=2)
    bad = (np.abs(ours - peer).max(axis=2) > limit) & covered
    n = int(covered.sum())
    share = bad.sum() / max(n, 1)
    print("%d of %d covered pixels off (%.3f%%)" % (bad.sum(), n, 100 * share))
    return 0 if share <= 0.01 else 1


if __name__ == "__main__":
    sys.exit(main())
