#!/usr/bin/python3
"""fontTools' reading of a font as lines for the TrueType engine's tests.

  C code glyph                         the best Unicode cmap (fontTools' choice)
  H glyph advance lsb                  hmtx
  V glyph advance tsb                  vmtx (when present)
  S glyph xMin yMin xMax yMax | e0 e1 .. | x y f x y f ..    simple glyph (f: on curve)
  E glyph                              empty glyph (no contours)
  M glyph index flags component arg1 arg2 xx xy yx yy        composite record
  K left right value                   kern pair sums over horizontal format 0 tables
Usage: ttf_oracle.py FONT [--cmap-only]
"""
import sys
from fontTools.ttLib import TTFont
from fontTools.ttLib.tables import _g_l_y_f as G

path = sys.argv[1]
font = TTFont(path, lazy=False)
order = font.getGlyphOrder()
gid = {name: i for i, name in enumerate(order)}
out = []
cmap = font.getBestCmap() or {}
for code in sorted(cmap):
    out.append("C %d %d" % (code, gid[cmap[code]]))
if len(sys.argv) > 2 and sys.argv[2] == "--cmap-only":
    sys.stdout.write("\n".join(out) + "\n")
    sys.exit(0)
hmtx = font["hmtx"].metrics
for i, name in enumerate(order):
    a, l = hmtx[name]
    out.append("H %d %d %d" % (i, a, l))
if "vmtx" in font:
    vmtx = font["vmtx"].metrics
    for i, name in enumerate(order):
        a, t = vmtx[name]
        out.append("V %d %d %d" % (i, a, t))
if "glyf" in font:
    glyf = font["glyf"]
    keep = G.ROUND_XY_TO_GRID | G.USE_MY_METRICS | G.SCALED_COMPONENT_OFFSET | G.UNSCALED_COMPONENT_OFFSET
    for i, name in enumerate(order):
        g = glyf[name]
        if g.isComposite():
            for k, c in enumerate(g.components):
                xx, xy, yx, yy = 1.0, 0.0, 0.0, 1.0
                if hasattr(c, "transform"):
                    (xx, xy), (yx, yy) = c.transform
                if hasattr(c, "firstPt"):
                    a1, a2 = c.firstPt, c.secondPt
                else:
                    a1, a2 = c.x, c.y
                f = lambda v: int(round(v * 16384)) * 4
                out.append("M %d %d %d %d %d %d %d %d %d %d" % (
                    i, k, c.flags & keep, gid[c.glyphName], a1, a2, f(xx), f(xy), f(yx), f(yy)))
        elif g.numberOfContours > 0:
            coords = g.coordinates
            pts = " ".join("%d %d %d" % (x, y, fl & 1) for (x, y), fl in zip(coords, g.flags))
            out.append("S %d %d %d %d %d | %s | %s" % (
                i, g.xMin, g.yMin, g.xMax, g.yMax, " ".join(str(e) for e in g.endPtsOfContours), pts))
        else:
            out.append("E %d" % i)
if "kern" in font:
    sums = {}
    for t in font["kern"].kernTables:
        if getattr(t, "format", None) != 0 or not (t.coverage & 1):
            continue
        for (l, r), v in t.kernTable.items():
            key = (gid[l], gid[r])
            sums[key] = sums.get(key, 0) + v
    for (l, r), v in sorted(sums.items()):
        out.append("K %d %d %d" % (l, r, v))
sys.stdout.write("\n".join(out) + "\n")
