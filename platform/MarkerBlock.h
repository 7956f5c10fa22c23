// Editor-only machine code is framed by marker texts placed inline in the
// code, each behind a short jump so the code runs normally. The executable
// export fills everything from the begin text to the end of the end text
// with 0x90, so a framed block sets no flag in an exported demo.
//
// The exporter must build the complete texts at run time from these pieces
// so that its own data never holds a complete marker.
#pragma once

#define GD_MARKER_APPLICATIONCODE "APPLICATIONCODE"
#define GD_MARKER_EXPORTCODE "EXPORTCODE"
#define GD_MARKER_BEGIN "BEGIN"
#define GD_MARKER_END "END"

// Sets `flag` (a byte lvalue) to 1 inside a block framed by PREFIX BEGIN and
// PREFIX END. Once the block is filled with 0x90 the flag stays as it was.
//
// The bytes are: jmp 1f; begin text; 1: movb $1, flag; jmp 2f; end text; 2:.
// The export fills from the first byte of the begin text to the last byte of
// the end text. Both ends are instruction boundaries (right after the first
// jmp, and label 2), and nothing outside the block can jump into it (its
// labels are local to this asm), so the first jmp lands on 0x90 bytes that
// run straight on to label 2. The exporter checks that each text sits right
// behind a jmp over it before it fills anything.
//
// The operand is "+m", not "=m": in an exported demo the asm leaves the flag
// unchanged, so the compiler must not treat its earlier value as dead.
#if defined(__x86_64__) || defined(__i386__)
#define GD_MARKED_FLAG_BLOCK(prefix, flag)                    \
  asm volatile("jmp 1f\n\t"                                   \
               ".ascii \"" prefix GD_MARKER_BEGIN "\"\n"      \
               "1:\n\t"                                       \
               "movb $1, %0\n\t"                              \
               "jmp 2f\n\t"                                   \
               ".ascii \"" prefix GD_MARKER_END "\"\n"        \
               "2:\n"                                         \
               : "+m"(flag))
#else
#define GD_MARKED_FLAG_BLOCK(prefix, flag) ((flag) = 1)
#endif
