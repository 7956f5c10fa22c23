#!/usr/bin/env python3
"""Writes test scenes twice: as movie XML and as the equivalent SVG.

make_movie_scenes.py OUTDIR  ->  OUTDIR/NAME.xml and OUTDIR/NAME.svg per scene,
and OUTDIR/scenes.txt listing the names. Each scene exercises one feature:
fills and fill rules, each cap and join (with miter limits), integer dashes,
pad/reflect/repeat gradients, a radial gradient, a clip path, a mono mask
and group opacity.
"""
import os
import sys

W, H = 200, 150


def attrs(d):
    return "".join(' %s="%s"' % (k, v) for k, v in d.items())


def paint(tag, mode, color="#ff000000", rule="nonzero", extra=""):
    return '<%s mode="%s" color="%s" fillrule="%s" cliprule="%s"%s>' % (tag, mode, color, rule, rule, "" if extra else "/") + (
        extra + "</%s>" % tag if extra else "")


def gradient_paint(tag, mode, stops, radius, spread, tx, ty):
    items = "".join('<item offset="%s" color="%s"/>' % (o, c) for o, c in stops)
    extra = '<matrix translatex="%s" translatey="%s"/><gradient radius="%s">%s</gradient>' % (-tx, -ty, radius, items)
    return '<%s mode="%s" color="#ff000000" repeatmode="%s">%s</%s>' % (tag, mode, spread, extra, tag)


def stroke(width, cap="butt", join="miterrevert", limit=4, pattern="", color="#ff000080", inner="miter"):
    return ('<stroke capmode="%s" joinmode="%s" innerjoinmode="%s" width="%s" miterlimit="%s" pattern="%s">%s</stroke>'
            % (cap, join, inner, width, limit, pattern, paint("fill", "color", color)))


def graphic(kind, body, fill=None, strokes="", z=0, extra=""):
    fill = fill if fill is not None else paint("fill", "none")
    return '<%s><z value="%s"/>%s%s%s%s</%s>' % (kind, z, extra, fill, strokes, body, kind)


def rect(x, y, w, h, **kw):
    return graphic("rect", '<position x="%s" y="%s"/><size width="%s" height="%s"/>' % (x, y, w, h), **kw)


def ellipse(cx, cy, rx, ry, **kw):
    return graphic("ellipse", '<center x="%s" y="%s"/><radius x="%s" y="%s"/>' % (cx, cy, rx, ry), **kw)


def shape(points, closed=True, **kw):
    cmds = '<moveto x="%s" y="%s"/>' % points[0] + "".join('<lineto x="%s" y="%s"/>' % p for p in points[1:])
    if closed:
        cmds += "<close/>"
    return graphic("shape", "<commands>%s</commands>" % cmds, **kw)


def clip(objects, z=0, extra="", offimage=False):
    return ('<movieclip><z value="%s"/>%s<settings offimage="%s" width="%s" height="%s" color="#00000000"/>'
            '<objects>%s</objects></movieclip>' % (z, extra, "true" if offimage else "false", W, H, "".join(objects)))


def movie(objects):
    # An opaque white background under both renderings: our blend moves
    # straight colours towards the source whatever the destination's alpha,
    # so translucent paint is only comparable over an opaque picture.
    return ('<settings drawbackground="true"/><rootmovieclip><settings width="%s" height="%s" color="#ffffffff"/>'
            '<objects>%s</objects></rootmovieclip>\n' % (W, H, "".join(objects)))


def svg(body, defs=""):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
            '<defs>%s</defs><rect width="%d" height="%d" fill="#ffffff"/>%s</svg>\n' % (W, H, W, H, defs, W, H, body))


def pts(points):
    return " ".join("%s,%s" % p for p in points)


STAR = [(100, 10), (130, 140), (20, 50), (180, 50), (70, 140)]
ZIGZAG = [(20, 120), (60, 30), (100, 120), (140, 30), (180, 120)]


def scenes():
    out = {}
    # Fills, both rules, curves.
    for rule, svgrule in (("evenodd", "evenodd"), ("nonzero", "nonzero")):
        out["fill_" + rule] = (
            movie([shape(STAR, fill=paint("fill", "color", "#ff2050a0", rule)),
                   ellipse(40, 110, 30, 25, fill=paint("fill", "color", "#c0e08020"), z=1)]),
            svg('<polygon points="%s" fill="#2050a0" fill-rule="%s"/>' % (pts(STAR), svgrule) +
                '<ellipse cx="40" cy="110" rx="30" ry="25" fill="#e08020" fill-opacity="%.6f"/>' % (0xc0 / 255)))
    # Caps on an open polyline.
    for cap in ("butt", "round", "square"):
        out["cap_" + cap] = (
            movie([shape([(30, 40), (170, 40)], closed=False, strokes=stroke(18, cap=cap)),
                   shape([(40, 110), (160, 80)], closed=False, strokes=stroke(24, cap=cap, color="#ff208040"))]),
            svg('<polyline points="30,40 170,40" fill="none" stroke="#000080" stroke-width="18" stroke-linecap="%s"/>'
                '<polyline points="40,110 160,80" fill="none" stroke="#208040" stroke-width="24" stroke-linecap="%s"/>'
                % (cap, cap)))
    # Joins, including a miter beyond its limit (reverts to a bevel).
    for join, svgjoin, limit in (("miterrevert", "miter", 4), ("miterrevert", "miter", 1.5), ("round", "round", 4),
                                 ("bevel", "bevel", 4)):
        name = "join_%s_%s" % (svgjoin, str(limit).replace(".", "_"))
        out[name] = (
            movie([shape(ZIGZAG, closed=False, strokes=stroke(14, join=join, limit=limit)),
                   shape([(40, 20), (160, 20), (100, 60)], strokes=stroke(8, join=join, limit=limit, color="#ffa02020"))]),
            svg('<polyline points="%s" fill="none" stroke="#000080" stroke-width="14" stroke-linejoin="%s" '
                'stroke-miterlimit="%s"/>' % (pts(ZIGZAG), svgjoin, limit) +
                '<polygon points="40,20 160,20 100,60" fill="none" stroke="#a02020" stroke-width="8" '
                'stroke-linejoin="%s" stroke-miterlimit="%s"/>' % (svgjoin, limit)))
    # Integer dashes.
    out["dashes"] = (
        movie([shape([(20, 30), (180, 30), (180, 120)], closed=False, strokes=stroke(6, pattern="20,10")),
               shape([(20, 60), (150, 130)], closed=False, strokes=stroke(4, pattern="12 6 4 6", color="#ff208040"))]),
        svg('<polyline points="20,30 180,30 180,120" fill="none" stroke="#000080" stroke-width="6" '
            'stroke-dasharray="20,10" stroke-linejoin="miter"/>'
            '<polyline points="20,60 150,130" fill="none" stroke="#208040" stroke-width="4" '
            'stroke-dasharray="12 6 4 6"/>'))
    # Linear gradients with each spread, and a radial one.
    stops = [(0, "#ffff0000"), (0.5, "#ffffff00"), (1, "#ff0000ff")]
    svgstops = '<stop offset="0" stop-color="#ff0000"/><stop offset="0.5" stop-color="#ffff00"/>' \
               '<stop offset="1" stop-color="#0000ff"/>'
    for spread in ("pad", "reflect", "repeat"):
        out["gradient_" + spread] = (
            movie([rect(10, 10, 180, 130, fill=gradient_paint("fill", "lineargradient", stops, 60, spread, 40, 0))]),
            svg('<rect x="10" y="10" width="180" height="130" fill="url(#g)"/>',
                '<linearGradient id="g" gradientUnits="userSpaceOnUse" x1="40" y1="0" x2="100" y2="0" '
                'spreadMethod="%s">%s</linearGradient>' % (spread, svgstops)))
    out["gradient_radial"] = (
        movie([rect(10, 10, 180, 130, fill=gradient_paint("fill", "radialgradient", stops, 60, "pad", 100, 75))]),
        svg('<rect x="10" y="10" width="180" height="130" fill="url(#g)"/>',
            '<radialGradient id="g" gradientUnits="userSpaceOnUse" cx="100" cy="75" r="60">%s</radialGradient>'
            % svgstops))
    # A clip path over two shapes.
    out["clip_path"] = (
        movie([clip([rect(20, 20, 160, 110, fill=paint("fill", "color", "#ff2050a0")),
                     ellipse(100, 75, 50, 50, fill=paint("fill", "color", "#ffe08020"), z=1),
                     ellipse(100, 75, 70, 45, fill=paint("fill", "color", "#ff000000"), z=2,
                             extra='<mask mode="clip"/>')])]),
        svg('<g clip-path="url(#c)"><rect x="20" y="20" width="160" height="110" fill="#2050a0"/>'
            '<circle cx="100" cy="75" r="50" fill="#e08020"/></g>',
            '<clipPath id="c"><ellipse cx="100" cy="75" rx="70" ry="45"/></clipPath>'))
    # A mono mask of opaque white.
    out["mask_mono"] = (
        movie([clip([rect(20, 20, 160, 110, fill=paint("fill", "color", "#ff2050a0")),
                     shape(STAR, fill=paint("fill", "color", "#ffffffff", "nonzero"), z=1,
                           extra='<mask mode="mono"/>')])]),
        svg('<rect x="20" y="20" width="160" height="110" fill="#2050a0" mask="url(#m)"/>',
            '<mask id="m" maskUnits="userSpaceOnUse" x="0" y="0" width="%d" height="%d">'
            '<polygon points="%s" fill="#ffffff"/></mask>' % (W, H, pts(STAR))))
    # Group opacity: overlapping opaque shapes at half opacity as one layer.
    out["group_opacity"] = (
        movie([clip([rect(30, 30, 100, 80, fill=paint("fill", "color", "#ff2050a0")),
                     ellipse(120, 80, 50, 40, fill=paint("fill", "color", "#ffe08020"), z=1)],
                    extra='<alpha value="128"/>', offimage=True)]),
        svg('<g opacity="%.6f"><rect x="30" y="30" width="100" height="80" fill="#2050a0"/>'
            '<ellipse cx="120" cy="80" rx="50" ry="40" fill="#e08020"/></g>' % (128 / 255)))
    return out


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    all_scenes = scenes()
    for name, (xml, svgtext) in all_scenes.items():
        with open(os.path.join(folder, name + ".xml"), "w") as f:
            f.write(xml)
        with open(os.path.join(folder, name + ".svg"), "w") as f:
            f.write(svgtext)
    with open(os.path.join(folder, "scenes.txt"), "w") as f:
        f.write("\n".join(all_scenes) + "\n")


if __name__ == "__main__":
    main()
