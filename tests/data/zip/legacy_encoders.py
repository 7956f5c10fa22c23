#!/usr/bin/python3
"""Reduce (methods 2-5) and Implode (method 6) encoders written from the ZIP
application note (APPNOTE.TXT 5.2 and 5.3), to make test archives for the
decoders: no program on the system writes these methods any more.

usage: legacy_encoders.py OUTDIR
Writes OUTDIR/NAME.zip (one entry "data") and OUTDIR/NAME.plain (its content)
for every fixture, and OUTDIR/manifest.txt listing the names.
"""
import heapq
import os
import struct
import sys
import zlib


class BitWriter:
    """Bits least significant first, as every ZIP method packs them."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, bits):
        assert 0 <= value < (1 << bits) or bits == 0
        self.acc |= value << self.n
        self.n += bits
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def finish(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
        self.acc = self.n = 0
        return bytes(self.out)


def lz77(data, window, min_len, max_len, zero_prefix, accept=lambda length, dist: True):
    """Greedy matching. With zero_prefix the data counts as preceded by a
    window of zero bytes, so matches may reach before its start."""
    buf = (b"\0" * window if zero_prefix else b"") + data
    start = window if zero_prefix else 0
    tokens = []
    heads = {}
    p = start
    if zero_prefix:
        for q in range(0, start):
            heads.setdefault(buf[q:q + 3], []).append(q)
    while p < len(buf):
        best_len, best_dist = 0, 0
        for c in reversed(heads.get(buf[p:p + 3], [])[-64:]):
            dist = p - c
            if dist > window:
                break
            n = 0
            while n < max_len and p + n < len(buf) and buf[c + n] == buf[p + n]:
                n += 1
            if n > best_len and accept(n, dist):
                best_len, best_dist = n, dist
        if best_len >= min_len:
            tokens.append(("match", best_len, best_dist))
            step = best_len
        else:
            tokens.append(("lit", buf[p]))
            step = 1
        for q in range(p, p + step):
            heads.setdefault(buf[q:q + 3], []).append(q)
        p += step
    return tokens


# ---------------------------------------------------------------- Reduce

def b_bits(n):
    """B(N) of APPNOTE 5.2.4: bits needed to pick one of N followers."""
    b = 1
    while (1 << b) < n:
        b += 1
    return b


def reduce_encode(data, factor, zero_prefix=False):
    dle = 144
    l_mask = 127 >> (factor - 1)          # L(F)
    max_dist = (((1 << factor) - 1) << 8) + 256
    max_len = l_mask + 3 + 255

    def v_of(length, dist):
        return (((dist - 1) >> 8) << (8 - factor)) | min(length - 3, l_mask)

    # A V of 0 would read as an escaped DLE byte, so such matches are skipped.
    tokens = lz77(data, max_dist, 3, max_len, zero_prefix, lambda n, d: v_of(min(n, max_len), d) != 0)
    # Phase one: the byte stream with DLE escapes (APPNOTE 5.2.6).
    stream = []
    for t in tokens:
        if t[0] == "lit":
            stream += [dle, 0] if t[1] == dle else [t[1]]
        else:
            length, dist = t[1], t[2]
            v = v_of(length, dist)
            stream += [dle, v]
            if length - 3 >= l_mask:
                stream.append(length - 3 - l_mask)
            stream.append((dist - 1) & 0xFF)
    # Follower sets: up to 32 most frequent successors of each byte.
    pairs = {}
    last = 0
    for c in stream:
        pairs.setdefault(last, {}).setdefault(c, 0)
        pairs[last][c] += 1
        last = c
    followers = {}
    for j in range(256):
        succ = sorted(pairs.get(j, {}).items(), key=lambda kv: (-kv[1], kv[0]))
        followers[j] = [c for c, n in succ if n > 1][:32]
    w = BitWriter()
    for j in range(255, -1, -1):
        w.put(len(followers[j]), 6)
        for c in followers[j]:
            w.put(c, 8)
    last = 0
    for c in stream:
        s = followers[last]
        if not s:
            w.put(c, 8)
        elif c in s:
            w.put(0, 1)
            w.put(s.index(c), b_bits(len(s)))
        else:
            w.put(1, 1)
            w.put(c, 8)
        last = c
    return w.finish()


# ---------------------------------------------------------------- Implode

def huffman_lengths(freqs, limit):
    """Code lengths for every symbol (all present), or None past the limit."""
    heap = [(f + 1, i, [i]) for i, f in enumerate(freqs)]
    heapq.heapify(heap)
    depth = [0] * len(freqs)
    order = len(freqs)
    while len(heap) > 1:
        f1, _, s1 = heapq.heappop(heap)
        f2, _, s2 = heapq.heappop(heap)
        for s in s1 + s2:
            depth[s] += 1
        heapq.heappush(heap, (f1 + f2, order, s1 + s2))
        order += 1
    return depth if max(depth) <= limit else None


def shannon_fano_codes(lengths):
    """APPNOTE 5.3.4: sort the lengths (stably), count codes down from the
    longest, then reverse each 16-bit code so its first bit goes out first."""
    order = sorted(range(len(lengths)), key=lambda i: lengths[i])
    codes = [0] * len(lengths)
    code, increment, last_length = 0, 0, 0
    for k in range(len(order) - 1, -1, -1):
        i = order[k]
        code += increment
        if lengths[i] != last_length:
            last_length = lengths[i]
            increment = 1 << (16 - last_length)
        codes[i] = code
    reversed_codes = []
    for i, c in enumerate(codes):
        r = int("{:016b}".format(c)[::-1], 2)
        reversed_codes.append((r, lengths[i]))
    return reversed_codes


def tree_bytes(lengths):
    """APPNOTE 5.3.3: byte count - 1, then (count - 1) << 4 | (length - 1)."""
    runs = []
    for length in lengths:
        if runs and runs[-1][1] == length and runs[-1][0] < 16:
            runs[-1][0] += 1
        else:
            runs.append([1, length])
    return bytes([len(runs) - 1] + [((n - 1) << 4) | (length - 1) for n, length in runs])


def implode_encode(data, big_window, literal_tree, zero_prefix=False, flat=False):
    window = 8192 if big_window else 4096
    low_bits = 7 if big_window else 6
    min_match = 3 if literal_tree else 2
    max_len = min_match + 63 + 255
    tokens = lz77(data, window, min_match, max_len, zero_prefix)
    lit_f, len_f, dist_f = [0] * 256, [0] * 64, [0] * 64
    for t in tokens:
        if t[0] == "lit":
            lit_f[t[1]] += 1
        else:
            len_f[min(t[1] - min_match, 63)] += 1
            dist_f[(t[2] - 1) >> low_bits] += 1
    if flat:
        lit_l, len_l, dist_l = [8] * 256, [6] * 64, [6] * 64
    else:
        lit_l = huffman_lengths(lit_f, 16) or [8] * 256
        len_l = huffman_lengths(len_f, 16) or [6] * 64
        dist_l = huffman_lengths(dist_f, 16) or [6] * 64
    out = bytearray()
    if literal_tree:
        out += tree_bytes(lit_l)
    out += tree_bytes(len_l) + tree_bytes(dist_l)
    lit_c, len_c, dist_c = shannon_fano_codes(lit_l), shannon_fano_codes(len_l), shannon_fano_codes(dist_l)
    w = BitWriter()
    for t in tokens:
        if t[0] == "lit":
            w.put(1, 1)
            if literal_tree:
                w.put(*lit_c[t[1]])
            else:
                w.put(t[1], 8)
        else:
            length, dist = t[1], t[2]
            w.put(0, 1)
            w.put((dist - 1) & ((1 << low_bits) - 1), low_bits)
            w.put(*dist_c[(dist - 1) >> low_bits])
            l = length - min_match
            if l >= 63:
                w.put(*len_c[63])
                w.put(l - 63, 8)
            else:
                w.put(*len_c[l])
    return bytes(out) + w.finish()


# ---------------------------------------------------------------- archive

def zip_archive(name, method, flags, packed, plain):
    """One entry in a minimal archive (APPNOTE 4.3)."""
    crc = zlib.crc32(plain)
    n = name.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, flags, method, 0, 0x21, crc, len(packed), len(plain), len(n), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 10, 10, flags, method, 0, 0x21, crc, len(packed),
                          len(plain), len(n), 0, 0, 0, 0, 0x20, 0)
    cd_offset = len(local) + len(n) + len(packed)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central) + len(n), cd_offset, 0)
    return local + n + packed + central + n + end


def sample_text():
    words = ("shader fragment vertex uniform texture sampler envelope scene pattern "
             "track music tick beat camera path node value curve").split()
    out, x = [], 12345
    for i in range(2500):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(words[x % len(words)])
        if x % 11 == 0:
            out.append("\n")
    return " ".join(out).encode()


def sample_binary():
    x, out = 99, bytearray()
    for i in range(20000):
        x = (x * 214013 + 2531011) & 0xFFFFFFFF
        out.append((x >> 16) & 0xFF if i % 7 else 144)  # plenty of DLE bytes
    return bytes(out) + bytes(range(256)) * 8


def fixtures():
    text, binary = sample_text(), sample_binary()
    zeros_first = b"\0" * 300 + text[:3000]
    for factor in (1, 2, 3, 4):
        yield "reduce-f%d-text" % factor, 1 + factor, 0, reduce_encode(text, factor), text
        yield "reduce-f%d-binary" % factor, 1 + factor, 0, reduce_encode(binary, factor), binary
    yield "reduce-f4-zero-prefix", 5, 0, reduce_encode(zeros_first, 4, zero_prefix=True), zeros_first
    for big in (False, True):
        for lit in (False, True):
            flags = (2 if big else 0) | (4 if lit else 0)
            tag = "implode-%s-%s" % ("8k" if big else "4k", "lit" if lit else "raw")
            yield tag + "-text", 6, flags, implode_encode(text, big, lit), text
            yield tag + "-binary", 6, flags, implode_encode(binary, big, lit), binary
    yield "implode-8k-lit-flat", 6, 6, implode_encode(text, True, True, flat=True), text
    yield "implode-4k-raw-zero-prefix", 6, 0, implode_encode(zeros_first, False, False, zero_prefix=True), zeros_first


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    names = []
    for name, method, flags, packed, plain in fixtures():
        with open(os.path.join(outdir, name + ".zip"), "wb") as f:
            f.write(zip_archive("data", method, flags, packed, plain))
        with open(os.path.join(outdir, name + ".plain"), "wb") as f:
            f.write(plain)
        names.append(name)
    with open(os.path.join(outdir, "manifest.txt"), "w") as f:
        f.write("\n".join(names) + "\n")


if __name__ == "__main__":
    main()
