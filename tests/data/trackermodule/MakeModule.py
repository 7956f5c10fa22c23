#!/usr/bin/python3
"""Builds tracker modules in the S3M layout for the module reader's tests.

The layout follows the Scream Tracker 3 file format: a 96-byte header, the
order list, paragraph pointers to instrument headers and packed patterns.
"SCRM" is plain S3M; "KRMA" is the same layout with KromaTracker's own magic,
"KRSM" carries every pattern in one column-coded block.

Usage as a program:
  MakeModule.py description.json out.kxm       build the module that description.json describes
  MakeModule.py --random SEED out.kxm   a random "SCRM" module for oracle tests
"""
import json
import random
import struct
import sys


def note_byte(octave, semitone):
    return octave << 4 | semitone


def pack_pattern(cells):
    """cells: list of (row, channel, note|None, instrument, volume|None,
    effect|None, parameter). Returns the packed rows without the length."""
    out = bytearray()
    by_row = {}
    for c in cells:
        by_row.setdefault(c[0], []).append(c)
    for row in range(64):
        for (_, ch, note, ins, vol, eff, par) in by_row.get(row, []):
            b = ch
            if note is not None:
                b |= 32
            if vol is not None:
                b |= 64
            if eff is not None:
                b |= 128
            out.append(b)
            if note is not None:
                out += bytes([note, ins])
            if vol is not None:
                out.append(vol)
            if eff is not None:
                out += bytes([eff, par])
        out.append(0)
    return bytes(out)


def column_block(events):
    """KRSM block from logical events:
      ["cell", position, {"note": n, "instrument": i, "volume": v,
                          "effect": e, "parameter": p}]
      ["order", position, 254 or 255]
      ["nextchannel"]
    Positions within a channel must not decrease and step by at most 255."""
    deltas = bytearray()
    cols = [bytearray() for _ in range(6)]
    pos = 0
    flag = 0
    sums = [0] * 5
    names = ["note", "instrument", "volume", "effect", "parameter"]

    def emit(newpos, newflag):
        nonlocal pos, flag
        d = newpos - pos
        assert 0 <= d <= 255, d
        deltas.append(d)
        cols[0].append((newflag - flag) & 255)
        pos, flag = newpos, newflag

    for ev in events:
        if ev[0] == "nextchannel":
            emit(pos, 128)
            pos = 0
        elif ev[0] == "order":
            emit(ev[1], 64 if ev[2] == 254 else 96)
        else:
            fields = ev[2]
            newflag = 0
            for i, n in enumerate(names):
                if n in fields:
                    newflag |= 1 << i
            assert newflag not in (64, 96, 128)
            emit(ev[1], newflag)
            for i, n in enumerate(names):
                if n in fields:
                    cols[i + 1].append((fields[n] - sums[i]) & 255)
                    sums[i] = fields[n]
    head = struct.pack("<7I", len(deltas), *[len(c) for c in cols])
    return head + bytes(deltas) + b"".join(bytes(c) for c in cols)


def build(description):
    magic = description.get("magic", "SCRM").encode()
    orders = description.get("orders", [0])
    patterns = description.get("patterns", [])  # list of cell lists (or null for pointer 0)
    instruments = description.get("instruments", [])
    order_count = description.get("order_count", len(orders))
    ins_count = description.get("instrument_count", len(instruments))
    pat_count = description.get("pattern_count", len(patterns))
    default_pan = description.get("default_pan", 0)
    pan = description.get("pan", list(range(32)))
    krsm = magic == b"KRSM"

    header = bytearray(96)
    name = description.get("name", "test module").encode()[:28]
    header[0:len(name)] = name
    header[28] = description.get("marker", 26)
    header[29] = description.get("type", 16)
    struct.pack_into("<HHHHHH", header, 32, order_count, ins_count, pat_count, 0, 0x1320, 2)
    header[44:48] = magic
    header[48] = 64
    header[49] = 6
    header[50] = 125
    header[51] = description.get("master_volume", 0xB0)
    header[53] = default_pan
    header[58] = description.get("own_values", [0, 0])[0]
    header[59] = description.get("own_values", [0, 0])[1]
    header[64:96] = bytes(description.get("channel_settings", [c % 16 for c in range(32)]))

    body = bytearray()
    if not krsm:
        body += bytes(orders)
        if description.get("order_pad", False):
            body.append(255)
    n_pattern_pointers = 1 if krsm else pat_count
    ptr_at = 96 + len(body)
    body += bytes(2 * ins_count + 2 * n_pattern_pointers)
    if default_pan == 252:
        body += bytes((pan + [0] * 32)[:32])
    data = header + body

    def align():
        while len(data) % 16:
            data.append(0)
        return len(data) // 16

    ins_ptrs = []
    for ins in instruments:
        if ins is None:
            ins_ptrs.append(0)
            continue
        p = align()
        ins_ptrs.append(p)
        h = bytearray(80)
        h[0] = ins.get("type", 1)
        h[1:13] = b"sample.raw\0\0"
        struct.pack_into("<III", h, 16, ins.get("length", 0), ins.get("loop_start", 0), ins.get("loop_end", 0))
        h[28] = 64
        h[31] = ins.get("flags", 0)
        struct.pack_into("<I", h, 32, 8363)
        h[48:48 + 11] = b"instrument\0"
        h[76:80] = ins.get("magic", "SCRS").encode()
        data += h
        if "block" in ins:
            a, b = ins["block"]
            struct.pack_into("<I", data, len(data) - 80 + 40, len(data))
            data += struct.pack("<II", len(a), len(b)) + bytes(a) + bytes(b)

    pat_ptrs = []
    if krsm:
        p = align()
        pat_ptrs.append(p)
        block = bytearray(column_block(description.get("events", [])))
        # [field index, value]: overwrite one u32 of the block's header
        # (0 event count, 1 flag column size, 2 note column size, ...).
        for field, value in description.get("block_patch", []):
            struct.pack_into("<I", block, 4 * field, value)
        data += block
    else:
        for cells in patterns:
            if cells is None:
                pat_ptrs.append(0)
                continue
            p = align()
            pat_ptrs.append(p)
            packed = pack_pattern([tuple(c) for c in cells])
            length = len(packed) + description.get("length_bias", 2)
            data += struct.pack("<H", length) + packed

    if "trailer" in description:
        align()
        struct.pack_into("<I", data, 54, len(data))
        for chunk in description["trailer"]:
            cid = chunk[0].encode()
            payload = bytes(chunk[1])
            size = chunk[2] if len(chunk) > 2 else len(payload)
            data += cid + struct.pack("<i", size) + payload

    for i, p in enumerate(ins_ptrs):
        struct.pack_into("<H", data, ptr_at + 2 * i, p)
    for i, p in enumerate(pat_ptrs):
        struct.pack_into("<H", data, ptr_at + 2 * ins_count + 2 * i, p)
    return bytes(data)


def random_spec(seed):
    rng = random.Random(seed)
    n_pat = rng.randint(1, 6)
    patterns = []
    for _ in range(n_pat):
        cells = []
        for row in range(64):
            for ch in rng.sample(range(16), rng.randint(0, 4)):
                note = None
                ins = 0
                if rng.random() < 0.6:
                    note = 254 if rng.random() < 0.1 else note_byte(rng.randint(0, 7), rng.randint(0, 11))
                    ins = rng.randint(0, 3)
                vol = rng.randint(0, 64) if rng.random() < 0.4 else None
                eff = None
                par = 0
                if rng.random() < 0.3:
                    # Effects whose parameter every reader keeps as stored:
                    # D volume slide, E/F portamento, H vibrato, J arpeggio.
                    eff = rng.choice([4, 5, 6, 8, 10])
                    par = rng.randint(1, 255)
                if note is None and vol is None and eff is None:
                    continue
                cells.append([row, ch, note, ins, vol, eff, par])
        patterns.append(cells)
    orders = [rng.randint(0, n_pat - 1) for _ in range(rng.randint(1, 12))]
    orders.insert(rng.randint(0, len(orders)), 254)
    instruments = [{"length": 0} for _ in range(3)]
    return {"magic": "SCRM", "orders": orders, "patterns": patterns, "instruments": instruments,
            "channel_settings": [c if c < 16 else 255 for c in range(32)]}


if __name__ == "__main__":
    if sys.argv[1] == "--random":
        description = random_spec(int(sys.argv[2]))
    else:
        with open(sys.argv[1]) as f:
            description = json.load(f)
    with open(sys.argv[2 if sys.argv[1] != "--random" else 3], "wb") as f:
        f.write(build(description))
