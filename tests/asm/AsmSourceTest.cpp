// Source-level behaviour: expressions, diagnostics with their places, data
// directives, loops, conditions, macros, structures, passes and fix-ups, and
// flat binaries compared with nasm's.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "asm/ORVELCore.h"
#include "tests/support/TestSupport.h"

namespace gd::orvel {
namespace {

struct Result {
  bool ok = false;
  std::string bytes;
  std::string errors;
  std::string warnings;
};

Result Assemble(const std::string& source, int passCount = -1, TAssembler* use = nullptr) {
  TAssembler local;
  TAssembler& as = use ? *use : local;
  as.Target = 0;
  as.PassCount = passCount;
  as.ParseString(source);
  MemoryStream out;
  Result r;
  r.ok = as.Write(&out);
  r.bytes = out.ToString();
  r.errors = as.ErrorText;
  r.warnings = as.WarningText;
  return r;
}

std::string HexOf(const std::string& bytes) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", (unsigned char)bytes[i]);
    s += buf;
    if (i + 1 < bytes.size()) s += ' ';
  }
  return s;
}

std::string Expr(const std::string& text) {
  TAssembler as;
  TAssemblerValue v;
  if (!as.EvaluateText(text, v)) return "error: " + as.ErrorText;
  switch (v.ValueType) {
    case avtInteger: return IntegerValueToString(v.IntegerValue);
    case avtString: return "\"" + EscapeString(v.StringValue) + "\"";
    case avtFloat: {
      const TFloatFormat* f = FloatFormatOfBytes(v.FloatSize);
      return "f" + std::to_string(v.FloatSize * 8) + ":" + (f ? FloatToString(v.FloatValue.data(), *f) : "?");
    }
    default: return "none";
  }
}

TEST(AsmExpressions, PrecedenceLiteralsAndFunctions) {
  struct {
    const char* text;
    const char* value;
  } cases[] = {
      {"1+2*3", "7"}, {"8-2-1", "5"}, {"1?2:0?4:5", "2"}, {"0?2:0?4:5", "5"}, {"(1+2)*3", "9"},
      {"-5", "-5"}, {"+5", "5"}, {"!0", "-1"}, {"!5", "-6"}, {"~5", "-6"}, {"1<<4", "16"}, {"1<4", "1"},
      {"2&&3", "1"}, {"0&&x", "0"}, {"1||x", "1"}, {"6|1", "7"}, {"6^3", "5"}, {"6&3", "2"},
      {"3==3", "1"}, {"3!=3", "0"}, {"3<=2", "0"}, {"3>=3", "1"}, {"-8>>1", "-4"}, {"7/0", "0"},
      {"-7/2", "-3"}, {"7/-2", "-3"}, {"0x1F", "31"}, {"1Fh", "31"}, {"0h1F", "31"}, {"0x1_F", "31"},
      {"101b", "5"}, {"0b101", "5"}, {"17o", "15"}, {"17q", "15"}, {"0o17", "15"}, {"19d", "19"},
      {"19t", "19"}, {"0d19", "19"}, {"'ab'", "24930"}, {"\"ab\"", "\"ab\""}, {"1.5", "f32:0b1.1p0"},
      {"__float64__(1.5)", "f64:0b1.1p0"}, {"0x1.8p1", "f32:0b1.1p1"}, {"__float64__(1)", "f64:0b1.0p0"},
      {"__float32__(__float32__(2.0))", "f32:0b1.0p1"}, {"\"\\x41\\101\\u00e9\"", "\"AA\\u00E9\""},
      {"__strlen__(\"abc\")", "3"}, {"__rawint__(\"AB\")", "16706"}, {"__integer__(2.75)", "2"},
      {"__integer__(-2.75)", "-2"}, {"__integer__(\"0x10\")", "16"}, {"__string__(42)", "\"42\""},
      {"__utf16be__(\"A\")", "\"\\0A\""}, {"__utf16le__(\"A\")", "\"A\\0\""},
      // One U+FFFD per byte that starts no complete sequence; U+FFFE is kept.
      {"__utf16le__(\"\xC3" "A\xEF\xBF\xBE\")", "\"\\u00FD\\u00FFA\\0\\u00FE\\u00FF\""},
      {"__utf32be__(\"A\")", "\"\\0\\0\\0A\""}, {"__utf32le__(\"A\")", "\"A\\0\\0\\0\""},
      {"__strcopy__(\"hello\", 3, 2)", "\"el\""}, {"\"\" ? 1 : 2", "2"}, {"__defined__(nothing)", "0"},
      {"\"a\" + 1", "\"a1\""}, {"-(1 << 1022) * 2 == -(1 << 1022) - (1 << 1022)", "1"},
      // Integer conversion of values beyond the 64-bit range saturates.
      {"__integer__(__float64__(1.0e300))", "9223372036854775807"}, {"__integer__(__float64__(0x0p0)-1.0)", "-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Expr(c.text), c.value) << c.text;
  struct {
    const char* text;
    const char* error;
  } errors[] = {
      {"1?2", "Short IF syntax error"},
      {"12AC", "Syntax error"},
      {"1e5", "Syntax error"},
      {"1+", "Syntax error"},
      {"(1", "Expression syntax error"},
      {"foo.bar", "User defined symbol expected"},
      {"__parameter__(x)", "longint constant expected"},
      {"0p12", "Packed BCD isn't allowed in this case"},
      {"1.2.3", "Line end expected"},
  };
  for (const auto& e : errors) EXPECT_NE(Expr(e.text).find(e.error), std::string::npos) << e.text << ": " << Expr(e.text);
}

std::string Shape(const TAssemblerExpression* e) {
  if (!e) return "-";
  if (e->Operation == 'x') {
    if (e->ValueType() == avtInteger) return IntegerValueToString(e->IntegerValue());
    return "x";
  }
  if (e->Operation == 'v' || e->Operation == 'r') return std::string(1, e->Operation) + std::to_string(e->Index);
  std::string s = "(" + std::string(1, e->Operation);
  for (const auto* c : {e->Left.get(), e->Right.get(), e->Third.get()})
    if (c) s += " " + Shape(c);
  return s + ")";
}

TEST(AsmExpressions, SimplifierShapesTrees) {
  TAssembler as;
  as.ParseString("a: db a + a, a * 3 + a, a - a, (a * 2) * 4, 7 / 0, a * 3 - a, 2 * a + 3 * a\n"
                 "mov eax, [4 + ebx]\nmov eax, [ebx - ebx + 2]\n");
  ASSERT_FALSE(as.ErrorOccurred) << as.ErrorText;
  std::vector<std::string> shapes;
  for (TCodeItem* i = as.CodeTree; i; i = i->Next)
    if (i->Kind == cikData) shapes.push_back(Shape(i->Expression.get()));
    else if (i->Kind == cikDataInteger) shapes.push_back(std::to_string(std::int64_t(i->DataBits)));
  const std::vector<std::string> expected = {"(* v0 2)", "(* v0 4)", "0", "(* v0 8)", "0", "(* v0 2)",
                                             "(+ (* 2 v0) (* 3 v0))"};
  EXPECT_EQ(shapes, expected);
}

TEST(AsmDiagnostics, MessagesCarryTheirPlace) {
  struct {
    const char* source;
    const char* error;
  } cases[] = {
      {"db 1\n\n  db x\n", "Error(unknown)[?](3,3): Symbol not found\r\n"},
      {"x: db 1\nx: db 2\n", "Error(unknown)[?](2,3): Symbol already defined\r\n"},
      {"/* a\nb\nc */ db x\n", "Error(unknown)[?](3,6): Symbol not found\r\n"},
      // A word that starts no statement is the user's syntax error, never an
      // internal one: a register, a name with a blank before ":", an unknown
      // word with an operand, a bare expression.
      {"eax\n", "Error(unknown)[?](1,3): Syntax error\r\n"},
      {"foo :\n", "Error(unknown)[?](1,5): Syntax error\r\n"},
      {"align 16\n", "Error(unknown)[?](1,7): Syntax error\r\n"},
      {"x-1.5\n", "Error(unknown)[?](1,2): Syntax error\r\n"},
      {"lock\n", "Error(unknown)[?](1,4): Prefixes at non-opcode not allowed\r\n"},
      {"rep repne movsb\n", "Error(unknown)[?](1,10): Conflicting rep/repe/repz/repne/repnz/xacquire/xrelease prefix\r\n"},
      {"o16 o32 nop\n", "Error(unknown)[?](1,8): Conflicting opcode size specifications\r\n"},
      {"es :mov\n", "Error(unknown)[?](1,3): Segment register prefix syntax error\r\n"},
      {"}\n", "Error(unknown)[?](1,1): \"}\" outside group\r\n"},
      {"{ db 1\n", "Error(unknown)[?](2,0): Group syntax error\r\n"},
      {"db 2 dup 3\n", "Error(unknown)[?](1,10): Syntax error\r\n"},
      {"x: db 1\nx = 1\n", "Error(unknown)[?](2,5): User symbol expected\r\n"},
      {"db 1 2\n", "Error(unknown)[?](1,6): Line end expected\r\n"},
      {".foo\n", "Error(unknown)[?](1,4): Invalid control keyword\r\n"},
      {".set\n", "Error(unknown)[?](1,4): Invalid keyword\r\n"},
      {".bits(24)\n", "Error(unknown)[?](1,1): Invalid bits\r\n"},
      {".bits(4294967312)\n", "Error(unknown)[?](1,1): Invalid bits\r\n"},  // 2^32 + 16 is no 16
      {".cpu(z80)\n", "Error(unknown)[?](1,9): Unknown CPU level\r\n"},
      {".default(foo)\n", "Error(unknown)[?](1,13): REL, ABS, BND or NOBND expected\r\n"},
      {".include('missing.asm')\n", "Error(unknown)[?](1,23): File not found\r\n"},
      {"\x80 db 1\n", "Error(unknown)[?](1,1): Unknown character\r\n"},
      {".error(\"stop \" + 3)\n", "Error(unknown)[?](1,1): stop 3\r\n"},
      {"add eax\n", "Error(unknown)[?](1,1): Invalid combination of opcode and operands\r\n"},
      {"imul eax, ebx, 1, 2\n", "Error(unknown)[?](1,19): Invalid combination of opcode and operands\r\n"},
  };
  for (const auto& c : cases) {
    const Result r = Assemble(c.source);
    EXPECT_FALSE(r.ok) << c.source;
    EXPECT_EQ(r.errors, c.error) << c.source;
    EXPECT_TRUE(r.bytes.empty());
  }
  // A NUL byte is refused instead of ending the text.
  const Result nul = Assemble(std::string("db 1\ndb 2\0db 3\n", 15));
  EXPECT_EQ(nul.errors, "Error(unknown)[?](2,5): Unknown character\r\n");
  // Only the first error is kept; warnings still accumulate.
  const Result two = Assemble("db 300\ndb y\ndb z\n");
  EXPECT_EQ(two.errors, "Error(unknown)[?](2,1): Symbol not found\r\n");
}

TEST(AsmData, DirectivesAndReservations) {
  struct {
    const char* source;
    const char* bytes;
  } cases[] = {
      {"dd \"abcde\"\ndb \"abc\"\ndw \"\"\n", "61 62 63 64 65 00 00 00 61 62 63"},
      {"dw -2\ndd -1\ndb -1, 255\n", "FE FF FF FF FF FF FF FF"},
      {"dd 1.5[8]\n", "00 00 C0 3F"},
      {"dd 1.5[17]\n", "00 00 40 3F"},
      {"db 1, 2 dup (3), 4 dup (?), 5\n", "01 03 03 00 00 00 00 05"},
      {"rest 2\ndb 1\n", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"},
      {"resdq 1\nreso 1\n.end\ndb 9\n", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"times 3\n\ndb 7\n", "07 07 07"},
      {"dstr 'a\\tb', \"c\"\n", "61 09 62 63"},
      {"dwstr \"A\\x0042\"\n", "41 00 42 00"},
      {"db 10, 12, 15\n.bytediff { db 10, 12, 15 }\n", "0A 0C 0F 0A 02 03"},
      {".bits(64)\ndb 1\n.align(16)\n", "01 66 66 66 66 66 66 2E 0F 1F 84 00 00 00 00 00"},
      {".bits(32)\n.org(0)\ndb 1\n.align(4)\n.align(0)\n", "01 8D 76 00"},
      {".startoffset(0x7c00)\ndb 1,2,3,4\n.org(0x7c10)\ndd $\n",
       "01 02 03 04 EB 0A 90 90 90 90 90 90 90 90 90 90 10 7C 00 00"},
      {".target(bin)\nx: db x, $$, __here__\n", "00 00 02"},
      // Plain constants kept in their items without a tree (float16, float64,
      // a held 80-bit float, padded strings, a constant repeated by DUP).
      {"dw 1.5\ndq -0.25\ndt 1.0\ndw \"abc\"\ndb 2 dup (\"ab\")\n",
       "00 3E 00 00 00 00 00 00 D0 BF 00 00 00 00 00 00 00 80 FF 3F 61 62 63 00 61 62 61 62"},
      // Values naming symbols alone, kept as symbol indexes: a string, a
      // float and a difference of variables, labels backward and forward.
      {"s = \"ab\"\ndd s\nt = 1.5\ndd t\nu = 5\nv = 2\ndb u - v\nw: dw w - x, x\nx:\n",
       "61 62 00 00 00 00 C0 3F 03 FC FF 0D 00"},
      {"dq -1\ndy 1\n", "FF FF FF FF FF FF FF FF 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      // The constants of one statement share an item, broken by an
      // expression; strings padded, wide floats, quadwords above 2^63 (nasm's bytes).
      {"x: db 1, 2, y - x, 3, \"ab\", 4\ndw 1, \"abc\", 2\ny:\ndt 1.5, 2.5\n"
       "dq 0xFFFFFFFFFFFFFFFF, 0x8000000000000000, 1\n",
       "01 02 0F 03 61 62 04 01 00 61 62 63 00 02 00 00 00 00 00 00 00 00 C0 FF 3F 00 00 00 00 00 00 00 A0 00 40 "
       "FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 80 01 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    const Result r = Assemble(c.source);
    EXPECT_TRUE(r.ok) << c.source << r.errors;
    EXPECT_EQ(HexOf(r.bytes), c.bytes) << c.source;
  }
  const Result over = Assemble("db 300, -1, -200\ndd 4294967296\n");
  EXPECT_EQ(HexOf(over.bytes), "2C FF 38 00 00 00 00");
  EXPECT_EQ(over.warnings,
            "Warning(unknown)[?](1,1): Invalid byte value range (Overhead: 45)\r\n"
            "Warning(unknown)[?](1,1): Invalid byte value range (Overhead: 200)\r\n"
            "Warning(unknown)[?](2,1): Invalid dword value range (Overhead: 1)\r\n");
  const Result trunc = Assemble("dd 1.5[33]\n");
  EXPECT_EQ(trunc.errors, "Error(unknown)[?](1,1): Out of truncate bit range\r\n");
  const Result bss = Assemble("db 1\n.end\ndd 5\ndw 6, 7\n");
  EXPECT_EQ(HexOf(bss.bytes), "01");
  EXPECT_EQ(bss.warnings, "Warning(unknown)[?](3,1): Fix up in BSS range\r\n"
                          "Warning(unknown)[?](4,1): Fix up in BSS range\r\n"
                          "Warning(unknown)[?](4,1): Fix up in BSS range\r\n");
}

TEST(AsmData, PaddingTablesForEveryMode) {
  // Pieces of 1 to 15 bytes: a 15-byte gap after one data byte at 16.
  const char* expected[3][3] = {
      {"90", "89 F6", "8D 74 00"},
      {"90", "66 90", "8D 76 00"},
      {"90", "66 90", "0F 1F 00"},
  };
  const int bits[] = {16, 32, 64};
  for (int m = 0; m < 3; ++m)
    for (int n = 1; n <= 3; ++n) {
      const std::string src = ".bits(" + std::to_string(bits[m]) + ")\ndb 0\n.org(" + std::to_string(n + 1) + ")\n";
      const Result r = Assemble(".target(com)\n" + src);
      (void)r;
      const Result bin = Assemble(".bits(" + std::to_string(bits[m]) + ")\n.align(" + std::to_string(n + 1) +
                                  ")\ndb 0\n.align(" + std::to_string(n + 1) + ")\n");
      EXPECT_EQ(HexOf(bin.bytes), "00 " + std::string(expected[m][n - 1])) << bits[m] << " " << n;
    }
  // Long pieces: 16/32-bit jump over NOPs, 64-bit prefixes, 20 = 15 + 5.
  EXPECT_EQ(HexOf(Assemble(".bits(32)\ndb 0\n.align(12)\n").bytes), "00 EB 09 90 90 90 90 90 90 90 90 90");
  EXPECT_EQ(HexOf(Assemble(".bits(64)\ndb 0\n.align(21)\n").bytes),
            "00 66 66 66 66 66 66 2E 0F 1F 84 00 00 00 00 00 0F 1F 44 00 00");
  EXPECT_EQ(HexOf(Assemble(".bits(16)\ndb 0\n.align(9)\n").bytes), "00 8D B4 00 00 8D B4 00 00");
}

TEST(AsmControl, LoopsConditionsAndCounters) {
  struct {
    const char* source;
    const char* bytes;
  } cases[] = {
      {".repeat (3) { db __COUNTER__ }\n", "00 01 02"},
      {"!repeat (3) { db __COUNTER__ }\n", "00 00 00"},
      {"!repeat (3) { !if (__COUNTER__ == 1) { db 7 } }\n", "07"},
      {"!repeat (0) { db 1 }\n!repeat (-1) { db 1 }\n.repeat (0) { db 1 }\ndb 2\n", "02"},
      {".repeat (2) {\n.repeat (2) { db __COUNTER__ }\ndb 9 }\n", "00 01 09 00 01 09"},
      {"n = 0\n!while (n < 4) { db n + 1\n!set n = n + 1 }\n", "01 01 01 01"},
      {"i = 0\n.while (i < 3) { db i\ni = i + 1 }\n", "00 01 02"},
      {"!if (0) { db 1 } else { db 2 }\n", "02"},
      {"!if (1) { db 1 } else if (x) { bad syntax here }\n", "01"},
      {".if (1) { db 1 } else { !error \"never\" }\n", "01"},
      {".if (end - start > 2) { db 1 } else { db 2 }\nstart: db 0, 0, 0\nend:\n", "01 00 00 00"},
      {"!if (0) { db 1 } else if (0) { db 2 } else { db 3 }\n", "03"},
      {"!repeat (2) {\n!local l\nl: db l }\n", "00 01"},
      {".smartlink f { db 1 }\ndb 2\n", "02"},
      {".smartlink f { db 1 }\ndd f\n", "01 00 00 00 00"},
      {"x = 1\ndb x\nx = 2\ndb x\n", "01 02"},
      {"x equ 1\ndb x\n", "01"},
      {"x: db 5\nx equ 7\ndb x\n", "05 07"},
  };
  for (const auto& c : cases) {
    const Result r = Assemble(c.source);
    EXPECT_TRUE(r.ok) << c.source << r.errors;
    EXPECT_EQ(HexOf(r.bytes), c.bytes) << c.source;
  }
  struct {
    const char* source;
    const char* error;
  } errors[] = {
      {"!set 5 = 1\n", "Symbol expected"},
      {"!set x 1\n", "\"=\" expected"},
      {"l: db 1\n!set l = 1\n", "Symbol expected"},
      {"!if (1) { db 1 } db 2\n", "Syntax error"},
      {"!repeat (2) {\n!local a, a\n}\n", "Duplicate local"},
      {"!while (1) { }\n", "Too many loop iterations"},
      {".while (1) { }\n", "Too many loop iterations"},
      {"times 2000000 db 0\n", "Too many loop iterations"},
      {".if (1) { db 1 }\nelse { db 2 }\n", "(2,6): Syntax error"},
  };
  for (const auto& e : errors) {
    const Result r = Assemble(e.source);
    EXPECT_NE(r.errors.find(e.error), std::string::npos) << e.source << ": " << r.errors;
  }
  const Result w = Assemble("!repeat (3) { !warning \"step\" }\n");
  std::size_t count = 0;
  for (std::size_t p = 0; (p = w.warnings.find("step", p)) != std::string::npos; ++p) ++count;
  EXPECT_EQ(count, 3u);
}

// A "}" on the instruction's own line ends its operands as ";" does; each
// one-line block gives the bytes of the same program spread over lines.
TEST(AsmControl, OneLineBlocksEndOperandsAtTheBrace) {
  struct {
    const char* oneLine;
    const char* multiLine;
    const char* bytes;
  } cases[] = {
      {".if (1) { aam }\n", ".if (1) {\naam\n}\n", "D4 0A"},
      {".if (1) { aad }\n", ".if (1) {\naad\n}\n", "D5 0A"},
      {".if (1) { ret }\n", ".if (1) {\nret\n}\n", "C3"},
      {".if (1) { retf }\n", ".if (1) {\nretf\n}\n", "CB"},
      {".if (1) { nop }\n", ".if (1) {\nnop\n}\n", "90"},
      {".if (1) { int3 }\n", ".if (1) {\nint3\n}\n", "CC"},
      {".if (1) { aam 8 }\n", ".if (1) {\naam 8\n}\n", "D4 08"},
      {"{ ret 4 }\n", "{\nret 4\n}\n", "C2 04 00"},
      {".code(anything here) { nop }\n", ".code(anything here) {\nnop\n}\n", "90"},
      {"!if (0) { nop } else { int3 }\n", "!if (0) {\nnop\n} else {\nint3\n}\n", "CC"},
      {"!repeat (3) { !if (__COUNTER__ == 1) { nop } }\n", "!repeat (3) {\n!if (__COUNTER__ == 1) {\nnop\n}\n}\n", "90"},
      {".repeat (2) { mov al, 1 }\n", ".repeat (2) {\nmov al, 1\n}\n", "B0 01 B0 01"},
      {".if (1) { db 1, 2 }\n", ".if (1) {\ndb 1, 2\n}\n", "01 02"},
      {".macro(m)(a) { db a }\n.if (1) { m 5 }\n", ".macro(m)(a) { db a }\n.if (1) {\nm 5\n}\n", "05"},
      {".macro(z)() { nop }\n.if (1) { z }\n", ".macro(z)() { nop }\n.if (1) {\nz\n}\n", "90"},
  };
  for (const auto& c : cases) {
    const Result one = Assemble(c.oneLine);
    const Result multi = Assemble(c.multiLine);
    EXPECT_TRUE(one.ok) << c.oneLine << one.errors;
    EXPECT_TRUE(multi.ok) << c.multiLine << multi.errors;
    EXPECT_EQ(HexOf(one.bytes), c.bytes) << c.oneLine;
    EXPECT_EQ(HexOf(multi.bytes), c.bytes) << c.multiLine;
  }
  // Outside a group the brace is still an error, after the instruction.
  const Result stray = Assemble("nop }\n");
  EXPECT_NE(stray.errors.find("\"}\" outside group"), std::string::npos) << stray.errors;
}

TEST(AsmControl, PassCountsAndWarningRepetition) {
  auto warnings = [](const std::string& src, int passCount) {
    const Result r = Assemble(src, passCount);
    std::size_t n = 0;
    for (std::size_t p = 0; (p = r.warnings.find("here", p)) != std::string::npos; ++p) ++n;
    return n;
  };
  // A WARNING statement warns once, whatever the count of passes (8 for an
  // expression, one, the limit of 32), and as often as a loop walks it.
  for (int passes : {-1, 1, 0, 1000}) EXPECT_EQ(warnings(".warning(\"here\")\n", passes), 1u) << passes;
  EXPECT_EQ(warnings(".repeat(3) { .warning(\"here\") }\n", -1), 3u);
  // With the values of the write pass (the first pass knows no forward label).
  const Result forward = Assemble("x: .warning(\"size \" + (e - x))\ndd 0\ne:\n");
  EXPECT_EQ(forward.warnings, "Warning(unknown)[?](1,4): size 4\r\n");
  // An error that ends the assembly before the write pass keeps the warnings
  // of its pass.
  const Result stopped = Assemble(".warning(\"here\")\n.error(\"stop\")\n");
  EXPECT_EQ(stopped.warnings, "Warning(unknown)[?](1,1): here\r\n");
  EXPECT_EQ(stopped.errors, "Error(unknown)[?](2,1): stop\r\n");
  // Long texts are cut as the other messages are short, at a character
  // boundary (200 bytes; after "a", the 100th two-byte "é" would be split), with
  // their length.
  const std::string e150 = [] {
    std::string t = "a";
    for (int i = 0; i < 150; ++i) t += "\xC3\xA9";
    return t;
  }();
  for (const char* statement : {".error", "!error", ".warning", "!warning"}) {
    const Result cut = Assemble(std::string(statement) + "(\"" + std::string(120000, 'a') + "\")\n" +
                                statement + "(\"" + e150 + "\")\n");
    const std::string& text = statement[1] == 'e' ? cut.errors : cut.warnings;
    EXPECT_NE(text.find("): " + std::string(200, 'a') + "... (120000 bytes)\r\n"), std::string::npos) << statement;
    EXPECT_LT(text.size(), 700u) << statement;
    if (statement[1] == 'w') {
      EXPECT_NE(text.find("): " + e150.substr(0, 199) + "... (301 bytes)\r\n"), std::string::npos) << text;
    }
  }
  // A label that moves in the last planned pass gets further passes.
  const char* growing = "times (s < 2) * 4 db 0\ns: db 1\n";
  const Result r = Assemble(growing, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.errors.find("Code size did not converge"), std::string::npos) << r.errors;
  const Result settled = Assemble("db e - s\ns: times 3 db 1\ne:\n", 1);
  EXPECT_TRUE(settled.ok) << settled.errors;
  EXPECT_EQ(HexOf(settled.bytes), "03 01 01 01");
}

TEST(AsmControl, WriteTwiceAndClear) {
  TAssembler as;
  as.Target = 0;
  as.ParseString("a: db 1\n@x: dd @x\ndd @x * 2\n");
  MemoryStream one, two;
  ASSERT_TRUE(as.Write(&one));
  ASSERT_TRUE(as.Write(&two));
  EXPECT_EQ(one.ToString(), two.ToString());
  EXPECT_EQ(HexOf(one.ToString()), "01 01 00 00 00 02 00 00 00");
  // The product is the one fix-up (the constant 1 and the lone label's
  // address are written at once, as sums of labels would be); the second
  // Write started afresh.
  EXPECT_EQ(as.FixUps.size(), 1u);
  as.Clear();
  as.Target = 0;
  as.ParseString("@y: db 2\n");
  // After Clear the first local label is not qualified with "a".
  std::uint8_t kind = 0;
  std::int32_t data = 0;
  EXPECT_TRUE(as.SymbolTree.Find("@Y", kind, data));
  EXPECT_FALSE(as.SymbolTree.Find("A@Y", kind, data));
}

TEST(AsmControl, FlatImageLabelSumsAreWrittenAtOnce) {
  // Sums and differences of labels of a flat image, backward and forward,
  // get their bytes in the write pass; a product still gets a fix-up, and
  // so does a value out of its field's range (its warning comes from the
  // resolution).
  TAssembler as;
  as.Target = 0;
  as.ParseString("a: dw b - a, a - b\ndd a + 4, -b, (b - a) + 1\nb: dd b * 2\ndb b + 250\n");
  MemoryStream out;
  ASSERT_TRUE(as.Write(&out)) << as.ErrorText;
  EXPECT_EQ(HexOf(out.ToString()), "10 00 F0 FF 04 00 00 00 F0 FF FF FF 11 00 00 00 20 00 00 00 0A");
  EXPECT_EQ(as.FixUps.size(), 2u);
  EXPECT_EQ(as.WarningText, "Warning(unknown)[?](4,1): Invalid byte value range (Overhead: 11)\r\n");
}

TEST(AsmMacros, DefinitionsAndExpansion) {
  struct {
    const char* source;
    const char* bytes;
  } cases[] = {
      {".macro(m)(a, b) { db a, b }\nm 1, 2\n", "01 02"},
      {".macro(m)(a, b) { db a, b }\nm 1, 2, 3\n", "01 02"},
      {".macro(s)(x) { db #x }\ns hello\n", "68 65 6C 6C 6F"},
      {".macro(v)(f, ...) { db f ###, __VA_ARGS__ }\nv 1\nv 1, 2, 3\n", "01 01 02 03"},
      {".macro(p)(a, b) { db a##b }\np 1, 2\n", "0C"},
      {".macro(m)(a) { db abc, a }\nabc = 9\nm 1\n", "09 01"},
      {".macro(m)(A) { db a }\nm 4\n", "04"},
      {".macro(l)() {\n!local x\nx: db x }\nl\nl\n", "00 01"},
      {".macro(sq)(x) x*x\ndb sq(3)\n", "09"},
      {".macro(sq)(x) x*x\ndb SQ(3), \"sq(3)\"\n", "09 73 71 28 33 29"},
      {".macro(a)(x) b(x)+1\n.macro(b)(x) a(x)+2\n.unmacro(a)\na = 1\n", ""},
      {".macro(k) 5\n.unmacro(k)\nk = 2\ndb k\n", "02"},
      {".define(dbl)(x) x+x\ndd dbl(3)\n", "06 00 00 00"},
      {".define(c) 7\ndb c\n", "07"},
      {".macro(m)(a) { db a }\nm {1, 2}\n", "01 02"},
      {".macro(m)(a, b) { db b }\nm (1, 2), [3]\n", "03"},
      {".macro(ab)() { db 1 }\n.macro(a)() { db 2 }\nab\na\n", "01 02"},
      {".macro(f)(x) g(x)\n.macro(g)(x) f(x)\ndb 1\n", "01"},
  };
  for (const auto& c : cases) {
    const Result r = Assemble(c.source);
    EXPECT_TRUE(r.ok) << c.source << r.errors;
    EXPECT_EQ(HexOf(r.bytes), c.bytes) << c.source;
  }
  struct {
    const char* source;
    const char* error;
  } errors[] = {
      {".macro(m)(a, b) { db a, b }\nm 1\n", "Error(unknown)[?](2,3): Macro parameter count doesn't match\r\n"},
      {".macro(sq)(x) x*x\ndb sq\n", "Macro parameter count doesn't match"},
      {".macro(m)(a) { db a }\nm a)\n", "Misplaced closed bracket or parenthesis"},
      {".macro(f)(a) a\ndb f(1, b]\n", "Misplaced closed bracket or parenthesis"},
      {".macro(f)(a) a\ndb f(1, 'b)\n", "Unterminated string"},
      {".unmacro(align)\n", "\"align\" is not a macro"},
      {".define(e) { 1 }\n", "Defines must be single-line"},
      {".macro(m)(a) { db a, x }\nm 1\n", "Error(macro)[m](1,1): Symbol not found\r\n"},
      {".macro(m)(x) { db #y }\n", "Stringify operator can be applied only to parameters"},
      {".macro(r)() { r }\nr\n", "Macro nesting too deep"},
  };
  for (const auto& e : errors) {
    const Result r = Assemble(e.source);
    EXPECT_NE(r.errors.find(e.error), std::string::npos) << e.source << ": " << r.errors;
  }
}

TEST(AsmStructures, OffsetsAndSizes) {
  const Result r = Assemble(
      ".struct(point) {\nx dword\ny word(3)\nz byte\n}\n"
      ".struct(outer) {\np point(2)\nq byte\n}\n"
      "x: db point.x, point.y, point.z, point, outer.q, outer\n");
  EXPECT_TRUE(r.ok) << r.errors;
  EXPECT_EQ(HexOf(r.bytes), "00 04 0A 0B 16 17");
  struct {
    const char* source;
    const char* error;
  } errors[] = {
      {".struct(a) {\nx long\n}\n", "Syntax error"},
      {"x dword\n", "Only allowed in struct"},
      {".struct(a) { }\n.struct(a) { }\n", "Symbol already defined"},
      {".struct(a) {\n.struct(b) { }\n}\n", "Struct syntax error"},
      {".struct(a) {\nx equ 1\n}\n", "Unknown symbol"},
      {".struct(a) {\nx dword(2\n}\n", "Struct symbol-define syntax error"},
  };
  for (const auto& e : errors) {
    const Result x = Assemble(e.source);
    EXPECT_NE(x.errors.find(e.error), std::string::npos) << e.source << ": " << x.errors;
  }
}

TEST(AsmTarget, StatementValuesAndParameters) {
  TAssembler as;
  as.ParseString(".target(pe64)\n");
  EXPECT_EQ(as.Target, 4);
  EXPECT_EQ(as.Bits, 64u);
  EXPECT_EQ(as.Characteristics, 527);
  as.Clear();
  as.ParseString(".target(omf32)\n");
  EXPECT_EQ(as.Bits, 16u);
  as.Clear();
  as.ParseString(".target(com)\n");
  EXPECT_EQ(as.Origin, 256);
  as.Clear();
  as.ImageBase = 5;
  as.ParseString(".target(runtime)\n");
  EXPECT_EQ(as.ImageBase, 5);
  struct {
    const char* source;
    const char* error;
  } errors[] = {
      {".target(pe32) { type = 2 }\n", "Unknown target parameter"},
      {".target(pe32) { stack = 1 heap = 2 }\n", "Target group syntax error"},
      {".target(pe32) { stack = 1\n", "Target group syntax error"},
      {".target(zip)\n", "Unknown target file format"},
  };
  for (const auto& e : errors) {
    const Result r = Assemble(e.source);
    EXPECT_NE(r.errors.find(e.error), std::string::npos) << e.source << ": " << r.errors;
  }
  TAssembler pe;
  pe.ParseString(".target(pe32) { subsystem = 3; stack = 7 }\n.target(pe32)\n");
  EXPECT_FALSE(pe.ErrorOccurred) << pe.ErrorText;
  EXPECT_TRUE(pe.Assemble());
  EXPECT_EQ(pe.Subsystem, 3);
  MemoryStream out;
  TAssembler unbuilt;
  unbuilt.Target = 13;
  EXPECT_FALSE(unbuilt.Write(&out));
  unbuilt.Target = 14;
  EXPECT_FALSE(unbuilt.Write(&out));
  TAssembler empty;
  empty.Target = 0;
  empty.ParseString("// only a comment\n");
  EXPECT_TRUE(empty.Write(&out));
  EXPECT_EQ(out.Size(), 0);
}

TEST(AsmFiles, IncludesAndIncbin) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "inc");
  test::WriteText(dir / "inc" / "defs.inc", "db 2\n.incbin('data.bin', 8, 5)\n");
  test::WriteText(dir / "inc" / "data.bin", "0123456789");
  test::WriteText(dir / "inc" / "bad.inc", "db 1\ndb nothing\n");
  test::WriteText(dir / "main.asm", "db 1\n.include('inc/defs.inc')\n.incbin('inc/data.bin', 12)\ndb 3\n");
  TAssembler as;
  as.Target = 0;
  as.ParseFile((dir / "main.asm").string());
  MemoryStream out;
  ASSERT_TRUE(as.Write(&out)) << as.ErrorText;
  EXPECT_EQ(out.ToString(), std::string("\x01\x02") + "89" + "\x03");
  TAssembler bad;
  bad.Target = 0;
  test::WriteText(dir / "b.asm", ".include('inc/BAD.inc', 'inc/bad.inc')\n");
  bad.ParseFile((dir / "b.asm").string());
  bad.Write(&out);
  // Case-insensitive file names, but the real file must be readable.
  EXPECT_NE(bad.ErrorText.find("File not found"), std::string::npos) << bad.ErrorText;
  TAssembler bad2;
  bad2.Target = 0;
  test::WriteText(dir / "c.asm", ".include('inc/bad.inc')\n");
  bad2.ParseFile((dir / "c.asm").string());
  bad2.Write(&out);
  EXPECT_EQ(bad2.ErrorText, "Error(file)[" + (dir / "inc/bad.inc").string() + "](2,1): Symbol not found\r\n");
  // A host that parses a missing file gets error 23, and its fields back.
  TAssembler missing;
  missing.CurrentLine = 7;
  missing.ParseFile((dir / "none.asm").string());
  EXPECT_EQ(missing.ErrorText, "Error(unknown)[?](7,0): File not found\r\n");
  EXPECT_EQ(missing.CurrentLine, 7);
  // Self-inclusion ends at the include depth.
  test::WriteText(dir / "self.asm", ".include('self.asm')\n");
  TAssembler self;
  self.ParseFile((dir / "self.asm").string());
  EXPECT_NE(self.ErrorText.find("Include nesting too deep"), std::string::npos) << self.ErrorText;
}

// A file is cleaned in its own buffer: comments, carriage returns, a
// byte-order mark, strings holding comment marks and a NUL byte give what
// the same text parsed as a string gives (bytes, error and its place).
TEST(AsmFiles, FilesCleanedInPlaceAsStrings) {
  test::TempDir dir;
  const std::string texts[] = {
      "\xEF\xBB\xBF db 1 // one\r\ndb \"a//b/*c\", 2 /* two\r\n lines */ db 3\rdb '\\'', 4\n/* open",
      "db 5 /* a */ /**/ // x\r\r\ndb \"\\\"//\"\n",
      std::string("db 1\ndb 2 // a\n  db \"x\0y\"\n", 26),
      std::string("db 1 /* \0 */\n", 13),
      "db 1 / 0\n",
  };
  int k = 0;
  for (const std::string& text : texts) {
    const std::string path = (dir / ("t" + std::to_string(k++) + ".asm")).string();
    std::ofstream(path, std::ios::binary) << text;
    TAssembler file, string;
    file.Target = string.Target = 0;
    file.ParseFile(path);
    string.ParseString(text);
    MemoryStream a, b;
    EXPECT_EQ(file.Write(&a), string.Write(&b)) << k;
    EXPECT_EQ(a.ToString(), b.ToString()) << k;
    const auto place = [](const std::string& e) { return e.substr(e.find(']') == std::string::npos ? 0 : e.find(']')); };
    EXPECT_EQ(place(file.ErrorText), place(string.ErrorText)) << k;
  }
}

TEST(AsmLimits, HostileOneLinersEndInOneError) {
  std::string squares = "x0 equ y\n";
  for (int i = 1; i < 30; ++i)
    squares += "x" + std::to_string(i) + " equ x" + std::to_string(i - 1) + "*x" + std::to_string(i - 1) + "\n";
  squares += "db x29\n";
  // Six distinct macros, each calling the next sixteen times: 16^6 calls.
  std::string macros;
  for (int i = 1; i < 7; ++i) {
    macros += ".macro(m" + std::to_string(i) + ")(x)";
    for (int k = 0; k < 16; ++k) macros += " m" + std::to_string(i + 1) + "(x)";
    macros += "\n";
  }
  macros += ".macro(m7)(x) x\ndb m1(1)\n";
  std::string manyTimes;
  for (int i = 0; i < 300; ++i) manyTimes += "times 1 ";
  manyTimes += "db 1\n";
  const std::pair<std::string, const char*> cases[] = {
      {"db " + std::string(3000, '(') + "1" + std::string(3000, ')'), "Expression too deep"},
      {"db " + std::string(5000, '-') + "1", "Expression too deep"},
      {squares, "Expression too large"},
      {"s = \"ab\"\n!while (1) { !set s = s + s }\n", "String too long"},
      {macros, "Macro expansion too long"},
      {"resb -1\n", "Negative reservation count"},
      {"resb 0x7fffffffffffffff\n", "Image too large"},
      {"resz 0x100000000000000\n", "Image too large"},
      {".startoffset(0x7fffffffffffffff)\n.startoffset(-0x7fffffffffffffff)\n", "Image too large"},
      {"times 1000000 resb 4096\n", "Image too large"},
      {std::string(300, '{'), "Nesting too deep"},
      {manyTimes, "Nesting too deep"},
      {".macro(r)() {\n" + std::string(200, '{') + "\nr\n" + std::string(200, '}') + "\n}\nr\n", "Nesting too deep"},
  };
  for (const auto& c : cases) {
    TAssembler as;
    // The limits are the host's; smaller ones keep these cases fast under
    // the sanitizers (the defaults cost the same per unit, only longer).
    as.Limits.MaxExpressionNodes = 20000;
    as.Limits.MaxMacroExpansion = 1 << 20;
    as.Limits.MaxStringLength = 1 << 20;
    const Result r = Assemble(c.first, -1, &as);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.errors.find(c.second), std::string::npos) << c.first.substr(0, 60) << ": " << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1);
  }
}

// Runs one assembly with the given limits in a child process; returns its
// error text and the child's peak resident size in KiB.
std::pair<std::string, long> AssembleInChild(const std::string& source, const TAssemblerLimits& limits) {
  int fds[2];
  if (pipe(fds) != 0) return {"pipe failed", 0};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    TAssembler as;
    as.Limits = limits;
    const Result r = Assemble(source, -1, &as);
    const std::string text = r.ok ? "ok" : r.errors;
    ssize_t written = write(fds[1], text.data(), text.size());
    _exit(written == ssize_t(text.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {text, usage.ru_maxrss};
}

// Constants that name themselves and each other several times: the
// simplifier's question whether a tree holds a string follows constants
// eight levels deep, and walked such a source exponentially often (a
// fuzzer's 240-byte input took 20 s, this one hours); the walk has a budget.
TEST(AsmLimits, ConstantsNamingThemselvesStayBounded) {
  const Result r = Assemble("dd C1\nC2 equ C0 * 4 + (C2 < 0 < C2) * 20 * 4 + (C2 < 0 < C2) * (C2 < 1 < C2) * C1\n"
                            "C1 equ C0 * 4 + (C2 < 0 < C2) * 20 * 4 + (C2 < 0 < C2) * 2\n"
                            "C0 equ C0 * 4 + (C2 < 0 < C2) * 20 * 4 + (C2 < 0 < C2) * C1\n");
  EXPECT_TRUE(r.ok) << r.errors;
  EXPECT_EQ(HexOf(r.bytes), "00 00 00 00");
}

// Chains of operators thousands long (a 32 KB line) crashed the simplifier's
// recursion. Constants fold as they are read, whatever the length, with the
// operators and statements that use them; a chain that does not fold is
// refused beyond the depth limit, with the limit named, and one just within
// it passes every walk of the tree (parse, simplify, evaluate, bind, the
// relocation and base relocation walks), also under the sanitizers.
TEST(AsmLimits, LongOperatorChainsFoldOrAreRefused) {
  const auto chain = [](const std::string& first, const std::string& op, const std::string& term, int n) {
    std::string s = first;
    for (int i = 1; i < n; ++i) s += " " + op + " " + term;
    return s;
  };
  for (const int n : {7000, 20000}) {
    const std::string source = "dd " + chain("1", "+", "1", n) + "\nX equ " + chain("2", "*", "1", n) +
                               "\ndd X\n.bits(32)\nmov eax, " + chain("1", "|", "2", n) + "\ndd " +
                               chain("-1", "+", "-1", n) + "\ndd " + chain("(1)", "+", "(1)", n) + "\n";
    const Result r = Assemble(source);
    ASSERT_TRUE(r.ok) << n << r.errors;
    std::string expected;
    const auto put = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) expected += char(v >> (8 * i));
    };
    put(std::uint32_t(n));
    put(2);
    expected += '\xB8';
    put(3);
    put(std::uint32_t(-n));
    put(std::uint32_t(n));
    EXPECT_EQ(HexOf(r.bytes), HexOf(expected)) << n;
  }
  for (const std::string& source :
       {"a: dd " + chain("a", "+", "1", 7000) + "\n", "a: dd " + chain("a", "*", "2", 1001) + "\n",
        "a:\nX equ " + chain("a", "|", "1", 7000) + "\n",
        ".bits(32)\na: mov eax, [ebx + " + chain("a", "+", "1", 7000) + "]\n",
        "a: dd 1 + (" + chain("a", "-", "1", 999) + ") + 1 + 1\n"}) {
    const Result r = Assemble(source);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.errors.find("Expression too deep: more than 1000 levels"), std::string::npos)
        << source.substr(0, 40) << ": " << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
  }
  // 990 terms: a tree 990 levels deep in data, a constant, an address and
  // an immediate of every kind of target.
  const std::string sum = chain("a", "+", "1", 990);
  struct Case {
    const char* head;
    const char* open;
    std::size_t at;  // where the first value lies in the output (0: a flat image)
    std::uint32_t a;
  };
  for (const Case& c : {Case{".bits(32)\n", "{\n", 0, 0},
                        Case{".target(elf64)\n", ".section(\".text\", 6) {\n", 0, 0},
                        Case{".target(coff64)\n", ".section(\".text\", 0x60000020) {\n", 0, 0},
                        Case{".target(pe32) { characteristics = 0x102 }\n",
                             ".section(\".text\", 0x60000020) {\n.entrypoint\n", 0x200, 0x401000}}) {
    const std::string source = std::string(c.head) + c.open + "a: dd " + sum + "\nX equ " + sum +
                               "\ndd X\nmov eax, [ebx + " + sum + "]\npush " + sum + "\n}\n";
    TAssembler as;
    as.Target = 0;
    as.ParseString(source);
    MemoryStream out;
    ASSERT_TRUE(as.Write(&out)) << c.head << as.ErrorText;
    if (c.at == 0 && c.a == 0 && std::string(c.head) != ".bits(32)\n") continue;
    const std::string bytes = out.ToString();
    ASSERT_GE(bytes.size(), c.at + 8) << c.head;
    std::uint32_t first = 0, second = 0;
    std::memcpy(&first, bytes.data() + c.at, 4);
    std::memcpy(&second, bytes.data() + c.at + 4, 4);
    EXPECT_EQ(first, c.a + 989) << c.head;
    EXPECT_EQ(second, c.a + 989) << c.head;
  }
}

// Expansion has one budget for the whole assembly, counted across nesting:
// sources that would expand to a billion lines stop with one error long
// before they could fill the memory. A tenth of the default line budget and
// an eighth of the text budget keep the cases quick under the sanitizers
// (the cost per line is the same); the peak is measured in a
// child process.
TEST(AsmLimits, ExpansionBudgetSpansNesting) {
  EXPECT_EQ(TAssemblerLimits().MaxExpandedLines, 1000000);
  EXPECT_EQ(TAssemblerLimits().MaxExpandedText, 64 << 20);
  std::string macros = ".macro(m0)() {\n";
  for (int k = 0; k < 10; ++k) macros += "nop\n";
  macros += "}\n";
  for (int i = 1; i <= 9; ++i) {
    macros += ".macro(m" + std::to_string(i) + ")() {\n";
    for (int k = 0; k < 10; ++k) macros += "m" + std::to_string(i - 1) + "\n";
    macros += "}\n";
  }
  macros += "m9\n";  // 10^9 lines of NOP
  TAssemblerLimits limits;
  limits.MaxExpandedLines = 100000;
  limits.MaxExpandedText = 8 << 20;
  const std::pair<std::string, const char*> cases[] = {
      {macros, "Expansion limit reached: more than 100000 lines"},
      {"!repeat (1000) { !repeat (1000) { !repeat (1000) { nop } } }\n", "Expansion limit reached: more than 100000 lines"},
      {"!while (1) { nop }\n", "Expansion limit reached: more than 100000 lines"},
      {".macro(w)() { db \"" + std::string(1 << 20, 'x') + "\" }\n!repeat (100) { w }\n",
       "Expansion limit reached: more than 8388608 bytes"},
  };
  for (const auto& c : cases) {
    const auto [errors, peakKiB] = AssembleInChild(c.first, limits);
    EXPECT_NE(errors.find(c.second), std::string::npos) << c.first.substr(0, 60) << ": " << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    // A hundred thousand one-instruction items or 8 MiB of text at most,
    // sanitizer overhead included.
    EXPECT_LT(peakKiB, 1L << 20) << c.first.substr(0, 60);
  }
  // A caller raises the budget (and meets the next one) or lowers it.
  TAssembler as;
  as.Limits.MaxExpandedLines = 50;
  const Result low = Assemble("!repeat (5) { !repeat (5) { !repeat (5) { nop } } }\n", -1, &as);
  EXPECT_NE(low.errors.find("more than 50 lines"), std::string::npos) << low.errors;
  TAssembler as2;
  as2.Limits.MaxExpandedLines = 200;
  const Result high = Assemble("!repeat (5) { !repeat (5) { !repeat (5) { nop } } }\n", -1, &as2);
  EXPECT_TRUE(high.ok) << high.errors;
  EXPECT_EQ(high.bytes.size(), 125u);
}

TEST(AsmSymbols, TriesAndStringMap) {
  TSymbolTree tree;
  EXPECT_TRUE(tree.Add("ADDPD", 2, 8, false));
  EXPECT_TRUE(tree.Add("ADD", 2, 7, false));
  EXPECT_FALSE(tree.Add("ADD", 4, 1, false));
  std::uint8_t kind = 0;
  std::int32_t data = 0;
  ASSERT_TRUE(tree.Find("ADD", kind, data));
  EXPECT_EQ(data, 7);
  EXPECT_TRUE(tree.Add("ADD", 4, 1, true));
  ASSERT_TRUE(tree.Find("ADD", kind, data));
  EXPECT_EQ(kind, 4);
  EXPECT_FALSE(tree.Find("AD", kind, data));
  EXPECT_FALSE(tree.Find("", kind, data));
  EXPECT_FALSE(tree.Add("", 1, 1, true));
  // Built-in names: mnemonic numbers in lower-case order, any spelling.
  TAssembler as;
  ASSERT_TRUE(as.KeywordTree.Find("CPU_READ", kind, data));
  EXPECT_EQ(data, 152);
  ASSERT_TRUE(as.KeywordTree.Find("CPUID", kind, data));
  EXPECT_EQ(data, 154);
  as.ParseString("MyLabel: db 1\n@next: db 2\nb: db 3\n@next: db 4\nmylabel2 equ mylabel\n");
  ASSERT_FALSE(as.ErrorOccurred) << as.ErrorText;
  ASSERT_TRUE(as.SymbolTree.Find("MYLABEL", kind, data));
  EXPECT_EQ(as.Symbol(data)->WrittenName, "MyLabel");
  EXPECT_TRUE(as.SymbolTree.Find("MYLABEL@NEXT", kind, data));
  EXPECT_TRUE(as.SymbolTree.Find("B@NEXT", kind, data));
  EXPECT_EQ(as.Symbol(-1), nullptr);
  EXPECT_EQ(as.Symbol(std::int32_t(as.UserSymbols.size())), nullptr);
  TStringIntegerPairHashMap map;
  EXPECT_EQ(map.GetValue("x"), -1);
  map.Add("a", 1);
  map.Add("b", 2);
  map.Add("c", 3);
  EXPECT_EQ(map.LogSize(), 2);  // 8 cells
  map.Add("d", 4);
  map.Add("e", 5);
  EXPECT_EQ(map.LogSize(), 3);  // 16 cells
  map.Add("a", 10);
  EXPECT_EQ(map.Count(), 5);
  EXPECT_EQ(map.GetValue("a"), 10);
}

TEST(AsmOperands, RegistersAndClasses) {
  // Operands are parsed although instructions are not encoded yet.
  TAssembler as;
  as.Bits = 32;
  as.ParseString("mov eax, [ebx+esi*4+8]\nmov [esi*4+ebx], 1\nmov zmm1{k1}{z}, [rax]{1to16}\nmov es:[di], -1\n"
                 "mov eax, byte 5\nmov a, b\n");
  ASSERT_FALSE(as.ErrorOccurred) << as.ErrorText;
  std::vector<TCodeItem*> items;
  for (TCodeItem* i = as.CodeTree; i; i = i->Next)
    if (i->Kind == cikInstruction) items.push_back(i);
  ASSERT_EQ(items.size(), 6u);
  const TInstructionOperand& m = items[0]->Operands[1];
  EXPECT_EQ(m.BaseRegister, 9);    // EBX
  EXPECT_EQ(m.IndexRegister, 31);  // ESI
  EXPECT_EQ(as.HeldScale(m), nullptr);  // a constant scale is kept as a number
  EXPECT_EQ(m.Scale, 4);
  EXPECT_EQ(m.ValueExpression(), nullptr);  // so is a constant displacement
  EXPECT_EQ(m.Constant(), 8);
  EXPECT_EQ(m.Flags & 0x81F90C, 0x81F90Cu);
  const TInstructionOperand& m2 = items[1]->Operands[0];
  EXPECT_EQ(m2.BaseRegister, 9);
  EXPECT_EQ(m2.IndexRegister, 31);
  EXPECT_EQ(items[1]->Operands[1].Flags & 0x3E0002, 0x3E0002u);  // 1: one, sbyte16, sbyte32, u32, s32
  EXPECT_EQ(items[2]->Operands[0].Decorators, 0x11u);
  EXPECT_EQ(items[2]->Operands[1].Decorators, 0xC20u);
  EXPECT_EQ(items[3]->Prefixes[3], 69);  // ES
  EXPECT_EQ(items[3]->Operands[1].Flags & 0x200000, 0u);  // -1 is no unsigned 32-bit value
  EXPECT_EQ(items[4]->Operands[1].Flags, 0x100000002u);   // written size, no range bits
  struct {
    const char* source;
    const char* error;
  } errors[] = {
      {"mov eax, [ebx+esi+edi]\n", "Too many registers"},
      {"mov eax, [eax*ebx]\n", "Invalid mod/rm"},
      {"mov eax, [eax*2+ebx*4]\n", "Expression syntax error"},
      {"mov eax, [rip+rax]\n", "RIP register can't combined with other registers"},
      {"mov eax, es:[fs:di]\n", "Too many segment registers"},
      {"mov eax, eax:[di]\n", "Invalid segment register"},
      {"mov eax, [tword eax]\n", "Invalid size specification in effective address"},
      {"mov zmm0{}, eax\n", "Decorator is empty"},
      {"mov zmm0{k1, eax\n", "Decorator syntax error"},
      {"mov a, b{foo}\n", "Unknown decorator"},
      {"vpaddb zmm0, zmm1, [rax]{1to64}\n", "Unknown decorator"},  // no silent drop of the broadcast
      {"vaddpd zmm0{k8}, zmm1, zmm2\n", "Unknown decorator"},
  };
  for (const auto& e : errors) {
    TAssembler x;
    x.ParseString(e.source);
    EXPECT_NE(x.ErrorText.find(e.error), std::string::npos) << e.source << ": " << x.ErrorText;
  }
}

// Generated data sources assembled by us and by nasm give the same bytes.
TEST(AsmNasm, GeneratedDataSourcesMatch) {
  if (!test::HaveProgram("nasm")) GTEST_SKIP() << "nasm missing";
  std::mt19937_64 rng(1214);
  std::string ours = ".target(bin)\n", theirs = "bits 16\n";
  auto both = [&](const std::string& a, const std::string& b) {
    ours += a + "\n";
    theirs += b + "\n";
  };
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(char('0' + rng() % 10));
    return s;
  };
  const char* kinds[] = {"dw", "dd", "dq", "dt", "do"};
  for (int i = 0; i < 400; ++i) {
    const char* k = kinds[i % 5];
    const std::string sign = (rng() % 3 == 0) ? "-" : "";
    const std::string mant = digits(1 + int(rng() % 20)) + "." + digits(1 + int(rng() % 20));
    const int e = int(rng() % 700) - 350;
    const std::string dec = sign + mant + "e" + std::to_string(e);
    both(std::string(k) + " " + dec, std::string(k) + " " + dec);
    char hex[64];
    std::snprintf(hex, sizeof hex, "0x%llx.%llxp%d", (unsigned long long)(rng() % 100000),
                  (unsigned long long)(rng() % 1000000), int(rng() % 200) - 100);
    both(std::string(k) + " " + sign + hex, std::string(k) + " " + sign + hex);
  }
  // Boundaries of the binary64 and binary32 formats.
  for (const char* v : {"1.7976931348623157e308", "2.2250738585072014e-308", "4.9406564584124654e-324",
                        "2.4703282292062328e-324", "3.4028235e38", "1.17549435e-38", "1.4e-45", "9007199254740993.0",
                        "65504.0", "6.103515625e-05", "5.960464477539063e-08", "0.1", "0.2", "0.3"}) {
    for (const char* k : {"dw", "dd", "dq", "dt", "do"}) both(std::string(k) + " " + v, std::string(k) + " " + v);
  }
  both("db __float8__(1.5), __float8__(-0.25)", "db __float8__(1.5), __float8__(-0.25)");
  both("dw __float16__(1.5), __float16__(65504.0)", "dw __float16__(1.5), __float16__(65504.0)");
  for (int i = 0; i < 20; ++i) {
    const std::string d = digits(1 + int(rng() % 18));
    both("dt 0p" + d, "dt 0p" + d);
    both("dt -0p" + d, "dt -0p" + d);
  }
  both("db \"abc\", 0, \"x\"\ndw \"abc\"\ndd \"abcde\"\ndq \"a\"", "db 'abc', 0, 'x'\ndw 'abc'\ndd 'abcde'\ndq 'a'");
  both("times 5 db 0x11\ntimes 3 dw 0x2233", "times 5 db 0x11\ntimes 3 dw 0x2233");
  both("a: dd a, b - a\nb: dq -5, 0x123456789abcdef0", "a: dd a, b - a\nb: dq -5, 0x123456789abcdef0");
  both("db 1, 2, 3\nresb 5\ndw -1, 65535, 0x8000", "db 1, 2, 3\nresb 5\ndw -1, 65535, 0x8000");
  test::TempDir dir;
  test::WriteText(dir / "t.asm", theirs);
  const auto nasm = test::RunProgram({"nasm", "-f", "bin", "-w-all", "-o", (dir / "t.bin").string(), (dir / "t.asm").string()});
  ASSERT_EQ(nasm.exitCode, 0) << nasm.err;
  const std::string expected = test::ReadText(dir / "t.bin");
  const Result r = Assemble(ours);
  ASSERT_TRUE(r.ok) << r.errors;
  ASSERT_EQ(r.bytes.size(), expected.size());
  // Report the first differing statement.
  if (r.bytes != expected) {
    std::size_t i = 0;
    while (r.bytes[i] == expected[i]) ++i;
    ADD_FAILURE() << "first difference at byte " << i;
  }
}

// A data value naming a constant defined further down (a size field at the
// head of a file, `len equ $ - msg` after the text) holds its place until a
// later pass knows the value: nasm's bytes, also repeated, in a macro and
// through a chain of constants.
TEST(AsmNasm, DataNamingLaterConstantsMatch) {
  if (!test::HaveProgram("nasm")) GTEST_SKIP() << "nasm missing";
  // A chain of constants each defined after the one that names it settles
  // one link per pass.
  std::string chain = "dd C19\n";
  for (int i = 19; i > 0; --i) chain += "C" + std::to_string(i) + " equ C" + std::to_string(i - 1) + " * 3 - " + std::to_string(i) + "\n";
  chain += "C0 equ 2\n";
  struct {
    std::string ours;
    std::string theirs;
  } cases[] = {
      {".bits(32)\nhdr: dd len\nmsg: db \"hello\"\nlen equ $ - msg\n", "bits 32\nhdr: dd len\nmsg: db 'hello'\nlen equ $ - msg\n"},
      {"dd C1\nC1 equ C0 + 4\nC0 equ 3\n", "dd C1\nC1 equ C0 + 4\nC0 equ 3\n"},
      {"C1 equ C0 * 4\nC0 equ 3\ndd C1\n", "C1 equ C0 * 4\nC0 equ 3\ndd C1\n"},
      {"dd A, B, C, D\nA equ K - 1\nB equ (K << 2) | 1\nC equ (K ^ 0x55) / 3\nD equ -K\nK equ J + 2\nJ equ 7\n",
       "dd A, B, C, D\nA equ K - 1\nB equ (K << 2) | 1\nC equ (K ^ 0x55) / 3\nD equ -K\nK equ J + 2\nJ equ 7\n"},
      {"dw A\nA equ B + e - s\nB equ 100h\ns: db 1, 2, 3\ne:\n", "dw A\nA equ B + e - s\nB equ 100h\ns: db 1, 2, 3\ne:\n"},
      {chain, chain},
      {"dd X\ndw X, 1\ndq X\ndb X\nX equ 7\n", "dd X\ndw X, 1\ndq X\ndb X\nX equ 7\n"},
      {"dd X\ndw X\ndq X\nX equ L\nL: db 1\n", "dd X\ndw X\ndq X\nX equ L\nL: db 1\n"},
      {"dd 2 dup (X)\ntimes 2 dw X\nX equ 0x1234\n", "times 2 dd X\ntimes 2 dw X\nX equ 0x1234\n"},
      {".macro(m)(a) { dd a, 1 }\nm X\nX equ 9\n", "%macro m 1\ndd %1, 1\n%endmacro\nm X\nX equ 9\n"},
      {"dd X\nX equ Y\nY equ e - s\ns: db 1, 2\ne:\n", "dd X\nX equ Y\nY equ e - s\ns: db 1, 2\ne:\n"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    test::WriteText(dir / "t.asm", c.theirs);
    const auto nasm = test::RunProgram({"nasm", "-f", "bin", "-o", (dir / "t.bin").string(), (dir / "t.asm").string()});
    ASSERT_EQ(nasm.exitCode, 0) << nasm.err;
    const Result r = Assemble(c.ours);
    EXPECT_TRUE(r.ok) << c.ours << r.errors;
    EXPECT_EQ(HexOf(r.bytes), HexOf(test::ReadText(dir / "t.bin"))) << c.ours;
  }
  // A chain longer than the passes can settle is refused, not written with
  // the values of the last pass.
  std::string tooLong = "dd C59\n";
  for (int i = 59; i > 0; --i) tooLong += "C" + std::to_string(i) + " equ C" + std::to_string(i - 1) + " + 1\n";
  tooLong += "C0 equ 2\n";
  const Result r = Assemble(tooLong);
  EXPECT_NE(r.errors.find("Constant values did not converge"), std::string::npos) << r.errors;
}

// In flat images `$`, `$$` and labels take their full-width forms, as nasm
// -O2 writes them (and as objects relocate them); differences of labels and
// places, and numbers defined further down, are sized by their values. `$`
// was sized by the place the parser saw (`push $` at 0x7C00 gave `6A 00` and a
// warning), a difference took the long form.
TEST(AsmNasm, PlacesAndLabelDifferencesAreSizedAsNasm) {
  if (!test::HaveProgram("nasm")) GTEST_SKIP() << "nasm missing";
  const std::string body =
      "start: push $\ncmp eax, $$\nmov eax, [ebx + $]\nL3: nop\nL0: nop\nmov eax, [ebx + L0 - L3]\n"
      "push L0 - L3\npush L0\nmov eax, [ebx + L0]\npush $ - L3\nS: push E - S\ntimes 123 nop\nE: push F - E\n"
      "times 130 nop\nF: push N\nshl eax, K\npush B\nimul eax, eax, $$\nadd eax, $ - $$\nmov eax, [ebx + E - S]\n"
      "mov eax, [ebx + F - E]\nand eax, start - L3\nN equ 5\nK equ 1\nB equ 1000\n";
  test::TempDir dir;
  for (const int bits : {16, 32, 64}) {
    for (const char* origin : {"0", "0x7C00"}) {
      const std::string b = std::to_string(bits);
      test::WriteText(dir / "t.asm", "bits " + b + "\norg " + origin + "\n" + body);
      const auto nasm = test::RunProgram({"nasm", "-O2", "-f", "bin", "-o", (dir / "t.bin").string(), (dir / "t.asm").string()});
      ASSERT_EQ(nasm.exitCode, 0) << nasm.err;
      const Result r = Assemble(".bits(" + b + ")\n.startoffset(" + origin + ")\n" + body);
      EXPECT_TRUE(r.ok) << bits << r.errors;
      EXPECT_EQ(r.warnings, "") << bits;
      EXPECT_EQ(HexOf(r.bytes), HexOf(test::ReadText(dir / "t.bin"))) << bits << " " << origin;
    }
  }
  // The counter of a pass-time loop is a value of each round: the form fits
  // every round's.
  const Result r = Assemble(".bits(32)\n.repeat (130) { push __COUNTER__ }\n");
  EXPECT_TRUE(r.ok) << r.errors;
  EXPECT_EQ(r.warnings, "");
  ASSERT_EQ(r.bytes.size(), 650u);
  EXPECT_EQ(HexOf(r.bytes.substr(640)), "68 80 00 00 00 68 81 00 00 00");
}

// A float constant (EQU, !set) is written by every float data width as its
// value in that width, as the literal itself would be, in either order of
// definition and use; it was "Internal error" for any width but its own.
TEST(AsmNasm, FloatConstantsInEveryDataWidth) {
  if (!test::HaveProgram("nasm")) GTEST_SKIP() << "nasm missing";
  const Result r = Assemble("F equ 1.5\ndq F\ndw F\ndt F\ndo F\ndq -F\ndq (F)\ndq 1.0, F\ndd F\ndq G\nG equ -2.25\n"
                            "!set V = 0.75\ndq V\ndt -V\n");
  ASSERT_TRUE(r.ok) << r.errors;
  test::TempDir dir;
  test::WriteText(dir / "t.asm", "dq 1.5\ndw 1.5\ndt 1.5\ndo 1.5\ndq -1.5\ndq 1.5\ndq 1.0, 1.5\ndd 1.5\ndq -2.25\n"
                                 "dq 0.75\ndt -0.75\n");
  const auto nasm = test::RunProgram({"nasm", "-f", "bin", "-o", (dir / "t.bin").string(), (dir / "t.asm").string()});
  ASSERT_EQ(nasm.exitCode, 0) << nasm.err;
  EXPECT_EQ(HexOf(r.bytes), HexOf(test::ReadText(dir / "t.bin")));
  // Widths nasm has no floats for: the same bytes as the literal's.
  for (const char* width : {"db", "dy", "dz"}) {
    const Result constant = Assemble(std::string("F equ 1.5\n") + width + " F, 2.5, F\n");
    const Result literal = Assemble(std::string(width) + " 1.5, 2.5, 1.5\n");
    ASSERT_TRUE(constant.ok) << width << constant.errors;
    EXPECT_EQ(HexOf(constant.bytes), HexOf(literal.bytes)) << width;
  }
}

// TIMES, DUP and reservation counts are judged on their whole value: one
// beyond 64 bits is not its low bits, negative or too large is an error
// that names the count. A count that is negative only while the passes
// settle the layout is no error.
TEST(AsmData, CountsAreJudgedOnTheirWholeValue) {
  const std::pair<const char*, const char*> errors[] = {
      {"times 0xffffffffffffffff nop\n", "Too many loop iterations: TIMES count 18446744073709551615"},
      {"times 0x8000000000000000 nop\n", "Too many loop iterations: TIMES count 9223372036854775808"},
      {"times (1 << 64) + 2 db 1\n", "Too many loop iterations: TIMES count 18446744073709551618"},
      {"times -1 db 1\n", "Negative TIMES count: -1"},
      {"dd -1 dup (1)\n", "Negative TIMES count: -1"},
      {"dd (1 << 64) + 2 dup (1)\n", "TIMES count 18446744073709551618"},
      {"times (1 << 900) nop\n", "TIMES count 84527124981706439416... (271 digits)"},
      {"resb (1 << 64) + 3\n", "Image too large: reservation count 18446744073709551619"},
      {"resb 0xffffffffffffffff\n", "Image too large: reservation count 18446744073709551615"},
      {"dd (1 << 64) + 2 dup (?)\n", "Image too large: reservation count 18446744073709551618"},
      {"resd -2\n", "Negative reservation count: -2"},
  };
  for (const auto& [source, error] : errors) {
    const Result r = Assemble(source);
    EXPECT_FALSE(r.ok) << source;
    EXPECT_NE(r.errors.find(error), std::string::npos) << source << r.errors;
    EXPECT_TRUE(r.bytes.empty()) << source;
  }
  const Result settles = Assemble("times (e - m) - 1 db 0\nm: db 1, 2\ne:\n");
  EXPECT_TRUE(settles.ok) << settles.errors;
  EXPECT_EQ(HexOf(settles.bytes), "00 01 02");
}

// Integer results beyond the 1024 bits the assembler computes with are
// errors, as such literals are, instead of wrapped values: in constant
// folding, in parse-time statements and in the values the passes write. A
// value that overflows only while the passes settle the layout is no error.
TEST(AsmExpressions, ResultsBeyond1024BitsAreErrors) {
  const char* overflows[] = {
      "dq 1 << 1024\n", "dq (1 << 1023) >> 1020\n", "dq 1 << (1 << 32)\n", "dq (1 << 1022) * 2\n",
      "dq -(1 << 1022) * 2 - 1\n", "dq (1 << 1022) + (1 << 1022)\n", "dq -(-(1 << 1022) * 2)\n",
      "dq (-(1 << 1022) * 2) / -1\n", "x equ 1 << 1000\ndd x * x\n", "x = 1 << 600\ndq x * x\n",
      "dq y\ny equ (1 << 700) * (1 << 400)\n", "!if ((1 << 1000) * (1 << 24)) { db 1 }\n", "!set v = 1 << 1023\n",
      "l: dq (l + 1) << 1023\n",
  };
  for (const char* source : overflows) {
    const Result r = Assemble(source);
    EXPECT_FALSE(r.ok) << source;
    EXPECT_NE(r.errors.find("Integer result does not fit in 1024 bits"), std::string::npos) << source << r.errors;
  }
  // The extremes themselves, shifts that lose nothing, and shift counts
  // beyond 32 bits taken whole.
  const std::pair<const char*, const char*> exact[] = {
      {"-(1 << 1022) * 2 == -(1 << 1022) - (1 << 1022)", "1"},
      {"((1 << 1022) - 1) * 2 + 1 == (1 << 1022) + ((1 << 1022) - 1)", "1"},
      {"-1 << 1023 == -(1 << 1022) * 2", "1"},
      {"(-(1 << 1022) * 2) / 1 == -(1 << 1022) * 2", "1"},
      {"1 >> (1 << 32)", "0"},
      {"-1 >> (1 << 32)", "-1"},
      {"5 << -1", "5"},
      {"0 << 5000", "0"},
  };
  for (const auto& [text, value] : exact) EXPECT_EQ(Expr(text), value) << text;
  const Result settles = Assemble("s: dq 1 << (1030 - (e - s))\ne:\n");
  EXPECT_TRUE(settles.ok) << settles.errors;
  // The message of the sign-extended dword range check.
  const Result range = Assemble(".bits(64)\nadd rax, x\nx equ 0x80000000\n");
  EXPECT_NE(range.errors.find("Signed dword value is out of bounds"), std::string::npos) << range.errors;
}

// Integers are 1024 bits wide: a field wider than 64 bits takes the bits
// above the low 64 too (llvm-mc's .octa bytes); a constant that needs more
// than 1024 bits is refused instead of cut.
TEST(AsmData, WideFieldsTakeTheWholeValue) {
  if (!test::HaveProgram("llvm-mc")) GTEST_SKIP() << "llvm-mc missing";
  const char* values[] = {"0xFFFFFFFFFFFFFFFF", "0x10000000000000000", "0x8000000000000000",
                          "0x123456789ABCDEF0123456789ABCDEF", "0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "1", "0"};
  std::string ours, theirs;
  for (const char* v : values) {
    ours += std::string("do ") + v + "\n";
    theirs += std::string(".octa ") + v + "\n";
  }
  test::TempDir dir;
  test::WriteText(dir / "t.s", theirs);
  const auto mc = test::RunProgram({"llvm-mc", "-triple=x86_64", "-filetype=obj", "-o", (dir / "t.o").string(),
                                    (dir / "t.s").string()});
  ASSERT_EQ(mc.exitCode, 0) << mc.err;
  const auto dump = test::RunProgram({"objcopy", "-O", "binary", "-j", ".text", (dir / "t.o").string(),
                                      (dir / "t.bin").string()});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  const Result r = Assemble(ours);
  EXPECT_TRUE(r.ok) << r.errors;
  EXPECT_EQ(HexOf(r.bytes), HexOf(test::ReadText(dir / "t.bin")));
  // Wider still, and negative: the low bytes of the two's complement.
  const Result wide = Assemble("dy 0x1" + std::string(32, '0') + ", -0x1" + std::string(32, '0') + "\n");
  EXPECT_EQ(HexOf(wide.bytes), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                               "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF");
  // 2^1024 - 1 is the last pattern that fits; one digit more does not.
  const Result last = Assemble("dz 0x" + std::string(256, 'F') + "\n");
  EXPECT_TRUE(last.ok) << last.errors;
  EXPECT_EQ(last.bytes, std::string(64, '\xFF'));
  const Result over = Assemble("dz 0x1" + std::string(256, '0') + "\n");
  EXPECT_EQ(over.errors, "Error(unknown)[?](1,262): Integer constant does not fit in 1024 bits\r\n");
  const Result decimal = Assemble("dd 1" + std::string(400, '0') + "\n");
  EXPECT_NE(decimal.errors.find("Integer constant does not fit in 1024 bits"), std::string::npos) << decimal.errors;
}

// Fields of 8 to 32 bits holding values beyond 64 bits or -2^63 warn with the
// exact overhead (no 64-bit negation of -2^63), and write the low bits.
TEST(AsmData, RangeWarningsOfExtremeValues) {
  struct {
    const char* source;
    const char* bytes;
    const char* warning;
  } cases[] = {
      {"dw -0x8000000000000000\n", "00 00", "Invalid word value range (Overhead: 9223372036854775808)"},
      {"db -0x8000000000000000\n", "00", "Invalid byte value range (Overhead: 9223372036854775808)"},
      {"dd 1 << 63\n", "00 00 00 00", "Invalid dword value range (Overhead: 9223372032559808513)"},
      {"dd -(1 << 63)\n", "00 00 00 00", "Invalid dword value range (Overhead: 9223372036854775808)"},
      {"dw 0x10000000000000000\n", "00 00", "Invalid word value range (Overhead: 18446744073709486081)"},
      {"dw 0x10000000000000005\n", "05 00", "Invalid word value range (Overhead: 18446744073709486086)"},
      {".bits(32)\nmov eax, -0x8000000000000000\n", "B8 00 00 00 00", "Invalid dword value range (Overhead: 9223372036854775808)"},
      {".bits(16)\npush word -0x8000000000000000\n", "68 00 00", "Invalid word value range (Overhead: 9223372036854775808)"},
      {"enter -0x8000000000000000, 0\n", "C8 00 00 00", "Invalid word value range (Overhead: 9223372036854775808)"},
      {".bits(64)\nret -0x8000000000000000\n", "C2 00 00", "Invalid word value range (Overhead: 9223372036854775808)"},
  };
  for (const auto& c : cases) {
    const Result r = Assemble(c.source);
    EXPECT_TRUE(r.ok) << c.source << r.errors;
    EXPECT_EQ(HexOf(r.bytes), c.bytes) << c.source;
    EXPECT_NE(r.warnings.find(c.warning), std::string::npos) << c.source << r.warnings;
  }
  // A jump to a place 2^63 away is out of reach, not an overflow.
  const Result jump = Assemble("x: jmp x - 0x8000000000000000\n");
  EXPECT_NE(jump.errors.find("Invalid dword value range"), std::string::npos) << jump.errors;
}

}  // namespace
}  // namespace gd::orvel
