#!/usr/bin/python3
"""Checks the packed envelope and camera-path planes of the C source export.

nodes.txt describes the nodes (floats as their 32-bit patterns); envelopes.bin
and cameras.bin hold the planes. The planes are undone with running sums
(mod 256) and compared with records built here with numpy."""
import sys
import numpy as np

folder = sys.argv[1]
lines = open(folder + "/nodes.txt").read().split("\n")
envelope_planes = np.fromfile(folder + "/envelopes.bin", dtype=np.uint8)
camera_planes = np.fromfile(folder + "/cameras.bin", dtype=np.uint8)
failures = []


def unpack(planes, record_size, offset, count):
    stride = planes.size // record_size
    grid = planes.reshape(record_size, stride)[:, offset:offset + count].astype(np.int64)
    return (np.cumsum(grid, axis=1) % 256).astype(np.uint8).T  # count x record_size


def int32_bytes(v):
    return np.array([v], dtype="<i4").view(np.uint8)


def round_clamp(v, lo, hi):
    r = np.rint(np.float32(v))
    if np.isnan(r):
        return 0
    return int(np.clip(np.float64(r), lo, hi))


i = 0
while i < len(lines):
    words = lines[i].split()
    i += 1
    if not words:
        continue
    if words[0] == "envelope":
        offset, count = int(words[1]), int(words[2])
        got = unpack(envelope_planes, 6, offset, count)
        for k in range(count):
            tick, value, interpolation = map(int, lines[i].split())
            i += 1
            want = np.concatenate([int32_bytes(tick), np.array([value, interpolation], dtype=np.uint8)])
            if not np.array_equal(got[k], want):
                failures.append("envelope at %d node %d: %s != %s" % (offset, k, got[k], want))
    elif words[0] == "camera":
        offset, count, scale, mode = map(int, words[1:5])
        got = unpack(camera_planes, 42, offset, count)
        for k in range(count):
            v = list(map(int, lines[i].split()))
            i += 1
            floats = np.array(v[7:14], dtype=np.uint32).view(np.float32)
            want = np.zeros(42, dtype=np.uint8)
            want[0:4] = int32_bytes(v[0])
            want[4:10] = np.array(v[1:7], dtype=np.int64).astype(np.uint8)
            for c in range(3):
                if scale == 0:
                    want[10 + 4 * c:14 + 4 * c] = floats[c:c + 1].view(np.uint8)
                else:
                    product = np.float32(scale) * floats[c]
                    want[10 + 4 * c:14 + 4 * c] = int32_bytes(round_clamp(product, -2**31, 2**31 - 1))
            for c in range(4):
                q = floats[3 + c]
                if mode == 0:
                    want[26 + 4 * c:30 + 4 * c] = int32_bytes(round_clamp(np.float32(127) * q, -127, 127) + 128)
                elif mode == 2:
                    want[26 + 4 * c:30 + 4 * c] = int32_bytes(round_clamp(np.float32(32767) * q, -32767, 32767) + 32768)
                elif mode == 3:
                    want[26 + 4 * c:30 + 4 * c] = floats[3 + c:4 + c].view(np.uint8)
            if mode == 1:
                want[26:30] = np.array([v[14]], dtype="<u4").view(np.uint8)
            if not np.array_equal(got[k], want):
                failures.append("camera path at %d node %d:\n %s\n %s" % (offset, k, got[k], want))
if failures:
    print("\n".join(failures[:10]))
    sys.exit(1)
