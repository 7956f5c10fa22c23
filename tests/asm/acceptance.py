#!/usr/bin/env python3
"""Acceptance sweep of the assembler's instruction table against nasm.

The form differential (forms.py) tests the forms the table has; this sweep
looks for forms it lacks. For every mnemonic it writes instances over a broad
set of operand shapes (general registers of each size with the accumulator,
counter and data registers, segment/control/debug/test/x87/MMX/XMM/YMM/ZMM/
opmask/bound registers, memory of each size, unsized, far, near, absolute and
with a vector index, immediates of each size written and unwritten, short/
near/far/sized jump targets, far pointers): the mnemonic's forms as the
differential writes them with one operand replaced by each shape, one operand
dropped or one shape appended, and every shape alone. nasm assembles them in
batches (a batch with errors is run again without the refused lines, since nasm
stops after the pass that found them); the lines nasm accepts go to our
assembler, whose first error names one refused line at a time. The refused
lines are printed grouped by mnemonic, with our message: candidates for a
missing form, to be judged against the processor manuals (nasm also accepts
shorthands such as VADDPD X, Y for VADDPD X, X, Y, operandless FCMOVcc and FCOMI,
LEA with a sized or immediate operand, and truncates out-of-range immediates
with a warning; range messages are left out).

llvm-mc is not asked: its Intel parser takes an unknown register name as a
symbol, accepts any vector index on any memory operand, and crashes on some
lines, so its acceptance needs judging line by line (forms.py asks it for
bytes where nasm refuses a form).

usage: acceptance.py TOOL [--only MNEMONIC-PATTERN] [--modes 16,32,64]
The whole table takes about half an hour per mode on a loaded machine; it is
not part of ctest.
"""
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import forms  # noqa: E402


def mnemonics():
    text = (forms.ROOT / 'asm' / 'ORVELNames.inc').read_text()
    m = re.search(r'kMnemonicNames\{\{(.*?)\}\};', text, re.S)
    return [n for n in re.findall(r'"([^"]*)"', m.group(1)) if n]


def shapes(bits):
    base = {16: 'bx', 32: 'ebx', 64: 'rbx'}[bits]
    out = ['al', 'cl', 'dl', 'bh', 'bl', 'ax', 'cx', 'dx', 'si', 'eax', 'ecx', 'edx', 'esi']
    if bits == 64:
        out += ['spl', 'r9b', 'r9w', 'r9d', 'rax', 'rcx', 'rdx', 'rsi', 'r9']
    out += ['es', 'cs', 'ss', 'ds', 'fs', 'gs', 'cr0', 'dr1', 'tr3', 'st0', 'st1', 'to st1', 'to st0', 'mm1',
            'xmm0', 'xmm1', 'ymm0', 'ymm1', 'zmm0', 'zmm1', 'k0', 'k1', 'bnd1']
    if bits == 64:
        out += ['cr8', 'xmm9', 'xmm17', 'ymm17', 'zmm17']
    for size in ('', 'byte ', 'word ', 'dword ', 'qword ', 'tword ', 'oword ', 'yword ', 'zword ', 'far ', 'near '):
        out.append(f'{size}[{base}]')
    if bits != 16:
        for v in ('xmm', 'ymm', 'zmm'):
            for size in ('', 'dword ', 'qword '):
                out.append(f'{size}[{base}+{v}1*4]')
    out.append('[0x1234]')
    out += ['1', '3', '-3', '0x7f', '0xff', '0x1234', '0x12345678', '0x123456789A', 'byte 3', 'word 3', 'dword 3',
            'qword 3', 'TARGET', 'short TARGET', 'near TARGET', 'far TARGET', 'word TARGET', 'dword TARGET',
            'qword TARGET', 'near word TARGET', 'near dword TARGET', 'near qword TARGET', '0x1234:0x5678',
            'strict byte 3', 'strict dword 3']
    return out


def instances(bits, rows_by_name, names):
    vocabulary = shapes(bits)
    lines = []
    for name in names:
        seen = set()

        def add(ops):
            if tuple(ops) not in seen:
                seen.add(tuple(ops))
                lines.append(name.lower() + (' ' + ', '.join(ops) if ops else ''))
        add([])
        for s in vocabulary:
            add([s])
        for t in rows_by_name.get(name, []):
            written = forms.instances(t, bits if bits in forms.modes(t) else forms.modes(t)[0])
            if not written:
                continue
            base = [re.sub(r'\{[^}]*\}', '', o) for o in written[0]]
            if base and base[0].endswith(':'):
                base = [base[0] + base[1]] + base[2:]
            add(base)
            for i in range(len(base)):
                for s in vocabulary:
                    add(base[:i] + [s] + base[i + 1:])
                add(base[:i] + base[i + 1:])
            if len(base) < 4:
                for s in vocabulary:
                    add(base + [s])
    return lines


def source(lines, bits, ours):
    out = [f'.bits({bits})' if ours else f'bits {bits}']
    out += [f'S{k}: ' + line.replace('TARGET', f'S{k}') for k, line in enumerate(lines)]
    return '\n'.join(out) + '\n'


def nasm_accepts(lines, bits, work):
    while lines:
        path = os.path.join(work, 'n.asm')
        Path(path).write_text(source(lines, bits, False))
        p = subprocess.run(['nasm', '-w-all', '-f', 'bin', '-o', os.path.join(work, 'n.bin'), path],
                           capture_output=True, text=True)
        if p.returncode == 0:
            return lines
        bad = {int(m.group(1)) - 2 for m in re.finditer(r':(\d+): (?:error|fatal)', p.stderr)}
        if not bad:
            sys.exit('nasm fails without a line number: ' + p.stderr[-300:])
        lines = [line for k, line in enumerate(lines) if k not in bad]
    return lines


def ours_refuses(tool, lines, bits, work, chunk=400):
    # only our first error is reported: the lines before it passed, go on after it
    refused = []
    for start in range(0, len(lines), chunk):
        part = lines[start:start + chunk]
        while part:
            path = os.path.join(work, 'o.asm')
            Path(path).write_text(source(part, bits, True))
            p = subprocess.run([tool, 'asm', '-o', os.path.join(work, 'o.bin'), path], capture_output=True, text=True)
            if p.returncode == 0:
                break
            m = re.search(r'\]\((\d+),\d+\): (.*)', p.stderr)
            k = int(m.group(1)) - 2 if m else -1
            if not 0 <= k < len(part):
                sys.exit('our error names no line of the batch: ' + p.stderr[:300])
            refused.append((part[k], m.group(2).strip()))
            part = part[k + 1:]
    return refused


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    tool = args[0]
    only = args[args.index('--only') + 1].upper() if '--only' in args else None
    modes = [int(x) for x in args[args.index('--modes') + 1].split(',')] if '--modes' in args else [16, 32, 64]
    rows_by_name = {}
    for t in forms.read_table():
        rows_by_name.setdefault(t['name'], []).append(t)
    names = [n for n in mnemonics() if not only or re.fullmatch(only, n)]
    total = 0
    with tempfile.TemporaryDirectory() as work:
        for bits in modes:
            lines = instances(bits, rows_by_name, names)
            accepted = []
            for start in range(0, len(lines), 50000):
                accepted += nasm_accepts(lines[start:start + 50000], bits, work)
            refused = [(line, why) for line, why in ours_refuses(tool, accepted, bits, work)
                       if not re.search(r'value|bounds|range', why, re.I)]
            print(f'{bits}-bit: {len(lines)} instances, nasm accepts {len(accepted)}, we refuse {len(refused)} of them')
            for line, why in refused:
                print(f'  {bits}: {line}  # {why}')
            total += len(refused)
    return 0


if __name__ == '__main__':
    sys.exit(main())
