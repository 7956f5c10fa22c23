#!/usr/bin/python3
"""Checks of the exported intro player against the tool's own output.

  cexport_player_oracle.py psnr CAPTURE.ppm REFERENCE.png MIN_DB
      The player's capture and the render tool's picture have the same size
      and a PSNR (RGB, 8 bits) of at least MIN_DB.
  cexport_player_oracle.py audio DISK.raw REFERENCE.raw MIN_BYTES MAX_DIFF
      What the player wrote through SDL's disk audio driver (16-bit samples)
      is, after at most a few whole buffers of silence, at least MIN_BYTES
      long and, sample by sample, within MAX_DIFF of the start of the
      decoded song, with only silence past the song's end.

Prints "ok ..." and exits 0, or prints what differs and exits 1.
"""
import sys

import numpy as np
from PIL import Image


def psnr(capture, reference, minimum):
    a = np.asarray(Image.open(capture).convert("RGB"), dtype=np.float64)
    b = np.asarray(Image.open(reference).convert("RGB"), dtype=np.float64)
    if a.shape != b.shape:
        print("sizes differ: %s vs %s" % (a.shape, b.shape))
        return 1
    mse = float(((a - b) ** 2).mean())
    db = float("inf") if mse == 0 else 10.0 * np.log10(255.0 ** 2 / mse)
    if db < minimum:
        print("PSNR %.2f dB below %.2f" % (db, minimum))
        return 1
    print("ok PSNR %.2f dB" % db)
    return 0


def audio(disk, reference, min_bytes, max_diff):
    with open(disk, "rb") as f:
        played = f.read()
    with open(reference, "rb") as f:
        song = f.read()
    if len(played) % 2:
        print("odd number of bytes: %d" % len(played))
        return 1
    # SDL's audio thread may write whole buffers of silence while the device
    # is still paused, before the player has queued the song and started it
    # (seen on one core): the song may follow a few such buffers (4096
    # frames of 16-bit stereo each, the player's device buffer).
    buffer = 4096 * 2 * 2
    result = None
    for lead in range(5):
        skip = lead * buffer
        if lead and (len(played) < skip or np.frombuffer(played[:skip], dtype="<i2").any()):
            break
        if len(played) - skip < min_bytes:
            result = "%d bytes played, fewer than %d" % (len(played) - skip, min_bytes)
            continue
        n = min(len(played) - skip, len(song)) // 2
        a = np.frombuffer(played[skip:skip + 2 * n], dtype="<i2").astype(np.int64)
        b = np.frombuffer(song[: 2 * n], dtype="<i2").astype(np.int64)
        diff = np.abs(a - b)
        worst = int(diff.max()) if n else 0
        # Past the song's end the player may only have written silence.
        tail = np.frombuffer(played[skip + 2 * n:], dtype="<i2")
        if worst <= max_diff and tail.size and tail.any():
            result = "sound after the song's end"
            continue
        if worst <= max_diff:
            print("ok %d bytes after %d of silence, largest difference %d" % (len(played) - skip, skip, worst))
            return 0
        at = int(np.argmax(diff))
        if result is None:
            result = "sample %d differs by %d (%d vs %d)" % (at, worst, a[at], b[at])
    print(result)
    return 1


def main(argv):
    if len(argv) == 5 and argv[1] == "psnr":
        return psnr(argv[2], argv[3], float(argv[4]))
    if len(argv) == 6 and argv[1] == "audio":
        return audio(argv[2], argv[3], int(argv[4]), int(argv[5]))
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
