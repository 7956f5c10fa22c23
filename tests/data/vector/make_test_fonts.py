#!/usr/bin/python3
"""Small fonts for the TrueType engine's tests, built with fontTools.

make_test_fonts.py OUTDIR writes
  cmap.ttf  + cmap.txt   character map subtables of formats 0, 2, 4, 6, 8,
                         10, 12, 13 and 14; cmap.txt lists per subtable
                         "T platform encoding format" then "code glyph" lines
                         (glyph 0 for codes that must stay unmapped), from
                         fontTools' own reading of each compiled subtable
                         (formats 8 and 10 are packed by hand here);
  comp.ttf  + comp.txt   units per em 64 (at 1 pixel a font unit is one 26.6
                         step); simple and composite glyphs; comp.txt maps
                         glyph names to indices.
"""
import os
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable
from fontTools.ttLib.tables import _c_m_a_p as C
from fontTools.ttLib.tables import _g_l_y_f as G

out = sys.argv[1]


def box(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def tri():
    pen = TTGlyphPen(None)
    pen.moveTo((0, 0))
    pen.lineTo((20, 40))
    pen.lineTo((40, 0))
    pen.closePath()
    return pen.glyph()


def two():
    pen = TTGlyphPen(None)
    for x in (0, 30):
        pen.moveTo((x, 0))
        pen.lineTo((x, 10))
        pen.lineTo((x + 10, 10))
        pen.closePath()
    return pen.glyph()


def base_font(names, glyphs, upem):
    fb = FontBuilder(upem, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({})
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (upem, glyphs[n].xMin if hasattr(glyphs[n], "xMin") else 0) for n in names})
    fb.setupHorizontalHeader(ascent=upem, descent=-upem // 4)
    fb.setupNameTable({"familyName": "Test Fonts", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    return fb


# --- character maps ----------------------------------------------------------------

names = [".notdef"] + ["g%d" % i for i in range(1, 300)]
glyphs = {n: box(0, 0, 10, 10) for n in names}
fb = base_font(names, glyphs, 1000)
font = fb.font


def sub(fmt, platform, encoding, mapping):
    s = C.CmapSubtable.newSubtable(fmt)
    s.platformID, s.platEncID, s.language = platform, encoding, 0
    s.cmap = mapping
    return s


m0 = {c: names[1 + c % 200] for c in range(0x20, 0xF0, 3)}
m4 = {}
for c in range(0x41, 0x5B):
    m4[c] = names[c - 0x41 + 1]          # one segment, delta
for c in range(0x3000, 0x3040, 2):
    m4[c] = names[(c * 7) % 290 + 1]     # a segment through the glyph array
m4[0xFFF0] = names[5]
m2 = {}
for c in range(0x20, 0x7F):
    m2[c] = names[c - 0x1F]              # one-byte codes
for hi in (0x81, 0x82):
    for lo in range(0x40, 0x80, 5):
        m2[(hi << 8) | lo] = names[(hi + lo) % 290 + 1]
m6 = {c: names[(c - 0x400) % 290 + 1] for c in range(0x400, 0x420)}
m12 = {c: names[(c - 0x1F000) % 200 + 1] for c in range(0x1F000, 0x1F010)}
m12.update({c: names[(c - 0x41) % 200 + 1] for c in range(0x41, 0x50)})
m13 = {c: names[7] for c in range(0x20000, 0x20100)}
m13.update({c: names[9] for c in range(0x30, 0x3A)})
tables = [
    sub(0, 1, 0, m0),
    sub(2, 3, 3, m2),
    sub(4, 0, 3, m4),
    sub(6, 1, 1, m6),
    sub(12, 3, 10, m12),
    sub(13, 0, 6, m13),
]
s14 = C.CmapSubtable.newSubtable(14)
s14.platformID, s14.platEncID, s14.language = 0, 5, 0xFF
s14.cmap = {}
s14.uvsDict = {0xFE00: [(0x2000 + i, names[20 + i]) for i in range(0, 40, 3)]}
tables.append(s14)
font["cmap"] = newTable("cmap")
font["cmap"].tableVersion = 0
font["cmap"].tables = tables
fb.save(os.path.join(out, "cmap-base.ttf"))


def pack8(groups):
    """Format 8: is32 bitmap, then groups; codes above 0xFFFF are made of two
    16-bit halves whose bits are set in is32."""
    is32 = bytearray(8192)
    for start, end, glyph in groups:
        for c in range(start, end + 1):
            if c > 0xFFFF:
                for half in (c >> 16, c & 0xFFFF):
                    is32[half // 8] |= 128 >> (half % 8)
    body = bytes(is32) + struct.pack(">I", len(groups))
    for g in groups:
        body += struct.pack(">III", *g)
    return struct.pack(">HHII", 8, 0, 12 + len(body), 0) + body


def pack10(start, glyphs):
    body = struct.pack(">II", start, len(glyphs)) + b"".join(struct.pack(">H", g) for g in glyphs)
    return struct.pack(">HHII", 10, 0, 12 + len(body), 0) + body


from fontTools.ttLib import TTFont

f = TTFont(os.path.join(out, "cmap-base.ttf"))
order = f.getGlyphOrder()
gid = {n: i for i, n in enumerate(order)}
raw = []
expect = []
for t in f["cmap"].tables:
    t.compile(f) if False else None
for t in f["cmap"].tables:
    data = t.compile(f)
    raw.append((t.platformID, t.platEncID, data))
    lines = ["T %d %d %d" % (t.platformID, t.platEncID, t.format)]
    if t.format == 14:
        for sel, pairs in t.uvsDict.items():
            for uni, name in pairs:
                lines.append("%d %d" % (uni, gid[name] if name else 0))
        lines.append("%d 0" % 0x2001)
    else:
        for c, n in sorted(t.cmap.items()):
            lines.append("%d %d" % (c, gid[n]))
        mapped = set(t.cmap)
        for probe in (0x1F, 0x40, 0x5B, 0x2FFF, 0x3001, 0x8140, 0x81, 0xFFFF, 0x10000, 0x1F010, 0x1FFFF, 0x7FFFFFFF):
            if probe not in mapped:
                lines.append("%d 0" % probe)
    expect.append(lines)
# Format 8: a 16-bit range (its is32 bits clear) and a 32-bit range.
g8 = [(0x100, 0x10F, 30), (0x10020, 0x1002F, 60)]
raw.append((3, 7, pack8(g8)))
lines = ["T 3 7 8"]
for s, e, g in g8:
    for c in range(s, e + 1):
        lines.append("%d %d" % (c, g + c - s))
lines += ["%d 0" % 0xFF, "%d 0" % 0x110, "%d 0" % 0x10030]
expect.append(lines)
# Format 8 with a 16-bit code whose is32 bit is set (the low half of a
# 32-bit code): not counted.
raw.append((3, 8, pack8([(0x20, 0x2F, 40), (0x200020, 0x200021, 80)])))
expect.append(["T 3 8 8", "%d 0" % 0x20, "%d 0" % 0x21, "%d 42" % 0x22, "%d 80" % 0x200020, "%d 81" % 0x200021])
# Format 10
raw.append((3, 9, pack10(0x10400, [11, 12, 13, 0, 15])))
expect.append(["T 3 9 10"] + ["%d %d" % (0x10400 + i, g) for i, g in enumerate([11, 12, 13, 0, 15])] +
              ["%d 0" % 0x103FF, "%d 0" % 0x10405])
# The whole cmap table by hand: header, records, subtables.
header = struct.pack(">HH", 0, len(raw))
offset = 4 + 8 * len(raw)
records = b""
blob = b""
for p, e, data in raw:
    records += struct.pack(">HHI", p, e, offset + len(blob))
    blob += data
from fontTools.ttLib.tables.DefaultTable import DefaultTable

t = DefaultTable("cmap")
t.data = header + records + blob
f["cmap"] = t
f.save(os.path.join(out, "cmap.ttf"))
with open(os.path.join(out, "cmap.txt"), "w") as fh:
    for lines in expect:
        fh.write("\n".join(lines) + "\n")

# --- composites ----------------------------------------------------------------------

names = [".notdef", "box", "tri", "two", "xy", "scaled", "unscaled", "round95", "round96", "metrics", "self",
         "match", "matrix"]
glyphs = {".notdef": G.Glyph(), "box": box(0, 0, 100, 100), "tri": tri(), "two": two()}


def composite(components):
    g = G.Glyph()
    g.numberOfContours = -1
    g.xMin, g.yMin, g.xMax, g.yMax = 0, 0, 100, 100
    g.components = []
    for name, x, y, flags, transform, pts in components:
        c = G.GlyphComponent()
        c.glyphName = name
        c.flags = flags
        if pts is None:
            c.x, c.y = x, y
        else:
            c.firstPt, c.secondPt = pts
        if transform is not None:
            c.transform = transform
        g.components.append(c)
    return g


XY = G.ARGS_ARE_XY_VALUES
glyphs["xy"] = composite([("box", 200, 50, XY, None, None), ("tri", -10, 7, XY, None, None)])
glyphs["scaled"] = composite([("tri", 10, 20, XY | G.WE_HAVE_A_SCALE, [[0.5, 0], [0, 0.5]], None)])
glyphs["unscaled"] = composite([("tri", 10, 20, XY | G.WE_HAVE_A_TWO_BY_TWO | G.UNSCALED_COMPONENT_OFFSET,
                                 [[0, 1], [-1, 0]], None)])
glyphs["round95"] = composite([("box", 95, -95, XY | G.ROUND_XY_TO_GRID, None, None)])
glyphs["round96"] = composite([("box", 96, -96, XY | G.ROUND_XY_TO_GRID, None, None)])
glyphs["metrics"] = composite([("tri", 0, 0, XY, None, None), ("box", 300, 0, XY | G.USE_MY_METRICS, None, None)])
glyphs["self"] = composite([("box", 0, 0, XY, None, None), ("tri", 0, 0, XY, None, None)])  # patched to itself below
glyphs["match"] = composite([("box", 0, 0, XY, None, None), ("tri", 0, 0, 0, None, (2, 1))])
glyphs["matrix"] = composite([("tri", 0, 0, XY | G.WE_HAVE_AN_X_AND_Y_SCALE, [[1.5, 0], [0, 0.75]], None)])
fb = FontBuilder(64, isTTF=True)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({0x41 + i: n for i, n in enumerate(names[1:13])})
fb.setupGlyf(glyphs)
fb.setupHorizontalMetrics({n: (64, 0) for n in names})
fb.setupHorizontalHeader(ascent=64, descent=-16)
fb.setupNameTable({"familyName": "Composite Tests", "styleName": "Regular"})
fb.setupOS2()
fb.setupPost()
# Bounds and maxp by hand (the self-reference must not be followed).
fb.font.recalcBBoxes = False
fb.setupMaxp()
maxp = fb.font["maxp"]
maxp.maxPoints, maxp.maxContours, maxp.maxCompositePoints, maxp.maxCompositeContours = 100, 10, 1000, 100
maxp.maxComponentElements, maxp.maxComponentDepth = 2, 2
maxp.maxZones, maxp.maxTwilightPoints, maxp.maxStorage, maxp.maxFunctionDefs = 2, 0, 0, 0
maxp.maxInstructionDefs, maxp.maxStackElements, maxp.maxSizeOfInstructions = 0, 0, 0
fb.font["head"].xMin, fb.font["head"].yMin, fb.font["head"].xMax, fb.font["head"].yMax = 0, 0, 400, 100
path = os.path.join(out, "comp.ttf")
fb.save(path)
# Make "self" name itself as its second component.
f = TTFont(path, recalcBBoxes=False)
f["glyf"]["self"].components[1].glyphName = "self"
f.save(path)
with open(os.path.join(out, "comp.txt"), "w") as fh:
    for i, n in enumerate(names):
        fh.write("%s %d\n" % (n, i))
