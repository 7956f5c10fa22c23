#!/usr/bin/env python3
"""Generates script/support/ZEVRAUnicodeTables.inc, the script engine's
Unicode 2.0 property table (general category and simple case mappings for
U+0000..U+FFFF), from UnicodeData-2.0.14.txt (fields 2, 12 and 13), with
the final sigma's upper-case mapping of later versions added.

Three stages: 1,024 block numbers (one per 64 code points), the distinct
64-entry blocks of property numbers, and the distinct 32-bit property words:
bits 0-4 category, bit 20 "upper = c - delta", bit 21 "lower = c + delta",
bits 22-31 the signed 10-bit delta.

Usage: gen_unicode2_table.py [UnicodeData.txt] [output.inc]
Without arguments the data file is found in a `shared/unicode` folder beside
one of the source tree's ancestors (else /work/shared/unicode), and the table
is written into the source tree.
"""
import os
import sys

CATEGORIES = {
    "Cn": 0, "Lu": 1, "Ll": 2, "Lt": 3, "Lm": 4, "Lo": 5, "Mn": 6, "Me": 7, "Mc": 8, "Nd": 9,
    "Nl": 10, "No": 11, "Zs": 12, "Zl": 13, "Zp": 14, "Cc": 15, "Cf": 16, "Co": 18, "Cs": 19,
    "Pd": 20, "Ps": 21, "Pe": 22, "Pc": 23, "Po": 24, "Sm": 25, "Sc": 26, "Sk": 27, "So": 28,
    # Later Unicode versions' initial and final quotes fold into Ps and Pe.
    "Pi": 21, "Pf": 22,
}
EXPECTED_BLOCKS = 122
# Simple upper-case mappings that Unicode 2.0 lacks and every later version
# has: the final sigma (U+03C2) upper-cases to U+03A3 as U+03C3 does (Unicode
# 2.1 added it; ECMAScript's toUpperCase gives it).
UPPER_SUPPLEMENT = {0x03C2: 0x03A3}
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def find_data():
    d = SOURCE_ROOT
    while True:
        candidate = os.path.join(d, "shared", "unicode", "UnicodeData-2.0.14.txt")
        if os.path.isfile(candidate):
            return candidate
        parent = os.path.dirname(d)
        if parent == d:
            return "/work/shared/unicode/UnicodeData-2.0.14.txt"
        d = parent


def fail(msg):
    sys.exit("gen_unicode2_table: " + msg)


def read_words(path):
    words = [0] * 0x10000
    range_start = None
    with open(path, encoding="ascii") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 14:
                continue
            cp = int(fields[0], 16)
            if cp > 0xFFFF:
                continue
            cat = fields[2]
            if cat not in CATEGORIES:
                fail("unknown category %s at U+%04X" % (cat, cp))
            word = CATEGORIES[cat]
            delta = None
            if not fields[12] and cp in UPPER_SUPPLEMENT:
                fields[12] = "%04X" % UPPER_SUPPLEMENT[cp]
            if fields[12]:
                delta = cp - int(fields[12], 16)
                word |= 0x100000
            if fields[13]:
                lower_delta = int(fields[13], 16) - cp
                if delta is not None and delta != lower_delta:
                    fail("U+%04X: upper and lower mappings need different deltas" % cp)
                delta = lower_delta
                word |= 0x200000
            if delta is not None:
                if not -512 <= delta <= 511:
                    fail("U+%04X: case delta %d does not fit 10 bits" % (cp, delta))
                word |= (delta & 0x3FF) << 22
            name = fields[1]
            if name.endswith(", First>"):
                range_start = cp
                continue
            if name.endswith(", Last>"):
                if range_start is None:
                    fail("range end without start at U+%04X" % cp)
                for c in range(range_start, cp + 1):
                    words[c] = word
                range_start = None
                continue
            words[cp] = word
    return words


def build(words):
    props, prop_index = [], {}
    blocks, block_index = [], {}
    stage1 = []
    for b in range(1024):
        block = []
        for c in range(b * 64, b * 64 + 64):
            w = words[c]
            if w not in prop_index:
                prop_index[w] = len(props)
                props.append(w)
            block.append(prop_index[w])
        key = tuple(block)
        if key not in block_index:
            block_index[key] = len(blocks)
            blocks.append(key)
        stage1.append(block_index[key])
    if len(blocks) != EXPECTED_BLOCKS:
        fail("%d distinct blocks, expected %d" % (len(blocks), EXPECTED_BLOCKS))
    if len(props) > 256:
        fail("%d property words do not fit a byte index" % len(props))
    return stage1, blocks, props


def rows(values, fmt, per_line):
    out = []
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(fmt % v for v in values[i:i + per_line]) + ",")
    return "\n".join(out)


def main():
    data = sys.argv[1] if len(sys.argv) > 1 else find_data()
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(SOURCE_ROOT, "script", "support", "ZEVRAUnicodeTables.inc")
    stage1, blocks, props = build(read_words(data))
    text = [
        "// Generated by tools/gen/gen_unicode2_table.py from UnicodeData-2.0.14.txt; do not edit.",
        "// %d blocks of 64 code points, %d property words." % (len(blocks), len(props)),
        "static constexpr std::uint8_t kUnicodeStage1[1024] = {",
        rows(stage1, "%d", 32),
        "};",
        "static constexpr std::uint8_t kUnicodeStage2[%d * 64] = {" % len(blocks),
        rows([v for b in blocks for v in b], "%d", 32),
        "};",
        "static constexpr std::uint32_t kUnicodeStage3[%d] = {" % len(props),
        rows(props, "0x%08X", 8),
        "};",
        "",
    ]
    with open(out, "w", encoding="ascii") as f:
        f.write("\n".join(text))
    print("%s: %d blocks, %d property words" % (out, len(blocks), len(props)))


if __name__ == "__main__":
    main()
