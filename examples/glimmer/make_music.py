#!/usr/bin/python3
"""Synthesizes the example's song, glimmer.ogg, with sox.

Five bars of 4/4 at 120 beats per minute: ten seconds, 44100 Hz stereo.
  bar 1       pad chord fading in, hi-hats from the third beat
  bars 2-4    kick on every beat, off-beat hi-hats, bass line, pad chords
  bar 5       the last chord rings out over a final kick and fades

The project's tempo grid (120 BPM, 6 ticks per row, 4 rows per beat: 24
ticks per beat) must stay equal to BPM below, and its envelopes put the
flashes on the kicks of bars 2 to 4. Only sox and the Python standard
library are needed. Usage: make_music.py [OUT.ogg]
"""
import os
import shutil
import subprocess
import sys
import tempfile

BPM = 120
BEATS_PER_BAR = 4
BARS = 5
RATE = 44100
BEAT = 60.0 / BPM
BAR = BEAT * BEATS_PER_BAR
DURATION = BAR * BARS  # seconds; the song holds exactly DURATION * RATE frames
VORBIS_QUALITY = 1     # sox -C for Ogg Vorbis: modest, about 80 kbit/s

# One chord per bar (A minor, F, C, G, A minor) and the bass roots under them.
CHORDS = [["A3", "C4", "E4", "A4"], ["F3", "A3", "C4", "F4"], ["C3", "G3", "C4", "E4"],
          ["G3", "B3", "D4", "G4"], ["A3", "E4", "A4", "C5"]]
BASS = ["A1", "F1", "C2", "G1", "A1"]
KICK_BARS = (1, 2, 3)  # zero-based bars with a kick on every beat


def sox(*args):
    subprocess.run(["sox", "-R", "-V1", *map(str, args)], check=True)


def build(out):
    work = tempfile.mkdtemp(prefix="glimmer-music-")
    try:
        def path(name):
            return os.path.join(work, name + ".wav")

        def mono(name, *effects):
            sox("-n", "-r", RATE, "-c", 1, "-b", 16, path(name), *effects)
            return path(name)

        # One-shot sounds.
        kick = mono("kick", "synth", 0.30, "sine", "160-45", "fade", "q", 0.002, 0.30, 0.26, "gain", -3)
        hat = mono("hat", "synth", 0.07, "noise", "highpass", 7000, "fade", "q", 0.001, 0.07, 0.065, "gain", -14)

        # A part: sounds laid at beat positions into one bar-long (or song-long) file.
        def part(name, hits, length):
            inputs = []
            for i, (sound, at) in enumerate(hits):
                placed = path("%s_%d" % (name, i))
                sox(sound, placed, "pad", "%.6f" % at, "trim", 0, "%.6f" % length)
                inputs.append(placed)
            if len(inputs) == 1:
                shutil.copy(inputs[0], path(name))
            else:
                sox("-m", *inputs, path(name), "trim", 0, "%.6f" % length)
            return path(name)

        kicks = [(kick, bar * BAR + beat * BEAT) for bar in KICK_BARS for beat in range(BEATS_PER_BAR)]
        kicks.append((kick, 4 * BAR))
        kick_part = part("kicks", kicks, DURATION)
        hats = [(hat, bar * BAR + beat * BEAT + BEAT / 2)
                for bar in range(BARS - 1) for beat in range(BEATS_PER_BAR) if bar > 0 or beat >= 2]
        hat_part = part("hats", hats, DURATION)

        # Bass: a plucked eighth-note line on each bar's root.
        bass_notes = []
        for bar in range(1, BARS - 1):
            for eighth in range(8):
                note = mono("bass_%d_%d" % (bar, eighth), "synth", BEAT / 2, "square", BASS[bar],
                            "lowpass", 500, "fade", "q", 0.005, BEAT / 2, BEAT / 2 - 0.02, "gain", -16)
                bass_notes.append((note, bar * BAR + eighth * BEAT / 2))
        bass_notes.append((mono("bass_end", "synth", BAR, "square", BASS[-1], "lowpass", 400,
                                "fade", "q", 0.005, BAR, BAR - 0.05, "gain", -16), 4 * BAR))
        bass_part = part("bass", bass_notes, DURATION)

        # Pad: each chord as detuned saws, soft-filtered, overlapping the next bar a little.
        pads = []
        for bar, chord in enumerate(CHORDS):
            tones = []
            for k, note in enumerate(chord):
                tones.append(mono("pad_%d_%d" % (bar, k), "synth", BAR + 0.3, "sawtooth", note,
                                  "synth", BAR + 0.3, "sine", "fmod", "5", "lowpass", 1400, "gain", -20))
            sox("-m", *tones, path("chord_%d" % bar), "fade", "t", 0.25 if bar else 1.6, BAR + 0.3, 0.5)
            pads.append((path("chord_%d" % bar), bar * BAR))
        pad_part = part("pads", pads, DURATION)

        mixed = path("mix")
        sox("-m", kick_part, hat_part, bass_part, pad_part, mixed, "trim", 0, "%.6f" % DURATION)
        # Stereo: a little echo on the right, then the whole song faded out at the end.
        stereo = path("stereo")
        sox("-M", mixed, mixed, stereo, "remix", "1", "2", "delay", 0, 0.012, "trim", 0, "%.6f" % DURATION,
            "fade", "t", 0, "%.6f" % DURATION, 1.2, "norm", -1)
        sox(stereo, "-C", VORBIS_QUALITY, out)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    build(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "glimmer.ogg"))
