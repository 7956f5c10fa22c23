"""Checks glimmerdock-tool export-video with ffprobe/ffmpeg, numpy and
glimmerdock-tool render.

usage: export_oracle.py TOOL WORKDIR GROUP

Groups:
- frames: time.vlq (colour from the time uniform only), RGB2 and MJPEG
  (TurboJPEG and the built-in encoder): frame count floor(length / step) + 1,
  and frames 0, 7 and the last equal `render --seconds n x step / 2^32`
  (PSNR >= 50 dB RGB2, >= 40 dB MJPEG); an output of 1001 x 563 pixels
  becomes a 1000 x 562 stream.
- glimmer: the example demo in all three codecs with its music: ffprobe
  streams, and the audio bytes equal `decode-music` of the song, slice by
  slice; exported past the first RIFF segment, ffprobe's durations and
  frame counts are the whole export's. A target that is the project file,
  a hard link to it or its song is refused and left as it was; without its
  song the export warns, naming the missing file, and writes video only.
- limits: a project whose orders end after 2^31 ticks stops at
  --max-seconds; H.264 codecs are refused with no file left; a project with
  neither music nor orders writes nothing; SIGINT, SIGTERM and SIGHUP after
  some frames leave a complete, shorter file under the target name (exit
  128 + the signal), SIGUSR1 ends the export at once; none leaves the
  temporary file; under umask 077 the file is 0600.
Prints one line per failure and exits 1 when there was any.
"""
import json
import os
import re
import signal
import subprocess
import sys
import time

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
STEP = 0x4444444
FAILURES = []


def fail(text):
    FAILURES.append(text)


def tool_env():
    """The environment of a glimmerdock-tool run: a sanitized tool that makes
    and ends an EGL display gets GD_TOOL_PRELOAD as LD_PRELOAD (Mesa's
    driver kept mapped), never python or ffmpeg."""
    env = dict(os.environ)
    if os.environ.get("GD_TOOL_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["GD_TOOL_PRELOAD"]
    return env


def run(*argv, ok=True):
    env = tool_env() if "glimmerdock" in os.path.basename(argv[0]) else None
    p = subprocess.run(argv, capture_output=True, env=env)
    if ok and p.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (" ".join(argv), p.returncode, p.stderr.decode(errors="replace")))
    return p


def probe(path):
    out = run("ffprobe", "-v", "error", "-count_frames", "-show_entries",
              "stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_frames,sample_rate,channels",
              "-of", "compact", path).stdout.decode()
    return [dict(kv.split("=", 1) for kv in line.split("|")[1:]) for line in out.splitlines()]


def frames_of(path, w, h):
    data = run("ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f", "rawvideo", "-pix_fmt", "rgb24", "-").stdout
    return np.frombuffer(data, np.uint8).reshape(-1, h, w, 3)


def psnr(a, b):
    m = ((a.astype(float) - b.astype(float)) ** 2).mean()
    return 99.0 if m == 0 else 10 * np.log10(255.0 ** 2 / m)


def projects(work):
    d = os.path.join(work, "projects")
    if not os.path.isdir(d):
        run(sys.executable, os.path.join(HERE, "..", "render", "make_render_projects.py"), d)
    return d


def group_frames(tool, work):
    proj = os.path.join(projects(work), "time.vlq")
    seconds = 0.2
    want = int(seconds * 2 ** 32) // STEP + 1
    for codec, extra, floor in (("rgb2", [], 50), ("mjpeg", [], 40), ("mjpeg", ["--no-turbojpeg"], 40)):
        label = codec + (" built-in" if extra else "")
        out = os.path.join(work, "frames.avi")
        run(tool, "export-video", proj, out, "--codec", codec, "--max-seconds", repr(seconds), *extra)
        v = probe(out)[0]
        if v.get("nb_read_frames") != str(want) or v.get("r_frame_rate") != "60/1":
            fail("frames %s: %s, expected %d frames" % (label, v, want))
            continue
        got = frames_of(out, 160, 90)
        for n in (0, 7, want - 1):
            png = os.path.join(work, "render.png")
            run(tool, "render", proj, "--seconds", repr(n * STEP / 2 ** 32), png)
            ref = np.asarray(Image.open(png).convert("RGB"))
            p = psnr(got[n], ref)
            if p < floor:
                fail("frames %s: frame %d PSNR %.1f dB against render" % (label, n, p))
    out = os.path.join(work, "odd.avi")
    run(tool, "export-video", proj, out, "--codec", "i420", "--size", "1001x563", "--max-seconds", "0.05")
    v = probe(out)[0]
    if (v.get("width"), v.get("height")) != ("1000", "562"):
        fail("odd size: %s" % v)


def check_inputs(tool, work, glimmer):
    d = os.path.join(work, "inputs")
    os.makedirs(d, exist_ok=True)
    project, song = os.path.join(d, "g.vlq"), os.path.join(d, "g.ogg")
    for source, target in ((os.path.join(glimmer, "glimmer.vlq"), project),
                           (os.path.join(glimmer, "glimmer.ogg"), song)):
        with open(source, "rb") as f, open(target, "wb") as g:
            g.write(f.read())
    alias = os.path.join(d, "alias.avi")
    os.link(project, alias)
    before = {f: open(f, "rb").read() for f in (project, song)}
    for target, says in ((project, "it is the project file"), (alias, "it is the project file"),
                         (os.path.join(d, ".", "g.ogg"), "a file the project reads")):
        p = run(tool, "export-video", project, target, "--max-seconds", "0.05", ok=False)
        if p.returncode != 1 or says.encode() not in p.stderr:
            fail("inputs: %s: exit %d %s" % (target, p.returncode, p.stderr))
    if {f: open(f, "rb").read() for f in (project, song)} != before:
        fail("inputs: a refused export changed the project or its song")
    if [f for f in os.listdir(d) if f.startswith(".")]:
        fail("inputs: temporary files left: %s" % os.listdir(d))
    os.remove(song)
    out = os.path.join(d, "silent.avi")
    p = run(tool, "export-video", project, out, "--codec", "rgb2", "--size", "160x90", "--max-seconds", "0.05")
    if b"warning: no music: " + song.encode() not in p.stderr or len(probe(out)) != 1:
        fail("inputs: no warning naming the missing song, or not video only: %s" % p.stderr)


def group_glimmer(tool, work, glimmer):
    check_inputs(tool, work, glimmer)
    song = os.path.join(work, "song.raw")
    run(tool, "decode-music", os.path.join(glimmer, "glimmer.ogg"), song)
    song_bytes = open(song, "rb").read()
    seconds = 0.5
    frames = int(seconds * 2 ** 32) // STEP + 1
    want_audio = (song_bytes + bytes(735 * 4 * frames))[:735 * 4 * frames]
    for codec, name in (("rgb2", "rawvideo"), ("i420", "rawvideo"), ("mjpeg", "mjpeg")):
        out = os.path.join(work, "glimmer_%s.avi" % codec)
        run(tool, "export-video", os.path.join(glimmer, "glimmer.vlq"), out, "--codec", codec, "--size", "320x180",
            "--max-seconds", repr(seconds))
        streams = probe(out)
        if len(streams) != 2:
            fail("glimmer %s: %d streams" % (codec, len(streams)))
            continue
        v, a = streams
        if (v.get("codec_name"), v.get("width"), v.get("height"), v.get("nb_read_frames")) != (
                name, "320", "180", str(frames)):
            fail("glimmer %s: video %s" % (codec, v))
        if (a.get("codec_name"), a.get("sample_rate"), a.get("channels")) != ("pcm_s16le", "44100", "2"):
            fail("glimmer %s: audio %s" % (codec, a))
        audio = run("ffmpeg", "-v", "error", "-i", out, "-map", "0:a", "-f", "s16le", "-").stdout
        if audio != want_audio:
            fail("glimmer %s: audio differs from the song (%d bytes, expected %d)" % (codec, len(audio),
                                                                                      len(want_audio)))
        pictures = frames_of(out, 320, 180)
        if pictures[frames - 1].max() == 0:
            fail("glimmer %s: the last frame is black" % codec)
    # Past the first RIFF segment (a small segment limit): the durations and
    # frame counts that ffprobe takes from the stream headers are the whole
    # export's.
    out = os.path.join(work, "glimmer_segments.avi")
    run(tool, "export-video", os.path.join(glimmer, "glimmer.vlq"), out, "--codec", "rgb2", "--size", "160x90",
        "--max-seconds", repr(seconds), "--segment-limit", "200000")
    data = open(out, "rb").read()
    if data.count(b"AVIX") < 5:
        fail("glimmer segments: %d AVIX segments" % data.count(b"AVIX"))
    info = json.loads(run("ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_type,duration,nb_frames,nb_read_frames:format=duration", "-of", "json",
                          out).stdout)
    want = "%.6f" % (frames / 60.0)
    for s in info["streams"]:
        if s["codec_type"] == "video":
            got = ("%.6f" % float(s.get("duration", "nan")), s.get("nb_frames"), s.get("nb_read_frames"))
            expected = (want, str(frames), str(frames))
        else:  # PCM: the stream header's length in sample frames
            got, expected = s.get("nb_frames"), str(frames * 735)
        if got != expected:
            fail("glimmer segments: %s %s, expected %s" % (s["codec_type"], got, expected))
    if "%.6f" % float(info["format"].get("duration", "nan")) != want:
        fail("glimmer segments: file duration %s, expected %s" % (info["format"].get("duration"), want))


def group_limits(tool, work):
    d = projects(work)
    text = open(os.path.join(d, "time.vlq")).read()
    huge = os.path.join(work, "huge.vlq")
    with open(huge, "w") as f:
        f.write(re.sub(r'"duration": ?1000000', '"duration": 2147483647', text))
    out = os.path.join(work, "huge.avi")
    run(tool, "export-video", huge, out, "--codec", "mjpeg", "--max-seconds", "0.1")
    v = probe(out)[0]
    if v.get("nb_read_frames") != str(int(0.1 * 2 ** 32) // STEP + 1):
        fail("huge: %s" % v)
    for codec in ("x264_420", "x264_444"):
        out = os.path.join(work, "h264.avi")
        p = run(tool, "export-video", os.path.join(d, "time.vlq"), out, "--codec", codec, ok=False)
        if p.returncode != 1 or b"H.264 export is not available" not in p.stderr or os.path.exists(out):
            fail("h264 %s: exit %d %s" % (codec, p.returncode, p.stderr))
    empty = os.path.join(work, "empty.vlq")
    with open(empty, "w") as f:
        f.write(re.sub(r'"patternorders": ?\[[^\]]*\]', '"patternorders": []', text))
    out = os.path.join(work, "empty.avi")
    p = run(tool, "export-video", empty, out, ok=False)
    if p.returncode != 1 or os.path.exists(out):
        fail("empty: exit %d, file %s" % (p.returncode, os.path.exists(out)))
    # A stop signal once the temporary file has grown: the file is completed
    # under the target name, shorter than the project; SIGUSR1 ends the
    # process at once. No temporary file stays either way. Under umask 077
    # the file is its owner's alone.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGUSR1):
        abort_export(tool, work, huge, sig)


def abort_export(tool, work, huge, sig):
    name = "abort_%s.avi" % sig.name
    out = os.path.join(work, name)
    proc = subprocess.Popen([tool, "export-video", huge, out, "--codec", "rgb2"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=tool_env(), preexec_fn=lambda: os.umask(0o077))
    deadline = time.time() + 120
    while time.time() < deadline:
        temps = [f for f in os.listdir(work) if f.startswith("." + name + ".")]
        if temps and os.path.getsize(os.path.join(work, temps[0])) > 40 * 160 * 90 * 4:
            break
        time.sleep(0.05)
    proc.send_signal(sig)
    _, err = proc.communicate(timeout=120)
    leftovers = [f for f in os.listdir(work) if f.startswith("." + name + ".")]
    if leftovers:
        fail("abort %s: temporary file left: %s" % (sig.name, leftovers))
    if sig == signal.SIGUSR1:
        if proc.returncode != -sig or os.path.exists(out):
            fail("abort %s: exit %d, file %s" % (sig.name, proc.returncode, os.path.exists(out)))
        return
    if proc.returncode != 128 + sig or not os.path.exists(out):
        fail("abort %s: exit %d, file %s: %s" % (sig.name, proc.returncode, os.path.exists(out), err))
        return
    if os.stat(out).st_mode & 0o777 != 0o600:
        fail("abort %s: mode %o under umask 077" % (sig.name, os.stat(out).st_mode & 0o777))
    v = probe(out)[0]
    n = int(v.get("nb_read_frames", "0"))
    if n < 40 or "%d frames written" % n not in err.decode():
        fail("abort %s: %d frames read back, tool said %s" % (sig.name, n, err))
    data = open(out, "rb").read()
    dmlh = data.find(b"dmlh")
    if dmlh < 0 or int.from_bytes(data[dmlh + 8:dmlh + 12], "little") != n:
        fail("abort %s: dmlh frame count does not match" % sig.name)


def main():
    tool, work, group = sys.argv[1], sys.argv[2], sys.argv[3]
    try:
        if group == "frames":
            group_frames(tool, work)
        elif group == "glimmer":
            group_glimmer(tool, work, sys.argv[4])
        elif group == "limits":
            group_limits(tool, work)
        else:
            sys.exit("unknown group " + group)
    except Exception as e:  # a failed step is a failure of the group
        fail("%s: %s" % (group, e))
    for f in FAILURES:
        print(f)
    print("%d failures" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
