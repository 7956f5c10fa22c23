#!/usr/bin/env python3
"""Builds asm/ORVELTemplates.inc from the instruction form sources asm/tables/*.txt.

Source format (one form per line, '#' starts a comment):

    MNEMONIC  operand,operand,...  |  flag flag ...  |  program tokens

A block "@each A:B:C D:E:F ... / lines / @end" repeats its lines once per item,
replacing {0}, {1}, ... by the item's colon-separated fields.

Operand classes: see CLASSES below; a class may carry a size suffix (rm32,
mem64, imm8) and "|near", "|far", "|short", "|to", "|colon" modifiers.

Program tokens (codes are the encoder's octal byte codes):
  hex byte "8B" or "80+3"     literal bytes (runs of up to four become one code)
  "+r"                         register of the register operand added to the previous byte
  "/r"                         ModRM: r/m operand and register operand
  "/0".."/7"                   ModRM with a digit in the reg field
  ib ub iw iwd id iq ibs ids ia  immediates (signed byte, unsigned byte, word,
                                word-or-dword, dword, qword, byte sign-extended,
                                dword sign-extended, address-sized)
  rel8 rel rel16 rel32 seg     relative displacements, segment word
  o16 o32 w nw a16 a32 a64 nohi lockrex rep repne wait resb jcc8 jmp8 jskip
  hle1 hle2 hle3 pf2 pf3 p66 p67 byte:XX  (see SIMPLE)
  vex.FIELDS xop.FIELDS evex.FIELDS  the VEX, XOP or EVEX prefix, fields separated
                               by dots in any order: nds/dds (V register = operand 1),
                               ndd (V register = operand 0), none of them: no V register;
                               vector length 128 256 512 lig; implied prefix np 66 f3 f2;
                               map 0f 0f38 0f3a (XOP: m8 m9 ma); w0 w1 wig; EVEX tuple
                               fv hv fvm t1s8 t1s16 t1s t1f32 t1f64 t2 t4 t8 hvm qvm ovm m128 dup
  is4                          the register of the last register operand in bits 7-4 of a byte
  mibx@n                       operand n is the index register of a split-index memory operand
A token may name its operand explicitly with "@n" (ib@2, vex.128.66.0f@2 for the V register).

Operand decorators (EVEX forms) follow the class after bars: "mask" (any opmask),
"z" (zeroing), "b32"/"b64" (broadcast of 32- or 64-bit elements), "er" (embedded
rounding), "sae" (suppress all exceptions): zmmreg|mask|z, zmmrm512|b32, zmmreg|er.
"""
import re
import sys
from pathlib import Path

# Bytes of a form's encoding program: eight, and a ninth for the EVEX compares
# with a named predicate (prefix code with its map, W/L/P and tuple bytes,
# opcode run, ModRM code, predicate run).
CODE_BYTES = 9

SIZES = {8: 0x100000000, 16: 0x200000000, 32: 0x400000000, 64: 0x800000000, 80: 0x1000000000,
         128: 0x2000000000, 256: 0x4000000000, 512: 0x8000000000}
CLASSES = {
    'reg': 0x105, 'rm': 0x104, 'mem': 0xC, 'imm': 0x2, 'moffs': 0x4000C,
    'sbyteword': 0x40002, 'sbytedword': 0x80002, 'udword': 0x200002, 'sdword': 0x100002, 'unity': 0x20002,
    'acc': 0x40105, 'al': 0x40105 | SIZES[8], 'ax': 0x40105 | SIZES[16], 'eax': 0x40105 | SIZES[32],
    'rax': 0x40105 | SIZES[64], 'cl': 0x480105 | SIZES[8], 'cx': 0x480105 | SIZES[16],
    'ecx': 0x480105 | SIZES[32], 'rcx': 0x480105 | SIZES[64], 'dx': 0x500105 | SIZES[16],
    'edx': 0x500105 | SIZES[32],
    'nacc': 0x400105,
    'sreg': 0x201 | SIZES[16], 'es': 0xA0201 | SIZES[16], 'cs': 0xC0201 | SIZES[16],
    'ss': 0x120201 | SIZES[16], 'ds': 0x140201 | SIZES[16], 'fs': 0x220201 | SIZES[16], 'gs': 0x240201 | SIZES[16],
    'creg': 0x40081 | SIZES[32], 'dreg': 0x80081 | SIZES[32], 'treg': 0x100081 | SIZES[32],
    'fpureg': 0x401, 'fpu0': 0x40401,
    'mmxreg': 0x805, 'mmxrm': 0x804, 'xmmreg': 0x801005, 'xmmrm': 0x801004, 'xmm0': 0x841005,
    'ymmreg': 0x802005, 'ymmrm': 0x802004, 'bndreg': 0x10005, 'kreg': 0x8005, 'krm': 0x8004,
    'xmem': 0x10000C, 'ymem': 0x20000C, 'zmem': 0x40000C,
    # EVEX classes: any of the 32 vector registers
    'exmmreg': 0x1005, 'exmmrm': 0x1004, 'eymmreg': 0x2005, 'eymmrm': 0x2004, 'zmmreg': 0x4005, 'zmmrm': 0x4004,
}
DECORATORS = {'mask': 0xF, 'z': 0x10, 'b32': 0x120, 'b64': 0x220, 'er': 0x40, 'sae': 0x80}
VEX_LENGTH = {'128': 0, '256': 1, '512': 2}
VEX_PREFIX = {'np': 0, '66': 1, 'f3': 2, 'f2': 3}
VEX_MAP = {'0f': 1, '0f38': 2, '0f3a': 3, 'm8': 0x48, 'm9': 0x49, 'ma': 0x4A}
VEX_W = {'w0': 0, 'w1': 1, 'wig': 2}
TUPLES = {'fv': 1, 'hv': 2, 'fvm': 3, 't1s8': 4, 't1s16': 5, 't1s': 6, 't1f32': 7, 't1f64': 8, 't2': 9, 't4': 10,
          't8': 11, 'hvm': 12, 'qvm': 13, 'ovm': 14, 'm128': 15, 'dup': 16}
MODIFIERS = {'far': 0x10000000000, 'near': 0x20000000000, 'short': 0x40000000000, 'to': 0x10, 'colon': 0x20,
             'strict': 0x40}
FLAGS = {
    'SM': 0, 'SM2': 1, 'SB': 2, 'SW': 3, 'SD': 4, 'SQ': 5, 'SO': 6, 'SY': 7, 'SZ': 8, 'SMODE': 9, 'ND': 10,
    'AR0': 11, 'AR1': 12, 'AR2': 13, 'AR3': 14, 'AR4': 15, 'OPT': 16, 'PRIV': 32, 'SMM': 33, 'PROT': 34,
    'LOCK': 35, 'NOLONG': 36, 'LONG': 37, 'NOHLE': 42, 'MIB': 39, 'BND': 40, 'UNDOC': 41,
    'FPU': 43, 'MMX': 44, '3DNOW': 45, 'SSE': 46, 'SSE2': 47, 'SSE3': 48, 'VMX': 49, 'SSSE3': 50, 'SSE4A': 51,
    'SSE41': 52, 'SSE42': 53, 'XOP': 54, 'AVX': 55, 'AVX2': 56, 'FMA': 57, 'BMI1': 58, 'BMI2': 59, 'TBM': 60,
    'RTM': 61, 'INVPCID': 62, 'AVX512F': 64, 'AVX512CD': 65, 'AVX512ER': 66, 'AVX512PF': 67, 'MPX': 68,
    'SHA': 69, 'PREFETCHWT1': 70, 'AVX512VL': 71, 'AVX512DQ': 72, 'AVX512BW': 73, 'AVX512IFMA': 74,
    'AVX512VBMI': 75, 'OBSOLETE': 93, 'VEX': 94, 'EVEX': 95,
    '8086': 96, '186': 97, '286': 98, '386': 99, '486': 100, 'PENT': 101, 'P6': 102, 'KATMAI': 103,
    'WILLAMETTE': 104, 'PRESCOTT': 105, 'X64': 106, 'NEHALEM': 107, 'WESTMERE': 108, 'SANDYBRIDGE': 109,
    'FUTURE': 110, 'IA64': 111, 'CYRIX': 126, 'AMD': 127,
}
SIMPLE = {'o16': 0o320, 'o32': 0o321, 'w': 0o324, 'nw': 0o323, 'a16': 0o310, 'a32': 0o311, 'a64': 0o313,
          'nohi': 0o325, 'lockrex': 0o334, 'rep': 0o336, 'repne': 0o337, 'wait': 0o341, 'resb': 0o340,
          'jcc8': 0o370, 'jmp8': 0o371, 'jskip': 0o373, 'hle1': 0o271, 'hle2': 0o272, 'hle3': 0o273,
          'pf2': 0o332, 'pf3': 0o333, 'p66': 0o361, 'p67': 0o367, 'vsibx': 0o374, 'vsiby': 0o375, 'vsibz': 0o376}
IMMEDIATE = {'ib': 0o20, 'ub': 0o24, 'iw': 0o30, 'iwd': 0o34, 'id': 0o40, 'ia': 0o44, 'rel8': 0o50, 'iq': 0o54,
             'rel16': 0o60, 'rel': 0o64, 'rel32': 0o70, 'seg': 0o74, 'ids': 0o254, 'ibs': 0o274}


def parse_decorators(text):
    word = 0
    for p in text.strip().lower().split('|')[1:]:
        word |= DECORATORS.get(p, 0)
    return word


def parse_operand(text):
    parts = [p for p in text.strip().lower().split('|') if p and p not in DECORATORS]
    base = parts[0]
    m = re.fullmatch(r'([a-z_]+?)(\d+)?', base)
    if not m:
        raise ValueError(f'bad operand {text!r}')
    name, size = m.group(1), m.group(2)
    if base in CLASSES:
        word = CLASSES[base]
    elif name in CLASSES:
        word = CLASSES[name]
        if size:
            word |= SIZES[int(size)]
    else:
        raise ValueError(f'unknown operand class {text!r}')
    for p in parts[1:]:
        word |= MODIFIERS[p]
    return word


def is_rm(word):
    return bool(word & 0x4)


def is_reg(word):
    return bool(word & 0x1) and not (word & 0x8)


def is_imm(word):
    return bool(word & 0x2) and not (word & 0x1)


def rm_operand(ops):
    # the memory operand, else a register-or-memory class, else the first register
    for test in (lambda w: w & 0x8, lambda w: (w & 0x4) and not (w & 0x1), lambda w: w & 0x4):
        for i, w in enumerate(ops):
            if test(w):
                return i
    raise ValueError('no register-or-memory operand')


def operand_index(explicit, count, pick, used):
    if explicit is not None:
        if explicit >= count:
            raise ValueError('operand number out of range')
        return explicit
    for i in range(count):
        if pick(i) and i not in used:
            return i
    raise ValueError('no operand fits')


def assemble_program(tokens, ops):
    code = []
    literal = []
    used_imm = set()
    vex_operand = None  # the operand in the V field of a VEX/XOP/EVEX prefix

    def flush():
        nonlocal literal
        while literal:
            chunk, literal = literal[:4], literal[4:]
            code.append(len(chunk))
            code.extend(chunk)

    n = len(ops)
    for tok in tokens:
        explicit = None
        if '@' in tok:
            tok, num = tok.split('@')
            explicit = int(num)
        low = tok.lower()
        m = re.fullmatch(r'([0-9A-Fa-f]{2})\+r', tok)
        if m:
            literal.append(int(m.group(1), 16))
            low = tok = '+r'
        if re.fullmatch(r'[0-9A-Fa-f]{2}(\+[0-9A-Fa-f]+)?', tok):
            parts = tok.split('+')
            value = int(parts[0], 16) + (int(parts[1], 16) if len(parts) > 1 else 0)
            literal.append(value & 0xFF)
            continue
        if low == '+r':
            if not literal:
                raise ValueError('+r without a byte')
            byte = literal.pop()
            flush()
            r = operand_index(explicit, n, lambda i: is_reg(ops[i]) or (ops[i] & 0x105) == 0x105, set())
            code.extend([0o10 + r, byte])
            continue
        flush()
        if low == '/r':
            if explicit is not None:
                # the named operand is the reg field; the r/m is another register-or-memory operand
                b = explicit
                others = [i for i in range(n) if i != b and i != vex_operand and ops[i] & 0x4]
                memory = [i for i in others if not ops[i] & 0x1]
                a = memory[0] if memory else others[0] if others else b
            else:
                a = rm_operand(ops)
                b = operand_index(None, n, lambda i: i != a and bool(ops[i] & 0x1), set())
            code.append(0o100 + 8 * a + b)
        elif re.fullmatch(r'/[0-7]', low):
            a = explicit if explicit is not None else rm_operand(ops)
            code.append(0o200 + 8 * a + int(low[1]))
        elif low in IMMEDIATE:
            i = operand_index(explicit, n, lambda k: bool(ops[k] & 0x2) and not (ops[k] & 0x1), used_imm)
            used_imm.add(i)
            code.append(IMMEDIATE[low] + i)
        elif low == 'mibx':
            # the separate index register of a split-index memory operand
            if explicit is None:
                raise ValueError('mibx needs its operand: mibx@n')
            code.append(0o14 + explicit)
        elif low in SIMPLE:
            code.append(SIMPLE[low])
        elif low.split('.')[0] in ('vex', 'xop', 'evex'):
            fields = low.split('.')
            kind = fields[0]
            v = explicit
            length, prefix, vmap, w, tuple_ = None, 0, None, 2, 0
            for f in fields[1:]:
                if f in ('nds', 'dds'):
                    v = 1 if v is None else v
                elif f == 'ndd':
                    v = 0 if v is None else v
                elif f in VEX_LENGTH:
                    length = VEX_LENGTH[f]
                elif f == 'lig':
                    length = 2 if kind != 'evex' else 0
                elif f in VEX_PREFIX:
                    prefix = VEX_PREFIX[f]
                elif f in VEX_MAP:
                    vmap = VEX_MAP[f]
                elif f in VEX_W:
                    w = VEX_W[f]
                elif f in TUPLES and kind == 'evex':
                    tuple_ = TUPLES[f]
                else:
                    raise ValueError(f'unknown prefix field {f!r}')
            if length is None or vmap is None:
                raise ValueError(f'prefix {tok!r} needs a length and a map')
            if kind == 'xop' and vmap < 0x40:
                raise ValueError('XOP maps are m8, m9 and ma')
            vex_operand = v
            wlp = (w << 4) | (length << 2) | prefix
            if kind == 'evex':
                code.extend([0o250 if v is None else 0o240 + v, vmap, wlp, 0o300 + tuple_])
            else:
                code.extend([0o270 if v is None else 0o260 + v, vmap, wlp])
        elif low == 'is4':
            r = explicit if explicit is not None else max(i for i in range(n) if is_reg(ops[i]))
            code.append(0o174 + r)
        elif low.startswith('byte:'):
            code.extend([0o330, int(low[5:], 16)])
        else:
            raise ValueError(f'unknown program token {tok!r}')
    flush()
    return code


def read_mnemonics(names_inc):
    text = names_inc.read_text()
    m = re.search(r'kMnemonicNames\{\{(.*?)\}\};', text, re.S)
    return re.findall(r'"([^"]*)"', m.group(1))


def expand(lines):
    out = []
    i = 0
    while i < len(lines):
        line, where = lines[i]
        if line.startswith('@each'):
            items = [it.split(':') for it in line.split()[1:]]
            body = []
            i += 1
            while not lines[i][0].startswith('@end'):
                body.append(lines[i])
                i += 1
            for it in items:
                for b, w in body:
                    text = b
                    for k, v in enumerate(it):
                        text = text.replace('{%d}' % k, v)
                    out.append((text, w))
        else:
            out.append((line, where))
        i += 1
    return out


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
    mnemonics = read_mnemonics(root / 'asm' / 'ORVELNames.inc')
    index = {name: k for k, name in enumerate(mnemonics) if name}
    lines = []
    for path in sorted((root / 'asm' / 'tables').glob('*.txt')):
        for number, raw in enumerate(path.read_text().splitlines(), 1):
            text = raw.split('#')[0].strip()
            if text:
                lines.append((text, f'{path.name}:{number}'))
    forms = {}
    for text, where in expand(lines):
        try:
            # operand modifiers use '|' too: the columns are split at blank-separated bars
            fields = [f.strip() for f in re.split(r'\s\|\s', ' ' + text + ' ')]
            if len(fields) != 3:
                raise ValueError('expected "name operands | flags | program"')
            head = fields[0].split(None, 1)
            name = head[0].upper()
            written = head[1].split(',') if len(head) > 1 and head[1] != 'void' else []
            operands = [parse_operand(o) for o in written]
            decorators = [parse_decorators(o) for o in written]
            flags = [0, 0]
            for f in fields[1].split():
                bit = FLAGS[f.upper()]
                flags[bit // 64] |= 1 << (bit % 64)
            program = assemble_program(fields[2].split(), operands)
            if not 1 <= len(program) <= CODE_BYTES:
                raise ValueError(f'program length {len(program)}')
            if name not in index:
                raise ValueError(f'unknown mnemonic {name}')
            forms.setdefault(name, []).append((operands, decorators, flags, program))
        except (ValueError, KeyError) as e:
            sys.exit(f'{where}: {e}: {text}')
    out = ['// Instruction forms of the assembler, in matching order per mnemonic, and',
           '// each mnemonic\'s range of forms. Generated by tools/gen/gen_asm_templates.py',
           '// from asm/tables/*.txt; do not edit by hand.']
    rows = []
    ranges = [(-1, -2, 0)] * len(mnemonics)
    for name in sorted(forms):
        first = len(rows)
        maxops = 0
        for operands, decorators, flags, program in forms[name]:
            rows.append((name, operands, decorators, flags, program))
            maxops = max(maxops, len(operands))
        ranges[index[name]] = (first, len(rows) - 1, maxops)
    out.append(f'inline constexpr std::array<TInstructionTemplate, {len(rows)}> kInstructionTemplates{{{{')
    for name, operands, decorators, flags, program in rows:
        ops = ', '.join(f'0x{w:X}' for w in (operands + [0] * 5)[:5])
        decs = ', '.join(f'0x{w:X}' if w else '0' for w in (decorators + [0] * 5)[:5])
        code = ', '.join(f'0{c:o}' if c else '0' for c in (program + [0] * CODE_BYTES)[:CODE_BYTES])
        op = index[name]
        out.append(f'    {{"{name}", {{{ops}}}, {{{decs}}}, {{{code}}}, {{0x{flags[0]:X}, 0x{flags[1]:X}}}, '
                   f'{len(operands)}, {len(program)}, {op}}},')
    out.append('}};')
    out.append(f'inline constexpr std::array<TOpcodeRange, {len(mnemonics)}> kOpcodeRanges{{{{')
    for k in range(0, len(ranges), 6):
        out.append('    ' + ' '.join(f'{{{a}, {b}, {c}}},' for a, b, c in ranges[k:k + 6]))
    out.append('}};')
    (root / 'asm' / 'ORVELTemplates.inc').write_text('\n'.join(out) + '\n')
    print(f'{len(rows)} forms of {len(forms)} mnemonics')


if __name__ == '__main__':
    main()
