#!/usr/bin/python3
"""Writes a RIFF WAVE file for the music decoder's tests.

  MakeWave.py OUT.wav RATE CHANNELS BITS FORMAT FRAMES SIGNAL [SEED]

FORMAT: "pcm" (integer, written with the standard `wave` module), "float"
(IEEE float, format tag 3), "ext-pcm" or "ext-float" (WAVE_FORMAT_EXTENSIBLE
with the PCM or IEEE float sub-format). SIGNAL: "noise" (uniform, 0.9 of full
scale) or "sine:FREQ:AMPLITUDE" (the same tone in every channel).
"""
import struct
import sys
import wave

import numpy as np

out, rate, channels, bits, fmt, frames, signal = sys.argv[1:8]
rate, channels, bits, frames = int(rate), int(channels), int(bits), int(frames)
seed = int(sys.argv[8]) if len(sys.argv) > 8 else 1
rng = np.random.default_rng(seed)

if signal == "noise":
    x = rng.uniform(-0.9, 0.9, size=(frames, channels))
else:
    _, freq, amp = signal.split(":")
    t = np.arange(frames) / rate
    x = np.repeat((float(amp) * np.sin(2 * np.pi * float(freq) * t))[:, None], channels, axis=1)

if fmt.endswith("float"):
    assert bits == 32
    data = x.astype("<f4").tobytes()
else:
    full = 2 ** (bits - 1)
    ints = np.clip(np.round(x * full), -full, full - 1).astype(np.int64)
    if bits == 8:
        data = (ints + 128).astype(np.uint8).tobytes()
    else:
        raw = ints.astype("<i4").tobytes()
        step = bits // 8
        data = b"".join(raw[i:i + step] for i in range(0, len(raw), 4))

if fmt == "pcm":
    w = wave.open(out, "wb")
    w.setnchannels(channels)
    w.setsampwidth(bits // 8)
    w.setframerate(rate)
    w.writeframes(data)
    w.close()
    sys.exit(0)

block = channels * bits // 8
if fmt == "float":
    fmt_chunk = struct.pack("<HHIIHHH", 3, channels, rate, rate * block, block, bits, 0)
else:
    sub = 3 if fmt == "ext-float" else 1
    guid = struct.pack("<H", sub) + bytes.fromhex("000000001000800000aa00389b71")
    fmt_chunk = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, bits, 22,
                            bits, 3 if channels == 2 else 4) + guid
chunks = b"fmt " + struct.pack("<I", len(fmt_chunk)) + fmt_chunk
chunks += b"fact" + struct.pack("<II", 4, frames)
chunks += b"data" + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")
with open(out, "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)
