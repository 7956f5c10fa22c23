#!/usr/bin/env python3
"""Seeded random timeline edits followed by as many undos: the saved
sequencer must equal the original one.

usage: timeline_roundtrip.py TOOL PROJECT.vlq WORKDIR SEED...

Patterns are matched by name (undoing a pattern deletion appends the pattern
at the end of the list, and the file numbers patterns by list position)."""
import json
import random
import subprocess
import sys

MENU, RULER, ROW = 128, 22, 48


def sequencer(path):
    doc = json.load(open(path))
    names = {p["id"]: p["name"] for p in doc["patterns"]}
    patterns = sorted((p["name"], p["scene"], p["duration"]) for p in doc["patterns"])
    tracks = []
    for t in doc["tracks"]:
        orders = sorted((o["time"], o["duration"], names.get(o["pattern"])) for o in t["patternorders"])
        fields = {k: v for k, v in t.items() if k != "patternorders"}
        tracks.append((json.dumps(fields, sort_keys=True), orders))
    return patterns, tracks


def random_ops(rng, tracks):
    def pos():
        return rng.randint(MENU + 1, MENU + 260), rng.randint(RULER + 1, RULER + ROW * tracks - 1)

    def mods():
        return {"shift": rng.random() < 0.3, "ctrl": rng.random() < 0.3, "alt": rng.random() < 0.1}

    ops = [{"op": "set", "scale": 1}]
    for _ in range(rng.randint(10, 45)):
        kind = rng.choice(["drag", "drag", "drag", "rdrag", "key", "key", "command", "set", "click"])
        if kind in ("drag", "rdrag"):
            button = "left" if kind == "drag" else "right"
            x, y = pos()
            m = mods()
            ops.append(dict(op="press", x=x, y=y, button=button, **m))
            for _ in range(rng.randint(1, 3)):
                x2, y2 = pos()
                ops.append(dict(op="move", x=x2 + rng.randint(-40, 40), y=y2, **m))
            ops.append(dict(op="release", x=x2, y=y2, button=button, **m))
        elif kind == "click":
            x, y = pos()
            ops.append(dict(op="press", x=x, y=y))
            ops.append(dict(op="release", x=x, y=y))
        elif kind == "key":
            key = rng.choice(["Delete", "Insert", "Enter", "Space", "A", "C", "V", "X"])
            op = dict(op="key", key=key, shift=rng.random() < 0.3, ctrl=rng.random() < 0.5,
                      name="renamed%d" % rng.randint(0, 9), scene=rng.randint(0, 6))
            ops.append(op)
        elif kind == "command":
            name = rng.choice(["AlignAll", "CutRange", "InsertRange", "MoveTrackUp", "MoveTrackDown",
                               "AddNewTrack", "DeleteTrack", "CreateNewPattern", "CreateOrderFromMenu",
                               "DeleteSelectedPatterns", "PasteClipboard", "EditPatternScene"])
            a, b = rng.randint(-20, 500), rng.randint(-20, 500)
            ops.append(dict(op="command", name=name, **{"from": a, "until": b}, pattern=rng.randint(0, 6),
                            scene=rng.randint(0, 6)))
        else:
            ops.append(dict(op="set", alignmode=rng.randint(-1, 6), alignstep=rng.randint(1, 40),
                            currenttrack=rng.randint(-1, 4)))
    return ops


def main():
    tool, project, work = sys.argv[1:4]
    original = sequencer(project)
    failures = 0
    for seed in map(int, sys.argv[4:]):
        rng = random.Random(seed)
        ops = random_ops(rng, len(original[1]))
        edits = len(ops)
        ops += [{"op": "undo"}] * 200
        ops_file = "%s/ops%d.json" % (work, seed)
        out_file = "%s/out%d.vlq" % (work, seed)
        json.dump(ops, open(ops_file, "w"))
        run = subprocess.run([tool, "timeline-edit", project, ops_file, "-o", out_file],
                             capture_output=True, text=True)
        if run.returncode != 0:
            print("seed %d: exit %d: %s" % (seed, run.returncode, run.stderr[-2000:]))
            failures += 1
            continue
        lines = [json.loads(l) for l in run.stdout.splitlines()]
        errors = [l["error"] for l in lines if "error" in l]
        changed = any(json.dumps(l["tracks"]) != json.dumps(lines[0]["tracks"]) for l in lines[:edits])
        if errors or lines[-1]["undo"] != 0 or sequencer(out_file) != original:
            print("seed %d: errors %s, undo left %d, equal %s" % (
                seed, errors[:3], lines[-1]["undo"], sequencer(out_file) == original))
            failures += 1
        else:
            print("seed %d: %d edits%s, round trip equal" % (seed, edits, "" if changed else " (no change)"))
    sys.exit(1 if failures else 0)


main()
