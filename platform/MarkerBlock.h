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
#if defined(__x86_64__) || defined(__i386__)
#define GD_MARKED_FLAG_BLOCK(prefix, flag)                    \
  asm volatile("jmp 1f\n\t"                                   \
               ".ascii \"" prefix GD_MARKER_BEGIN "\"\n"      \
               "1:\n\t"                                       \
               "movb $1, %0\n\t"                              \
               "jmp 2f\n\t"                                   \
               ".ascii \"" prefix GD_MARKER_END "\"\n"        \
               "2:\n"                                         \
               : "=m"(flag))
#else
#define GD_MARKED_FLAG_BLOCK(prefix, flag) ((flag) = 1)
#endif
