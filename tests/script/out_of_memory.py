#!/usr/bin/env python3
"""js-run when memory runs out: scripts that allocate without end (arrays,
nested arrays, objects, strings, a text built by join, an allocation inside
try/catch/finally) end with exit 1 and an out-of-memory message, never a
signal, under an address-space limit (the system's allocator fails) and under
the engine's own heap limit (--memory-limit-mb). Under the 1024 MB heap limit
(the camera-path script's budget) the process peaks below 1.5 GB.

Usage: out_of_memory.py TOOL [--address-space-mb N]
"""
import os
import resource
import subprocess
import sys
import tempfile

CASES = {
    "arrays": "var a=[]; for(;;){ var b=[]; for(var i=0;i<1000;i++) b.push([i,[i]]); a.push(b); }",
    "nested": "var a=[]; for(var i=0;;i++) a.push([i,[i,{x:i}]]);",
    "objects": "var o={}; for(var i=0;;i++) o['k'+i] = {a:i, b:'x'+i};",
    "strings": "var s='x'; for(;;) s+=s;",
    "join": "var a=[]; for(;;) a.push(new Array(100000).join('ab'));",
    # Out of memory ends the script: no catch clause takes it, no finally
    # code runs for it.
    "caught": "var a=[]; for(;;){ try { a.push(new Array(1000).join('ab')); } "
              "catch (e) { print('caught ' + e); } finally { a.length % 1000 || print(''); } }",
}


def run(tool, script, extra, limit_bytes):
    def limit():
        if limit_bytes:
            resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))
    with tempfile.NamedTemporaryFile("w", suffix=".js", delete=False) as f:
        f.write(script)
        path = f.name
    try:
        p = subprocess.run([tool, "js-run", *extra, path], capture_output=True, text=True, preexec_fn=limit,
                           timeout=600)
    finally:
        os.unlink(path)
    return p


def main():
    tool = sys.argv[1]
    address_space_mb = 700
    if "--address-space-mb" in sys.argv:
        address_space_mb = int(sys.argv[sys.argv.index("--address-space-mb") + 1])
    failures = []
    modes = [("engine limit 48 MB", ["--memory-limit-mb", "48"], 0,
              "Out of memory: the script's heap reached its limit of 48 MB")]
    if address_space_mb > 0:
        modes.append((f"address space {address_space_mb} MB", [], address_space_mb << 20, "Error: Out of memory"))
    for mode, extra, limit_bytes, message in modes:
        for name, script in CASES.items():
            p = run(tool, script, extra, limit_bytes)
            ok = p.returncode == 1 and message in p.stderr and "caught" not in p.stdout
            print(f"{'ok  ' if ok else 'FAIL'} {mode}: {name}: exit {p.returncode}: {p.stderr.strip()[-200:]}")
            if not ok:
                failures.append(f"{mode}: {name}")
    if address_space_mb > 0:
        # The camera-path script's budget: the runaway script stays
        # well below 1.5 GB of resident memory.
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        p = run(tool, CASES["arrays"], ["--memory-limit-mb", "1024"], 0)
        peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
        ok = p.returncode == 1 and "limit of 1024 MB" in p.stderr and peak_mb < 1536
        print(f"{'ok  ' if ok else 'FAIL'} 1024 MB budget: peak {peak_mb:.0f} MB (children so far {before / 1024:.0f} MB)")
        if not ok:
            failures.append("1024 MB budget")
    if failures:
        print("failed: " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
