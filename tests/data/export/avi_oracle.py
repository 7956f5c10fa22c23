"""Checks glimmerdock-tool avi-write against ffprobe/ffmpeg and numpy.

usage: avi_oracle.py TOOL WORKDIR

Writes AVI files through `avi-write` and checks:
- codecs: ffprobe sees rawvideo BGRA / I420 / MJPEG at 60 fps with the frame
  count, and pcm_s16le 44100 Hz stereo; RGB2 pixels come back exactly through
  `ffmpeg -pix_fmt rgba` (flipped to top-down); the I420 planes equal the
  integer formulas computed with numpy; Motion JPEG decodes close to the
  source (TurboJPEG and the built-in encoder); the audio bytes are the song's
  slices of 735 frames, zero-padded;
- layout: the header chunks byte for byte where they are fixed, idx1 (audio
  before video per frame, flags 0x10), even chunk starts, ix00/ix01 offsets
  pointing at chunk data, the super index entries;
- skipped frame indices: index entries that repeat the next chunk;
- 1001 x 601 frames give a 1000 x 600 stream;
- a small segment limit gives AVIX segments that ffprobe counts through and
  `ffmpeg -ss` seeks into, with stream headers (and so ffprobe's durations)
  that count every frame, the main header the first segment's;
- no audio: one stream, no audio index; no frames: a valid empty file.
Prints one line per failure and exits 1 when there was any.
"""
import json
import os
import struct
import subprocess
import sys

import numpy as np

FAILURES = []


def fail(text):
    FAILURES.append(text)


def run(*argv, stdin=None):
    p = subprocess.run(argv, input=stdin, capture_output=True)
    if p.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(argv), p.stderr.decode(errors="replace")))
    return p.stdout


def write_avi(tool, path, frames, codec, audio=None, extra=()):
    h, w = frames.shape[1:3]
    argv = [tool, "avi-write", path, "--codec", codec, "--size", "%dx%d" % (w, h)] + list(extra)
    if audio is not None:
        argv += ["--audio", audio]
    run(*argv, stdin=frames.tobytes())


def probe(path):
    out = run("ffprobe", "-v", "error", "-count_frames", "-show_entries",
              "stream=codec_type,codec_name,codec_tag_string,width,height,r_frame_rate,nb_read_frames,sample_rate,"
              "channels,pix_fmt", "-of", "compact=nokey=0", path).decode()
    streams = []
    for line in out.splitlines():
        fields = dict(kv.split("=", 1) for kv in line.split("|")[1:])
        streams.append(fields)
    return streams


def stream_durations(path):
    """ffprobe's duration of each stream and of the file, in seconds."""
    out = run("ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration:format=duration", "-of", "json",
              path).decode()
    info = json.loads(out)
    durations = {s["codec_type"]: float(s.get("duration", "nan")) for s in info["streams"]}
    durations["format"] = float(info["format"].get("duration", "nan"))
    return durations


def header_lengths(data):
    """The frame counts of "avih" and "dmlh" and the length of each stream
    header ("vids", "auds")."""
    riff = chunks(data, 0, len(data))[0]
    hdrl = find(chunks(data, riff[1] + 4, riff[1] + riff[2]), "LIST", "hdrl")[0]
    tree = chunks(data, hdrl[1] + 4, hdrl[1] + hdrl[2])
    out = {"avih": struct.unpack_from("<I", data, find(tree, "avih")[0][1] + 16)[0]}
    for strl in find(tree, "LIST", "strl"):
        strh = find(chunks(data, strl[1] + 4, strl[1] + strl[2]), "strh")[0]
        out[data[strh[1]:strh[1] + 4].decode("latin-1")] = struct.unpack_from("<I", data, strh[1] + 32)[0]
    odml = find(tree, "LIST", "odml")[0]
    out["dmlh"] = struct.unpack_from("<I", data, chunks(data, odml[1] + 4, odml[1] + odml[2])[0][1])[0]
    return out


def decode_video(path, w, h, pix_fmt, extra_in=()):
    data = run("ffmpeg", "-v", "error", *extra_in, "-i", path, "-map", "0:v", "-f", "rawvideo", "-pix_fmt", pix_fmt, "-")
    return np.frombuffer(data, np.uint8)


def chunks(data, start, end):
    """(id, data offset, size, list type or None) of the chunks in data[start:end]."""
    out = []
    pos = start
    while pos + 8 <= end:
        cid = data[pos:pos + 4].decode("latin-1")
        size = struct.unpack_from("<I", data, pos + 4)[0]
        ltype = data[pos + 8:pos + 12].decode("latin-1") if cid in ("RIFF", "LIST") else None
        out.append((cid, pos + 8, size, ltype))
        pos += 8 + size + (size & 1)
    return out


def find(tree, cid, ltype=None):
    return [c for c in tree if c[0] == cid and (ltype is None or c[3] == ltype)]


def i420_of(frame):
    """The writer's integer I420 formulas on a bottom-up RGBA frame."""
    rgb = frame[::-1, :, :3].astype(np.int64)  # top-down
    r, g, b = rgb[..., 0], rgb[..., 1], rgb[..., 2]
    y = np.clip((1052 * r + 2065 * g + 401 * b + 65536) >> 12, 0, 255)
    r4 = r[0::2, 0::2] + r[0::2, 1::2] + r[1::2, 0::2] + r[1::2, 1::2]
    g4 = g[0::2, 0::2] + g[0::2, 1::2] + g[1::2, 0::2] + g[1::2, 1::2]
    b4 = b[0::2, 0::2] + b[0::2, 1::2] + b[1::2, 0::2] + b[1::2, 1::2]
    cb = np.clip((450 * b4 - 152 * r4 - 298 * g4 + 524288) >> 12, 0, 255)
    cr = np.clip((450 * r4 - 377 * g4 - 73 * b4 + 524288) >> 12, 0, 255)
    return np.concatenate([y.ravel(), cb.ravel(), cr.ravel()]).astype(np.uint8)


def psnr(a, b):
    m = ((a.astype(float) - b.astype(float)) ** 2).mean()
    return 99.0 if m == 0 else 10 * np.log10(255.0 ** 2 / m)


def check_codecs(tool, work, rng):
    n, h, w = 5, 36, 64
    noise = rng.integers(0, 256, (n, h, w, 4), dtype=np.uint8)
    yy, xx = np.mgrid[0:h, 0:w]
    smooth = np.zeros((n, h, w, 4), np.uint8)
    for i in range(n):
        smooth[i, ..., 0] = (xx * 4 + i * 10) % 256
        smooth[i, ..., 1] = yy * 7
        smooth[i, ..., 2] = 128
        smooth[i, ..., 3] = 255
    song = os.path.join(work, "song.raw")
    song_bytes = rng.integers(0, 256, 735 * 4 * 3 + 100, dtype=np.uint8).tobytes()
    with open(song, "wb") as f:
        f.write(song_bytes)
    want_audio = (song_bytes + bytes(735 * 4 * n))[:735 * 4 * n]
    cases = [("rgb2", noise, (), "rawvideo", "bgra"), ("i420", noise, (), "rawvideo", "yuv420p"),
             ("mjpeg", smooth, (), "mjpeg", None), ("mjpeg", smooth, ("--no-turbojpeg",), "mjpeg", None)]
    for codec, frames, extra, name, pix in cases:
        label = codec + (" built-in" if extra else "")
        path = os.path.join(work, "codec.avi")
        write_avi(tool, path, frames, codec, song, extra)
        streams = probe(path)
        if len(streams) != 2:
            fail("%s: %d streams" % (label, len(streams)))
            continue
        v, a = streams
        expect = {"codec_name": name, "width": str(w), "height": str(h), "r_frame_rate": "60/1",
                  "nb_read_frames": str(n)}
        for key, value in expect.items():
            if v.get(key) != value:
                fail("%s: video %s %s, expected %s" % (label, key, v.get(key), value))
        if pix and v.get("pix_fmt") != pix:
            fail("%s: pix_fmt %s" % (label, v.get("pix_fmt")))
        for key, value in {"codec_name": "pcm_s16le", "sample_rate": "44100", "channels": "2"}.items():
            if a.get(key) != value:
                fail("%s: audio %s %s" % (label, key, a.get(key)))
        audio = run("ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "s16le", "-")
        if audio != want_audio:
            fail("%s: audio bytes differ (%d vs %d)" % (label, len(audio), len(want_audio)))
        top_down = frames[:, ::-1]
        if codec == "rgb2":
            got = decode_video(path, w, h, "rgba").reshape(n, h, w, 4)
            if not np.array_equal(got[..., :3], top_down[..., :3]):
                fail("rgb2: pixels differ")
        elif codec == "i420":
            data = run("ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-c:v", "copy", "-f", "rawvideo", "-")
            got = np.frombuffer(data, np.uint8).reshape(n, -1)
            for i in range(n):
                if not np.array_equal(got[i], i420_of(frames[i])):
                    fail("i420: planes of frame %d differ from the formulas" % i)
        else:
            got = decode_video(path, w, h, "rgb24").reshape(n, h, w, 3)
            p = psnr(got, top_down[..., :3])
            if p < 35:
                fail("%s: PSNR %.1f dB" % (label, p))


def check_layout_and_skips(tool, work, rng):
    h, w = 18, 32
    frames = rng.integers(0, 256, (4, h, w, 4), dtype=np.uint8)
    song = os.path.join(work, "song.raw")
    path = os.path.join(work, "skip.avi")
    write_avi(tool, path, frames, "mjpeg", song, ("--indices", "0,1,2,6", "--quality", "77"))
    data = open(path, "rb").read()
    top = chunks(data, 0, len(data))
    if len(top) != 1 or top[0][0] != "RIFF" or top[0][3] != "AVI ":
        fail("layout: not one RIFF AVI")
        return
    riff = chunks(data, top[0][1] + 4, top[0][1] + top[0][2])
    hdrl = find(riff, "LIST", "hdrl")[0]
    hdrl_tree = chunks(data, hdrl[1] + 4, hdrl[1] + hdrl[2])
    avih = find(hdrl_tree, "avih")[0]
    fields = struct.unpack_from("<10I", data, avih[1])
    if avih[2] != 56 or fields != (16666, 0, 0, 0x30, 7, 0, 2, 0, w, h):
        fail("layout: avih %s" % (fields,))
    strls = find(hdrl_tree, "LIST", "strl")
    if len(strls) != 2:
        fail("layout: %d strl lists" % len(strls))
        return
    vs = chunks(data, strls[0][1] + 4, strls[0][1] + strls[0][2])
    sizes = [(c[0], c[2]) for c in vs]
    if sizes != [("strh", 56), ("strf", 40), ("indx", 16408), ("vprp", 68)]:
        fail("layout: video strl %s" % sizes)
    strh = struct.unpack_from("<4s4sIHHIIIIIIII4H", data, vs[0][1])
    if strh[:2] != (b"vids", b"MJPG") or strh[6:9] != (1, 60, 0) or strh[9] != 7 or strh[10] != 0x100000 \
            or strh[11] != 0xFFFFFFFF or strh[13:] != (0, 0, w, h):
        fail("layout: video strh %s" % (strh,))
    vprp = struct.unpack_from("<9I8I", data, vs[3][1])
    if vprp != (0, 0, 60, w, h, (w // 2) << 16 | (h // 2), w, h, 1, w, h, w, h, 0, 0, 0, 0):
        fail("layout: vprp %s" % (vprp,))
    odml = find(hdrl_tree, "LIST", "odml")[0]
    dmlh = chunks(data, odml[1] + 4, odml[1] + odml[2])[0]
    if dmlh[2] != 4 or struct.unpack_from("<I", data, dmlh[1])[0] != 7:
        fail("layout: dmlh")
    info = find(hdrl_tree, "LIST", "INFO")[0]
    istf = chunks(data, info[1] + 4, info[1] + info[2])[0]
    if data[istf[1]:istf[1] + istf[2]] != b"VexaAVIWriter":
        fail("layout: ISTF")
    movi = find(riff, "LIST", "movi")[0]
    movi_pos = movi[1]
    movi_chunks = chunks(data, movi_pos + 4, movi_pos + movi[2])
    if any((c[1] - 8) % 2 for c in movi_chunks):
        fail("layout: a chunk starts at an odd position")
    idx1 = find(riff, "idx1")[0]
    entries = [struct.unpack_from("<4sIII", data, idx1[1] + 16 * i) for i in range(idx1[2] // 16)]
    order = [e[0] for e in entries]
    want = [b"01wb", b"00dc", b"01wb", b"00dc", b"01wb", b"00dc", b"00dc", b"00dc", b"00dc", b"01wb", b"00dc"]
    if order != want:
        fail("skip: idx1 order %s" % order)
    if any(e[1] != 0x10 for e in entries):
        fail("skip: idx1 flags")
    for e in entries:
        at = movi_pos + e[2]
        if data[at:at + 4] != e[0] or struct.unpack_from("<I", data, at + 4)[0] != e[3]:
            fail("skip: idx1 entry does not point at its chunk")
    video = [e for e in entries if e[0] == b"00dc"]
    if len({e[2] for e in video[3:]}) != 1 or video[3][2] == video[2][2]:
        fail("skip: frames 3 to 6 do not share the next chunk")
    ix00 = find(riff, "ix00")[0]
    longs, kind, count, cid, base = struct.unpack_from("<HHI4sQ", data, ix00[1])
    if (longs, kind, count, cid, base) != (2, 0x0100, 7, b"00dc", movi_pos) or ix00[2] != 24 + 8 * 7:
        fail("skip: ix00 header %s" % ((longs, kind, count, cid, base),))
    offsets = [struct.unpack_from("<II", data, ix00[1] + 24 + 8 * i) for i in range(count)]
    if [o for o, _ in offsets] != [e[2] + 8 for e in video]:
        fail("skip: ix00 offsets")
    ix01 = find(riff, "ix01")
    if not ix01:
        fail("skip: no ix01")
    sup = struct.unpack_from("<HBBI4s", data, vs[2][1])
    if sup != (4, 0, 0, 1, b"00dc"):
        fail("skip: super index header %s" % (sup,))
    pos, size, duration = struct.unpack_from("<QII", data, vs[2][1] + 24)
    if pos != ix00[1] - 8 or size != ix00[2] + 8 or duration != 7:
        fail("skip: super index entry")


def check_odd_size(tool, work, rng):
    frames = rng.integers(0, 256, (2, 601, 1001, 4), dtype=np.uint8)
    path = os.path.join(work, "odd.avi")
    write_avi(tool, path, frames, "i420")
    v = probe(path)[0]
    if (v.get("width"), v.get("height"), v.get("nb_read_frames")) != ("1000", "600", "2"):
        fail("odd: %s" % v)


def check_segments(tool, work, rng):
    n, h, w = 20, 180, 320
    frames = np.zeros((n, h, w, 4), np.uint8)
    for i in range(n):
        frames[i, ..., 0] = i * 12
        frames[i, ..., 1] = rng.integers(0, 256, (h, w))
    song = os.path.join(work, "song.raw")
    path = os.path.join(work, "seg.avi")
    write_avi(tool, path, frames, "rgb2", song, ("--segment-limit", "1000000"))
    data = open(path, "rb").read()
    top = chunks(data, 0, len(data))
    kinds = [c[3] for c in top]
    if kinds[0] != "AVI " or kinds.count("AVIX") < 4 or len(kinds) - 1 != kinds.count("AVIX"):
        fail("segments: RIFF lists %s" % kinds)
    for c in top:
        movi = find(chunks(data, c[1] + 4, c[1] + c[2]), "LIST", "movi")[0]
        if movi[2] + 8 > 1000000:
            fail("segments: movi of %d bytes" % movi[2])
    v, a = probe(path)
    if v.get("nb_read_frames") != str(n) or a.get("nb_read_frames") != str(n):
        fail("segments: ffprobe counts %s %s" % (v.get("nb_read_frames"), a.get("nb_read_frames")))
    got = decode_video(path, w, h, "rgba", ("-ss", "0.25")).reshape(-1, h, w, 4)
    if len(got) != n - 15 or not np.array_equal(got[0, ..., :3], frames[15, ::-1, :, :3]):
        fail("segments: seeking to 0.25 s does not start at frame 15 (%d frames)" % len(got))
    # The stream headers count the whole stream (ffprobe's durations come
    # from them); the main header only the first segment, "dmlh" the whole.
    lengths = header_lengths(data)
    first = chunks(data, top[0][1] + 4, top[0][1] + top[0][2])
    first_frames = struct.unpack_from("<I", data, find(first, "ix00")[0][1] + 4)[0]
    if lengths != {"avih": first_frames, "vids": n, "auds": n * 735, "dmlh": n} or first_frames >= n:
        fail("segments: header lengths %s (first segment %d frames)" % (lengths, first_frames))
    durations = stream_durations(path)
    for kind in ("video", "format"):  # ffprobe gives PCM audio no duration of its own
        if not abs(durations[kind] - n / 60.0) <= 1e-6:
            fail("segments: ffprobe gives %s %.6f s, expected %.6f s" % (kind, durations[kind], n / 60.0))


def check_without_audio_and_empty(tool, work, rng):
    frames = rng.integers(0, 256, (3, 16, 16, 4), dtype=np.uint8)
    path = os.path.join(work, "mute.avi")
    write_avi(tool, path, frames, "rgb2")
    data = open(path, "rb").read()
    streams = probe(path)
    if len(streams) != 1 or b"ix01" in data or b"auds" in data:
        fail("mute: %d streams" % len(streams))
    empty = os.path.join(work, "empty.avi")
    write_avi(tool, empty, frames[:0], "mjpeg")
    data = open(empty, "rb").read()
    if b"idx1\0\0\0\0" not in data or b"ix00\x18\0\0\0" not in data:
        fail("empty: no empty idx1 and ix00")
    streams = probe(empty)
    if len(streams) != 1 or streams[0].get("nb_read_frames") not in ("0", "N/A"):
        fail("empty: %s" % streams)


def main():
    tool, work = sys.argv[1], sys.argv[2]
    rng = np.random.default_rng(11)
    for check in (check_codecs, check_layout_and_skips, check_odd_size, check_segments,
                  check_without_audio_and_empty):
        try:
            check(tool, work, rng)
        except Exception as e:  # report and go on with the next group
            fail("%s: %s" % (check.__name__, e))
    for f in FAILURES:
        print(f)
    print("%d failures" % len(FAILURES))
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
