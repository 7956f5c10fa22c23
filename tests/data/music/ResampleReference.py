#!/usr/bin/python3
"""The song that the music decoder must make from a 16-bit PCM WAVE file whose
rate is not 44100 Hz, computed step by step from the resampler's definition:

  work array: 32768 silent frames, the file's frames, silence up to
              max((4·rate + 30) div 60, frames) + 65536 frames (length L)
  table:      4096 phases × 8 taps, x = j - (p/4096 - 0.5), d = x - 4,
              w = sin(r·π·d)/(π·d) · (0.42 - 0.5·cos(π·x/4) + 0.08·cos(π·x/2)),
              r = min(1, 44100/rate) (w = r at d = 0), entry = round(w/S·32768)
              with S the phase's sum of w, and 32768 minus the entries'
              sum added to the largest entry (the first of equal ones)
  output:     max((L·44100 + rate div 2) div rate,
                  (M·44100 + rate div 2) div rate + 32768) frames, M =
              max((4·rate + 30) div 60, frames); step = ((rate << 32) +
              22050) div 44100; frame i at pos = (i + 1)·step reads work
              frames k-4..k+3 (k = pos >> 32) through phase (pos >> 20) & 4095;
              value = (A >> 15) + (B >> 15) of the two four-tap halves,
              saturated to 16 bits.

  ResampleReference.py IN.wav OUT.raw   (44100 Hz stereo s16le)
"""
import math
import sys
import wave

import numpy as np

w = wave.open(sys.argv[1], "rb")
assert w.getsampwidth() == 2
rate, channels = w.getframerate(), w.getnchannels()
x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, channels).astype(np.int64)
if channels == 1:
    x = np.repeat(x, 2, axis=1)
frames = len(x)

length = max((4 * rate + 30) // 60, frames) + 65536
work = np.zeros((length, 2), dtype=np.int64)
work[32768:32768 + frames] = x

ratio = min(max(44100 / rate, 0.0), 1.0)
table = np.zeros((4096, 8), dtype=np.int64)
for p in range(4096):
    w = []
    for j in range(8):
        xx = j - (p / 4096 - 0.5)
        d = xx - 4
        if abs(d) < 1e-12:
            v = ratio
        else:
            v = math.sin(ratio * math.pi * d) / (math.pi * d) * (
                0.42 - 0.5 * math.cos(math.pi * xx / 4) + 0.08 * math.cos(math.pi * xx / 2))
        w.append(v)
    s = 0.0
    for v in w:
        s += v
    row = [round(v / s * 32768) for v in w]  # Python rounds ties to even
    largest = max(range(8), key=lambda j: (row[j], -j))
    row[largest] += 32768 - sum(row)
    table[p] = row

music = max((4 * rate + 30) // 60, frames)
out_len = max((length * 44100 + rate // 2) // rate, (music * 44100 + rate // 2) // rate + 32768)
step = ((rate << 32) + 22050) // 44100
# Positions stay far below 2**64 for the lengths tested here.
pos = np.arange(1, out_len + 1, dtype=np.uint64) * np.uint64(step)
k = (pos >> np.uint64(32)).astype(np.int64)
ph = ((pos >> np.uint64(20)) & np.uint64(4095)).astype(np.int64)
padded = np.zeros((length + 16, 2), dtype=np.int64)
padded[:length] = work
out = np.zeros((out_len, 2), dtype=np.int64)
for c in range(2):
    a = np.zeros(out_len, dtype=np.int64)
    b = np.zeros(out_len, dtype=np.int64)
    for j in range(8):
        idx = k - 4 + j + 32768
        ok = (idx >= 0) & (idx < length)
        s = np.where(ok, padded[np.clip(idx, 0, length - 1), c], 0)
        if j < 4:
            a += s * table[ph, j]
        else:
            b += s * table[ph, j]
    out[:, c] = np.clip((a >> 15) + (b >> 15), -32768, 32767)
out.astype("<i2").tofile(sys.argv[2])
