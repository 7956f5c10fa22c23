#!/bin/sh
# Builds the assembler fuzz targets with clang's libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each for a while.
#   tests/asm/fuzz/run.sh [SECONDS]   (from the repository root; default 60)
# Crashes are left as crash-* files in build/fuzz.
set -eu
seconds=${1:-60}
root=$(pwd)
out=$root/build/fuzz
mkdir -p "$out"
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I$root"
asm="asm/*.cpp base/Stream.cpp base/UTF8.cpp base/TarvoHashMaps.cpp shadersource/WEXLI.cpp
  platform/Files.cpp platform/FilesRead.cpp platform/SignalCleanup.cpp platform/SystemError.cpp"
clang++ $flags -o "$out/fuzz_assembler" tests/asm/fuzz/AssemblerFuzz.cpp $asm
clang++ $flags -o "$out/fuzz_asmfloat" tests/asm/fuzz/FloatFuzz.cpp $asm
clang++ $flags -o "$out/fuzz_dllloader" tests/asm/fuzz/DLLLoaderFuzz.cpp asm/ORVELDLLLoader.cpp base/Stream.cpp

mkdir -p "$out/assembler-corpus" "$out/asmfloat-corpus" "$out/assembler-seeds" "$out/asmfloat-seeds"
printf 'db 1, 2, "abc"\nx: dd x, 1.5\ntimes 3 db 0\n' > "$out/assembler-seeds/data"
printf '.macro(m)(a, b) { db a##b, #a }\nm 1, 2\n!repeat (3) { db __COUNTER__ }\n' > "$out/assembler-seeds/macro"
printf '.struct(p) {\nx dword\ny word(3)\n}\n.if (p.y > 2) { db 1 } else { db 2 }\n' > "$out/assembler-seeds/struct"
printf 'mov eax, [ebx+esi*4+8]\n.define(d)(x) x+x\ndd d(3)\n' > "$out/assembler-seeds/operand"
printf '.bits(64)\nl: lock add [rbx+r12*8+0x10], ecx\njnz l\nmov rax, [rel l]\nfld tword [rax]\naddps xmm9, [rsp]\n' > "$out/assembler-seeds/instructions"
printf '.bits(16)\nmov ax, [bx+si+4]\nja far_away\ntimes 200 nop\nfar_away: push 5\nshl word [bp], 3\n' > "$out/assembler-seeds/instructions16"
printf '.bits(64)\nmovq xmm9, [rax]\ncvtsi2sd xmm1, [rel v]\npextrw [r12], xmm3, 7\ncrc32 r8, byte [rsi]\npclmulhqlqdq xmm1, xmm2\nv: blendvps xmm1, [rbx], xmm0\n' > "$out/assembler-seeds/vector"
printf '.bits(32)\npfadd mm1, [ebx+0x12]\nlar ecx, si\njmp far [ebx]\nloop l, cx\nl: xbegin l\nmov eax, cr8\nhint_nop9 dword [eax]\nvmread [eax], ecx\n' > "$out/assembler-seeds/system"
printf '\367.external(e)\n.section(".text", 0x60000020, 16) { call e\nx: dd x }\n' > "$out/assembler-seeds/coff64"
printf '\363.library("k.dll") { f = "F" }\n.export(x = "x")\n.section(".t", 0) {\n.entrypoint\nx: call [f]\n}\n' > "$out/assembler-seeds/pe32"
printf '\372.public(g)\n.external(e)\n.section(".d", 3) { a: dd 1\nb: dd b - a, e - $, e + 4, a - b, $ - a, (b - a) * 2\ng: dq a + 8, e - g\n}\n.section(".bss", 3) { resb 0x1000 }\n' > "$out/assembler-seeds/elf64"
printf '\375.external(e)\na: dd a, e, $ - a, e - a, e - $\n' > "$out/assembler-seeds/tri32"
printf '.bits(64)\nvgatherdpd xmm6, [r9+xmm4*1], xmm12\nvpgatherdd zmm1{k1}, [zmm2+rax]\nmov eax, [ebx+ebp*1]\nvpcmpltd k1, zmm2, zmm3\n' > "$out/assembler-seeds/vsib"
printf '.bits(32)\nstart: push $\nL3: nop\nL0: push L0 - L3\nmov eax, [ebx + X]\nshl eax, K\nX equ L0 + 1\nK equ 1\nF equ 1.5\ndq F, -F\ndd 1 + 1 + 1 * 2 | 4\n' > "$out/assembler-seeds/sizing"
printf '\0031.5e300' > "$out/asmfloat-seeds/dec"
printf '\0060x1.8p-1000' > "$out/asmfloat-seeds/hex"
printf '\0040p1234' > "$out/asmfloat-seeds/bcd"
# Library reader seeds: images of our PE writer and, when lld-link is there,
# DLLs it links (x86 and x64, with an ordinal and a forwarder).
mkdir -p "$out/dllloader-corpus" "$out/dllloader-seeds"
gd_tool=${GD_TOOL:-$root/build/release/bin/glimmerdock-tool}
if [ -x "$gd_tool" ]; then
  printf '.target(pe32) { characteristics = 0x2102 }\n.library("k.dll") { g = "G" }\n.export(f = "f")\n.section(".text", 0x60000020) {\n.entrypoint\nf: mov eax, [f]\n call [g]\n}\n' > "$out/seed.asm"
  "$gd_tool" asm "$out/seed.asm" -o "$out/dllloader-seeds/ours32.dll" || true
  sed 's/pe32/pe64/; s/eax/rax/' "$out/seed.asm" > "$out/seed64.asm"
  "$gd_tool" asm "$out/seed64.asm" -o "$out/dllloader-seeds/ours64.dll" || true
fi
if command -v lld-link >/dev/null && command -v llvm-mc >/dev/null; then
  printf '.text\n.globl f\nf:\n ret\n.globl _f\n_f:\n ret\n' > "$out/f.s"
  for m in x86:i686 x64:x86_64; do
    llvm-mc -filetype=obj -triple=${m#*:}-pc-windows-msvc -o "$out/f.obj" "$out/f.s"
    lld-link /dll /noentry /safeseh:no /machine:${m%%:*} /out:"$out/dllloader-seeds/lld-${m%%:*}.dll" \
      /export:f,@7 /export:fw=kernel32.ExitProcess "$out/f.obj" >/dev/null
  done
fi
rm -f "$out"/dllloader-seeds/*.lib
cd "$out"
./fuzz_assembler -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=20 assembler-corpus assembler-seeds
./fuzz_asmfloat -max_total_time="$seconds" -max_len=512 -rss_limit_mb=2048 -timeout=20 asmfloat-corpus asmfloat-seeds
./fuzz_dllloader -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 -timeout=20 dllloader-corpus dllloader-seeds
