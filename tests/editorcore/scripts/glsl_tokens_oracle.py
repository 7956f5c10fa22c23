"""Compares the spans of `glimmerdock-tool glsl-tokens` with the npm
glsl-tokenizer over every .glsl file of the npm lygia shader library.

Compared: comments (a block comment continued over lines is joined into one
span; comments that start on a "#" line are left out, because the peer puts
them into the preprocessor token), "#" lines (our span runs from the "#"
through the directive's tokens and its continuation lines; the peer's ends
before the line break) and identifiers (words of the three lists included).
Every difference is printed except the one known kind (number suffixes, see
below), which is only counted; the exit code is the number of files that
differ (capped), 0 when all agree.

usage: glsl_tokens_oracle.py TOOL NODE_MODULES
"""
import concurrent.futures
import json
import os
import pathlib
import subprocess
import sys

COMMENT, PREPROCESSOR, SPACE = 2, 3, 8
WORDS = {0, 1, 4, 5}


def split_files(out):
    """The tool's output for several files, per file name."""
    files, current = {}, None
    for row in out.splitlines():
        rec = json.loads(row)
        if "file" in rec:
            current = files.setdefault(rec["file"], [])
        else:
            current.append(rec)
    return files


def our_spans(path, records):
    text = path.read_bytes()
    comments, directives, identifiers = [], [], []
    line_tokens = []
    prev_range = 0
    open_directive = None  # [start, end] of a "#" span still running
    for rec in records:
        if "line" not in rec:
            line_tokens.append(rec)
            continue
        # One whole line: its tokens and its end range.
        for i, t in enumerate(line_tokens):
            start, end, kind = t["offset"], t["offset"] + t["length"], t["kind"]
            if kind in WORDS:
                identifiers.append([start, end])
            elif kind == COMMENT:
                continues = i == 0 and prev_range in (1, 3) and comments and open_directive is None
                if continues:
                    comments[-1][1] = end
                elif open_directive is None:
                    comments.append([start, end])
            if kind == PREPROCESSOR and text[start:start + 1] == b"#" and open_directive is None:
                open_directive = [start, end]
            elif open_directive is not None and kind in (PREPROCESSOR, COMMENT):
                open_directive[1] = end
            elif open_directive is not None and kind == SPACE and text[start:end].strip() == b"" \
                    and b"\n" not in text[start:end]:
                open_directive[1] = end
        if open_directive is not None and rec["range"] not in (2, 3):
            directives.append(open_directive)
            open_directive = None
        prev_range = rec["range"]
        line_tokens = []
    return comments, directives, identifiers


def trim(text, spans):
    """Drops trailing blanks from spans (the peer keeps them, we stop at the
    line's end; both agree on the visible text)."""
    result = []
    for s, e in spans:
        while e > s and text[e - 1:e] in (b" ", b"\t"):
            e -= 1
        result.append((s, e))
    return result


def main():
    tool, modules = sys.argv[1], os.path.abspath(sys.argv[2])
    root = pathlib.Path(modules) / "lygia"
    files = sorted(p for p in root.rglob("*.glsl") if p.is_file())
    if not files:
        print("no lygia .glsl files under", root)
        return 2
    env = dict(os.environ, GD_NODE_MODULES=modules)
    script = pathlib.Path(__file__).with_name("glsl_tokenizer_dump.js")
    peer = {}
    for chunk in range(0, len(files), 200):
        names = [str(p) for p in files[chunk:chunk + 200]]
        out = subprocess.run(["node", str(script)] + names, check=True, capture_output=True, text=True, env=env).stdout
        for row in out.splitlines():
            rec = json.loads(row)
            peer[rec["file"]] = rec
    def run_tool(chunk):
        out = subprocess.run([tool, "glsl-tokens"] + [str(p) for p in chunk], check=True, capture_output=True,
                             text=True).stdout
        return split_files(out)

    ours = {}
    chunks = [files[i:i + 100] for i in range(0, len(files), 100)]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for records in pool.map(run_tool, chunks):
            for name, recs in records.items():
                path = pathlib.Path(name)
                ours[path] = our_spans(path, recs)
    differing = 0
    counts = {"comments": 0, "directives": 0, "identifiers": 0, "known number suffixes": 0}
    for path in files:
        text = path.read_bytes()
        theirs = peer[str(path)]
        lines_with_hash = {text.rfind(b"\n", 0, s) for s, _ in theirs["directives"]}
        their_comments = [c for c in theirs["comments"] if text.rfind(b"\n", 0, c[0]) not in lines_with_hash]
        mine_c, mine_d, mine_i = ours[path]
        mine_c = [c for c in mine_c if text.rfind(b"\n", 0, c[0]) not in lines_with_hash]
        diff = False
        for name, a, b in (("comments", mine_c, their_comments), ("directives", trim(text, mine_d),
                           trim(text, theirs["directives"])), ("identifiers", mine_i, theirs["identifiers"])):
            sa, sb = set(map(tuple, a)), set(map(tuple, b))
            for s, e in sorted(sa ^ sb):
                side = "ours only" if (s, e) in sa else "peer only"
                line = text.count(b"\n", 0, s) + 1
                # Known: the peer ends a number before its u/l suffix and
                # reads the suffix as a word ("1u"); we keep the suffix.
                if name == "identifiers" and side == "peer only" and text[s - 1:s] and text[s - 1:s] in b"0123456789abcdefABCDEF" \
                        and text[s:e].lower() in (b"u", b"l", b"ul", b"lu"):
                    counts["known number suffixes"] += 1
                    continue
                print(f"{path.relative_to(root)}:{line}: {name} {side}: {text[s:e][:80]!r}")
                counts[name] += 1
                diff = True
        differing += diff
    print(f"{len(files)} files, {differing} differ;", ", ".join(f"{k} {v}" for k, v in counts.items()))
    return min(differing, 100)


if __name__ == "__main__":
    sys.exit(main())
