#!/usr/bin/env python3
"""js-run with a time and heap budget against scripts whose cost lies inside
one built-in call or in compiled code: text built by join, replace, concat,
split and JSON.stringify, long searches, and code made by new Function, eval
and the RegExp constructor kept alive. Each run must stop with the budget's
own error (time limit: exit 2; heap limit: exit 1 and the out-of-memory
message), print nothing after the stop, and end within a bounded wall time
and (in the release tree) resident memory.

Usage: runaway_builtins.py TOOL [--no-peak]
"""
import os
import subprocess
import sys
import tempfile
import time

# A 2^26-unit string (128 MB) made by doubling.
BIG = "var b = 'x'; while (b.length < (1 << 26)) b += b; "
# 16 MB of text.
MID = "var m = 'ab'; while (m.length < (1 << 23)) m += m; "

# name: (script, heap limit in MB); either budget may stop a run first (the
# machine's load decides), as long as one does.
TIME, HEAP = "time", "heap"
CASES = {
    # The nested structure expands to hundreds of megabytes of text.
    "stringify doubling": ("var a = [1]; for (var i = 0; i < 26; i++) a = [a, a]; var s = JSON.stringify(a);", 256),
    "stringify indented": ("var a = [1]; for (var i = 0; i < 26; i++) a = [a, a]; var s = JSON.stringify(a, null, 4);",
                           256),
    "stringify toJSON": ("var o = {toJSON: function () { return 'abcdefgh'; }}; var a = [o];"
                         " for (var i = 0; i < 26; i++) a = [a, a]; var s = JSON.stringify(a);", 256),
    "stringify replacer": ("var a = [1]; for (var i = 0; i < 26; i++) a = [a, a];"
                           " var s = JSON.stringify(a, function (k, v) { return v; });", 256),
    "replace building 512 MB": ("var s = new Array(1 << 20).join('a');"
                                " var r = s.replace(/a/g, new Array(257).join('b'));", 256),
    "replace by function": ("var s = new Array(1 << 20).join('a'); var t = new Array(257).join('b');"
                            " var r = s.replace(/a/g, function () { return t; });", 256),
    "join of six 128 MB strings": (BIG + "var r = [b, b, b, b, b, b].join('');", 512),
    "join under time": (MID + "for (;;) var r = [m, m, m, m, m, m, m, m].join('-');", 1024),
    "toLocaleString": (MID + "var a = []; for (var i = 0; i < 64; i++) a.push(m); var r = a.toLocaleString();", 256),
    "string concat": (MID + "var r = m.concat(m, m, m, m, m, m, m, m, m, m, m, m, m, m, m, m);", 256),
    "array concat": ("var a = []; a.length = 1 << 22; for (var i = 0; i < a.length; i += 1) a[i] = i;"
                     " for (;;) a = a.concat(a);", 256),
    "split to characters": (MID + "for (;;) var p = m.split('');", 256),
    "split with a long scan": (MID + MID.replace("m", "n") + "var k = 0; for (;;) { m.split('zz'); k++; }", 1024),
    "indexOf over long text": (BIG + "var k = 0; for (;;) k += b.indexOf('y') + b.lastIndexOf('y');", 1024),
    "toUpperCase": (BIG + "var u = b.toUpperCase(); var v = u.toLowerCase();", 256 + 64),
    "fromCharCode": ("var c = []; for (var i = 0; i < 1 << 16; i++) c.push(65); var keep = [];"
                     " for (;;) keep.push(String.fromCharCode.apply(null, c));", 64),
    "JSON.parse": ("var t = JSON.stringify(new Array(1 << 20).join('1,').split(','));"
                   " var keep = []; for (;;) keep.push(JSON.parse(t));", 256),
    "match building an array": (MID + "var keep = []; for (;;) keep.push(m.match(/a/g));", 256),
    # The matcher's backtracking stack: a choice point per character.
    "backtracking over 64 MB": ("var a = 'a'; while (a.length < (1 << 25)) a += a; var r = /a*b/.exec(a);", 128),
    # Compiled code kept alive.
    "new Function kept": ("var body = 'var x = 0;' + new Array(20000).join('x = x + 1 * 2 - 3;'); var keep = [];"
                          " for (var i = 0; ; i++) keep.push(new Function(body + i));", 256),
    "eval of growing texts": ("var t = 'var q = 0;'; var keep = [];"
                              " for (var i = 0; ; i++) { t += 'q = q + ' + i + ';';"
                              " keep.push(eval('(function(){' + t + '})')); }", 64),
    "distinct regexps kept": ("var keep = []; var p = new Array(200).join('(?:ab|cd)[x-z]');"
                              " for (var i = 0; ; i++) keep.push(new RegExp(p + i));", 64),
}


def run(tool, script, limit_mb):
    """Exit code, output, error text, wall seconds and the run's own peak
    resident memory in MB."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "runaway.js")
        with open(path, "w") as f:
            f.write(script + "\nprint('after');\n")
        with open(os.path.join(d, "out"), "w+") as out, open(os.path.join(d, "err"), "w+") as err:
            start = time.monotonic()
            p = subprocess.Popen([tool, "js-run", "--timeout-ms", "2000", "--memory-limit-mb", str(limit_mb), path],
                                 stdout=out, stderr=err)
            _, status, usage = os.wait4(p.pid, 0)
            p.returncode = os.waitstatus_to_exitcode(status)
            wall = time.monotonic() - start
            out.seek(0)
            err.seek(0)
            return p.returncode, out.read(), err.read(), wall, usage.ru_maxrss / 1024


def main():
    tool = sys.argv[1]
    check_peak = "--no-peak" not in sys.argv
    failures = []
    for name, (script, limit_mb) in CASES.items():
        code, out, err, wall, peak_mb = run(tool, script, limit_mb)
        stopped = None
        if code == 2 and "time limit reached" in err:
            stopped = TIME
        elif code == 1 and f"Error: Out of memory: the script's heap reached its limit of {limit_mb} MB" in err:
            stopped = HEAP
        # Generous bounds: a 2 s budget on a loaded machine (and under the
        # sanitizers); the heap limit plus the process's own memory and the
        # allocator's slack.
        ok = stopped is not None and out == "" and wall < 60
        peak_note = ""
        if check_peak:
            peak_bound = limit_mb * 1.25 + 128
            ok = ok and peak_mb < peak_bound
            peak_note = f", peak {peak_mb:.0f} MB (bound {peak_bound:.0f})"
        print(f"{'ok  ' if ok else 'FAIL'} {name}: exit {code} ({stopped}), {wall:.1f} s{peak_note}:"
              f" {err.strip()[-120:]}{' | stdout: ' + out.strip()[:80] if out else ''}")
        if not ok:
            failures.append(name)
    if failures:
        print("failed: " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
