// Instruction matching and encoding: the form table's consistency, the
// matching and encoding edge cases with their exact bytes or messages, and a
// mixed program compared byte for byte with nasm in the three modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "asm/ORVELInstructions.h"
#include "asm/ORVELInternal.h"
#include "tests/support/TestSupport.h"

namespace gd::orvel {
namespace {

struct InstructionResult {
  bool ok = false;
  std::string bytes;
  std::string errors;
  std::string warnings;
};

InstructionResult AssembleInstruction(const std::string& source) {
  TAssembler as;
  as.Target = 0;
  as.ParseString(source);
  MemoryStream out;
  InstructionResult r;
  r.ok = as.Write(&out);
  r.bytes = out.ToString();
  r.errors = as.ErrorText;
  r.warnings = as.WarningText;
  return r;
}

std::string InstructionHex(const std::string& bytes) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", (unsigned char)bytes[i]);
    s += buf;
    if (i + 1 < bytes.size()) s += ' ';
  }
  return s;
}

int OpcodeOf(std::string_view name) {
  for (std::size_t i = 1; i < kMnemonicNames.size(); ++i)
    if (kMnemonicNames[i] == name) return int(i);
  return 0;
}

TEST(AsmInstructionTable, RangesProgramsAndTellingRows) {
  EXPECT_EQ(CheckInstructionTable(), "");
  // Every form's mnemonic is its range's, CPU level 96 without a level bit.
  const int aaa = OpcodeOf("AAA");
  ASSERT_GT(aaa, 0);
  EXPECT_EQ(kOpcodeRanges[std::size_t(aaa)].MaxOperands, 0);
  EXPECT_EQ(kOpcodeRanges[std::size_t(OpcodeOf("IMUL"))].MaxOperands, 3);
  EXPECT_EQ(kOpcodeRanges[std::size_t(OpcodeOf("BLENDVPS"))].MaxOperands, 3);
  EXPECT_EQ(kOpcodeRanges[std::size_t(OpcodeOf("CMPEQPS"))].MaxOperands, 2);
  TInstructionTemplate bare{};
  EXPECT_EQ(TemplateCPULevel(bare), 96);
  // The forms written in the processor manuals' terms, as octal programs.
  struct Row {
    const char* name;
    std::uint64_t operand0, operand1;
    std::vector<std::uint8_t> code;
  } rows[] = {
      {"ADC", 0xC, 0x100000105, {0273, 01, 0x10, 0101}},
      {"ADC", 0xC, 0x400000105, {0273, 0321, 01, 0x11, 0101}},
      {"JMP", 0x2, 0, {0371, 01, 0xEB, 050}},
      {"JA", 0x20400000002, 0, {0321, 02, 0x0F, 0x87, 064}},
      {"MOV", 0x800000105, 0x200002, {0323, 010, 0xB8, 041}},
      {"MOV", 0x800000105, 0x100002, {0324, 01, 0xC7, 0200, 0254 + 1}},
      {"MOV", 0x800000105, 0x2, {0324, 010, 0xB8, 055}},
      {"PUSH", 0x200040002, 0, {0320, 01, 0x6A, 0274}},
      // A byte after the ModRM (fixed compare predicate, fixed carry-less
      // multiply selector) is a literal run of its own.
      {"CMPEQPS", 0x801005, 0x2000801004, {02, 0x0F, 0xC2, 0110, 01, 0x00}},
      {"CMPNLESD", 0x801005, 0x800801004, {0332, 02, 0x0F, 0xC2, 0110, 01, 0x06}},
      {"PCLMULLQHQDQ", 0x801005, 0x2000801004, {0361, 03, 0x0F, 0x3A, 0x44, 0110, 01, 0x10}},
      // Register in the ModRM reg field, XMM register in r/m; REX.W for a 64-bit general register.
      {"MOVQ", 0x800000104, 0x801005, {0361, 0324, 02, 0x0F, 0x7E, 0101}},
      {"PEXTRW", 0x400000105, 0x801005, {0361, 02, 0x0F, 0xC5, 0110, 026}},
  };
  for (const Row& row : rows) {
    const auto& range = kOpcodeRanges[std::size_t(OpcodeOf(row.name))];
    bool found = false;
    for (int k = range.First; k <= range.Last && !found; ++k) {
      const auto& t = kInstructionTemplates[std::size_t(k)];
      if (t.Operands[0] != row.operand0 || t.Operands[1] != row.operand1) continue;
      found = std::vector<std::uint8_t>(t.Code.begin(), t.Code.begin() + t.CodeLength) == row.code;
    }
    EXPECT_TRUE(found) << row.name << " " << std::hex << row.operand0;
  }
  // The 8086 form of each conditional jump: inverted short jump over a near JMP.
  for (auto [name, first] : {std::pair{"JNE", 0x74}, {"JA", 0x76}, {"JG", 0x7E}}) {
    const auto& range = kOpcodeRanges[std::size_t(OpcodeOf(name))];
    ASSERT_EQ(range.Last - range.First + 1, 9) << name;
    const auto& t = kInstructionTemplates[std::size_t(range.First + 7)];
    EXPECT_EQ(t.Code[1], first) << name;
    EXPECT_EQ(t.Code[2], 0373) << name;
    EXPECT_EQ(t.Code[4], 0xE9) << name;
  }
}

TEST(AsmInstructionEncoding, EdgeCasesGiveTheirBytesOrMessages) {
  struct Case {
    const char* source;
    const char* expected;  // bytes in hex, or "!" and a message the errors contain
  } cases[] = {
      {".bits(32)\nadd eax, 1\n", "83 C0 01"},
      {".bits(32)\nadd eax, strict dword 1\n", "05 01 00 00 00"},
      {".bits(64)\nmov eax, [rbx+r12*4]\n", "42 8B 04 A3"},
      {".bits(64)\nmov eax, [r12]\nmov eax, [r13]\n", "41 8B 04 24 41 8B 45 00"},
      {".bits(64)\nmov eax, [0x1000]\n", "8B 04 25 00 10 00 00"},
      {".bits(64)\nmov eax, [rel 0x1000]\n", "8B 05 FA 0F 00 00"},
      {".bits(64)\nmov dword [rel x], 5\nx:\n", "C7 05 00 00 00 00 05 00 00 00"},
      {".bits(32)\nmov eax, [eax*3]\n", "8B 04 40"},
      {".bits(32)\nmov eax, [nosplit eax*2]\n", "8B 04 45 00 00 00 00"},
      {".bits(32)\nmov eax, [eax*2]\n", "8B 04 00"},
      {".bits(32)\nmov eax, [esp]\nmov eax, [esp*1+4]\n", "8B 04 24 8B 44 24 04"},
      {".bits(32)\nmov ax, [bx+si]\nmov ax, [si+bx]\n", "66 67 8B 00 66 67 8B 00"},
      {".bits(32)\nmov eax, [si]\n", "67 8B 04"},
      {".bits(64)\nmov eax, [si]\n", "!Impossible combination of address sizes"},
      {".bits(32)\nmov eax, [bx+bp]\n", "!Invalid effective address"},
      {".bits(32)\nmov eax, [esp*2]\n", "!Invalid effective address"},
      {".bits(32)\nmov eax, [ebx-eax]\n", "!Invalid effective address"},
      {".bits(64)\nmov ah, spl\n", "!Can't use high register in rex instruction"},
      {".bits(64)\nmov al, spl\nmov ah, bl\n", "40 88 E0 88 DC"},
      {".bits(32)\nmov al, spl\n", "!Invalid operands in non-64-bit mode"},
      {".bits(32)\ninc [eax]\n", "!Operation size not specified"},
      {".bits(32)\nmov [eax], 1\n", "!Operation size not specified"},
      {".bits(32)\nmov dword [eax], 1\n", "C7 00 01 00 00 00"},
      {".bits(32)\nmov eax, bx\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\npushad\n", "!Instruction not supported in 64-bit mode"},
      {".bits(32)\n.cpu(386)\ncmovz eax, ebx\n", "!No instruction for this CPU level"},
      {".bits(32)\nevex add eax, ebx\n", "!Specific encoding scheme not available"},
      {".bits(32)\nbnd add eax, ebx\n", "!BND prefix isn't allowed"},
      {".bits(32)\nrepne call x\nx:\n", "!REPNE prefix isn't allowed"},
      {".bits(32)\nrepnz call x\nx:\n", "!REPNZ prefix isn't allowed"},
      {".bits(16)\no32 nop\n", "66 90"},
      {".bits(32)\na64 nop\n", "!64-bit addressing is only supported in 64-bit mode"},
      {".bits(64)\nmov rax, 5\nmov rax, -5\nmov rax, 0x123456789\n",
       "B8 05 00 00 00 48 C7 C0 FB FF FF FF 48 B8 89 67 45 23 01 00 00 00"},
      {".bits(32)\njmp l\ntimes 98 db 0\nl:\n", nullptr},  // checked below
      {".bits(32)\nshl eax, 1\nshl eax, 3\nshl byte [eax], cl\n", "D1 E0 C1 E0 03 D2 20"},
      {".bits(32)\nadd al, 300\n", "!Byte value is out of bounds"},
      // A form whose decorator word is 0 refuses masks and zeroing instead of dropping them.
      {".bits(64)\naddps xmm1{k1}, xmm2\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\naddps xmm1{z}, xmm2\n", "!Invalid combination of opcode and operands"},
      {".bits(32)\npshufd xmm0, xmm1, byte 5\n", "66 0F 70 C1 05"},
      {".bits(32)\npshufd xmm0, xmm1, word 5\n", "!Mismatch in operand sizes"},
      {".bits(64)\naddps xmm9, [rax+r8]\nmovdqa [rel x], xmm1\nx:\n", "46 0F 58 0C 00 66 0F 7F 0D 00 00 00 00"},
      {".bits(32)\npush byte -1\npush 300\n", "6A FF 68 2C 01 00 00"},
      // Vector forms: a predicate by name equals the immediate; XMM0 may be left out.
      {".bits(32)\ncmpeqps xmm1, xmm2\ncmpps xmm1, xmm2, 0\n", "0F C2 CA 00 0F C2 CA 00"},
      {".bits(64)\nblendvps xmm1, xmm2\nblendvps xmm1, xmm2, xmm0\n", "66 0F 38 14 CA 66 0F 38 14 CA"},
      {".bits(64)\nblendvps xmm1, xmm2, xmm3\n", "!Invalid combination of opcode and operands"},
      {".bits(32)\nlddqu xmm1, xmm2\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nmovd mm1, rax\n", "!Invalid combination of opcode and operands"},
      {".bits(32)\nmovq xmm1, rax\n", "!Instruction not supported in 32-bit mode"},
      {".bits(64)\ncrc32 eax, [rbx]\n", "!Operation size not specified"},
      {".bits(64)\ncvtsi2ss xmm0, [rax]\ncvtsi2ss xmm0, qword [rax]\n", "F3 0F 2A 00 F3 48 0F 2A 00"},
      {".bits(32)\npsrlw mm1, word 3\n", "!Mismatch in operand sizes"},
      {".bits(32)\n.cpu(prescott)\nhaddps xmm0, xmm1\npshufb xmm0, xmm1\n", "!No instruction for this CPU level"},
      {".bits(32)\n.cpu(katmai)\nhaddps xmm0, xmm1\n", "!No instruction for this CPU level"},
      {".bits(16)\ncrc32 eax, word [bx]\ncrc32 eax, dword [bx]\n", "F2 0F 38 F1 07 66 F2 0F 38 F1 07"},
      {".bits(64)\npextrb rax, xmm1, 1\nextractps rax, xmm1, 1\n", "66 0F 3A 14 C8 01 66 0F 3A 17 C8 01"},
      // Jumps, calls and RIP-relative addresses to labels, written at once or
      // recorded, around an origin set after code and in a COM image (nasm's bytes).
      {".bits(32)\nstart: jmp fwd\ncall start\nlea eax, [fwd]\n.org(0x1000)\nfwd: jmp start\njz fwd\n",
       "EB 0B E8 F9 FF FF FF 8D 05 0D 10 00 00 EB F1 74 FC"},
      {".bits(64)\nstart: jmp fwd\ncall start\nlea rax, [rel fwd]\nmov eax, [rel start]\n.org(0x1000)\n"
       "fwd: jmp start\njz fwd\nlea rax, [rel start]\n",
       "EB 12 E8 F9 FF FF FF 48 8D 05 06 00 00 00 8B 05 EC FF FF FF EB EA 74 FC 48 8D 05 E1 FF FF FF"},
      {".target(com)\nstart: jmp fwd\ncall start\nmov ax, [start]\nfwd: jmp start\n", "EB 06 E8 FB FF A1 00 01 EB F6"},
      {".bits(32)\nstart: times 200 db 0\njmp short start\n", "!Short jump is out of range"},
      {".bits(32)\nstart: dd fwd, start\ndw start\n.org(0x1000)\nfwd: dd start, fwd\n",
       "0A 10 00 00 00 10 00 00 00 10 00 10 00 00 0A 10 00 00"},
  };
  for (const Case& c : cases) {
    if (!c.expected) continue;
    const InstructionResult r = AssembleInstruction(c.source);
    if (c.expected[0] == '!') {
      EXPECT_NE(r.errors.find(c.expected + 1), std::string::npos) << c.source << " gave " << r.errors;
    } else {
      EXPECT_TRUE(r.ok) << c.source << r.errors;
      EXPECT_EQ(InstructionHex(r.bytes), c.expected) << c.source;
    }
  }
}

// System, virtual-machine, 3DNow! and processor-specific forms: the bytes the
// makers' references give (checked against nasm where nasm has the form).
TEST(AsmInstructionEncoding, SystemAnd3DNowFormsGiveTheirBytes) {
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      // The 3DNow! suffix byte follows the displacement; RIP-relative counts it.
      {".bits(32)\npfadd mm1, [ebx+0x12]\n", "0F 0F 4B 12 9E"},
      {".bits(64)\npfmul mm2, [rel x]\nx:\n", "0F 0F 15 00 00 00 00 B4"},
      {".bits(32)\nlar ecx, si\nlsl cx, [eax]\n", "0F 02 CE 66 0F 03 08"},
      {".bits(64)\njmp far [rbx]\ncall far dword [rbx]\n", "48 FF 2B FF 1B"},
      {".bits(16)\nadcx ecx, ecx\nadox ecx, ecx\n", "66 0F 38 F6 C9 F3 0F 38 F6 C9"},
      {".bits(64)\nvmread rax, rcx\nvmxon [rax]\n", "0F 78 C8 F3 0F C7 30"},
      {".bits(32)\nrdpkru\n", "0F 01 EE"},
      {".bits(64)\nrdfsbase r10\nrdrand ax\n", "F3 49 0F AE C2 66 0F C7 F0"},
      {".bits(32)\nrdfsbase eax\n", "!Instruction not supported in 32-bit mode"},
      {".bits(32)\nxbegin x\nx:\n", "C7 F8 00 00 00 00"},
      {".bits(32)\nloop x, cx\nx:\n", "67 E2 00"},
      {".bits(32)\nxcryptecb\nrep xstore\n", "F3 0F A7 C8 F3 0F A7 C0"},
      {".bits(64)\nhint_nop33 qword [rax]\nnop dword [rax]\n", "48 0F 1C 08 0F 1F 00"},
      {".bits(16)\nsgdt [bx]\nsmsw eax\n", "0F 01 07 66 0F 01 E0"},
      {".bits(32)\nmovbe ax, [ecx]\npopcnt eax, ecx\n", "66 0F 38 F0 01 F3 0F B8 C1"},
  };
  for (const Case& c : cases) {
    const InstructionResult r = AssembleInstruction(c.source);
    if (c.expected[0] == '!') {
      EXPECT_NE(r.errors.find(c.expected + 1), std::string::npos) << c.source << " gave " << r.errors;
    } else {
      EXPECT_TRUE(r.ok) << c.source << r.errors;
      EXPECT_EQ(InstructionHex(r.bytes), c.expected) << c.source;
    }
  }
}

// VEX forms: the two-byte prefix when map 0F needs no X, B or W (VEX3
// forces three bytes), the V register, is4 bytes, vector-index memory, the
// general-register forms of BMI; high-16 registers and masks refused. The
// bytes are nasm's (and llvm-mc's); the table gap of sized memory operands
// on forms that had none is here too.
TEST(AsmInstructionEncoding, VexFormsGiveTheirBytes) {
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {".bits(64)\nvaddps xmm1, xmm2, xmm3\nvex3 vaddps xmm1, xmm2, xmm3\n", "C5 E8 58 CB C4 E1 68 58 CB"},
      {".bits(64)\nvaddps xmm1, xmm2, xmm8\nvaddps xmm8, xmm2, xmm3\n", "C4 C1 68 58 C8 C5 68 58 C3"},
      {".bits(64)\nvaddpd ymm1, ymm2, [rax+r9]\n", "C4 A1 6D 58 0C 08"},
      {".bits(32)\nvaddps xmm1, xmm2, xmm3\nvfmadd231sd xmm1, xmm2, [eax]\n", "C5 E8 58 CB C4 E2 E9 B9 08"},
      {".bits(64)\nandn rax, rbx, rcx\nshlx eax, ecx, edx\nrorx rax, [rbx], 3\n",
       "C4 E2 E0 F2 C1 C4 E2 69 F7 C1 C4 E3 FB F0 03 03"},
      {".bits(64)\nvgatherdps xmm1, [rax+xmm2*4], xmm3\nvpgatherqq ymm1, [rax+ymm2*8], ymm3\n",
       "C4 E2 61 92 0C 90 C4 E2 E5 91 0C D0"},
      {".bits(64)\nvblendvps ymm1, ymm2, ymm3, ymm4\nvpermq ymm1, [rax], 0x1b\n", "C4 E3 6D 4A CB 40 C4 E3 FD 00 08 1B"},
      {".bits(64)\nvfmaddps xmm1, xmm2, xmm3, [rax]\nvfmadd312ps xmm1, xmm2, xmm3\n",
       "C4 E3 E9 68 08 30 C4 E2 69 98 CB"},
      {".bits(16)\nvpshufb xmm1, xmm2, [bx+si]\n", "C4 E2 69 00 08"},
      {".bits(64)\nvcvtpd2dq xmm1, [rax]\nvcvtpd2dq xmm1, yword [rax]\n", "C5 FB E6 08 C5 FF E6 08"},
      {".bits(64)\nvaddsubps xmm16, xmm2, xmm3\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nvaddsubps xmm1{k1}, xmm2, xmm3\n", "!Invalid combination of opcode and operands"},
      // Bad decorators: the matching and encoding messages, never other bytes.
      {".bits(64)\nvaddpd zmm0, zmm1, [rax]{1to4}\n", "!Mismatch in the number of broadcasting elements"},
      {".bits(64)\nvaddps zmm0, zmm1, [rax]{1to8}\n", "!Mismatch in the number of broadcasting elements"},
      {".bits(64)\nvcvtps2pd zmm0, [rax]{1to16}\n", "!Mismatch in the number of broadcasting elements"},
      {".bits(64)\nvcvtps2pd zmm0, [rax]{1to8}\n", "62 F1 7C 58 5A 00"},
      {".bits(64)\nvaddpd zmm0, zmm1, zword [rax]{rn-sae}\n", "!Embedded rounding is available only with reg-reg op"},
      {".bits(64)\nvmaxpd zmm0, zmm1, zword [rax]{sae}\n", "!Embedded rounding is available only with reg-reg op"},
      {".bits(64)\nvaddsd xmm0, xmm1, qword [rax]{rn-sae}\n", "!Embedded rounding is available only with reg-reg op"},
      {".bits(64)\nvaddpd zmm0, zmm1, [rax]{rn-sae}\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nvpaddd zmm0, zmm1, zmm2{1to16}\n", "!Broadcasting not allowed from a register"},
      {".bits(64)\nvmaxpd zmm0, zmm1, zmm2{rn-sae}\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nvaddpd xmm0, xmm1, xmm2{rn-sae}\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nvaddsd xmm0, xmm1, [rax]{1to2}\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nvmovaps [rax]{k1}{z}, zmm1\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nvpgatherdd zmm0{k0}, [rax+zmm1*4]\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nvpscatterdd [rax+zmm1*4]{k0}, zmm0\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nvaddpd zmm0{k0}, zmm1, zmm2\n", "62 F1 F5 48 58 C2"},  // k0 is no mask
      {".bits(64)\nvaddpd zmm0, ymm1, zmm2\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nvaddpd ymm0, ymm1, xmm2\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nvaddpd xmm0{k1}, xmm1, ymm2\n", "!Invalid combination of opcode and operands"},
      // Forms selected by a written immediate or distance size (nasm's bytes, or
      // the full-immediate encoding where a sized immediate carries no sign-extended-byte bit).
      {".bits(32)\nadd cx, byte 3\nadd [ebx], byte 3\nimul eax, byte 3\n", "66 83 C1 03 80 03 03 6B C0 03"},
      {".bits(32)\nadd [ebx], word 3\nmov [ebx], dword 3\ntest [ebx], word 3\n",
       "66 81 03 03 00 C7 03 03 00 00 00 66 F7 03 03 00"},
      {".bits(32)\nadd [ebx], qword 3\n", "!Operation size not specified"},
      // Those forms take no part in size guessing: an unsized memory operand
      // beside a value outside the signed byte keeps the full immediate.
      {".bits(32)\nimul edx, [esi], 132\nadd [ebx], 3\n", "!Operation size not specified"},
      {".bits(32)\nimul edx, [esi], 132\nimul edx, [esi], 5\n", "69 16 84 00 00 00 6B 16 05"},
      {".bits(64)\nmov rcx, dword 3\nimul rcx, dword 3\nmov qword [rbx], es\nmov es, qword [rbx]\n",
       "48 C7 C1 03 00 00 00 48 69 C9 03 00 00 00 48 8C 03 48 8E 03"},
      {".bits(64)\nadd rcx, dword 3\n", "!Mismatch in operand sizes"},
      {".bits(16)\nx: jmp word x\njmp dword x\ncall near [bx]\n", "E9 FD FF 66 E9 F7 FF FF FF FF 17"},
      {".bits(64)\nx: jmp qword x\ncall qword x\njmp near [rbx]\n", "E9 FB FF FF FF E8 F6 FF FF FF FF 23"},
      {".bits(64)\nx: jmp word x\n", "!Instruction not supported in 64-bit mode"},
      {".bits(64)\ncmpxchg8b [rbx]\ncmpxchg16b oword [rbx]\ninvept rcx, oword [rbx]\nlar ecx, word [rbx]\n",
       "0F C7 0B 48 0F C7 0B 66 0F 38 80 0B 0F 02 0B"},
      {".bits(32)\ncmpxchg8b dword [ebx]\n", "!Invalid combination of opcode and operands"},
      // VPBROADCASTB/W from the byte or word register the processor reference names.
      {".bits(64)\nvpbroadcastb zmm1{k1}{z}, r9b\nvpbroadcastw ymm1, ax\nvpbroadcastb xmm1, eax\n",
       "62 D2 7D C9 7A C9 62 F2 7D 28 7B C8 62 F2 7D 08 7A C8"},
      {".bits(64)\nvpbroadcastb xmm1, ah\n", "!Invalid operands"},
      {".bits(64)\nvgatherdps xmm1, [rax+ymm2*4], xmm3\n", "!Invalid combination of opcode and operands"},
      {".bits(32)\nvaddps xmm1, xmm2, xmm8\n", "!Invalid operands in non-64-bit mode"},
      {".bits(64)\nvex2 add eax, ebx\n", "!Specific encoding scheme not available"},
      {".bits(64)\nprefetcht0 byte [rax]\nprefetcht0 [rax]\nclflush byte [rax]\n", "0F 18 08 0F 18 08 0F AE 38"},
      {".bits(64)\nfldcw word [rax]\nfnstcw word [rax]\nfstsw word [rax]\n", "D9 28 D9 38 9B DD 38"},
      {".bits(64)\nprefetcht0 dword [rax]\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nfldcw dword [rax]\n", "!Invalid combination of opcode and operands"},
  };
  for (const Case& c : cases) {
    const InstructionResult r = AssembleInstruction(c.source);
    if (c.expected[0] == '!') {
      EXPECT_NE(r.errors.find(c.expected + 1), std::string::npos) << c.source << " gave " << r.errors;
    } else {
      EXPECT_TRUE(r.ok) << c.source << r.errors;
      EXPECT_EQ(InstructionHex(r.bytes), c.expected) << c.source;
    }
  }
}

// EVEX forms: disp8*N at 0x100 and 0x104 for 128-, 256- and 512-bit
// operands and a broadcast, rounding control in L'L, the high-16 registers in
// the reg, V and r/m or index fields, opmasks and zeroing, tuple scales of
// the narrowing and lane forms; the decorator errors. The bytes are llvm-mc's
// (and nasm's); in 16-bit addressing the displacement compresses too, as
// nasm and the processor do (llvm-mc never compresses there). Then MPX, XOP,
// TBM and LWP, whose bytes are nasm's.
TEST(AsmInstructionEncoding, EvexFormsGiveTheirBytes) {
  struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {".bits(64)\nvaddpd zmm1, zmm2, [rax+0x100]\n", "62 F1 ED 48 58 48 04"},
      {".bits(64)\nvaddpd zmm1, zmm2, [rax+0x104]\n", "62 F1 ED 48 58 88 04 01 00 00"},
      {".bits(64)\nvaddpd ymm17, ymm2, [rax+0x100]\n", "62 E1 ED 28 58 48 08"},
      {".bits(64)\nvaddpd xmm1{k1}, xmm18, [rax+0x100]\n", "62 F1 ED 01 58 48 10"},
      {".bits(64)\nvaddpd zmm1, zmm2, [rax+0x100]{1to8}\n", "62 F1 ED 58 58 48 20"},
      {".bits(64)\nvpaddd zmm1{k1}, zmm2, [rax+0x100]{1to16}\n", "62 F1 6D 59 FE 48 40"},
      {".bits(32)\nvaddps zmm1, zmm2, zword [esi*4+ebx+0x10]\n", "62 F1 6C 48 58 8C B3 10 00 00 00"},
      {".bits(16)\nvaddpd zmm1, zmm2, [bx+si+0x100]\n", "62 F1 ED 48 58 48 04"},
      {".bits(64)\nvaddpd zmm1, zmm2, zmm3{rz-sae}\n", "62 F1 ED 78 58 CB"},
      {".bits(64)\nvcvtsi2ss xmm1, xmm2{rd-sae}, rax\n", "62 F1 EE 38 2A C8"},
      {".bits(64)\nvcmpps k2{k3}, zmm2, zmm3{sae}, 5\n", "62 F1 6C 1B C2 D3 05"},
      // The predicate in the mnemonic: the same bytes as the numbered form.
      {".bits(64)\nvcmpnltps k2{k3}, zmm2, zmm3{sae}\n", "62 F1 6C 1B C2 D3 05"},
      {".bits(64)\nvcmpge_oqps k1, zmm20, [rax+0x104]\n", "62 F1 5C 40 C2 88 04 01 00 00 1D"},
      {".bits(64)\nvcmpltpd k2{k1}, ymm0, [rax]{1to4}\n", "62 F1 FD 39 C2 10 01"},
      {".bits(64)\nvaddps zmm17{k1}{z}, zmm18, zmm19\n", "62 A1 6C C1 58 CB"},
      {".bits(64)\nvgatherdps zmm1{k1}, [r8+zmm20*4+0x40]\n", "62 D2 7D 41 92 4C A0 10"},
      {".bits(64)\nvpmovqb xmm1{k1}, zmm2\nvpbroadcastd zmm1{k1}, eax\n", "62 F2 7E 49 32 D1 62 F2 7D 49 7C C8"},
      {".bits(64)\nvmovaps [rax+0x40]{k1}, zmm1\nkmovw k1, k2\n", "62 F1 7C 49 29 48 01 C5 F8 90 CA"},
      {".bits(32)\nvmovaps [0x1000]{k1}, zmm1\n", "62 F1 7C 49 29 0D 00 10 00 00"},
      {".bits(64)\nvpsrad zmm1, zmm2, 3\nvpmovzxbq zmm1, [rax+8]\n", "62 F1 75 48 72 E2 03 62 F2 7D 48 32 48 01"},
      {".bits(64)\nvinsertf64x2 zmm1, zmm2, [rax+0x20], 1\nvextractf32x8 [rax+0x20], zmm1, 1\n",
       "62 F3 ED 48 18 48 02 01 62 F3 7D 48 1B 48 01 01"},
      {".bits(64)\nvaddps zmm1, zmm2, [rax]{1to8}\n", "!Mismatch in the number of broadcasting elements"},
      {".bits(64)\nvaddps zmm1, zmm2, zword [rax]{rn-sae}\n", "!Embedded rounding is available only with reg-reg op"},
      {".bits(64)\nvmaxps zmm1, zmm2, zmm3{rn-sae}\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nvaddps zmm1, ymm2, zmm3\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nvmovaps [rax]{k1}{z}, zmm1\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nvpbroadcastd xmm1, [rax]{1to4}\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nvgatherdps zmm1, [r8+zmm20*4]\n", "!Invalid combination of opcode and operands"},
      {".bits(64)\nvgatherdps zmm1{k0}, [r8+zmm20*4]\n", "!Invalid combination of opcode and operands"},
      {".bits(32)\nvaddps zmm1, zmm2, zmm16\n", "!Invalid"},
      {".bits(64)\nbndmk bnd1, [rax+rcx]\nbndldx bnd1, [rax], rcx\nbndcu bnd2, r9\nbndmov [rax], bnd3\n",
       "F3 0F 1B 0C 08 0F 1A 0C 08 F2 41 0F 1A D1 66 0F 1B 18"},
      {".bits(64)\nbndmk bnd1, [rel x]\nx:\n", "!RIP-relative addressing is prohibited for MIB"},
      {".bits(64)\nvpcmov xmm1, xmm2, [rax], xmm4\nvpcmov ymm1, ymm2, ymm3, [rax]\nvprotb xmm1, xmm2, 3\n",
       "8F E8 68 A2 08 40 8F E8 EC A2 08 30 8F E8 78 C0 CA 03"},
      {".bits(64)\nblcfill eax, ecx\nllwpcb rax\nbextr eax, ecx, 0x1234\n",
       "8F E9 78 01 C9 8F E9 F8 12 C0 8F EA 78 10 C1 34 12 00 00"},
  };
  for (const Case& c : cases) {
    const InstructionResult r = AssembleInstruction(c.source);
    if (c.expected[0] == '!') {
      EXPECT_NE(r.errors.find(c.expected + 1), std::string::npos) << c.source << " gave " << r.errors;
    } else {
      EXPECT_TRUE(r.ok) << c.source << r.errors;
      EXPECT_EQ(InstructionHex(r.bytes), c.expected) << c.source;
    }
  }
}

TEST(AsmInstructionEncoding, ShortJumpsAndPrefixWarnings) {
  // 100 bytes ahead: short; 130 bytes ahead from the short form's start: near.
  InstructionResult r = AssembleInstruction(".bits(32)\njmp l\ntimes 98 db 0\nl:\n");
  EXPECT_EQ(InstructionHex(r.bytes.substr(0, 2)), "EB 62");
  r = AssembleInstruction(".bits(32)\njmp l\ntimes 128 db 0\nl:\n");
  EXPECT_EQ(InstructionHex(r.bytes.substr(0, 5)), "E9 80 00 00 00");
  // Backward reach is exact: -128 fits, -129 does not.
  r = AssembleInstruction(".bits(32)\nl:\ntimes 126 db 0\njmp l\n");
  EXPECT_EQ(InstructionHex(r.bytes.substr(126)), "EB 80");
  r = AssembleInstruction(".bits(32)\nl:\ntimes 127 db 0\njmp l\n");
  EXPECT_EQ(InstructionHex(r.bytes.substr(127)), "E9 7C FF FF FF");
  // BND is dropped on a short JMP, with one warning.
  r = AssembleInstruction(".bits(64)\nbnd jmp l\nl:\n");
  EXPECT_EQ(InstructionHex(r.bytes), "EB 00");
  EXPECT_NE(r.warnings.find("jmp short does not init bnd regs - bnd prefix dropped"), std::string::npos);
  // Conditional jumps below the 386: an inverted short jump over a near JMP.
  r = AssembleInstruction(".bits(16)\n.cpu(8086)\nja l\ntimes 200 db 0\nl:\n");
  EXPECT_EQ(InstructionHex(r.bytes.substr(0, 5)), "76 03 E9 C8 00");
  // A segment override that 64-bit mode ignores is still emitted; warned once.
  r = AssembleInstruction(".bits(64)\nmov eax, es:[rax]\n");
  EXPECT_EQ(InstructionHex(r.bytes), "26 8B 00");
  EXPECT_EQ(r.warnings.find("es segment base generated"), r.warnings.rfind("es segment base generated"));
  EXPECT_NE(r.warnings.find("es segment base generated"), std::string::npos);
}

// A mixed program of the general-purpose forms, in each mode, equal to nasm.
TEST(AsmInstructionEncoding, MixedProgramsEqualNasm) {
  if (std::system("nasm -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "nasm not installed";
  const char* body16 =
      "start:\n mov ax, [bx+si+4]\n add word [bp-2], 5\n push cs\n int 0x21\n"
      " jmp start\n call far [bx]\n retf 4\n loop start\n xchg ax, cx\n rep stosw\n";
  const char* body32 =
      "start:\n mov eax, [esi+ecx*4+8]\n add dword [ebp-4], 1000\n imul ecx, [edx], -3\n"
      " movzx eax, word [ebx]\n movsx edx, al\n setne bl\n cmovg eax, [ecx]\n bts dword [eax], 5\n"
      " shld eax, ebx, 4\n lock xadd [ecx], edx\n jecxz start\n call start\n jz start\n"
      " test byte [eax+1], 0x80\n xchg [eax], ebx\n pushad\n ret 8\n";
  const char* body64 =
      "start:\n mov rax, [rbx+r12*8+0x100]\n mov r9d, 0xFFFFFFFF\n mov rdx, -1\n lea rcx, [rel start]\n"
      " add qword [rsp+8], 127\n sub r15, r8\n shr r10b, 1\n push r12\n pop qword [rax]\n"
      " movsxd rax, dword [rdi]\n cmpxchg16b [rsi]\n cqo\n idiv r11\n jmp qword [rax]\n"
      " call r14\n test sil, dil\n mov al, [0x12345678]\n syscall\n jnz start\n";
  struct Mode {
    int bits;
    const char* body;
  } modes[] = {{16, body16}, {32, body32}, {64, body64}};
  for (const Mode& m : modes) {
    const std::string body = m.body;
    const InstructionResult ours = AssembleInstruction(".bits(" + std::to_string(m.bits) + ")\n" + body);
    ASSERT_TRUE(ours.ok) << m.bits << ": " << ours.errors;
    // A folder of its own: other test runs write the same file names.
    const test::TempDir temp;
    const std::string dir = temp.Path().string();
    const std::string src = dir + "/asm_mixed.asm", bin = dir + "/asm_mixed.bin";
    std::ofstream(src) << "bits " << m.bits << "\n" << body;
    ASSERT_EQ(std::system(("nasm -f bin -o " + bin + " " + src).c_str()), 0);
    std::ifstream in(bin, std::ios::binary);
    std::stringstream theirs;
    theirs << in.rdbuf();
    EXPECT_EQ(InstructionHex(ours.bytes), InstructionHex(theirs.str())) << m.bits;
  }
}

// MMX and SSE to SSE4.2, AES, CLMUL and SHA forms with unsized memory (the
// size guessed from the forms), REX, prefix order and implied XMM0, equal to nasm.
TEST(AsmInstructionEncoding, VectorProgramsEqualNasm) {
  if (std::system("nasm -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "nasm not installed";
  const char* body16 =
      " movd eax, mm0\n movd [bx+si], xmm1\n movq mm1, [bp+2]\n movnti [bx], eax\n cvtsi2ss xmm0, eax\n"
      " cvtsd2si eax, [di]\n crc32 eax, word [bx]\n crc32 eax, dword [bx]\n crc32 eax, cl\n popcnt ax, [bx]\n"
      " popcnt eax, ecx\n pextrw eax, mm1, 1\n pinsrw mm1, [si], 1\n pmovmskb eax, xmm1\n psrad mm1, 2\n"
      " haddps xmm1, [bx]\n pshufb mm1, [bx]\n phaddw xmm1, xmm2\n pmaxud xmm1, [bx+di+0x1234]\n"
      " pcmpgtq xmm1, xmm2\n aesenc xmm1, [bx]\n cmpunordps xmm1, xmm2\n ldmxcsr [bx]\n stmxcsr [bx]\n"
      " sfence\n lfence\n mfence\n movntdqa xmm1, [bx]\n pmovsxbd xmm1, [bx]\n";
  const char* body32 =
      " pinsrw xmm1, [eax], 2\n pextrw [eax], xmm1, 1\n movd mm0, [eax]\n movq xmm1, [eax]\n"
      " cvtsi2ss xmm0, [eax]\n cvtsi2sd xmm0, [eax]\n cvtss2si eax, [eax]\n pmovzxbq xmm1, [eax]\n"
      " roundss xmm1, [eax], 4\n insertps xmm1, [eax], 4\n pextrb [eax], xmm1, 1\n pinsrb xmm1, [eax], 1\n"
      " pinsrd xmm1, [eax], 1\n pextrd [eax], xmm1, 1\n extractps [eax], xmm1, 1\n movnti [eax], ecx\n"
      " prefetcht0 [eax]\n clflush [eax]\n ldmxcsr [eax]\n movhps xmm1, [eax]\n movntq [eax], mm1\n"
      " lddqu xmm1, [eax]\n cvtps2pi mm1, [eax]\n cvtpd2pi mm1, [eax]\n cvtpi2ps xmm1, [eax]\n"
      " popcnt eax, [eax]\n cmpeqss xmm1, [eax]\n pshufd xmm1, [eax], 0x1b\n palignr xmm1, [eax], 3\n"
      " pshufw mm1, [eax], 3\n pblendvb xmm1, [eax], xmm0\n cmpsd xmm1, [eax], 3\n pmuludq mm1, [eax]\n";
  const char* body64 =
      " movq xmm1, rax\n movq rax, xmm9\n movq mm1, r10\n movq xmm1, [rax]\n movq [rax], xmm1\n"
      " movd xmm12, [r12+r13*8+16]\n cvtsi2ss xmm0, [rax]\n cvtsi2sd xmm0, qword [rax]\n cvtsi2ss xmm8, rax\n"
      " cvttsd2si r9, [rel x]\n pextrb rax, xmm1, 1\n pextrw eax, xmm9, 1\n pextrq [rax], xmm1, 1\n"
      " pinsrq xmm1, rax, 1\n extractps eax, xmm1, 1\n movmskps rax, xmm9\n pmovmskb r10d, xmm11\n"
      " crc32 rax, byte [rax]\n crc32 r8, r9\n crc32 eax, r9w\n popcnt r8w, [rsi]\n movnti [rax], r10\n"
      " psrlw xmm13, 3\n psllq mm2, 63\n psrldq xmm9, 8\n blendvps xmm1, xmm2\n blendvps xmm1, xmm2, xmm0\n"
      " sha256rnds2 xmm9, [rax]\n sha1rnds4 xmm1, xmm2, 3\n pclmulhqlqdq xmm1, [rel x]\n"
      " aeskeygenassist xmm10, xmm2, 0x80\n cmpnltpd xmm1, xmm15\n maskmovdqu xmm1, xmm2\n movhlps xmm8, xmm1\n"
      " movq2dq xmm9, mm1\n movdq2q mm1, xmm9\n pcmpistri xmm1, [rax], 0x0c\n ptest xmm1, xmm2\nx:\n";
  struct Mode {
    int bits;
    const char* body;
  } modes[] = {{16, body16}, {32, body32}, {64, body64}};
  for (const Mode& m : modes) {
    const std::string body = m.body;
    const InstructionResult ours = AssembleInstruction(".bits(" + std::to_string(m.bits) + ")\n" + body);
    ASSERT_TRUE(ours.ok) << m.bits << ": " << ours.errors;
    // A folder of its own: other test runs write the same file names.
    const test::TempDir temp;
    const std::string dir = temp.Path().string();
    const std::string src = dir + "/asm_vector.asm", bin = dir + "/asm_vector.bin";
    std::ofstream(src) << "bits " << m.bits << "\n" << body;
    ASSERT_EQ(std::system(("nasm -f bin -o " + bin + " " + src).c_str()), 0);
    std::ifstream in(bin, std::ios::binary);
    std::stringstream theirs;
    theirs << in.rdbuf();
    EXPECT_EQ(InstructionHex(ours.bytes), InstructionHex(theirs.str())) << m.bits;
  }
}

// Memory operands as people write them and the named compare predicates;
// the bytes are nasm's (checked with nasm -f bin). A vector register is the
// index wherever it stands; a register written with a scale is the index
// and the written base stays the base (EBP as base selects SS); the
// predicate names the manuals give assemble like the immediate forms.
TEST(AsmInstructionEncoding, OperandFormsAndNamedPredicatesGiveNasmBytes) {
  struct Case {
    int bits;
    const char* line;
    const char* hex;
  };
  const Case cases[] = {
      {64, "vgatherdpd xmm6, [r9+xmm4*1], xmm12", "C4 C2 99 92 34 21"},
      {64, "vgatherdpd xmm6, [xmm4+r9], xmm12", "C4 C2 99 92 34 21"},
      {64, "vgatherdpd xmm6, [r9+xmm4], xmm12", "C4 C2 99 92 34 21"},
      {64, "vgatherdpd xmm6, [xmm4*1+r9], xmm12", "C4 C2 99 92 34 21"},
      {64, "vgatherdpd xmm6, [xmm4*8+r9+16], xmm12", "C4 C2 99 92 74 E1 10"},
      {64, "vpgatherdd ymm1, [rax+ymm2*4], ymm3", "C4 E2 65 90 0C 90"},
      {64, "vpgatherdd zmm1{k1}, [zmm2+rax]", "62 F2 7D 49 90 0C 10"},
      {64, "vpgatherqq zmm1{k1}, [zmm2*1+rax+64]", "62 F2 FD 49 91 4C 10 08"},
      {64, "vgatherdps xmm1, [xmm2], xmm3", "C4 E2 61 92 0C 15 00 00 00 00"},
      {32, "mov eax, [ebx+ebp*1]", "8B 04 2B"},
      {32, "mov eax, [ebp*1+ebx]", "8B 04 2B"},
      {32, "mov eax, [ebx+ebp]", "8B 04 2B"},
      {32, "mov eax, [ebp+ebx]", "8B 44 1D 00"},
      {32, "mov eax, [ebx*1+ebp]", "8B 44 1D 00"},
      {32, "mov eax, [eax*1]", "8B 00"},
      {32, "mov eax, [esp+eax]", "8B 04 04"},
      {32, "mov eax, [eax+esp]", "8B 04 04"},
      {32, "lea eax, [ecx+edx*1+4]", "8D 44 11 04"},
      {16, "mov ax, [si+bp*1]", "8B 02"},
      {64, "mov rax, [rbx+rbp*1]", "48 8B 04 2B"},
      {64, "mov rax, [r13*1+rbx]", "4A 8B 04 2B"},
      {64, "vpcmpltd k1, zmm2, zmm3", "62 F3 6D 48 1F CB 01"},
      {64, "vpcmpnequq k2{k3}, zmm4, [rax]{1to8}", "62 F3 DD 5B 1E 10 04"},
      {64, "vpcmpleub k1, ymm2, [rbx]", "62 F3 6D 28 3E 0B 02"},
      {64, "vpcmpnltw k1, xmm2, xmm3", "62 F3 ED 08 3F CB 05"},
      {64, "vpcmpequd k1, xmm18, xmm3", "62 F3 6D 00 1E CB 00"},
      {64, "vpcmpnleq k1, zmm2, zmm3", "62 F3 ED 48 1F CB 06"},
      {64, "vpcmpltb k5, zmm2, [rax+64]", "62 F3 6D 48 3F 68 01 01"},
      {64, "vpcmpequw k1, zmm2, zmm3", "62 F3 ED 48 3E CB 00"},
      {64, "vpcmpeqd k1, zmm2, zmm3", "62 F1 6D 48 76 CB"},
      {64, "vcmpltps k1, zmm2, zmm3", "62 F1 6C 48 C2 CB 01"},
      {64, "vcmpneq_oqpd k1{k2}, ymm2, [rax]{1to4}", "62 F1 ED 3A C2 08 0C"},
  };
  for (const Case& c : cases) {
    const InstructionResult r = AssembleInstruction(".bits(" + std::to_string(c.bits) + ")\n" + c.line + "\n");
    ASSERT_TRUE(r.ok) << c.line << ": " << r.errors;
    EXPECT_EQ(InstructionHex(r.bytes), c.hex) << c.line;
  }
}

// Every predicate name of the compare family (the 32 of the AVX manuals and
// their aliases; SSE has the first eight) assembles as the immediate form
// with the predicate's number, VEX and EVEX, whose bytes are nasm's. (nasm
// itself refuses the VEX forms of EQ_OQ, which llvm-mc takes.)
TEST(AsmInstructionEncoding, EveryComparePredicateNameIsTheImmediateForm) {
  if (std::system("nasm -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "nasm not installed";
  const std::pair<const char*, int> predicates[] = {
      {"eq", 0}, {"lt", 1}, {"le", 2}, {"unord", 3}, {"neq", 4}, {"nlt", 5}, {"nle", 6}, {"ord", 7},
      {"eq_uq", 8}, {"nge", 9}, {"ngt", 10}, {"false", 11}, {"neq_oq", 12}, {"ge", 13}, {"gt", 14}, {"true", 15},
      {"eq_os", 16}, {"lt_oq", 17}, {"le_oq", 18}, {"unord_s", 19}, {"neq_us", 20}, {"nlt_uq", 21}, {"nle_uq", 22},
      {"ord_s", 23}, {"eq_us", 24}, {"nge_uq", 25}, {"ngt_uq", 26}, {"false_os", 27}, {"neq_os", 28}, {"ge_oq", 29},
      {"gt_oq", 30}, {"true_us", 31},
      {"eq_oq", 0}, {"lt_os", 1}, {"le_os", 2}, {"unord_q", 3}, {"neq_uq", 4}, {"nlt_us", 5}, {"nle_us", 6},
      {"ord_q", 7}, {"nge_us", 9}, {"ngt_us", 10}, {"false_oq", 11}, {"ge_os", 13}, {"gt_os", 14}, {"true_uq", 15},
  };
  std::string named = ".bits(64)\n", numbered = "bits 64\n";
  for (const auto& [name, number] : predicates) {
    const std::string n = ", " + std::to_string(number) + "\n";
    for (const std::string suffix : {"ps", "pd", "ss", "sd"}) {
      const bool packed = suffix[0] == 'p';
      const std::string vex = packed ? " ymm1, ymm2, [rax+8]" : " xmm1, xmm2, xmm3";
      const std::string evex = packed ? " k3{k1}, zmm14, zmm27" : " k3, xmm14, [rax+8]";
      named += std::string("vcmp") + name + suffix + vex + "\n" + "vcmp" + name + suffix + evex + "\n";
      numbered += "vcmp" + suffix + vex + n + "vcmp" + suffix + evex + n;
      if (number < 8 && std::string(name).find('_') == std::string::npos) {
        named += std::string("cmp") + name + suffix + " xmm9, [rbx]\n";
        numbered += "cmp" + suffix + " xmm9, [rbx]" + n;
      }
    }
  }
  const InstructionResult ours = AssembleInstruction(named);
  ASSERT_TRUE(ours.ok) << ours.errors;
  const test::TempDir temp;
  const std::string src = (temp / "p.asm").string(), bin = (temp / "p.bin").string();
  std::ofstream(src) << numbered;
  ASSERT_EQ(std::system(("nasm -f bin -o " + bin + " " + src).c_str()), 0);
  std::ifstream in(bin, std::ios::binary);
  std::stringstream theirs;
  theirs << in.rdbuf();
  EXPECT_EQ(InstructionHex(ours.bytes), InstructionHex(theirs.str()));
  // EVEX with a high source register, as nasm and llvm-mc encode it.
  EXPECT_EQ(InstructionHex(AssembleInstruction(".bits(64)\nvcmpeq_oqps k3, zmm14, zmm27\n").bytes), "62 91 0C 48 C2 DB 00");
}

// 5,000 forward and backward jumps of mixed distances converge to the same
// sizes as nasm's multi-pass optimiser chooses.
TEST(AsmInstructionEncoding, JumpSizesConvergeLikeNasm) {
  if (std::system("nasm -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "nasm not installed";
  std::mt19937 random(23);
  std::string body;
  const int count = 5000;
  static const char* kJumps[] = {"jmp", "jz", "jnz", "jc", "ja", "jle", "js"};
  for (int i = 0; i < count; ++i) {
    body += "L" + std::to_string(i) + ":\n";
    const int target = std::clamp(i + int(random() % 61) - 30, 0, count - 1);
    body += std::string(" ") + kJumps[random() % 7] + " L" + std::to_string(target) + "\n";
    if (random() % 3 == 0) body += " times " + std::to_string(random() % 40) + " nop\n";
  }
  for (int bits : {16, 32, 64}) {
    TAssembler as;
    as.Target = 0;
    // Within the default pass limit: forward jumps see how far the code before
    // them has grown in the same pass (this source once took about 60 passes).
    as.ParseString(".bits(" + std::to_string(bits) + ")\n" + body);
    MemoryStream out;
    InstructionResult ours;
    ours.ok = as.Write(&out);
    ours.bytes = out.ToString();
    ours.errors = as.ErrorText;
    ASSERT_TRUE(ours.ok) << bits << ": " << ours.errors;
    // A folder of its own: other test runs write the same file names.
    const test::TempDir temp;
    const std::string dir = temp.Path().string();
    const std::string src = dir + "/asm_jumps.asm", bin = dir + "/asm_jumps.bin";
    std::ofstream(src) << "bits " << bits << "\n" << body;
    ASSERT_EQ(std::system(("nasm -Ox -f bin -o " + bin + " " + src).c_str()), 0);
    std::ifstream in(bin, std::ios::binary);
    std::stringstream theirs;
    theirs << in.rdbuf();
    EXPECT_EQ(ours.bytes.size(), theirs.str().size()) << bits;
    EXPECT_TRUE(ours.bytes == theirs.str()) << bits;
    EXPECT_LE(as.Passes, 12) << bits;
  }
}

}  // namespace
}  // namespace gd::orvel
