#!/usr/bin/env python3
"""Jump sizing differential against nasm -Ox.

Builds generated sources with forward and backward short/near jumps and
assembles each with both assemblers (only the mode line differs); the images
must be byte-equal, or, where nasm settles on another legal layout, equal in
objdump's text. Cases:

  long      a 200,000-line 64-bit instruction source (ALU with SIB memory,
            MOV imm32, jcc short and near, forward and backward, IMUL,
            RIP-relative LEA, SSE, CALL); forward near jumps over code whose
            own jumps grow keep moving the labels ahead of them, which needs
            far more passes than a label-by-label catch-up allows
  chain     nested forward jumps whose growth cascades (each one is pushed
            out of short reach only by the growth of the one inside it)
  table     small cases with ALIGN, constant and label-dependent TIMES and
            RESB between forward and backward jumps, in 16-, 32- and 64-bit

usage: jumps.py TOOL [--only long|chain|table] [--lines N] [--keep DIR] [--write DIR]
(--lines sets the length of the long source, 200000 by default; nasm needs
minutes for the full length, so the regular suite runs a shorter one;
--write only writes the generated sources for use elsewhere)
"""
import random
import subprocess
import sys
import tempfile
from pathlib import Path


def code_source(lines=200000, seed=12):
    """The benchmark-like instruction source: a label on every eighth line,
    jumps short and near in both directions."""
    rnd = random.Random(seed)
    labels = lines // 8
    out = []
    for i in range(lines):
        base = i // 8
        k = i % 8
        if k == 0:
            out.append(f"L{base}: add eax, [rbx+rcx*4+{i & 0x7F}]")
        elif k == 1:
            out.append(f"mov ecx, {0x12345678 ^ i}")
        elif k == 2:
            r = rnd.randrange(6)
            if r == 0:
                target = min(base + 1, labels - 1)  # short forward
            elif r == 1:
                target = base  # short backward
            elif r == 2:
                target = max(base - 40, 0)  # near backward
            elif r == 3:
                target = min(base + 40, labels - 1)  # near forward
            else:
                target = min(base + rnd.randrange(2, 5), labels - 1)  # either, forward
            cc = ("jz", "jnz", "jge", "jmp", "jb", "ja")[rnd.randrange(6)]
            out.append(f"{cc} L{target}")
        elif k == 3:
            out.append("addps xmm3, [rax+rdx*8+0x20]")
        elif k == 4:
            out.append(f"imul edx, [rsi+rdi*2+0x40], {i % 1000}")
        elif k == 5:
            out.append(f"lea rax, [rel L{base}]")
        elif k == 6:
            # forward jumps over a few lines: short unless the code between grows
            out.append(f"jnc L{min(base + 1, labels - 1)}" if rnd.randrange(4) == 0 else "mulps xmm1, [rsp+0x18]")
        else:
            out.append(f"call L{base}")
    return "\n".join(out) + "\n"


def chain_source(depth=60):
    """Jump i (forward, to E{i}) spans jump i+1 and 120 bytes of NOPs: every
    jump is short until the one inside it turns near."""
    out = []
    for i in range(depth):
        out.append(f"jmp E{i}")
        out.append("times 121 nop" if i == depth - 1 else "times 118 nop")
    for i in reversed(range(depth)):
        out.append(f"E{i}:")
        out.append("nop")
    # the same again, conditional jumps backward over a growing chain
    for i in range(depth):
        out.append(f"B{i}:")
        out.append("times 117 nop")
    for i in reversed(range(depth)):
        out.append(f"jz B{i}")
    return "\n".join(out) + "\n"


# Small cases: (name, bits, body). Label-dependent TIMES and ALIGN can shrink
# when the code before them grows. "ALIGN n" is written in each assembler's
# own form; filler bytes are 0xCC so that only alignment pads with NOPs.
TABLE = [
    ("align-absorbs", 32, "jmp L\ntimes 100 int3\nALIGN 64\ntimes 20 int3\nL: int3\n"),
    ("align-after-growth", 64, "jz A\ntimes 130 int3\nA: jmp L\ntimes 60 int3\nALIGN 32\ntimes 40 int3\nL: int3\n"),
    ("align-between-forward", 64,
     "jmp X\ntimes 126 int3\nX: jnz L\ntimes 50 int3\nALIGN 16\ntimes 60 int3\nALIGN 16\nL: ret\n"),
    ("align-edge", 32, "jmp L\ntimes 113 int3\nALIGN 16\nL: int3\n"),
    ("align-edge-grown", 32, "jz F\ntimes 130 int3\nF: jmp L\ntimes 113 int3\nALIGN 16\nL: int3\n"),
    ("align-backward", 16, "L: int3\ntimes 90 int3\nALIGN 32\ntimes 6 int3\njmp L\njz L\n"),
    ("align-forward-backward", 32,
     "jz A\ntimes 120 int3\nB: jmp C\nALIGN 8\ntimes 100 int3\nA: jnz B\ntimes 10 int3\nC: int3\n"),
    ("times-constant", 64, "jmp L\ntimes 125 int3\nL: jz M\ntimes 10 int3\njmp L\nM: int3\n"),
    ("times-label-shrinks", 32,
     "jz A\ntimes 129 int3\nA: jmp L\ntimes 200 - (A - $$) int3\ntimes 60 int3\nL: int3\n"),
    ("times-label-grows", 32, "jz A\ntimes 129 int3\nA: jmp L\ntimes (A - $$) - 100 int3\ntimes 60 int3\nL: int3\n"),
    ("times-as-align", 64,
     "jz A\ntimes 128 int3\nA: jmp L\ntimes 70 int3\ntimes ((($ - $$) + 63) / 64) * 64 - ($ - $$) int3\nL: jz A\n"),
    ("times-end-pad", 64, "jmp L\ntimes 50 int3\nL: jnz M\ntimes 127 int3\nM: times 256 - ($ - $$) db 0\n"),
    ("disp-from-constant", 32,
     "S: jz A\ntimes 125 int3\nA: jmp L\nmov eax, [ebx + K]\ntimes 100 int3\nL: int3\nE:\nK equ E - S - 120\n"),
    ("disp-from-constant-64", 64,
     "jmp L\nmov eax, [rbx + K]\ntimes 90 int3\nS: jz A\ntimes 120 int3\nA: jnz S\nL: int3\nK equ A - S - 100\n"),
    ("resb-between", 32, "jmp L\nresb 120\nL: jz M\nresb 10\nM: int3\n"),
    ("align-and-chain", 64,
     "jmp E0\njmp E1\ntimes 118 int3\njmp E2\ntimes 118 int3\nALIGN 8\nE2: int3\nE1: int3\ntimes 5 int3\nE0: int3\n"),
    ("mixed-many", 32, "".join(
        f"L{i}: jz L{i + 3}\ntimes {(i * 37) % 60} int3\n" + ("ALIGN 16\n" if i % 5 == 0 else "") +
        (f"jmp L{max(i - 4, 0)}\n" if i % 3 == 0 else "") for i in range(40)) + "".join(
        f"L{i}:\n" for i in range(40, 44)) + "int3\n"),
    ("mixed-many-64", 64, "".join(
        f"L{i}: jnz L{i + 2}\ntimes {(i * 53) % 70} int3\n" + ("ALIGN 32\n" if i % 7 == 0 else "") +
        (f"jz L{max(i - 3, 0)}\n" if i % 2 == 0 else "") for i in range(60)) + "".join(
        f"L{i}:\n" for i in range(60, 62)) + "int3\n"),
]


def ours_text(bits, body):
    lines = []
    for ln in body.splitlines():
        if ln.startswith("ALIGN "):
            ln = f".align({ln.split()[1]})"
        lines.append(ln.replace("$$", "0"))
    return f".bits({bits})\n" + "\n".join(lines) + "\n"


def nasm_text(bits, body):
    return f"bits {bits}\n" + body.replace("ALIGN ", "align ")


def objdump(path, bits):
    """(offset, length, text) of every decoded instruction."""
    arch = {16: "i8086", 32: "i386", 64: "i386:x86-64"}[bits]
    r = subprocess.run(["objdump", "-D", "-b", "binary", "-m", arch, "-M", "intel", "--insn-width=16", str(path)],
                       capture_output=True, text=True)
    out = []
    for ln in r.stdout.splitlines():
        parts = ln.split("\t")
        if len(parts) < 3 or not parts[0].strip().endswith(":"):
            continue
        out.append((int(parts[0].strip()[:-1], 16), len(parts[1].split()), parts[2].strip()))
    return out


def same_outside_padding(ours, theirs, bits):
    """Equal instruction text outside alignment padding: nasm pads with single
    NOPs, we with longer NOP forms; the padding must cover the same bytes."""
    a, b = objdump(ours, bits), objdump(theirs, bits)
    pad = {off for off, n, text in b if text == "nop"}
    keep_a = [(off, text) for off, n, text in a if off not in pad]
    keep_b = [(off, text) for off, n, text in b if off not in pad]
    return keep_a == keep_b


def compare(tool, work, name, bits, body):
    src, bin_ours = work / f"{name}.asm", work / f"{name}.bin"
    nsrc, bin_nasm = work / f"{name}.nasm", work / f"{name}.nasm.bin"
    src.write_text(ours_text(bits, body))
    nsrc.write_text(nasm_text(bits, body))
    r = subprocess.run([tool, "asm", "--status", "-o", str(bin_ours), str(src)], capture_output=True, text=True)
    passes = sum(1 for ln in r.stderr.splitlines() if ln.startswith("Processing Presizing"))
    if r.returncode != 0:
        errors = "; ".join(ln for ln in r.stderr.splitlines() if ln.startswith("Error"))
        return False, f"{name}: ours failed after {passes} passes: {errors}"
    n = subprocess.run(["nasm", "-Ox", "-w-all", "-f", "bin", "-o", str(bin_nasm), str(nsrc)],
                       capture_output=True, text=True)
    if n.returncode != 0:
        return False, f"{name}: nasm failed: {n.stderr.strip()}"
    a, b = bin_ours.read_bytes(), bin_nasm.read_bytes()
    if a == b:
        return True, f"{name}: equal, {len(a)} bytes, {passes} passes"
    if len(a) == len(b) and same_outside_padding(bin_ours, bin_nasm, bits):
        return True, f"{name}: objdump-equal, {len(a)} bytes, {passes} passes"
    return False, f"{name}: differs ({len(a)} vs {len(b)} bytes, {passes} passes)"


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    tool = args[0]
    only = args[args.index("--only") + 1] if "--only" in args else None
    lines = int(args[args.index("--lines") + 1]) if "--lines" in args else 200000
    if "--write" in args:
        d = Path(args[args.index("--write") + 1])
        d.mkdir(parents=True, exist_ok=True)
        (d / "long.asm").write_text(ours_text(64, code_source(lines)))
        (d / "long.nasm").write_text(nasm_text(64, code_source(lines)))
        return 0
    keep = args[args.index("--keep") + 1] if "--keep" in args else None
    cases = []
    if only in (None, "table"):
        cases += [(n, b, body) for n, b, body in TABLE]
    if only in (None, "chain"):
        cases += [(f"chain{bits}", bits, chain_source()) for bits in (16, 32, 64)]
    if only in (None, "long"):
        cases.append((f"long{lines}", 64, code_source(lines)))
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        work = Path(keep) if keep else Path(tmp)
        work.mkdir(parents=True, exist_ok=True)
        for name, bits, body in cases:
            ok, note = compare(tool, work, name, bits, body)
            print(note)
            failed += not ok
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
