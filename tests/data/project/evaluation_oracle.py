#!/usr/bin/python3
"""Reference evaluation of envelopes and camera paths in float64 with numpy.

Reads a JSON array of cases from stdin and prints one line per query tick:
envelopes give one number, camera paths seven (position x y z, orientation
x y z w), or the word "identity" for the error state.

The curves are written from their textbook forms (Hermite and Catmull-Rom
basis matrices, Bourke's cubic) rather than the nested forms the C++ uses,
so the two agree only when both describe the same curve.
"""
import json
import math
import sys

import numpy as np

HERMITE = np.array([[2.0, -2.0, 1.0, 1.0],
                    [-3.0, 3.0, -2.0, -1.0],
                    [0.0, 0.0, 1.0, 0.0],
                    [1.0, 0.0, 0.0, 0.0]])
CATMULL_ROM = 0.5 * np.array([[-1.0, 3.0, -3.0, 1.0],
                              [2.0, -5.0, 4.0, -1.0],
                              [-1.0, 0.0, 1.0, 0.0],
                              [0.0, 2.0, 0.0, 0.0]])


def powers(f):
    return np.array([f ** 3, f ** 2, f, 1.0])


def hermite(p1, p2, m1, m2, f):
    # rows of [p1, p2, m1, m2] may be scalars or vectors
    g = np.array([p1, p2, m1, m2], dtype=float)
    return powers(f) @ HERMITE @ g


def segment_end(ticks, x):
    for i in range(len(ticks) - 1):
        if ticks[i] >= x:
            return i
    return len(ticks) - 1


def envelope(case, x):
    nodes = case["nodes"]
    n = len(nodes)
    if n == 0 or math.isnan(x):
        return 0.0
    value = lambda b: b / 255.0
    e = segment_end([nd[0] for nd in nodes], x)
    x2, y2, mode = nodes[e][0], value(nodes[e][1]), nodes[e][2]
    if e >= 1:
        x1, y1 = nodes[e - 1][0], value(nodes[e - 1][1])
    else:
        x1, y1 = x2 - 1, value(case["neg"])
    if x <= x1:
        return y1
    if x >= x2:
        return y2
    if e >= 2:
        x0, y0 = nodes[e - 2][0], value(nodes[e - 2][1])
    else:
        x0, y0 = x1 - 1, value(case["neg"])
    if e + 1 < n:
        x3, y3 = nodes[e + 1][0], value(nodes[e + 1][1])
    else:
        x3, y3 = x2 + 1, value(case["pos"])
    f = (x - x1) / (x2 - x1)
    if mode == 1:
        return float(np.interp(f, [0.0, 1.0], [y1, y2]))
    if mode == 2:
        g = (1.0 - math.cos(f * math.pi)) / 2.0
        return y1 * (1.0 - g) + y2 * g
    if mode == 3:  # Bourke's cubic through four points
        a0 = y3 - y2 - y0 + y1
        a1 = y0 - y1 - a0
        a2 = y2 - y0
        return float(np.polyval([a0, a1, a2, y1], f))
    if mode == 4:  # Hermite with tangents scaled by the tick spacing
        with np.errstate(divide="ignore", invalid="ignore"):
            m1 = np.float64(0.5 * (x2 - x1)) * (y2 - y0) / np.float64(x2 - x0)
            m2 = np.float64(0.5 * (x2 - x1)) * (y3 - y1) / np.float64(x3 - x1)
            r = hermite(y1, y2, m1, m2, f)
        return float(r) if np.isfinite(r) else 0.0
    if mode == 5:
        return float(powers(f) @ CATMULL_ROM @ np.array([y0, y1, y2, y3]))
    return y1


# ------------------------------------------------------------ quaternions (x, y, z, w)

def qmul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return np.array([aw * bx + ax * bw + ay * bz - az * by,
                     aw * by - ax * bz + ay * bw + az * bx,
                     aw * bz + ax * by - ay * bx + az * bw,
                     aw * bw - ax * bx - ay * by - az * bz])


def qconj(q):
    return np.array([-q[0], -q[1], -q[2], q[3]])


def qlog(q):
    v = np.array([q[0], q[1], q[2], 0.0])
    if abs(q[3]) < 1.0:
        theta = math.acos(q[3])
        s = math.sin(theta)
        if abs(s) > 1e-6:
            v[:3] *= theta / s
    return v


def qexp(q):
    theta = float(np.linalg.norm(q[:3]))
    s = math.sin(theta)
    v = np.array(q[:3], dtype=float)
    if abs(s) > 1e-6:
        v *= s / theta
    return np.array([v[0], v[1], v[2], math.cos(theta)])


def slerp(a, b, t, shorter):
    d = float(np.dot(a, b))
    if shorter and d < 0:
        b, d = -b, -d
    if 1.0 - d > 1e-8:
        omega = math.acos(d)
        return (math.sin((1 - t) * omega) * a + math.sin(t * omega) * b) / math.sin(omega)
    return (1 - t) * a + t * b


def quantize_steps(q, steps):
    c = np.clip(q, -1.0, 1.0)
    return np.clip(np.round(c * steps), -steps, steps) / steps


def quantize_9bit(q):
    m = int(np.argmax(np.abs(q)))  # first index on ties
    others = [(m + 1 + i) % 4 for i in range(3)]
    c = np.array([q[i] for i in others])
    if q[m] < 0:
        c = -c
    k = np.clip(np.round(np.clip((c + 0.70710678118) / 1.41421356236, 0, 1) * 1023), 0, 1023)
    d = k / 1023 * 1.41421356236 - 0.70710678118
    r = np.zeros(4)
    r[m] = math.sqrt(1 - float(np.dot(d, d)))
    for i, idx in enumerate(others):
        r[idx] = d[i]
    return r


def ease(t, a, b):
    s = a + b
    if abs(s) < 1e-6:
        return t
    if s > 1:
        a, b = a / s, b / s
    k = 1 / (2 - (a + b))
    if t < a:
        return t * t * k / a
    if t > 1 - b:
        return 1 - (1 - t) ** 2 * k / b
    return (2 * t - a) * k


def kb_tangents(d10, d21, d32, t0, t1, t2, t3, p1, p2):
    tension1, continuity1, bias1 = p1
    tension2, continuity2, bias2 = p2
    a_out = (1 - tension1) * (t2 - t1) / (t2 - t0)
    a_in = (1 - tension2) * (t2 - t1) / (t3 - t1)
    t_out = a_out * ((1 + continuity1) * (1 + bias1) * d10 + (1 - continuity1) * (1 - bias1) * d21)
    t_in = a_in * ((1 - continuity2) * (1 + bias2) * d21 + (1 + continuity2) * (1 - bias2) * d32)
    return t_out, t_in


def camera(case, x):
    nodes = case["nodes"]
    n = len(nodes)
    if n == 0 or math.isnan(x):
        return None
    ticks = [nd["tick"] for nd in nodes]
    e = segment_end(ticks, x)

    def frame(i, tick=None):
        nd = nodes[i]
        return {"node": nd, "tick": nd["tick"] if tick is None else tick,
                "p": np.array(nd["p"], dtype=float), "q": np.array(nd["q"], dtype=float)}

    k2 = frame(e)
    k1 = frame(e - 1) if e >= 1 else frame(e, k2["tick"] - 1)
    k0 = frame(e - 2) if e >= 2 else dict(k1, tick=k1["tick"] - 1)
    k3 = frame(e + 1) if e + 1 < n else dict(k2, tick=k2["tick"] + 1)
    scale, mode = case["scale"], case["qmode"]
    for k in (k0, k1, k2, k3):
        if scale:
            k["p"] = np.round(k["p"] * scale) / scale
        if mode == 0:
            k["q"] = quantize_steps(k["q"], 127)
        elif mode == 1:
            k["q"] = quantize_9bit(k["q"])
        elif mode == 2:
            k["q"] = quantize_steps(k["q"], 32767)
    t1, t2 = k1["tick"], k2["tick"]
    if x < t1:
        return k1["p"], k1["q"]
    if x > t2:
        return k2["p"], k2["q"]
    if t1 >= t2:
        return k1["p"], k1["q"]
    qs = [k0["q"], k1["q"], k2["q"], k3["q"]]
    for i in range(1, 4):
        if np.dot(qs[i - 1], qs[i]) < 0:
            qs[i] = -qs[i]
    n1, n2 = k1["node"] if e >= 1 else k2["node"], k2["node"]
    u = min(max((x - t1) / (t2 - t1), 0.0), 1.0)
    t = ease(u, n1["easein"] / 255, n1["easeout"] / 255)
    interp = n2["interp"]
    if interp == 1:
        p = k1["p"] + (k2["p"] - k1["p"]) * t
        return p, slerp(qs[1], qs[2], t, True)
    if interp == 2:
        sign = -1.0 if case["emulation"] else 1.0
        prm1 = (n1["tension"] / 126, n1["continuity"] / 126, n1["bias"] / 126)
        prm2 = (n2["tension"] / 126, sign * n2["continuity"] / 126, n2["bias"] / 126)
        tt = [k0["tick"], t1, t2, k3["tick"]]
        ps = [k0["p"], k1["p"], k2["p"], k3["p"]]
        t_out, t_in = kb_tangents(ps[1] - ps[0], ps[2] - ps[1], ps[3] - ps[2], *tt, prm1, prm2)
        p = hermite(ps[1], ps[2], t_out, t_in, t)
        l10 = qlog(qmul(qconj(qs[0]), qs[1]))
        l21 = qlog(qmul(qconj(qs[1]), qs[2]))
        l32 = qlog(qmul(qconj(qs[2]), qs[3]))
        q_out, q_in = kb_tangents(l10, l21, l32, *tt, prm1, prm2)
        a = qmul(qs[1], qexp((q_out - l21) * 0.5))
        b = qmul(qs[2], qexp((l21 - q_in) * 0.5))
        q = slerp(slerp(qs[1], qs[2], t, False), slerp(a, b, t, False), 2 * t * (1 - t), False)
        return p, q
    return (k2["p"], qs[2]) if x >= t2 else (k1["p"], qs[1])


def main():
    out = []
    for case in json.load(sys.stdin):
        for x in case["ticks"]:
            if case["kind"] == "envelope":
                out.append(repr(envelope(case, x)))
            else:
                r = camera(case, x)
                if r is None or not (np.all(np.isfinite(r[0])) and np.all(np.isfinite(r[1]))):
                    out.append("identity")
                else:
                    out.append(" ".join(repr(float(v)) for v in list(r[0]) + list(r[1])))
    print("\n".join(out))


main()
