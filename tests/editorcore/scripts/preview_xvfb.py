#!/usr/bin/env python3
"""The editor's preview under an X server (run inside xvfb-run): a click on
the timeline's ruler at the column of tick T shows the frame of tick T, as
the render tool draws it; the free-fly keys and mouse-look change the
picture; a close request leaves the preview open.

usage: preview_xvfb.py BINDIR PROJECT.vlq WORKDIR"""
import ctypes
import os
import subprocess
import sys
import time

import numpy as np
from PIL import Image

BTNFACE = np.array([240, 240, 240])
MENU_WIDTH, TICKS_PER_ROW, ABLOCK = 128, 6, 4  # 96 dpi, the example's grid, zoom 2


def sh(*args):
    return subprocess.run(list(args), capture_output=True, text=True).stdout.strip()


def grab(window, path):
    subprocess.run(["import", "-window", window, path], check=True)
    return np.asarray(Image.open(path).convert("RGB")).astype(int)


def wait_window(name, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        ids = sh("xdotool", "search", "--onlyvisible", "--name", name).split()
        if ids:
            return ids[0]
        time.sleep(0.5)
    raise SystemExit("no window named %s" % name)


def find_ruler(img):
    """The ruler's bottom line (black across) with button face above it."""
    h, w = img.shape[:2]
    for y in range(12, h):
        line = (img[y, :w - 40] == 0).all(axis=1).mean()
        middle = (np.abs(img[y - 11, MENU_WIDTH + 2:w - 40] - BTNFACE).sum(axis=1) == 0).mean()
        if line > 0.8 and middle > 0.8:
            # The header separator: the first black column of the ruler's middle row.
            # While the window is still being laid out a line may match
            # without a separator: keep looking (the caller grabs again).
            xs = np.where((img[y - 11] == 0).all(axis=1))[0]
            if len(xs) and xs[0] >= MENU_WIDTH - 1:
                return xs[0] - (MENU_WIDTH - 1), y - 22
    return None


def changed(window, before, path, timeout=20):
    """The window's picture once it differs from before (or at the timeout)."""
    end = time.time() + timeout
    while True:
        time.sleep(0.5)
        now = grab(window, path)
        if np.abs(now - before).mean() >= 0.5 or time.time() > end:
            return now


def send_close(window):
    """A WM_DELETE_WINDOW request, as a window manager's close button sends."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    display = x.XOpenDisplay(None)

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_char * 96)]

    ev = ClientMessage()
    ev.type = 33  # ClientMessage
    ev.window = int(window)
    ev.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ev.format = 32
    ev.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XSendEvent(display, int(window), 0, 0, ctypes.byref(ev))
    x.XFlush(display)
    x.XCloseDisplay(display)


CAMERA_SHADER = """#version 430
in vec2 uv;
out vec4 color;
uniform vec3 uCameraPosition;
uniform mat3 uCameraMatrix3x3;
void main() {
  vec3 d = uCameraMatrix3x3 * vec3(uv - 0.5, 1.0);
  color = vec4(0.5 + 0.5 * sin(d * 4.0 + uCameraPosition * 0.7), 1.0);
}
"""


def camera_fixture(project, work):
    """The example with its screen pass showing the camera: an active camera
    path of one key at the origin, so that the free-fly camera drives it."""
    import json
    doc = json.load(open(project))
    screen = doc["tracks"][-1]["patternorders"][0]["pattern"]
    scene_id = next(p["scene"] for p in doc["patterns"] if p["id"] == screen)
    scene = next(s for s in doc["scenes"] if s["id"] == scene_id)
    shader = next(s for s in doc["shaders"] if s["id"] == scene["shader"])
    shader["fragmentshader"] = CAMERA_SHADER
    scene["camerapath"]["active"] = True
    scene["camerapath"]["nodes"] = [{"tick": 0, "interpolation": "linear", "position": {"x": 0, "y": 0, "z": 0},
                                     "orientation": {"x": 0, "y": 0, "z": 0, "w": 1}}]
    path = os.path.join(work, "camera.vlq")
    json.dump(doc, open(path, "w"))
    return path


def main():
    bindir, project, work = sys.argv[1:4]
    project = camera_fixture(project, work)
    tick = 300
    ref = os.path.join(work, "ref.png")
    subprocess.run([os.path.join(bindir, "glimmerdock-tool"), "render", project, "--tick", str(tick),
                    "--size", "640x360", ref], check=True)
    expected = np.asarray(Image.open(ref).convert("RGB")).astype(int)
    editor = subprocess.Popen([os.path.join(bindir, "glimmerdock"), "--multiwindow", "--openproject", project,
                               "--previewwidth", "640", "--previewheight", "360"])
    failures = []
    try:
        preview = wait_window("^Preview$")
        main_window = wait_window("^.glimmerdock$")
        # Out of the main window's way (no window manager here).
        subprocess.run(["xdotool", "windowmove", preview, "1280", "0"], check=True)
        time.sleep(1)
        # The ruler counts once two grabs a second apart agree (the window
        # may still be settling its layout).
        end = time.time() + 60
        ruler, previous = None, None
        while time.time() < end:
            time.sleep(1)
            found = find_ruler(grab(main_window, os.path.join(work, "main.png")))
            if found is not None and found == previous:
                ruler = found
                break
            previous = found
        if ruler is None:
            raise SystemExit("no ruler found")
        left, top = ruler
        x = left + MENU_WIDTH + tick * ABLOCK // TICKS_PER_ROW
        subprocess.run(["xdotool", "mousemove", "--window", main_window, str(x), str(top + 10), "click", "1"],
                       check=True)
        # A loaded machine may take a while: poll until the frame is there.
        end = time.time() + 30
        while True:
            time.sleep(1)
            shown = grab(preview, os.path.join(work, "preview.png"))
            diff = np.abs(shown - expected).mean() if shown.shape == expected.shape else 255.0
            if diff <= 2.0 or time.time() > end:
                break
        print("tick %d: mean |diff| %.3f" % (tick, diff))
        if diff > 2.0:
            failures.append("preview differs from the render tool by %.3f" % diff)

        # W held half a second moves the camera.
        subprocess.run(["xdotool", "mousemove", "--window", preview, "320", "180", "click", "1"], check=True)
        time.sleep(1)  # the click gives the preview the keyboard focus
        subprocess.run(["xdotool", "keydown", "w", "sleep", "1.5", "keyup", "w"], check=True)
        moved = changed(preview, shown, os.path.join(work, "moved.png"))
        print("after W: mean |diff| %.3f" % np.abs(moved - shown).mean())
        if np.abs(moved - shown).mean() < 0.5:
            failures.append("W did not change the picture")
        # A left drag looks around.
        subprocess.run(["xdotool", "mousemove", "--window", preview, "320", "180", "mousedown", "1", "sleep", "0.2",
                        "mousemove", "--window", preview, "380", "200", "sleep", "0.2", "mousemove", "--window",
                        preview, "420", "220", "sleep", "0.2", "mouseup", "1"], check=True)
        looked = changed(preview, moved, os.path.join(work, "looked.png"))
        print("after the drag: mean |diff| %.3f" % np.abs(looked - moved).mean())
        if np.abs(looked - moved).mean() < 0.5:
            failures.append("the drag did not change the picture")

        send_close(preview)
        time.sleep(1)
        if preview not in sh("xdotool", "search", "--onlyvisible", "--name", "^Preview$").split():
            failures.append("the close request closed the preview")
    finally:
        editor.terminate()
        try:
            editor.wait(20)
        except subprocess.TimeoutExpired:
            editor.kill()
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


main()
