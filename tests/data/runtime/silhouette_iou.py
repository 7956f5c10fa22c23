#!/usr/bin/env python3
"""Intersection over union of a rendered silhouette and triangles
rasterised by numpy.

usage: silhouette_iou.py PICTURE.png MESHES.json CAMERA_Z YFOV

MESHES.json is gltf_skin_three.mjs's output (world-space vertices). The
camera sits at (0, 0, CAMERA_Z) looking down -z with the vertical field of
view YFOV and the picture's aspect ratio; a pixel is covered when its
centre lies inside a projected triangle (the GL rule, edges aside). The
picture's silhouette is every pixel brighter than 127. Prints the IoU and
the pixel counts.
"""
import json
import math
import sys

import numpy as np
from PIL import Image


def main():
    picture, meshes, camera_z, yfov = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
    img = np.asarray(Image.open(picture).convert("L")).astype(int)
    h, w = img.shape
    rendered = img > 127
    f = 1.0 / math.tan(yfov / 2)
    aspect = w / h
    ys, xs = np.mgrid[0:h, 0:w]
    cx = xs + 0.5
    cy = ys + 0.5
    expected = np.zeros((h, w), dtype=bool)
    for mesh in json.load(open(meshes))["meshes"]:
        p = np.array(mesh["positions"], dtype=float).reshape(-1, 3)
        depth = camera_z - p[:, 2]
        sx = (f / aspect * p[:, 0] / depth + 1) / 2 * w
        sy = (1 - f * p[:, 1] / depth) / 2 * h
        idx = np.array(mesh["indices"]).reshape(-1, 3)
        for a, b, c in idx:
            ax, ay, bx, by, qx, qy = sx[a], sy[a], sx[b], sy[b], sx[c], sy[c]
            area = (bx - ax) * (qy - ay) - (by - ay) * (qx - ax)
            if area == 0:
                continue
            e0 = ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax)) / area
            e1 = ((qx - bx) * (cy - by) - (qy - by) * (cx - bx)) / area
            e2 = ((ax - qx) * (cy - qy) - (ay - qy) * (cx - qx)) / area
            expected |= (e0 >= 0) & (e1 >= 0) & (e2 >= 0)
    union = (expected | rendered).sum()
    iou = (expected & rendered).sum() / union if union else 0.0
    print("%.4f %d %d" % (iou, expected.sum(), rendered.sum()))


if __name__ == "__main__":
    main()
