#!/usr/bin/env python3
"""Replace-all oracle for the shader editors' search runner: Python's re.sub.

Reads a JSON array of cases from the file named on the command line, each
{"text", "pattern", "replacement", "ignorecase", "multiline"}, where the
replacement uses $0..$9 for captures; prints a JSON array of
{"text", "count"} with the result of re.sub and the number of replacements.
Without "multiline" each line (split at LF) is substituted on its own, as the
runner matches each line as a subject of its own then.
Python 3.7 and later step over empty matches the way the runner does: an
empty match right after a non-empty one is kept.
"""
import json
import re
import sys


def template(replacement):
    # $n -> \g<n>; other backslashes are literal in our cases.
    out = []
    i = 0
    while i < len(replacement):
        c = replacement[i]
        if c == '$' and i + 1 < len(replacement) and replacement[i + 1].isdigit():
            out.append('\\g<%s>' % replacement[i + 1])
            i += 2
            continue
        out.append('\\\\' if c == '\\' else c)
        i += 1
    return ''.join(out)


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        cases = json.load(f)
    results = []
    for c in cases:
        flags = (re.IGNORECASE if c['ignorecase'] else 0) | (re.MULTILINE if c['multiline'] else 0)
        if c['multiline']:
            text, count = re.subn(c['pattern'], template(c['replacement']), c['text'], flags=flags)
        else:
            lines = [re.subn(c['pattern'], template(c['replacement']), line, flags=flags)
                     for line in c['text'].split('\n')]
            text = '\n'.join(line for line, _ in lines)
            count = sum(n for _, n in lines)
        results.append({'text': text, 'count': count})
    json.dump(results, sys.stdout)


if __name__ == '__main__':
    main()
