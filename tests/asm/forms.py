#!/usr/bin/env python3
"""Form-by-form differential of the assembler's instruction table against nasm.

Reads asm/ORVELTemplates.inc, writes for every form and each mode its flags
allow instances of its operand classes (low and REX-extended registers,
memory without/with SIB, disp8/disp32, absolute and RIP-relative, immediates
at their class bounds), one batched source per mode for each assembler (each
instance padded to 16 bytes with "times ... db 0xCC"), and compares the
bytes slot by slot. Unequal bytes pass when objdump decodes both to the same
text (a legal alternative encoding). objdump's text of our own bytes must
also name the source mnemonic (round trip; aliases and the opcodes objdump
decodes as later instructions are listed below). Everything else is compared with the
ratchet list tests/data/asm/forms_known_diffs.txt: the run exits non-zero
when the list of differences changes (--update rewrites it, keeping the
reasons already written).

usage: forms.py TOOL [--update] [--only MNEMONIC-PATTERN] [--evex] [--sample N]

--sample N takes every Nth form (the sanitizer trees' slice): a new
difference fails it, a known line it does not reach does not.
"""
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
KNOWN = ROOT / 'tests' / 'data' / 'asm' / 'forms_known_diffs.txt'
SIZE_MASK = 0x7FF00000000
SIZES = {0x100000000: 8, 0x200000000: 16, 0x400000000: 32, 0x800000000: 64, 0x1000000000: 80,
         0x2000000000: 128, 0x4000000000: 256, 0x8000000000: 512}
SIZE_WORD = {8: 'byte', 16: 'word', 32: 'dword', 64: 'qword', 80: 'tword', 128: 'oword', 256: 'yword',
             512: 'zword'}
GPR = {8: ['cl', 'bl', 'r10b'], 16: ['cx', 'si', 'r10w'], 32: ['ecx', 'esi', 'r10d'], 64: ['rcx', 'rsi', 'r10']}


def flag(t, bit):
    return (t['flags'][bit // 64] >> (bit % 64)) & 1


def read_table():
    text = (ROOT / 'asm' / 'ORVELTemplates.inc').read_text()
    rows = []
    for m in re.finditer(r'\{"(\w+)", \{([^}]*)\}, \{([^}]*)\}, \{([^}]*)\}, \{([^}]*)\}, (\d+), (\d+), (\d+)\}',
                         text):
        ops = [int(x, 16) for x in m.group(2).split(',')]
        decorators = [int(x, 16) for x in m.group(3).split(',')]
        code = [int(x, 8) if x.strip() != '0' else 0 for x in m.group(4).split(',')]
        flags = [int(x, 16) for x in m.group(5).split(',')]
        count, length = int(m.group(6)), int(m.group(7))
        rows.append({'name': m.group(1), 'ops': ops[:count], 'decorators': decorators[:count], 'code': code[:length],
                     'flags': flags})
    return rows


def size_of(word):
    return SIZES.get(word & 0xFF00000000, 0)


def memory_operands(bits, size, word):
    sz = (SIZE_WORD[size] + ' ') if size else ''
    if word & 0x10000000000:  # far pointer in memory
        sz = 'far ' + sz
    if word & 0x40000:  # absolute address (moffs)
        return [f'{sz}[0x1234]']
    if bits == 16:
        return [f'{sz}[bx+si]', f'{sz}[bp+0x12]', f'{sz}[di+0x1234]']
    if bits == 32:
        return [f'{sz}[ebx]', f'{sz}[esi*4+ebx+0x10]', f'{sz}[ebp+0x12345]', f'{sz}[0x1000]']
    return [f'{sz}[rbx]', f'{sz}[r12+r13*8+0x10]', f'{sz}[rbp+0x12345]', f'{sz}[rel TARGET]',
            f'{sz}[abs 0x1000]']


def vector_prefix(word):
    return 'xmm' if word & 0x1000 else 'ymm' if word & 0x2000 else 'zmm'


def vsib_operands(bits, size, word):
    # memory with a vector index register (gathers and scatters)
    sz = (SIZE_WORD[size] + ' ') if size else ''
    v = 'xmm' if word & 0x100000 else 'ymm' if word & 0x200000 else 'zmm'
    if bits == 64:
        return [f'{sz}[rax+{v}2*4]', f'{sz}[r12+{v}10*8+0x10]', f'{sz}[rbp+{v}3+0x12345]']
    return [f'{sz}[eax+{v}2*4]', f'{sz}[ebp+{v}5*8+0x12]']


def immediates(word, size, t):
    if word & 0x20000:
        return ['1']
    if word & 0x40000 or word & 0x80000:
        return ['5', '-3']
    if word & 0x200000:
        return ['0x80000000']
    if word & 0x100000:
        return ['-0x100']
    vals = {8: ['0x7F'], 16: ['0x1234'], 32: ['0x12345678'], 64: ['0x123456789A']}
    if size in vals:
        return vals[size]
    return ['0x42']


def written_immediate_size(t, index):
    # forms that only a written immediate size selects: beside memory without
    # a size (ADD [mem], WORD 3) or an operand of another size (ADD r/m16, BYTE 3)
    size = size_of(t['ops'][index])
    for k, w in enumerate(t['ops']):
        if k != index and not (w & 0x2 and not w & 0x1):
            if (w & 0x8 and not size_of(w)) or (size_of(w) and size_of(w) != size and w & 0x100):
                return True
    return False


def operand_instances(word, bits, t, index):
    size = size_of(word)
    out = []
    if word & 0x20:  # segment half of a far pointer
        return ['0x1234:']
    if word & 0x2 and not (word & 0x1):
        if relative_operand(t['code']) == index:
            kw = 'short ' if word & 0x40000000000 else 'near ' if word & 0x20000000000 else ''
            if not kw and size:  # a jump whose displacement size is written: JMP WORD label
                kw = SIZE_WORD[size] + ' '
            return [kw + 'TARGET']
        if size and written_immediate_size(t, index):
            return [SIZE_WORD[size] + ' ' + v for v in immediates(word, size, t)]
        return immediates(word, size, t)
    if word & 0x100 and word & 0x1:
        sub = word & 0x7E0000
        s = size or bits
        fixed = {0x40000: {8: 'al', 16: 'ax', 32: 'eax', 64: 'rax'}, 0x480000: {8: 'cl', 16: 'cx', 32: 'ecx', 64: 'rcx'},
                 0x500000: {16: 'dx', 32: 'edx'}}
        if sub in fixed:
            return [fixed[sub][s]]
        regs = [r for r in GPR.get(s, []) if bits == 64 or not r.startswith('r1')]
        if sub == 0x400000:
            regs = [r for r in regs if r not in ('eax', 'ax', 'al', 'rax')]
        out += regs
    elif word & 0x201 == 0x201:
        segs = {0xA0000: 'es', 0xC0000: 'cs', 0x120000: 'ss', 0x140000: 'ds', 0x220000: 'fs', 0x240000: 'gs'}
        sub = word & 0x3E0000
        out += [segs[sub]] if sub in segs else ['es', 'ds', 'fs']
    elif word & 0x1 and word & 0x7000:
        v = vector_prefix(word)
        if word & 0x40000:
            out += [v + '0']
        else:
            out += [v + '1', v + '7'] + ([v + '9'] if bits == 64 else [])
            out += [v + '17'] if bits == 64 and not (word & 0x800000) else []
    elif word & 0x1 and word & 0x800:
        out += ['mm1', 'mm7']
    elif word & 0x4 and word & 0x7000 and not (word & 0x8):  # register or memory of a vector class
        v = vector_prefix(word)
        out += [v + '2'] + ([v + '12'] if bits == 64 else [])
        out += [v + '20'] if bits == 64 and not (word & 0x800000) else []
    elif word & 0x4 and word & 0x800:
        out += ['mm2']
    elif word & 0x8001 == 0x8001:
        out += ['k0'] if word & 0x40000 else ['k1', 'k7']
    elif word & 0x8004 == 0x8004:
        out += ['k2']
    elif word & 0x10001 == 0x10001:
        out += ['bnd1', 'bnd3']
    elif word & 0x401 == 0x401:
        regs = ['st0'] if word & 0x40000 else ['st1', 'st7']
        out += ['to ' + r for r in regs] if word & 0x10 else regs
    elif word & 0x81 == 0x81:
        out += {0x40000: ['cr0', 'cr3', 'cr8'], 0x80000: ['dr1'], 0x100000: ['tr3']}[word & 0x1C0000]
    elif word & 0x100 and word & 0x4:  # register or memory of the general class
        s = size or bits
        out += [r for r in GPR.get(s, [])[:1]] + ([GPR[s][2]] if bits == 64 and s in GPR else [])
    if word & 0x700000 and word & 0x8:
        return vsib_operands(bits, size, word)
    if word & 0x8 or (word & 0x4 and not (word & 0x1)):
        out += memory_operands(bits, size, word)
    return out


def instances(t, bits):
    lists = [operand_instances(w, bits, t, i) for i, w in enumerate(t['ops'])]
    if any(not l for l in lists):
        return []
    if flag(t, 95) and any(c in (0o374, 0o375, 0o376) for c in program_codes(t['code'])):
        # EVEX gathers and scatters need a write mask
        lists = [[v + '{k1}' for v in l] if d & 0xF else l for l, d in zip(lists, t['decorators'])]
    # one instance per value of each operand, the others at their first value
    result = []
    seen = set()
    for i, l in enumerate(lists):
        for v in l:
            combo = [x[0] for x in lists]
            combo[i] = v
            key = tuple(combo)
            if key not in seen:
                seen.add(key)
                result.append(combo)
    if not lists:
        result = [[]]
    return result + decorated_instances(t, bits, lists)


def decorated_instances(t, bits, lists):
    # EVEX forms: a write mask with and without zeroing, a broadcast of the
    # element count the operand holds, rounding and SAE on a register form
    out = []
    base = [x[0] for x in lists]
    for i, d in enumerate(t.get('decorators', [])):
        if d & 0xF and '{k' not in base[i]:
            combo = list(base)
            combo[i] = base[i] + '{k1}'
            out.append(combo)
            if d & 0x10:
                combo = list(base)
                combo[i] = base[i] + '{k7}{z}'
                out.append(combo)
        if d & 0x20:
            element = 32 if d & 0x100 else 64
            count = size_of(t['ops'][i]) // element
            mem = [v for v in lists[i] if '[' in v]
            if count >= 2 and mem:
                addr = mem[0][mem[0].index('['):]
                for disp in ('', '+0x100', '+0x104'):
                    combo = list(base)
                    combo[i] = f"{SIZE_WORD[element]} {addr[:-1]}{disp}]{{1to{count}}}"
                    out.append(combo)
        if d & 0xC0:
            regs = [v for v in lists[i] if '[' not in v]
            for word in (['rn-sae', 'rz-sae'] if d & 0x40 else ['sae']):
                if regs:
                    combo = list(base)
                    combo[i] = regs[0] + '{' + word + '}'
                    out.append(combo)
    # compressed displacements for every tuple: a multiple of the scale and one beside it
    if flag(t, 95):
        for i, l in enumerate(lists):
            mem = [v for v in l if '[' in v and 'rel' not in v and 'abs' not in v and '+' not in v and '{' not in v]
            for disp in ('+0x100', '+0x104', '-0x200'):
                if mem:
                    combo = list(base)
                    combo[i] = mem[0][:-1] + disp + ']'
                    out.append(combo)
    return out


def modes(t):
    if flag(t, 37):
        return [64]
    if flag(t, 36):
        return [16, 32]
    return [16, 32, 64]


def source_line(name, ops):
    text = ''
    for k, op in enumerate(ops):
        text += op if k == 0 or ops[k - 1].endswith(':') else ', ' + op
    return name.lower() + (' ' + text if ops else '')


def program_codes(code):
    # the codes of a program, literal and parameter bytes skipped
    pc = 0
    while pc < len(code):
        c = code[pc]
        pc += 1
        yield c
        if 1 <= c <= 4:
            pc += c
        elif 0o10 <= c <= 0o13 or c in (0o330, 0o172, 0o173):
            pc += 1
        elif 0o240 <= c <= 0o253:
            pc += 3
        elif 0o260 <= c <= 0o263 or c == 0o270:
            pc += 2


def relative_operand(code):
    # the operand of the program's relative displacement code, or -1
    pc = 0
    while pc < len(code):
        c = code[pc]
        pc += 1
        if 1 <= c <= 4:
            pc += c
        elif 0o10 <= c <= 0o13 or c in (0o330, 0o172, 0o173):
            pc += 1
        elif 0o50 <= c <= 0o53 or 0o60 <= c <= 0o73:
            return c & 3
        elif 0o240 <= c <= 0o253:
            pc += 3
        elif 0o260 <= c <= 0o263 or c == 0o270:
            pc += 2
    return -1


def theirs_syntax(line):
    # nasm and llvm-mc write rounding and SAE as an operand of their own;
    # for EVEX forms both know the FMA3 operand orders by their first names only
    line = re.sub(r'^(vf[a-z]+?)(312|123|321)(p[sd]|s[sd]) ',
                  lambda m: m.group(1) + {'312': '132', '123': '213', '321': '231'}[m.group(2)] + m.group(3) + ' ', line)
    return re.sub(r'\{(r[nduz]-sae|sae)\}', r', {\1}', line)


def build(lines, bits, ours):
    out = [f'.bits({bits})' if ours else f'bits {bits}']
    for k, line in enumerate(lines):
        if not ours:
            line = theirs_syntax(line)
        label = f'S{k}'
        text = line.replace('TARGET', f'T{k}')
        out.append(f'{label}: {text}')
        out.append(f'T{k}: times 16-($-{label}) db 0xCC')
    return '\n'.join(out) + '\n'


def run_ours(tool, src, work):
    path = os.path.join(work, 'ours.asm')
    Path(path).write_text(src)
    p = subprocess.run([tool, 'asm', '-o', os.path.join(work, 'ours.bin'), path], capture_output=True, text=True)
    if p.returncode == 0:
        return Path(work, 'ours.bin').read_bytes(), []
    bad = [int(m.group(1)) for m in re.finditer(r'\]\((\d+),\d+\)', p.stderr)]
    return None, bad


def run_nasm(src, work):
    path = os.path.join(work, 'nasm.asm')
    Path(path).write_text(src)
    p = subprocess.run(['nasm', '-w-all', '-f', 'bin', '-o', os.path.join(work, 'nasm.bin'), path],
                       capture_output=True, text=True)
    if p.returncode == 0:
        return Path(work, 'nasm.bin').read_bytes(), []
    bad = [int(m.group(1)) for m in re.finditer(r':(\d+): error', p.stderr)]
    return None, bad


def disassemble_slots(data, bits, work):
    # one objdump run per binary: the text of each 16-byte slot (padding dropped)
    path = os.path.join(work, 'whole.bin')
    Path(path).write_bytes(data)
    arch = {16: 'i8086', 32: 'i386', 64: 'i386:x86-64'}[bits]
    p = subprocess.run(['objdump', '-D', '-b', 'binary', '-m', arch, '-M', 'intel', path], capture_output=True,
                       text=True)
    slots = {}
    for line in p.stdout.splitlines():
        m = re.match(r'\s*([0-9a-f]+):\t[0-9a-f ]+\t(.*)', line)
        if m:
            text = re.sub(r'\s+', ' ', m.group(2)).split('#')[0].strip()
            if text != 'int3':
                slots.setdefault(int(m.group(1), 16) // 16, []).append(re.sub(r'0x[0-9a-f]+ <[^>]*>', '', text))
    return slots


both_refuse = []
round_trip = [0, 0]  # instances decoded by objdump, instances of mnemonics objdump cannot name


LLVM_SIZE = {'byte': 'byte ptr', 'word': 'word ptr', 'dword': 'dword ptr', 'qword': 'qword ptr',
             'tword': 'tbyte ptr', 'oword': 'xmmword ptr', 'yword': 'ymmword ptr', 'zword': 'zmmword ptr'}


def llvm_line(line):
    # the instance in llvm-mc's Intel syntax, or None when it names a label
    if 'TARGET' in line or re.search(r'\b(far|near|short|to|strict)\b', line):
        return None
    line = theirs_syntax(line)
    line = re.sub(r'\b(byte|word|dword|qword|tword|oword|yword|zword) \[', lambda m: LLVM_SIZE[m.group(1)] + ' [', line)
    return line.replace('[abs ', '[')


def llvm_encode(lines, bits, work):
    # llvm-mc's bytes of each line (None when it refuses the line)
    out = {}
    todo = [(line, llvm_line(line)) for line in dict.fromkeys(lines)]
    todo = [(a, b) for a, b in todo if b is not None]
    if not todo or not LLVM_MC:
        return out
    src = '.intel_syntax noprefix\n.code%d\n' % bits + ''.join(b + '\n' for _, b in todo)
    p = subprocess.run([LLVM_MC, '-show-encoding'], input=src, capture_output=True, text=True)
    bad = {int(m.group(1)) - 3 for m in re.finditer(r'<stdin>:(\d+):\d+: error', p.stderr)}
    codes = [bytes(int(x, 16) for x in m.group(1).split(',') if x)
             for m in re.finditer(r'encoding: \[([^\]]*)\]', p.stdout)]
    k = 0
    for n, (line, _) in enumerate(todo):
        if n in bad:
            out[line] = None
        elif k < len(codes):
            out[line] = codes[k]
            k += 1
    return out


LLVM_MC = next((p for p in ('llvm-mc', 'llvm-mc-19', 'llvm-mc-16', 'llvm-mc-14')
                if subprocess.run(['which', p], capture_output=True).returncode == 0), None)
llvm_agrees = [0]
evex_names = set()


def differential(tool, rows, work):
    failures = []
    passed = 0
    both_refuse.clear()
    alone_bytes = {}
    evex_names.update(t['name'] for t in rows if flag(t, 95))
    for bits in (16, 32, 64):
        lines = []
        for t in rows:
            if bits not in modes(t):
                continue
            for ops in instances(t, bits):
                lines.append(source_line(t['name'], ops))
        lines = sorted(set(lines), key=lines.index)
        refused = {}
        while True:
            ours, bad_ours = run_ours(tool, build(lines, bits, True), work)
            theirs, bad_theirs = run_nasm(build(lines, bits, False), work)
            drop = set()
            for n in bad_ours:
                k = (n - 2) // 2
                if 0 <= k < len(lines):
                    refused.setdefault(lines[k], []).append('ours refuses')
                    drop.add(k)
            for n in bad_theirs:
                k = (n - 2) // 2
                if 0 <= k < len(lines):
                    refused.setdefault(lines[k], []).append('nasm refuses')
                    drop.add(k)
            if ours is not None and theirs is not None:
                break
            if not drop:
                sys.exit(f'{bits}-bit batch fails without a line number')
            lines = [l for k, l in enumerate(lines) if k not in drop]
        # A line dropped because one side refused it was not seen by the other
        # side after its first error: assemble those lines again on their own.
        for side in ('ours refuses', 'nasm refuses'):
            alone = [line for line, why in refused.items() if why == [side]]
            while alone:
                if side == 'nasm refuses':
                    data, bad = run_ours(tool, build(alone, bits, True), work)
                else:
                    data, bad = run_nasm(build(alone, bits, False), work)
                drop = {(n - 2) // 2 for n in bad if 0 <= (n - 2) // 2 < len(alone)}
                if data is not None and side == 'nasm refuses':
                    for k, line in enumerate(alone):
                        alone_bytes[line] = data[16 * k:16 * k + 16]
                if data is not None or not drop:
                    break
                for k in drop:
                    refused[alone[k]].append('ours refuses' if side == 'nasm refuses' else 'nasm refuses')
                alone = [l for k, l in enumerate(alone) if k not in drop]
        text_ours = disassemble_slots(ours, bits, work)
        text_theirs = disassemble_slots(theirs, bits, work)
        # The second oracle: llvm-mc for every EVEX line, and for the lines
        # where nasm refuses or its bytes decode differently from ours.
        unsettled = [line for line, why in refused.items() if why == ['nasm refuses']]
        for k, line in enumerate(lines):
            a, b = ours[16 * k:16 * k + 16], theirs[16 * k:16 * k + 16]
            if (a != b and text_ours.get(k) != text_theirs.get(k)) or line.split()[0].upper() in evex_names:
                unsettled.append(line)
        llvm = llvm_encode(unsettled, bits, work)
        for line, why in refused.items():
            if sorted(why) == ['nasm refuses', 'ours refuses']:
                passed += 1  # both refuse: agreement
                both_refuse.append(f'{bits}: {line}')
            elif why == ['nasm refuses'] and line in alone_bytes and llvm.get(line) is not None and \
                    alone_bytes[line].startswith(llvm[line]) and not alone_bytes[line][len(llvm[line]):].strip(b'\xcc'):
                passed += 1  # nasm lacks the form; llvm-mc gives our bytes
                llvm_agrees[0] += 1
            else:
                failures.append(f'{bits}: {line}  # {why[0]}')
        for k, line in enumerate(lines):
            a, b = ours[16 * k:16 * k + 16], theirs[16 * k:16 * k + 16]
            mine = a.rstrip(bytes([0xCC]))
            other = llvm.get(line)
            if other is not None and a[:len(other)] == other and not a[len(other):].strip(bytes([0xCC])):
                mine = other  # the last byte of the instruction may be 0xCC, like the padding
            if other is not None and other != mine and line.split()[0].upper() in evex_names and a != b:
                # llvm-mc and nasm both give other bytes (llvm-mc never
                # compresses a 16-bit displacement; nasm does, as the processor)
                failures.append(f'{bits}: {line}  # {mine.hex()} vs llvm-mc {other.hex()}, nasm {b.rstrip(bytes([0xCC])).hex()}')
            elif a == b:
                passed += 1
            elif text_ours.get(k) == text_theirs.get(k):
                passed += 1
            elif llvm.get(line) == mine:
                passed += 1  # llvm-mc gives our bytes
                llvm_agrees[0] += 1
            else:
                failures.append(f'{bits}: {line}  # {mine.hex()} vs {b.rstrip(bytes([0xCC])).hex()}')
            decoded = round_trip_name(text_ours.get(k, []))
            excused = line.split()[0].lower() in OBJDUMP_UNKNOWN or line in OBJDUMP_UNKNOWN_LINES
            round_trip[excused] += 1
            if not excused and not names_agree(line.split()[0], decoded):
                failures.append(f'{bits} round trip: {line}  # objdump reads {" / ".join(text_ours.get(k, [])) or "padding"}')
    return passed, failures


# Words objdump writes before the mnemonic (prefixes it shows apart).
PREFIX_WORDS = {'{evex}', '{vex}', '{vex3}', 'data16', 'data32', 'addr16', 'addr32', 'lock', 'rep', 'repz', 'repe', 'repnz', 'repne', 'bnd',
                'notrack', 'xacquire', 'xrelease', 'cs', 'ds', 'es', 'fs', 'gs', 'ss'}


def round_trip_name(texts):
    # the mnemonic objdump gives the first instruction of a slot, prefixes skipped
    for text in texts:
        for word in text.split():
            if word in PREFIX_WORDS or word.startswith('rex'):
                continue
            return word.split('(')[0].replace('-', '')  # "fdisi(8087 only)", "xcrypt-ecb"
    return ''


# Mnemonics objdump writes under another name of the same instruction (its
# preferred condition-code spelling, its operand-size suffixes, its names of
# the alias opcodes). Each entry is a source mnemonic and the names accepted.
def _condition_aliases():
    groups = [('o',), ('no',), ('b', 'c', 'nae'), ('ae', 'nb', 'nc'), ('e', 'z'), ('ne', 'nz'), ('be', 'na'),
              ('a', 'nbe'), ('s',), ('ns',), ('p', 'pe'), ('np', 'po'), ('l', 'nge'), ('ge', 'nl'), ('le', 'ng'),
              ('g', 'nle')]
    out = {}
    for g in groups:
        for stem in ('j', 'set', 'cmov'):
            for cc in g:
                out[stem + cc] = {stem + c for c in g}
    return out


ALIASES = _condition_aliases()
ALIASES.update({
    'sal': {'shl'}, 'xlatb': {'xlat'}, 'loopz': {'loope'}, 'loopnz': {'loopne'}, 'retn': {'ret', 'retw', 'retd'},
    'ret': {'ret', 'retw', 'retd'}, 'retf': {'retf', 'lret', 'retfw', 'retfd'},
    'int01': {'icebp', 'int1'}, 'icebp': {'icebp', 'int1'}, 'int1': {'icebp', 'int1'}, 'smi': {'icebp', 'int1'},
    'fadd': {'faddp'}, 'fmul': {'fmulp'}, 'fsub': {'fsubp'}, 'fsubr': {'fsubrp'}, 'fdiv': {'fdivp'},
    'fdivr': {'fdivrp'}, 'fsetpm': {'fnsetpm'}, 'xstore': {'xstorerng'}, 'xchg': {'xchg', 'nop'},
    'int03': {'int3', ''}, 'int3': {'int3', ''}, 'pushfw': {'pushf', 'pushfw'}, 'popfw': {'popf', 'popfw'},
    'pushf': {'pushf', 'pushfw', 'pushfd', 'pushfq'}, 'popf': {'popf', 'popfw', 'popfd', 'popfq'},
    'pushaw': {'pusha', 'pushaw'}, 'popaw': {'popa', 'popaw'}, 'pusha': {'pusha', 'pushaw', 'pushad'},
    'popa': {'popa', 'popaw', 'popad'}, 'iret': {'iret', 'iretw', 'iretd'}, 'iretw': {'iret', 'iretw'},
    'fwait': {'fwait'}, 'ud2a': {'ud2'}, 'ud2b': {'ud1'}, 'ud1': {'ud1'},
    'hint_nop': {'nop', 'prefetchnta', 'prefetcht0', 'prefetcht1', 'prefetcht2', 'nopw', 'nopl', 'nopq',
                 'cldemote', 'prefetchit0', 'prefetchit1', 'bndldx', 'bndstx', 'bndmov', 'bndcl', 'bndcu', 'bndcn',
                 'bndmk', 'endbr64', 'endbr32', 'rdsspd', 'rdsspq', 'prefetch', 'prefetchw'},
    'pmulhrwa': {'pmulhrw'}, 'jmp': {'jmp', 'ljmp'}, 'call': {'call', 'lcall'}, 'cmpxchg486': {'cmpxchg'},
    'loadall': {'loadall', 'sysret', 'sysretd'}, 'loadall286': {'loadall', 'syscall'},
    'xsave64': {'xsave64'}, 'rdshr': {'rdshr'}, 'wrshr': {'wrshr'},
})
# The operand-order spellings of the FMA3 mnemonics and the compare
# predicates that objdump writes under their first name.
for _kind in ('madd', 'msub', 'nmadd', 'nmsub', 'maddsub', 'msubadd'):
    for _alias, _order in (('312', '132'), ('123', '213'), ('321', '231')):
        for _t in ('ps', 'pd', 'ss', 'sd'):
            ALIASES[f'vf{_kind}{_alias}{_t}'] = {f'vf{_kind}{_order}{_t}'}
_PREDICATES = ['eq', 'lt', 'le', 'unord', 'neq', 'nlt', 'nle', 'ord', 'eq_uq', 'nge', 'ngt', 'false', 'neq_oq', 'ge',
               'gt', 'true', 'eq_os', 'lt_oq', 'le_oq', 'unord_s', 'neq_us', 'nlt_uq', 'nle_uq', 'ord_s', 'eq_us',
               'nge_uq', 'ngt_uq', 'false_os', 'neq_os', 'ge_oq', 'gt_oq', 'true_us']
for _alias, _value in (('lt_os', 1), ('le_os', 2), ('unord_q', 3), ('neq_uq', 4), ('nlt_us', 5), ('nle_us', 6),
                       ('ord_q', 7), ('nge_us', 9), ('ngt_us', 10), ('false_oq', 11), ('ge_os', 13), ('gt_os', 14),
                       ('true_uq', 15), ('eq_oq', 0)):
    for _t in ('ps', 'pd', 'ss', 'sd'):
        ALIASES[f'vcmp{_alias}{_t}'] = {f'vcmp{_PREDICATES[_value]}{_t}'}
ALIASES.update({'vmovqqa': {'vmovdqa'}, 'vmovqqu': {'vmovdqu'}, 'vmovntqq': {'vmovntdq'}, 'vldqqu': {'vlddqu'}})
for name in ('movs', 'cmps', 'stos', 'lods', 'scas', 'ins', 'outs'):
    for suffix in 'bwdq':
        ALIASES[name + suffix] = {name + suffix, name}


# Mnemonics whose opcodes objdump decodes as the later instructions that took
# them over (or not at all): the round trip cannot name these.
OBJDUMP_UNKNOWN = {
    'umov': 'the 386 opcodes 0F 10 to 0F 13 are the SSE moves of every later processor',
    'cmpxchg486': '0F A6/0F A7 of the early 486 steps are the Centaur security-engine opcodes now',
    'xbts': '0F A6 of the early 386 steps is a Centaur security-engine opcode now',
    'ibts': '0F A7 of the early 386 steps is a Centaur security-engine opcode now',
    'jmpe': '0F B8 and 0F 00 /6 switch to the IA-64 instruction set; objdump knows neither',
    'salc': 'objdump has no name for the undocumented D6',
    'pcommit': 'objdump predates the withdrawn PCOMMIT and reads 66 0F AE F8 as SFENCE with a data prefix',
    'pfrcpv': 'a Geode-only 3DNow! suffix objdump does not know',
    'pfrsqrtv': 'a Geode-only 3DNow! suffix objdump does not know',
    'svdc': 'Cyrix 0F 78 is VMREAD in later processors', 'rsdc': 'Cyrix 0F 79 is VMWRITE in later processors',
}
for _name in ('svldt', 'rsldt', 'svts', 'rsts', 'smintold'):
    OBJDUMP_UNKNOWN[_name] = 'Cyrix 0F 7A to 0F 7E are MMX/SSE opcodes in later processors'
for _name in ('rdshr', 'wrshr', 'smint', 'dmint', 'rdm', 'bb0_reset', 'bb1_reset', 'cpu_read', 'cpu_write'):
    OBJDUMP_UNKNOWN[_name] = 'Cyrix 0F 36 to 0F 3D are GETSEC and the three-byte opcode escapes in later processors'
for _name in ('paveb', 'paddsiw', 'pmagw', 'pdistib', 'psubsiw', 'pmvzb', 'pmulhrwc', 'pmvnzb', 'pmvlzb', 'pmvgezb',
              'pmulhriw', 'pmachriw'):
    OBJDUMP_UNKNOWN[_name] = 'Cyrix extended-MMX 0F 50 to 0F 5E are SSE opcodes in later processors'


OBJDUMP_UNKNOWN_LINES = {
    'pop cs': 'the 8086 opcode 0F is the two-byte escape to objdump, which reads it with the padding after it',
}


def names_agree(source, decoded):
    source = source.lower()
    if source.startswith('hint_nop'):
        source = 'hint_nop'
    if source in OBJDUMP_UNKNOWN or decoded == source or decoded in ALIASES.get(source, ()):
        return True
    # objdump adds a size suffix where the operand does not show the size, and
    # drops the one of the mode's own size (IRETD, PUSHFQ, SYSRET in 64-bit mode)
    return decoded in (source + 'w', source + 'l', source + 'q', source + 'd') or (
        source[-1] in 'wdq' and decoded == source[:-1])


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    tool = args[0]
    update = '--update' in args
    only = args[args.index('--only') + 1].upper() if '--only' in args else None
    evex_only = '--evex' in args
    sample = int(args[args.index('--sample') + 1]) if '--sample' in args else 0
    rows = read_table()
    # every form must be written at least once in a mode it allows
    bare = [t['name'] + ' ' + ','.join(hex(w) for w in t['ops']) for t in rows
            if not any(instances(t, bits) for bits in modes(t))]
    for form in bare:
        print('form without instances:', form)
    if only:
        rows = [t for t in rows if re.fullmatch(only, t['name'])]
    if evex_only:
        rows = [t for t in rows if flag(t, 95)]
    if sample:
        rows = rows[::sample]
    with tempfile.TemporaryDirectory() as work:
        passed, failures = differential(tool, rows, work)
    print(f'{passed} passed ({len(both_refuse)} refused by both, {llvm_agrees[0]} settled by llvm-mc), '
          f'{len(failures)} failed; '
          f'round trip through objdump: {round_trip[0]} instances checked, {round_trip[1]} of mnemonics it cannot name')
    if '--verbose' in args:
        for line in both_refuse:
            print('refused by both:', line)
    key = lambda line: line.split('  #')[0].strip()
    known = {}
    if KNOWN.exists():
        for line in KNOWN.read_text().splitlines():
            if line.strip() and not line.startswith('#'):
                known[key(line)] = line
    current = {key(f): f for f in failures}
    if only or evex_only:
        for f in failures:
            print(f)
        return 0
    if update:
        header = '# Forms whose bytes differ from nasm\'s and decode differently; each line: mode: source  # reason\n'
        body = [known.get(k, current[k]) for k in sorted(current)]
        KNOWN.write_text(header + ''.join(l + '\n' for l in body))
        return 0
    new = sorted(set(current) - set(known))
    gone = [] if sample else sorted(set(known) - set(current))  # a sample sees only some known lines
    for k in new:
        print('new difference:', current[k])
    for k in gone:
        print('no longer differs:', k)
    return 1 if new or gone or bare else 0


if __name__ == '__main__':
    sys.exit(main())
