#!/usr/bin/env python3
"""Oracle for the XML reader on the XML conformance suite.

expect SUITE OUT: writes OUT/files.txt (every .xml file of SUITE, relative,
  sorted) and, for each file without a DOCTYPE that python's expat accepts,
  OUT/expect/<index>.jsonl: expat's tree folded the way our reader folds it
  (white space runs to one space, trimmed text, CDATA apart, attribute values
  with leading blanks dropped, text of undeclared or non-UTF-8 documents read
  as ISO 8859-1 bytes).
compare OUT: compares OUT/expect/<i>.jsonl with OUT/ours/<i>.jsonl and
  prints one line per compared file: "<i> same" or "<i> differs".
"""
import json
import os
import re
import sys
import xml.parsers.expat


def fold(text):
    return re.sub(r"[\x00-\x20]+", " ", text).strip(" ")


def latin1_view(s):
    return s.encode("utf-8", "surrogatepass").decode("latin-1")


def expat_items(data):
    m = re.match(rb'<\?xml[^>]*encoding\s*=\s*["\']([^"\']*)', data)
    utf8 = bool(m) and m.group(1).decode("ascii", "replace").upper() == "UTF-8"
    view = (lambda s: s) if utf8 else latin1_view
    items, stack, pending, cdata = [], [0], [], [None]

    def flush():
        if pending:
            t = fold("".join(pending))
            pending.clear()
            if t:
                items.append({"kind": "text", "depth": stack[-1], "text": view(t)})

    def start(name, attrs):
        flush()
        items.append({"kind": "element", "depth": stack[-1], "name": name,
                      "attributes": [[attrs[i], attrs[i + 1].lstrip("\x20\t\r\n")] for i in range(0, len(attrs), 2)]})
        stack.append(stack[-1] + 1)

    def end(name):
        flush()
        stack.pop()

    def chars(t):
        (cdata[0] if cdata[0] is not None else pending).append(t)

    def start_cdata():
        flush()
        cdata[0] = []

    def end_cdata():
        items.append({"kind": "cdata", "depth": stack[-1], "text": "".join(cdata[0])})
        cdata[0] = None

    def comment(t):
        flush()
        items.append({"kind": "comment", "depth": stack[-1], "text": t})

    def pi(target, data):
        flush()
        attrs = [[a, v] for a, v in re.findall(r'(\w+)\s*=\s*"([^"]*)"', data)]
        items.append({"kind": "pi", "depth": stack[-1], "name": target, "attributes": attrs})

    def decl(version, encoding, standalone):
        attrs = [["version", version]]
        if encoding:
            attrs.append(["encoding", encoding])
        if standalone != -1:
            attrs.append(["standalone", "yes" if standalone else "no"])
        items.append({"kind": "pi", "depth": 0, "name": "xml", "attributes": attrs})

    p = xml.parsers.expat.ParserCreate()
    p.ordered_attributes = True
    p.StartElementHandler, p.EndElementHandler, p.CharacterDataHandler = start, end, chars
    p.StartCdataSectionHandler, p.EndCdataSectionHandler = start_cdata, end_cdata
    p.CommentHandler, p.ProcessingInstructionHandler, p.XmlDeclHandler = comment, pi, decl
    p.Parse(data, True)
    flush()
    return items


def expect(suite, out):
    files = []
    for root, _, names in os.walk(suite):
        files += [os.path.relpath(os.path.join(root, n), suite) for n in names if n.endswith(".xml")]
    files.sort()
    os.makedirs(os.path.join(out, "expect"), exist_ok=True)
    with open(os.path.join(out, "files.txt"), "w") as f:
        f.write("\n".join(files) + "\n")
    for i, name in enumerate(files):
        with open(os.path.join(suite, name), "rb") as f:
            data = f.read()
        if b"<!DOCTYPE" in data:
            continue
        try:
            items = expat_items(data)
        except Exception:
            continue
        with open(os.path.join(out, "expect", "%d.jsonl" % i), "w", encoding="utf-8") as f:
            for item in items:
                f.write(json.dumps(item, ensure_ascii=False) + "\n")


def load(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return [json.loads(line) for line in f if line.strip()]


def compare(out):
    for name in sorted(os.listdir(os.path.join(out, "expect")), key=lambda n: int(n.split(".")[0])):
        i = name.split(".")[0]
        ours = os.path.join(out, "ours", name)
        if not os.path.exists(ours):
            continue
        print(i, "same" if load(os.path.join(out, "expect", name)) == load(ours) else "differs")


if __name__ == "__main__":
    if sys.argv[1] == "expect":
        expect(sys.argv[2], sys.argv[3])
    else:
        compare(sys.argv[2])
