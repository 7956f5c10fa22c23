#!/usr/bin/env python3
"""Checks timeline-paint pixels against the timeline's geometry computed
here from its formulas: ruler row marks, the cursor in the ruler and over
the tracks, and the edges and fills of the clips.

usage: timeline_paint_oracle.py TOOL PROJECT.vlq WORKDIR"""
import json
import subprocess
import sys

import numpy as np
from PIL import Image

MENU, RULER, TRACK_H, FONT = 128, 22, 48, 14
BTNFACE, BLACK, HIGHLIGHT, WORKSPACE = (240, 240, 240), (0, 0, 0), (0, 120, 215), (171, 171, 171)


def ticks_to_pixels(t, scale, tpr):
    return int(t * scale * 2 / tpr) if t >= 0 else -int(-t * scale * 2 / tpr)


def check(tool, project, work, width, height, scale, scroll, time, current, first):
    doc = json.load(open(project))
    music = doc["music"]
    tpr, rpb, bpb, rpp = music["ticksperrow"], music["rowsperbeat"], music["beatsperbar"], music["rowsperpattern"]
    out = "%s/paint_%d_%d.png" % (work, scale, scroll)
    cmd = [tool, "timeline-paint", project, "--size", "%dx%d" % (width, height), "--scale", str(scale),
           "--scroll", str(scroll), "--time", str(time), "--current", str(current), "--first-track", str(first), out]
    subprocess.run(cmd, check=True)
    img = np.asarray(Image.open(out).convert("RGB")).astype(int)
    problems = []

    def expect(x, y, colour, what):
        if 0 <= x < width and 0 <= y < height and tuple(img[y, x]) != tuple(colour):
            problems.append("%s at (%d, %d): %s, expected %s" % (what, x, y, tuple(img[y, x]), tuple(colour)))

    ablock = 2 * scale
    cursor = int(np.floor(np.float32(ablock * time))) + MENU - scroll
    rows_per_bar = rpb * bpb

    # Ruler marks; pattern numbers start 5 pixels right of a pattern mark.
    text_cols = set()
    r = 0
    while MENU - scroll + r * ablock <= width:
        if r % rpp == 0:
            x = MENU - scroll + r * ablock
            text_cols.update(range(x + 4, x + 6 + len(str(r // rpp)) * FONT // 2))
        r += 1
    marks = 0
    r = max(0, scroll // ablock)
    while True:
        x = MENU - scroll + r * ablock
        if x > width:
            break
        if x > MENU and x < width and x != cursor:
            length = RULER + 1 if r % rpp == 0 else 9 if r % rows_per_bar == 0 else 6 if r % rpb == 0 else 3
            expect(x, 1, BLACK, "row %d mark" % r)
            expect(x, RULER - 1, BLACK, "row %d lower mark" % r)
            if x not in text_cols:
                expect(x, 5, BLACK if length >= 6 else BTNFACE, "row %d mark length" % r)
            if ablock > 1 and x + 1 != cursor and x + 1 < width:
                expect(x + 1, 1, BTNFACE, "between rows %d and %d" % (r, r + 1))
            marks += 1
        r += 1

    # The cursor: highlight in the ruler, inverted white over the tracks.
    expect(cursor, RULER // 2, HIGHLIGHT, "ruler cursor")
    bottom = RULER + 1 + sum(18 if t["smallview"] else TRACK_H for t in doc["tracks"][first:])
    if bottom < height - 2:
        expect(cursor, height - 2, tuple(255 - c for c in WORKSPACE), "play cursor over the workspace")
        expect(cursor + 1, height - 2, WORKSPACE, "workspace")

    # Clips: outline columns in the halved fill, fill just inside.
    colours = {s["id"]: tuple(int(s["color"][i:i + 2], 16) for i in (0, 2, 4)) for s in doc["shaders"]}
    scene_shader = {s["id"]: s["shader"] for s in doc["scenes"]}
    pattern_scene = {p["id"]: p["scene"] for p in doc["patterns"]}
    y = RULER + 1
    clips = 0
    for i, track in enumerate(doc["tracks"]):
        if i < first:
            continue
        if y >= height:
            break
        h = 18 if track["smallview"] else TRACK_H
        probe = y + h - 6
        orders = track["patternorders"]
        for k, o in enumerate(orders):
            fill = colours[scene_shader[pattern_scene[o["pattern"]]]]
            if i != current:
                fill = tuple(c >> 1 for c in fill)
            edge = tuple(c >> 1 for c in fill)
            x1 = ticks_to_pixels(o["time"], scale, tpr) + MENU - scroll
            x2 = ticks_to_pixels(o["time"] + o["duration"], scale, tpr) + MENU - scroll
            covered = lambda x: any(ticks_to_pixels(q["time"], scale, tpr) + MENU - scroll <= x <=
                                    ticks_to_pixels(q["time"] + q["duration"], scale, tpr) + MENU - scroll
                                    for q in orders[k + 1:])
            if probe < height and h == TRACK_H:
                if x1 > MENU and x1 != cursor and not covered(x1):
                    expect(x1, probe, edge, "left edge of order %d on track %d" % (k, i))
                    clips += 1
                if MENU < x1 + 2 < x2 and x1 + 2 != cursor and not covered(x1 + 2):
                    expect(x1 + 2, probe, fill, "fill of order %d on track %d" % (k, i))
                if x2 > MENU and x2 != cursor and not covered(x2):
                    expect(x2, probe, edge, "right edge of order %d on track %d" % (k, i))
                    clips += 1
        y += h
    return problems, marks, clips


def main():
    tool, project, work = sys.argv[1:4]
    failures = 0
    for args in [(900, 300, 1, 0, 50.3, 1, 0), (1000, 260, 3, 37, 60.5, 2, 1), (640, 200, 2, 101, 40.0, -1, 0), (700, 240, 2, 0, 7.25, 3, 0)]:
        problems, marks, clips = check(tool, project, work, *args)
        print("%s: %d marks, %d clip edges, %d problems" % (args, marks, clips, len(problems)))
        for p in problems[:10]:
            print("  " + p)
        failures += bool(problems) or marks == 0 or clips == 0
    sys.exit(1 if failures else 0)


main()
