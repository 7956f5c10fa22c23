#!/usr/bin/env python3
"""svg_suites.py TOOL SUITE RATCHET [--update] [--fixtures DIR] [--jobs N]

Runs `TOOL svg-render` over a suite of librsvg's test fixtures (Debian
librsvg2-tests, /usr/libexec/installed-tests/RSVG/fixtures):

- crash: every file of crash/ and render-crash/ must give a picture or a
  reason (exit status 0 or 1) within 20 seconds of wall time (a loaded
  machine and a sanitizer build; the slowest file's time is printed).
- w3c: reftests/svg1.1 without the filters-, text-, fonts- and image
  categories; <text> elements are stripped from a copy, which rsvg-convert
  and we render at 480 x 360.
- adwaita: the 16 x 16 icons of reftests/adwaita against their -ref.png,
  and at 128 x 128 (--scale 8) against rsvg-convert -w 128 -h 128.

A picture agrees with a peer when at most 1% of the pixels either covers
differ by more than 16 in a premultiplied RGBA channel. The outcome of every
file is compared with the RATCHET file ("PASS name" / "FAIL name" lines and
"N passed, N failed"); any change fails until --update rewrites the file.
Exit status 0 when the outcomes equal the ratchet (crash: when all pass)."""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare_pictures import premultiplied  # noqa: E402

LIMIT = 16


def agrees(ours, peer):
    a, b = premultiplied(ours), premultiplied(peer)
    if a.shape != b.shape:
        return False
    covered = (a != 0).any(axis=2) | (b != 0).any(axis=2)
    bad = (np.abs(a - b).max(axis=2) > LIMIT) & covered
    return bad.sum() <= 0.01 * max(int(covered.sum()), 1)


def render(tool, svg, png, extra=(), timeout=60):
    try:
        run = subprocess.run([tool, "svg-render", svg, png, *extra], capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return "timeout"
    if run.returncode == 0:
        return "ok"
    if run.returncode == 1 and run.stderr.strip():
        return "refused"
    return "crash %d %s" % (run.returncode, run.stderr.strip()[-200:])


def crash_case(tool, out, svg):
    start = time.monotonic()
    state = render(tool, svg, os.path.join(out, os.path.basename(svg) + ".png"), timeout=20)
    SECONDS.append((time.monotonic() - start, os.path.basename(svg)))
    return os.path.relpath(svg, FIXTURES), state in ("ok", "refused"), state


def w3c_case(tool, out, svg):
    name = os.path.splitext(os.path.basename(svg))[0]
    with open(svg, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    text = re.sub(r"<text\b[^>]*/>", "", text, flags=re.S)
    text = re.sub(r"<text\b.*?</text>", "", text, flags=re.S)
    stripped = os.path.join(out, name + ".svg")
    with open(stripped, "w", encoding="utf-8") as f:
        f.write(text)
    peer = os.path.join(out, name + ".rsvg.png")
    if subprocess.run(["rsvg-convert", "-w", "480", "-h", "360", stripped, "-o", peer],
                      capture_output=True).returncode != 0:
        return name, False, "peer failed"
    ours = os.path.join(out, name + ".png")
    state = render(tool, stripped, ours, ("--size", "480x360"))
    if state != "ok":
        return name, False, state
    return name, agrees(ours, peer), ""


def adwaita_case(tool, out, svg):
    name = os.path.splitext(os.path.basename(svg))[0]
    ours = os.path.join(out, name + ".png")
    state = render(tool, svg, ours, ("--size", "16x16"))
    if state != "ok":
        return name, False, state
    if not agrees(ours, svg[:-4] + "-ref.png"):
        return name, False, "16"
    big = os.path.join(out, name + ".128.png")
    peer = os.path.join(out, name + ".128.rsvg.png")
    state = render(tool, svg, big, ("--size", "128x128", "--scale", "8"))
    if state != "ok":
        return name, False, state
    subprocess.run(["rsvg-convert", "-w", "128", "-h", "128", svg, "-o", peer], check=True, capture_output=True)
    return name, agrees(big, peer), "128"


FIXTURES = "/usr/libexec/installed-tests/RSVG/fixtures"
SECONDS = []


def main():
    global FIXTURES
    args = sys.argv[1:]
    update = "--update" in args
    if update:
        args.remove("--update")
    jobs = 3
    if "--jobs" in args:
        i = args.index("--jobs")
        jobs = int(args[i + 1])
        del args[i:i + 2]
    if "--fixtures" in args:
        i = args.index("--fixtures")
        FIXTURES = args[i + 1]
        del args[i:i + 2]
    tool, suite, ratchet = args
    if not os.path.isdir(FIXTURES):
        print("librsvg's fixtures missing (Debian librsvg2-tests): skipped")
        return 77
    if suite == "crash":
        files = [os.path.join(FIXTURES, d, f) for d in ("crash", "render-crash")
                 for f in sorted(os.listdir(os.path.join(FIXTURES, d))) if f.endswith(".svg")]
        case = crash_case
    elif suite == "w3c":
        folder = os.path.join(FIXTURES, "reftests", "svg1.1")
        files = [os.path.join(folder, f) for f in sorted(os.listdir(folder))
                 if f.endswith(".svg") and not f.startswith(("filters-", "text-", "fonts-"))
                 and "image" not in f]
        case = w3c_case
    elif suite == "adwaita":
        folder = os.path.join(FIXTURES, "reftests", "adwaita")
        files = [os.path.join(folder, f) for f in sorted(os.listdir(folder))
                 if f.endswith(".svg") and os.path.exists(os.path.join(folder, f[:-4] + "-ref.png"))]
        case = adwaita_case
    else:
        print("unknown suite " + suite)
        return 2
    with tempfile.TemporaryDirectory() as out:
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            results = list(pool.map(lambda f: case(tool, out, f), files))
    lines = ["%s %s" % ("PASS" if ok else "FAIL", name) for name, ok, _ in sorted(results)]
    passed = sum(1 for _, ok, _ in results if ok)
    summary = "%d passed, %d failed" % (passed, len(results) - passed)
    for name, ok, note in sorted(results):
        if not ok and note:
            print("FAIL %s: %s" % (name, note))
    print(summary)
    if suite == "crash":
        print("slowest: %.2f s %s" % max(SECONDS))
        return 0 if passed == len(results) else 1
    text = "\n".join(lines + [summary]) + "\n"
    if update:
        with open(ratchet, "w") as f:
            f.write(text)
        return 0
    try:
        with open(ratchet) as f:
            expected = f.read()
    except OSError:
        expected = ""
    if expected != text:
        old = set(expected.splitlines())
        new = set(text.splitlines())
        for line in sorted(new - old):
            print("now:  " + line)
        for line in sorted(old - new):
            print("was:  " + line)
        print("outcomes differ from %s (run with --update after checking)" % ratchet)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
