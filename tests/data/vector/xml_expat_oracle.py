#!/usr/bin/env python3
"""Oracle for the vector library's XML reader.

generate DIR N: writes docN.xml (random documents: UTF-8 and ISO-8859-1,
  CDATA, comments, processing instructions, references) and docN.expat, the
  tree python's expat reads, folded the way our reader folds it, as JSON
  lines. Every seventh document is pure ASCII (its written form must pass
  xmllint).
compare DIR N: compares each docN.expat with docN.ours (same JSON lines).
"""
import json
import os
import random
import re
import sys
import xml.parsers.expat

WORDS = ["alpha", "beta", "x", "y1", "svg", "path", "g", "rect"]


def rand_text(rng, utf8, ascii_only):
    parts = []
    for _ in range(rng.randint(1, 6)):
        r = rng.random()
        if r < 0.45:
            parts.append(rng.choice(WORDS))
        elif r < 0.6:
            parts.append(rng.choice([" ", "  ", "\n", "\t ", " \r\n "]))
        elif r < 0.75:
            parts.append(rng.choice(["&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#65;", "&#x7a;", "&#x2a;"]))
        elif r < 0.85 and not ascii_only:
            parts.append(rng.choice(["&#x263C;", "&#256;", "&#x1F600;"]))
        elif not ascii_only:
            if utf8:
                parts.append(rng.choice(["é", "€", "漢字", "😀", "ß"]))
            else:
                parts.append(rng.choice(["é", "ü", "ÿ", "Æ"]) + "z")
        else:
            parts.append(">")
    return "".join(parts)


def rand_attr_value(rng, utf8, ascii_only):
    v = rand_text(rng, utf8, ascii_only)
    v = re.sub(r"[\t\r\n]", "", v).lstrip(" ")
    return v.replace('"', "&quot;") if "&" not in v else v.replace('"', "")


def gen_element(rng, depth, utf8, ascii_only, out):
    name = rng.choice(WORDS)
    attrs = []
    used = set()
    for _ in range(rng.randint(0, 3)):
        an = rng.choice(["a", "b", "id", "d", "fill"])
        if an in used:
            continue
        used.add(an)
        attrs.append(' %s%s=%s"%s"' % (an, rng.choice(["", " "]), rng.choice(["", " "]), rand_attr_value(rng, utf8, ascii_only)))
    out.append("<" + name + "".join(attrs))
    if depth > 4 or rng.random() < 0.25:
        out.append(rng.choice(["/>", " />"]))
        return
    out.append(">")
    for _ in range(rng.randint(0, 4)):
        r = rng.random()
        if r < 0.4:
            out.append(rand_text(rng, utf8, ascii_only))
        elif r < 0.7:
            gen_element(rng, depth + 1, utf8, ascii_only, out)
        elif r < 0.8:
            out.append("<!--%s-->" % rng.choice([" c ", "x-y", "<tag>", "]]>"]))
        elif r < 0.9:
            out.append("<![CDATA[%s]]>" % rng.choice([" raw <x> & ", "]]", "--", "a\nb"]))
        else:
            out.append('<?pi a="1" b="two words"?>')
    out.append("</" + name + rng.choice(["", " "]) + ">")


def fold(text):
    return re.sub(r"[\x00-\x20]+", " ", text).strip(" ")


def expat_tree(data, utf8):
    items = []
    stack = [0]
    pending = []
    in_cdata = [False]
    cdata = []

    def flush():
        if pending:
            t = fold("".join(pending))
            pending.clear()
            if t:
                items.append({"kind": "text", "depth": stack[-1], "text": t})

    def start(name, attrs):
        flush()
        items.append({"kind": "element", "depth": stack[-1], "name": name,
                      "attributes": [[attrs[i], attrs[i + 1]] for i in range(0, len(attrs), 2)]})
        stack.append(stack[-1] + 1)

    def end(name):
        flush()
        stack.pop()

    def chars(t):
        if in_cdata[0]:
            cdata.append(t)
        else:
            pending.append(t)

    def start_cdata():
        flush()
        in_cdata[0] = True

    def end_cdata():
        in_cdata[0] = False
        items.append({"kind": "cdata", "depth": stack[-1], "text": "".join(cdata)})
        cdata.clear()

    def comment(t):
        flush()
        items.append({"kind": "comment", "depth": stack[-1], "text": t})

    def pi(target, data):
        flush()
        attrs = [[m.group(1), m.group(2)] for m in re.finditer(r'(\w+)="([^"]*)"', data)]
        items.append({"kind": "pi", "depth": stack[-1], "name": target, "attributes": attrs})

    def decl(version, encoding, standalone):
        attrs = [["version", version]]
        if encoding:
            attrs.append(["encoding", encoding])
        items.append({"kind": "pi", "depth": 0, "name": "xml", "attributes": attrs})

    p = xml.parsers.expat.ParserCreate()
    p.ordered_attributes = True
    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = chars
    p.StartCdataSectionHandler = start_cdata
    p.EndCdataSectionHandler = end_cdata
    p.CommentHandler = comment
    p.ProcessingInstructionHandler = pi
    p.XmlDeclHandler = decl
    p.Parse(data, True)
    flush()
    return items


def generate(folder, n):
    rng = random.Random(20)
    for i in range(n):
        ascii_only = i % 7 == 0
        utf8 = ascii_only or i % 2 == 0
        out = []
        enc = "UTF-8" if utf8 else "ISO-8859-1"
        out.append('<?xml version="1.0" encoding="%s"?>\n' % enc)
        if rng.random() < 0.5:
            out.append("<!-- head -->\n")
        gen_element(rng, 0, utf8, ascii_only, out)
        out.append("\n")
        data = "".join(out).encode("utf-8" if utf8 else "latin-1")
        with open(os.path.join(folder, "doc%d.xml" % i), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, "doc%d.expat" % i), "w", encoding="utf-8") as f:
            for item in expat_tree(data, utf8):
                f.write(json.dumps(item, ensure_ascii=False) + "\n")


def load(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def compare(folder, n):
    bad = 0
    for i in range(n):
        a = load(os.path.join(folder, "doc%d.expat" % i))
        b = load(os.path.join(folder, "doc%d.ours" % i))
        if a != b:
            bad += 1
            if bad <= 3:
                print("doc%d differs" % i)
                for x, y in zip(a, b):
                    if x != y:
                        print(" expat:", x)
                        print(" ours: ", y)
                        break
                else:
                    print(" lengths", len(a), len(b))
    print("%d of %d documents differ" % (bad, n))
    return 1 if bad else 0


if __name__ == "__main__":
    if sys.argv[1] == "generate":
        generate(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(compare(sys.argv[2], int(sys.argv[3])))
