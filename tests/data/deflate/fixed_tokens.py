#!/usr/bin/python3
"""Lists the symbols of a raw Deflate stream made of fixed-Huffman blocks
(RFC 1951, 3.2.6), one per line: "L<byte>" for a literal, "M<length>,<distance>"
for a match, "E" for the end of a block. usage: fixed_tokens.py FILE"""
import sys

LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115,
               131, 163, 195, 227, 258]
LENGTH_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537,
             2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577]
DIST_EXTRA = [0, 0, 0, 0] + [i // 2 - 1 for i in range(4, 30)]


class Bits:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def bit(self):
        b = (self.data[self.pos >> 3] >> (self.pos & 7)) & 1
        self.pos += 1
        return b

    def bits(self, n):  # extra bits: least significant first
        return sum(self.bit() << i for i in range(n))

    def code(self, n):  # Huffman codes: most significant first
        v = 0
        for _ in range(n):
            v = (v << 1) | self.bit()
        return v


def literal_length(b):
    v = b.code(7)
    if v <= 0x17:
        return 256 + v
    v = (v << 1) | b.bit()
    if 0x30 <= v <= 0xBF:
        return v - 0x30
    if 0xC0 <= v <= 0xC7:
        return 280 + v - 0xC0
    v = (v << 1) | b.bit()
    return 144 + v - 0x190


def main():
    b = Bits(open(sys.argv[1], "rb").read())
    out = []
    while True:
        final, kind = b.bit(), b.bits(2)
        assert kind == 1, "not a fixed-Huffman block"
        while True:
            s = literal_length(b)
            if s < 256:
                out.append("L%d" % s)
            elif s == 256:
                out.append("E")
                break
            else:
                length = LENGTH_BASE[s - 257] + b.bits(LENGTH_EXTRA[s - 257])
                d = b.code(5)
                out.append("M%d,%d" % (length, DIST_BASE[d] + b.bits(DIST_EXTRA[d])))
        if final:
            break
    print(" ".join(out))


main()
