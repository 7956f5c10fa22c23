#!/usr/bin/python3
"""Lists the viewable top-level windows that lie (partly) on the X screen.

Prints one line per window: id, size and place, name. With --expect N it
exits 1 when the count differs; with --watch S as well it looks again and
again for S seconds and stops at the first look that differs (a window that
shows up a little later counts too). The editor's only such window is its
main window; an off-screen browser layer must not be one of them.

Usage: windows_over_screen.py [--expect N [--watch S]]
"""
import re
import subprocess
import sys
import time


def windows_over_screen():
    root = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, check=True).stdout
    width = int(re.search(r"Width: (\d+)", root).group(1))
    height = int(re.search(r"Height: (\d+)", root).group(1))
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True).stdout
    found = []
    for line in tree.splitlines():
        m = re.match(r"\s+(0x[0-9a-f]+) (.*)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)$", line)
        if not m:
            continue
        wid, name = m.group(1), m.group(2)
        w, h, x, y = (int(m.group(i)) for i in (3, 4, 7, 8))
        if x >= width or y >= height or x + w <= 0 or y + h <= 0 or w * h <= 9:
            continue
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        found.append("%s %dx%d+%d+%d %s" % (wid, w, h, x, y, name.strip()))
    return found


def main():
    args = sys.argv[1:]
    expect, watch = None, 0.0
    if len(args) in (2, 4) and args[0] == "--expect":
        expect = int(args[1])
        if len(args) == 4:
            if args[2] != "--watch":
                print(__doc__, file=sys.stderr)
                return 2
            watch = float(args[3])
    elif args:
        print(__doc__, file=sys.stderr)
        return 2
    end = time.monotonic() + watch
    while True:
        found = windows_over_screen()
        if expect is not None and len(found) != expect:
            print("\n".join(found))
            return 1
        if time.monotonic() >= end:
            print("\n".join(found))
            return 0
        time.sleep(0.1)


if __name__ == "__main__":
    sys.exit(main())
