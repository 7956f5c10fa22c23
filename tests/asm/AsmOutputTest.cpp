// Output formats: sections and segments, imports and exports, the run-time
// image, and the COM, MZ, PE, COFF, ELF, OMF and TRI writers, checked with
// binutils (readelf, objdump, ld), gcc, lld-link, nasm and python3's pefile;
// the PE library reader against lld-link DLLs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "asm/ORVELCore.h"
#include "asm/ORVELDLLLoader.h"
#include "tests/support/TestSupport.h"

namespace gd::orvel {
namespace {

using namespace std::string_literals;

struct Output {
  bool ok = false;
  std::string bytes;
  std::string errors;
  std::string warnings;
};

Output Build(const std::string& source, int target = -1) {
  TAssembler as;
  as.ParseString(source);
  if (target >= 0) as.Target = std::uint8_t(target);
  MemoryStream out;
  Output r;
  r.ok = as.Target == 14 ? as.Assemble() : as.Write(&out);
  r.bytes = out.ToString();
  r.errors = as.ErrorText;
  r.warnings = as.WarningText;
  return r;
}

std::uint64_t LE(const std::string& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | (unsigned char)b.at(at + std::size_t(i));
  return v;
}

std::string Write(const test::TempDir& dir, const std::string& name, const std::string& bytes) {
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return path.string();
}

test::RunResult RunIn(const std::vector<std::string>& argv, const test::TempDir& dir) {
  return test::RunProgram(argv, dir.Path());
}

// ---------------------------------------------------------------------------
// Sections, segments, directory entries
// ---------------------------------------------------------------------------

TEST(AsmSections, RecordsAndErrors) {
  struct Case {
    const char* source;
    const char* error;
  };
  const Case cases[] = {
      {".target(bin)\n.section(\".text\", 0) { db 1 }\n", "Sections in this target format not allowed"},
      {".target(com)\n.section(\".text\", 0) { db 1 }\n", "Sections in this target format not allowed"},
      {".target(runtime)\n.section(\".text\", 0) { db 1 }\n", "Sections in this target format not allowed"},
      {".target(tri32)\n.section(\".text\", 0) { db 1 }\n", "Sections in this target format not allowed"},
      {".target(elf64)\n.section(\".a\", 0) { .section(\".b\", 0) { db 1 } }\n", "Nested sections not allowed"},
      {".target(mzexe)\n.segment(s1) { .section(\".b\", 0) { db 1 } }\n", "Sections inside segments not allowed"},
      {".target(elf64)\n.section(\".a\", 0) { .segment(s1) { db 1 } }\n", "Segments inside sections not allowed"},
      {".target(bin)\n.segment(s1) { db 1 }\n", "Segments in this target format not allowed"},
      {".target(elf64)\n.directoryentry(1) { db 1 }\n", "Directory entries are allowed inside sections only"},
      {".target(pe32)\n.section(\".a\", 0) { .directoryentry(16) { db 1 } }\n",
       "Result longint constant value of directory entry expression is out of bound"},
      {".target(pe32)\n.section(\".a\", 0) { .directoryentry(\"x\") { db 1 } }\n",
       "Result of directory entry expression must be a longint content"},
  };
  for (const Case& c : cases) {
    const Output r = Build(c.source);
    EXPECT_FALSE(r.ok) << c.source;
    EXPECT_NE(r.errors.find(c.error), std::string::npos) << c.source << r.errors;
  }
}

TEST(AsmSections, BlocksContinueFlagsUniteAndSegmentsAlign) {
  TAssembler as;
  as.ParseString(".target(elf64)\n.section(\".text\", 0x40) { db 1, 2 }\n.section(\".data\", 3) { dd 7 }\n"
                 ".section(\".text\", 0x80000000) { here: db 3 }\n");
  MemoryStream elf;
  ASSERT_TRUE(as.Write(&elf)) << as.ErrorText;
  ASSERT_EQ(as.Sections.size(), 2u);
  EXPECT_EQ(as.Sections[0]->Content.ToString(), std::string("\1\2\3", 3));
  EXPECT_EQ(as.Sections[0]->Flags, 0x80000040u);
  EXPECT_EQ(as.SectionIndex(as.Sections[1].get()), 1u);
  TAssemblerSection stray;
  EXPECT_EQ(as.SectionIndex(&stray), 2u);

  // A segment in an MZ image starts on a paragraph: origin 256 + 3 bytes
  // take 13 bytes of padding.
  TAssembler mz;
  mz.ParseString(".target(mzexe)\ndb 1, 2, 3\n.segment(s1) { x: db 9 }\ndw x\n");
  MemoryStream out;
  ASSERT_TRUE(mz.Write(&out)) << mz.ErrorText;
  ASSERT_EQ(mz.Segments.size(), 1u);
  EXPECT_EQ(mz.Segments[0]->Start, 16);
  EXPECT_EQ(mz.CodeStream.Size(), 19);

  // A directory entry records its section, start and size.
  TAssembler pe;
  pe.ParseString(".target(pe32)\n.section(\".text\", 0x60000020) { .entrypoint\ntimes 512 db 0x90\n"
                 ".directoryentry(1) { times 40 db 0 }\nret }\n");
  ASSERT_TRUE(pe.Assemble()) << pe.ErrorText;
  EXPECT_EQ(pe.DirectoryEntries[1].Section, pe.Sections[0].get());
  EXPECT_EQ(pe.DirectoryEntries[1].Start, 512);
  EXPECT_EQ(pe.DirectoryEntries[1].Size, 40);
}

// ---------------------------------------------------------------------------
// ELF
// ---------------------------------------------------------------------------

TEST(AsmELF, StructureMatchesReadelf) {
  if (!test::HaveProgram("readelf")) GTEST_SKIP() << "readelf missing";
  test::TempDir dir;
  // One section without relocations: null, the section, .shstrtab, .symtab
  // (link 4), .strtab, .note.GNU-stack.
  const Output plain = Build(".target(elf64)\n.section(\".text\", 6) { a: ret }\n");
  ASSERT_TRUE(plain.ok) << plain.errors;
  EXPECT_EQ(LE(plain.bytes, 60, 2), 6u);  // e_shnum
  EXPECT_EQ(LE(plain.bytes, 62, 2), 2u);  // e_shstrndx
  // Only local symbols (null, file, section): .symtab's sh_info is their count.
  const std::size_t shoff = std::size_t(LE(plain.bytes, 40, 8));
  EXPECT_EQ(LE(plain.bytes, shoff + 3 * 64 + 44, 4), 3u);
  auto r = RunIn({"readelf", "-SsW", Write(dir, "p.o", plain.bytes)}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("[ 4] .strtab"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(".symtab           SYMTAB          0000000000000000 "), std::string::npos);

  // Relocations: ".rela" sections for ELF64 (entry 24) and ELFX32 (12),
  // ".rel" for ELF32 (8), linked to .symtab with info = the section; locals
  // before globals; a TLS section's symbols have type TLS; two references to
  // one name share a string.
  const std::string body =
      ".external(ext = \"ext\")\n.public(g = \"g\")\n"
      ".section(\".text\", 6) { g: call ext\n call ext\n l2: dd l, g\n}\n"
      ".section(\".tdata\", 0x403) { l: dd 5 }\n";
  for (const char* target : {"elf64", "elfx32", "elf32"}) {
    const Output o = Build(std::string(".target(") + target + ")\n" + body);
    ASSERT_TRUE(o.ok) << target << o.errors;
    r = RunIn({"readelf", "-SsrW", Write(dir, std::string(target) + ".o", o.bytes)}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string rel = std::string(target) == "elf32" ? ".rel.text         REL" : ".rela.text        RELA";
    EXPECT_NE(r.out.find(rel), std::string::npos) << target << r.out;
    EXPECT_NE(r.out.find("TLS     LOCAL  DEFAULT    2 l"), std::string::npos) << target << r.out;
    EXPECT_NE(r.out.find("NOTYPE  GLOBAL DEFAULT  UND ext"), std::string::npos) << target << r.out;
    EXPECT_EQ(r.err, "") << target;
  }
  // An absolute 64-bit fix-up cannot be written for i386.
  const Output bad = Build(".target(elf32)\n.external(e = \"e\")\n.section(\".d\", 3) { dq e }\n");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.errors.find("ELF32 doesn't support 64-bit relocations"), std::string::npos) << bad.errors;
  const Output word = Build(".target(elf32)\n.external(e = \"e\")\n.section(\".d\", 3) { dw e }\n");
  EXPECT_TRUE(word.ok) << word.errors;
  EXPECT_NE(word.warnings.find("16-bit relocations in ELF32 are a GNU extension"), std::string::npos);
  const Output outside = Build(".target(elf64)\ndb 1\n.section(\".d\", 3) { db 2 }\n");
  EXPECT_FALSE(outside.ok);
  EXPECT_NE(outside.errors.find("Code outside sections"), std::string::npos) << outside.errors;
}

// Our object calls C and nasm code and is called back; data with sym+8,
// lea [rel x+3] and a call to an external land where a linker puts them
// (RELA addends carry the values).
TEST(AsmELF, LinkedWithGccAndNasmAndRun) {
  if (!test::HaveProgram("gcc") || !test::HaveProgram("nasm")) GTEST_SKIP() << "gcc or nasm missing";
  test::TempDir dir;
  const Output o = Build(
      ".target(elf64)\n.external(twice = \"twice\")\n.external(plus1 = \"plus1\")\n"
      ".public(ours = \"ours\")\n.public(value = \"value\")\n.public(pair = \"pair\")\n"
      ".section(\".text\", 6) {\nours:\n push rbx\n mov edi, 5\n call twice\n mov edi, eax\n call plus1\n"
      " add eax, dword [rel value]\n lea rdx, [rel value+3]\n sub rdx, [rel pair]\n add eax, edx\n pop rbx\n ret\n}\n"
      ".section(\".data\", 3) {\nvalue: dd 100, 0\npair: dq value, value+8\n}\n"
      ".public(tv = \"tv\")\n.section(\".tdata\", 0x403) {\ntv: dd 41\n}\n");
  ASSERT_TRUE(o.ok) << o.errors;
  Write(dir, "ours.o", o.bytes);
  test::WriteText(dir / "n.asm", "bits 64\nglobal plus1\nsection .text\nplus1: lea eax, [rdi+1]\n ret\n"
                                 "section .note.GNU-stack noalloc noexec nowrite progbits\n");
  test::WriteText(dir / "main.c",
                  "#include <stdio.h>\n#include <pthread.h>\nint twice(int x) { return 2 * x; }\nextern int ours(void);\n"
                  "extern long long pair[2];\nextern int value;\nextern __thread int tv;\n"
                  "void* run(void* p) { (void)p; tv += 2; return (void*)(long)tv; }\n"
                  "int main(void) { pthread_t t; void* r; tv += 1; pthread_create(&t, 0, run, 0); pthread_join(t, &r);\n"
                  " printf(\"%d %d %d %ld\\n\", ours(), (int)((char*)pair[1] - (char*)&value), tv, (long)r); return 0; }\n");
  auto r = RunIn({"nasm", "-f", "elf64", "-o", "n.o", "n.asm"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // twice(5) + 1 + 100 + 3; sym+8; the thread-local tv starts at 41 in each thread.
  r = RunIn({"gcc", "-no-pie", "-o", "prog", "main.c", "ours.o", "n.o", "-pthread", "-Wl,-z,noexecstack"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunIn({(dir / "prog").string()}, dir);
  EXPECT_EQ(r.out, "114 8 42 43\n");
  r = RunIn({"gcc", "-pie", "-fPIE", "-o", "pie", "main.c", "ours.o", "n.o", "-pthread", "-Wl,-z,noexecstack"}, dir);
  if (r.exitCode == 0) {
    r = RunIn({(dir / "pie").string()}, dir);
    EXPECT_EQ(r.out, "114 8 42 43\n");
  }
}

// Relocation records and addends as nasm writes them for the same source
// (RIP-relative operands followed by immediates, sym+n, data, calls).
TEST(AsmELF, RelocationsMatchNasm) {
  if (!test::HaveProgram("nasm") || !test::HaveProgram("objdump")) GTEST_SKIP() << "nasm or binutils missing";
  const std::string body = " cmp dword [rel x], 5\n cmp byte [rel x+2], 7\n call x\n lea rax, [rel x+3]\n"
                           " mov rax, [rel z]\n jmp x\n";
  const std::string data = " dq x + 8, z\n dd x\n";
  const Output o = Build(".target(elf64)\n.external(x = \"x\")\n.public(z = \"z\")\n.section(\".text\", 6) {\n" + body +
                         "}\n.section(\".data\", 3) {\nz:\n" + data + "}\n");
  ASSERT_TRUE(o.ok) << o.errors;
  test::TempDir dir;
  Write(dir, "ours.o", o.bytes);
  test::WriteText(dir / "t.asm", "bits 64\nextern x\nglobal z\nsection .text\n" + body + "section .data\nz:\n" + data);
  ASSERT_EQ(RunIn({"nasm", "-f", "elf64", "-o", "theirs.o", "t.asm"}, dir).exitCode, 0);
  std::string relocations[2];
  for (int k = 0; k < 2; ++k) {
    const auto r = RunIn({"objdump", "-dr", "-j", ".text", k ? "theirs.o" : "ours.o"}, dir);
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (line.find("R_X86_64") != std::string::npos || line.find(":\t") != std::string::npos)
        relocations[k] += line.substr(0, line.find('#')) + "\n";
    const auto d = RunIn({"objdump", "-r", "-s", "-j", ".data", k ? "theirs.o" : "ours.o"}, dir);
    relocations[k] += d.out.substr(d.out.find("RELOCATION"));
  }
  // nasm refers to its global z (offset 0 of .data) through the section
  // symbol, we through z itself: the same address for a linker.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\t.data-", "\tz-"}, {" .data\n", " z\n"}})
    for (std::size_t at; (at = relocations[1].find(from)) != std::string::npos;) relocations[1].replace(at, from.size(), to);
  EXPECT_EQ(relocations[0], relocations[1]);
}

// Data naming constants defined further down that stand for addresses (a
// label plus a number, an external, a label of another section) get the
// relocations nasm writes; one that is a number (a length) its value.
TEST(AsmELF, DataNamingLaterConstantsGetRelocations) {
  if (!test::HaveProgram("nasm") || !test::HaveProgram("objdump")) GTEST_SKIP() << "nasm or binutils missing";
  const std::string data = "dq X, Y, Z\ndd len\nX equ msg + 2\nY equ ext + 4\nZ equ W\nmsg: db \"hello\"\nlen equ $ - msg\n";
  const Output o = Build(".target(elf64)\n.external(ext = \"ext\")\n.section(\".data\", 3) {\n" + data +
                         "}\n.section(\".rodata\", 2) {\nr: db 1\nW equ r + 1\n}\n");
  ASSERT_TRUE(o.ok) << o.errors;
  test::TempDir dir;
  Write(dir, "ours.o", o.bytes);
  test::WriteText(dir / "t.asm", "bits 64\nextern ext\nsection .data\n" + data + "section .rodata\nr: db 1\nW equ r + 1\n");
  ASSERT_EQ(RunIn({"nasm", "-f", "elf64", "-o", "theirs.o", "t.asm"}, dir).exitCode, 0);
  std::string dumps[2];
  for (int k = 0; k < 2; ++k) {
    const auto d = RunIn({"objdump", "-r", "-s", "-j", ".data", k ? "theirs.o" : "ours.o"}, dir);
    ASSERT_EQ(d.exitCode, 0);
    dumps[k] = d.out.substr(d.out.find("RELOCATION"));
  }
  // nasm refers to the label of another section through its section
  // symbol, we through the label (offset 0 of it): the same address.
  const std::size_t at = dumps[1].find(".rodata+");
  ASSERT_NE(at, std::string::npos) << dumps[1];
  dumps[1].replace(at, 8, "r+");
  EXPECT_EQ(dumps[0], dumps[1]);
}

// A 32-bit field the processor sign-extends to 64 bits (the displacement of
// a 64-bit address without RIP, the immediate of a 64-bit operation) gets
// R_X86_64_32S, a zero-extended one R_X86_64_32, in ELF64 and ELFX32 as nasm
// gives them; COFF64 has no signed type and both give ADDR32. Linked with
// the data above 2 GiB, each program is refused by ld exactly when nasm's
// twin is, and the others return the value they load.
TEST(AsmELF, SignExtendedFieldsGetSignedRelocations) {
  if (!test::HaveProgram("nasm") || !test::HaveProgram("ld") || !test::HaveProgram("objdump"))
    GTEST_SKIP() << "nasm or binutils missing";
  test::TempDir dir;
  struct Case {
    const char* code;  // leaves the value of a (7) in eax
    bool refused;      // at a data address above 2 GiB
  };
  const Case cases[] = {
      {"mov eax, [a]", true},
      {"xor ebx, ebx\n mov eax, [rbx*4+a]", true},
      {"xor ebx, ebx\n mov eax, [ebx+a]", false},  // a 32-bit address: zero-extended
      {"lea rax, [a]\n mov eax, [rax]", true},
      {"lea eax, [a]\n mov eax, [rax]", true},
      {"push a\n pop rax\n mov eax, [rax]", true},
      {"push e-8+8\n pop rax\n mov eax, [rax]", true},
      {"mov eax, a\n mov eax, [rax]", false},
      {"mov rax, a\n mov eax, [rax]", false},
      {"mov rax, qword a\n mov eax, [rax]", false},
      {"xor eax, eax\n add rax, a\n mov eax, [rax]", true},
      {"xor eax, eax\n add eax, a\n mov eax, [rax]", false},
      {"mov ecx, 1\n imul rax, rcx, a\n mov eax, [rax]", true},
      {"mov qword [rsp-8], a\n mov rax, [rsp-8]\n mov eax, [rax]", true},
      {"mov rax, [rel p]\n mov eax, [rax]", true},  // RIP-relative: more than 2 GiB away
  };
  const std::string data = "a: dd 7\np: dq a\n dd a\n";
  std::string all;
  for (const Case& c : cases) {
    const Output o = Build(".target(elf64)\n.public(s = \"_start\")\n.public(e = \"e\")\n.section(\".text\", 6) {\ns: " +
                           std::string(c.code) + "\n mov edi, eax\n mov eax, 60\n syscall\n}\n.section(\".data\", 3) {\ne:\n" +
                           data + "}\n");
    ASSERT_TRUE(o.ok) << c.code << o.errors;
    Write(dir, "ours.o", o.bytes);
    test::WriteText(dir / "twin.asm", "bits 64\nglobal _start\nglobal e\nsection .text\n_start: " + std::string(c.code) +
                                          "\n mov edi, eax\n mov eax, 60\n syscall\nsection .data\ne:\n" + data);
    ASSERT_EQ(RunIn({"nasm", "-f", "elf64", "-o", "twin.o", "twin.asm"}, dir).exitCode, 0) << c.code;
    for (const char* object : {"ours.o", "twin.o"}) {
      const auto linked = RunIn({"ld", "-Ttext=0x401000", "-Tdata=0x90000000", "-o", "prog", object}, dir);
      EXPECT_EQ(linked.exitCode != 0, c.refused) << object << ": " << c.code << "\n" << linked.err;
      if (linked.exitCode != 0) {
        EXPECT_NE(linked.err.find("relocation truncated to fit"), std::string::npos) << linked.err;
        continue;
      }
      EXPECT_EQ(RunIn({(dir / "prog").string()}, dir).exitCode, 7) << object << ": " << c.code;
    }
    all += " " + std::string(c.code) + "\n";
  }
  // The relocation types of every field, record by record, as nasm's.
  for (const char* target : {"elf64", "elfx32", "coff64"}) {
    const bool coff = std::string(target) == "coff64";
    const Output o = Build(std::string(".target(") + target + ")\n.public(e = \"e\")\n.section(\".text\", " +
                           (coff ? "0x60000020" : "6") + ") {\n" + all + "}\n.section(\".data\", " +
                           (coff ? "0xC0000040" : "3") + ") {\ne:\n" + data + "}\n");
    ASSERT_TRUE(o.ok) << target << o.errors;
    Write(dir, "ours.o", o.bytes);
    test::WriteText(dir / "twin.asm", "bits 64\nglobal e\nsection .text\n" + all + "section .data\ne:\n" + data);
    ASSERT_EQ(RunIn({"nasm", "-f", coff ? "win64" : target, "-o", "twin.o", "twin.asm"}, dir).exitCode, 0) << target;
    std::string types[2];
    for (int k = 0; k < 2; ++k) {
      const auto r = RunIn({"objdump", "-r", k ? "twin.o" : "ours.o"}, dir);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      std::istringstream in(r.out);
      for (std::string offset, type, rest; in >> offset && std::getline(in >> type, rest);)
        if (type.find("R_X86_64") == 0 || type.find("IMAGE_REL") == 0) types[k] += offset + " " + type + "\n";
    }
    EXPECT_NE(types[0].find(coff ? "IMAGE_REL_AMD64_ADDR32" : "R_X86_64_32S"), std::string::npos) << target;
    EXPECT_EQ(types[0], types[1]) << target;
  }
}

// ELF32 and ELFX32 objects link with ld; objdump shows the resolved call
// and data addresses (this kernel runs no 32-bit programs).
TEST(AsmELF, ThirtyTwoBitObjectsLink) {
  if (!test::HaveProgram("ld") || !test::HaveProgram("objdump")) GTEST_SKIP() << "binutils missing";
  test::TempDir dir;
  struct Case {
    const char* target;
    const char* emulation;
    const char* call;
    const char* data;
  };
  for (const Case c : {Case{"elf32", "elf_i386", "call   100b <f>", " 2000 0b100000 08200000"},
                       Case{"elfx32", "elf32_x86_64", "call   100d <f>", " 2000 0d100000 08200000"}}) {
    const Output o = Build(std::string(".target(") + c.target + ")\n.public(_start = \"_start\")\n"
                           ".section(\".text\", 6) {\n_start: call f\n mov eax, [d + 4]\n ret\nf: ret\n}\n"
                           ".section(\".data\", 3) { d: dd f, d + 8 }\n");
    ASSERT_TRUE(o.ok) << o.errors;
    Write(dir, std::string(c.target) + ".o", o.bytes);
    auto r = RunIn({"ld", "-m", c.emulation, "-Ttext=0x1000", "-Tdata=0x2000", "-o", std::string(c.target) + ".out",
                  std::string(c.target) + ".o"},
                 dir);
    ASSERT_EQ(r.exitCode, 0) << c.target << r.err;
    r = RunIn({"objdump", "-d", "-s", "-j", ".text", "-j", ".data", std::string(c.target) + ".out"}, dir);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find(c.call), std::string::npos) << c.target << r.out;
    EXPECT_NE(r.out.find("0x2004"), std::string::npos) << c.target << r.out;
    EXPECT_NE(r.out.find(c.data), std::string::npos) << c.target << r.out;
  }
}

// ---------------------------------------------------------------------------
// Relocatable expressions
// ---------------------------------------------------------------------------

// The value of every field as the linker leaves it: labels a, b, vals and
// diffs at .data + 0, 4, 8 and 12, the code label at .text + 0, ext outside.
std::string RelocationSource(const char* target, const char* text, const char* data, const char* address) {
  return std::string(".target(") + target + ")\n.public(diffs = \"diffs\")\n.public(entry = \"entry\")\n" +
         ".external(ext = \"ext\")\n.section(\".text\", " + text + ") {\nentry:\ncode: ret\n}\n" +
         ".section(\".data\", " + data + ") {\na: dd 1\nb: dd 2\nvals: dd 3\ndiffs:\n" +
         " dd b - a\n dd a - b\n dd vals - a\n dd $ - diffs\n dd (b - a) * 3 + 1\n dd vals + 4 - $\n"
         " dd ext + 4 - $\n dd ext - diffs\n dd code - $\n" +
         " " + address + " vals + 8\n " + address + " 2*b - b + 4\n " + address + " code + 1\n}\n";
}

std::string ExpectedData(std::uint64_t text, std::uint64_t data, std::uint64_t ext, int addressBytes) {
  std::string b;
  const auto put = [&](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b += char(v >> (8 * i));
  };
  for (const std::int64_t v : {1, 2, 3, 4, -4, 8, 12, 13, -20}) put(std::uint64_t(v), 4);
  put(ext + 4 - (data + 36), 4);
  put(ext - (data + 12), 4);
  put(text - (data + 44), 4);
  put(data + 16, addressBytes);
  put(data + 8, addressBytes);
  put(text + 1, addressBytes);
  return b;
}

// A difference of labels of one section is a constant; one relocatable
// symbol plus a constant is a relocation with that addend; a symbol minus a
// place of the field's own section ($, or a label there) is a PC-relative
// relocation. Objects of every format are linked by ld at fixed addresses
// and the linked data is compared; the ELF64 object also runs in a C program.
TEST(AsmRelocations, ObjectsLinkToTheirValues) {
  if (!test::HaveProgram("ld") || !test::HaveProgram("objcopy")) GTEST_SKIP() << "binutils missing";
  test::TempDir dir;
  struct Case {
    const char* target;
    const char* text;
    const char* data;
    int addressBytes;
    std::vector<std::string> link;
  };
  const std::vector<std::string> at = {"--defsym", "ext=0x403000", "-e", "entry", "-o", "out", "in.o"};
  const auto elf = [&](const char* emulation) {
    std::vector<std::string> v = {"ld", "-m", emulation, "-Ttext=0x401000", "-Tdata=0x402000"};
    v.insert(v.end(), at.begin(), at.end());
    return v;
  };
  const auto pe = [&](const char* emulation) {
    // ld places the sections of a PE image at +0x1000 and +0x2000.
    std::vector<std::string> v = {"ld", "-m", emulation, "--image-base=0x400000"};
    v.insert(v.end(), at.begin(), at.end());
    return v;
  };
  const Case cases[] = {{"elf64", "6", "3", 8, elf("elf_x86_64")},
                        {"elfx32", "6", "3", 4, elf("elf32_x86_64")},
                        {"elf32", "6", "3", 4, elf("elf_i386")},
                        {"coff64", "0x60000020", "0xC0000040", 8, pe("i386pep")},
                        {"coff32", "0x60000020", "0xC0000040", 4, pe("i386pe")}};
  for (const Case& c : cases) {
    const Output o = Build(RelocationSource(c.target, c.text, c.data, c.addressBytes == 8 ? "dq" : "dd"));
    ASSERT_TRUE(o.ok) << c.target << o.errors;
    Write(dir, "in.o", o.bytes);
    auto r = RunIn(c.link, dir);
    if (r.exitCode != 0 && r.err.find("unrecognised emulation") != std::string::npos) continue;
    ASSERT_EQ(r.exitCode, 0) << c.target << r.err;
    r = RunIn({"objcopy", "-O", "binary", "-j", ".data", "out", "data.bin"}, dir);
    ASSERT_EQ(r.exitCode, 0) << c.target << r.err;
    std::ifstream in(dir / "data.bin", std::ios::binary);
    const std::string linked((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(linked, ExpectedData(0x401000, 0x402000, 0x403000, c.addressBytes)) << c.target;
  }
  if (!test::HaveProgram("gcc")) GTEST_SKIP() << "gcc missing";
  test::WriteText(dir / "main.c",
                  "#include <stdio.h>\n#include <stdint.h>\n#include <string.h>\nchar ext[8];\n"
                  "extern int32_t diffs[];\nextern char entry[];\n"
                  "int main(void) { char* d = (char*)diffs; uintptr_t q[3]; memcpy(q, d + 36, sizeof q);\n"
                  " printf(\"%d %d %d %d %d %d %d %d %d %d %d %d\\n\", diffs[0], diffs[1], diffs[2], diffs[3], diffs[4],\n"
                  "  diffs[5], d + 24 + diffs[6] == ext + 4, d + diffs[7] == ext, d + 32 + diffs[8] == entry,\n"
                  "  (char*)q[0] == d - 4 + 8, (char*)q[1] == d - 8 + 4, (char*)q[2] == entry + 1); return 0; }\n");
  test::WriteText(dir / "probe.c", "int main(void) { return 0; }\n");
  for (const char* target : {"elf64", "elf32"}) {
    const bool elf32 = std::string(target) == "elf32";
    // 32-bit programs need the 32-bit C library and a kernel that runs them.
    if (elf32 && (RunIn({"gcc", "-m32", "-o", "probe", "probe.c"}, dir).exitCode != 0 ||
                  RunIn({(dir / "probe").string()}, dir).exitCode != 0))
      continue;
    Write(dir, "r.o", Build(RelocationSource(target, "6", "3", elf32 ? "dd" : "dq")).bytes);
    // Without -z noexecstack: the object's .note.GNU-stack keeps the stack
    // non-executable and ld quiet.
    auto r = RunIn({"gcc", elf32 ? "-m32" : "-m64", "-no-pie", "-o", "prog", "main.c", "r.o"}, dir);
    ASSERT_EQ(r.exitCode, 0) << target << r.err;
    EXPECT_EQ(r.err.find("executable stack"), std::string::npos) << r.err;
    r = RunIn({(dir / "prog").string()}, dir);
    EXPECT_EQ(r.out, "4 -4 8 12 13 -20 1 1 1 1 1 1\n") << target;
  }
}

// Constants defined after the code that names them stand for what they name
// when the code is linked: a label plus a length (`Y equ msg + len`), an
// external plus a length, a place (`P equ $`) and one built on it, a label
// at offset 0 used as a displacement beside a base register. ld links our
// object and nasm's at the same addresses, and the linked sections are the
// same bytes: the same relocations, addends and displacement widths (a
// length used as a displacement stays a byte, as nasm writes it). `$` and `$$`
// as immediates are 32-bit fields with their relocations (an 8-bit one did
// not link), what stands for an address as well; a difference of labels is a
// number sized by its value.
TEST(AsmRelocations, PlacesAndLaterConstantsLinkAsNasmsDo) {
  if (!test::HaveProgram("nasm") || !test::HaveProgram("ld") || !test::HaveProgram("objcopy"))
    GTEST_SKIP() << "nasm or binutils missing";
  test::TempDir dir;
  struct Case {
    const char* target;
    const char* nasmFormat;
    const char* emulation;
    int bits;
  };
  const Case cases[] = {{"elf64", "elf64", "elf_x86_64", 64}, {"elfx32", "elfx32", "elf32_x86_64", 64},
                        {"elf32", "elf32", "elf_i386", 32},   {"coff64", "win64", "i386pep", 64},
                        {"coff32", "win32", "i386pe", 32}};
  for (const Case& c : cases) {
    const bool elf = std::string(c.target).rfind("elf", 0) == 0;
    // nasm's COFF output names an external constant by its own name.
    std::string code = std::string("dd Y, P, P2\n") + (elf ? "dd Z\n" : "") +
                       "mov eax, [ebx + Y]\nmov eax, [ebx + P]\nmov eax, [ebx + X]\nmov eax, [ebx + W]\n"
                       "nop\nnop\npush $\ncmp eax, $$\nadd eax, $\nimul eax, eax, $$\npush Y\npush W\n"
                       "L3: nop\nL0: nop\nmov eax, [ebx + L0 - L3]\npush L0 - L3\npush $ - L3\n";
    if (c.bits == 64)
      code += std::string("mov rax, Y\nmov eax, [rbx + X]\nmov ecx, [rbx + Y]\ndq Y, P") + (elf ? ", Z" : "") + "\n";
    const std::string data = "first: db 1, 2, 3, 4\nmsg: db \"hello\"\nlen equ $ - msg\nY equ msg + len\n"
                             "Z equ ext + len\nP equ $\nP2 equ P + 1\nX equ first\nW equ $ - msg\n";
    const Output o = Build(std::string(".target(") + c.target + ")\n.external(ext = \"ext\")\n.section(\".text\", " +
                           (elf ? "6" : "0x60000020") + ") {\n" + code + "}\n.section(\".data\", " +
                           (elf ? "3" : "0xC0000040") + ") {\n" + data + "}\n");
    ASSERT_TRUE(o.ok) << c.target << o.errors;
    Write(dir, "ours.o", o.bytes);
    test::WriteText(dir / "twin.asm", "bits " + std::to_string(c.bits) + "\nextern ext\nsection .text\n" + code +
                                          "section .data\n" + data);
    ASSERT_EQ(RunIn({"nasm", "-f", c.nasmFormat, "-o", "twin.o", "twin.asm"}, dir).exitCode, 0) << c.target;
    std::string linked[2];
    for (int k = 0; k < 2; ++k) {
      std::vector<std::string> ld = {"ld", "-m", c.emulation};
      if (elf) ld.insert(ld.end(), {"-Ttext=0x401000", "-Tdata=0x402000"});
      else ld.push_back("--image-base=0x400000");
      ld.insert(ld.end(), {"--defsym", "ext=0x403000", "-e", "0x401000", "-o", "out", k ? "twin.o" : "ours.o"});
      auto r = RunIn(ld, dir);
      if (r.exitCode != 0 && r.err.find("unrecognised emulation") != std::string::npos) break;
      ASSERT_EQ(r.exitCode, 0) << c.target << (k ? " twin: " : " ours: ") << r.err;
      r = RunIn({"objcopy", "-O", "binary", "-j", ".text", "-j", ".data", "out", "image.bin"}, dir);
      ASSERT_EQ(r.exitCode, 0) << c.target << r.err;
      linked[k] = test::ReadText(dir / "image.bin");
    }
    EXPECT_EQ(linked[0], linked[1]) << c.target;
    if (elf) continue;
    // nasm's COFF output names `Z` itself where it stands for ext + 5: ours
    // is checked against the address alone.
    const Output z = Build(std::string(".target(") + c.target + ")\n.external(ext = \"ext\")\n"
                           ".section(\".text\", 0x60000020) {\ndd Z\n}\n.section(\".data\", 0xC0000040) {\n" + data + "}\n");
    ASSERT_TRUE(z.ok) << c.target << z.errors;
    Write(dir, "ours.o", z.bytes);
    auto r = RunIn({"ld", "-m", c.emulation, "--image-base=0x400000", "--defsym", "ext=0x403000", "-e", "0x401000",
                    "-o", "out", "ours.o"},
                   dir);
    if (r.exitCode != 0 && r.err.find("unrecognised emulation") != std::string::npos) continue;
    ASSERT_EQ(r.exitCode, 0) << c.target << r.err;
    r = RunIn({"objcopy", "-O", "binary", "-j", ".text", "out", "image.bin"}, dir);
    ASSERT_EQ(r.exitCode, 0) << c.target << r.err;
    EXPECT_EQ(test::ReadText(dir / "image.bin").substr(0, 4), std::string("\x05\x30\x40\x00", 4)) << c.target;
  }
}

// What no relocation can express is an error at its line in every object
// format and in the own relocatable image; an external symbol in an image
// without relocations as well. TRI lists a fix-up for an address (also one a
// "=" variable holds), none for a difference; a PE image gets a base
// relocation for an address only.
TEST(AsmRelocations, ErrorsAndRelocationsReadBack) {
  const char* bad[] = {"dd e - f", "dd e*2", "dd -e", "dd x - e", "dd x - t", "dw x & 0xFF", "dd e + 4 - $ + e",
                       "call e - $"};
  struct Format {
    const char* target;
    const char* text;
    const char* data;
  };
  for (const Format f : {Format{"elf64", "6", "3"}, Format{"elf32", "6", "3"}, Format{"elfx32", "6", "3"},
                         Format{"coff64", "0x60000020", "0xC0000040"}, Format{"coff32", "0x60000020", "0xC0000040"},
                         Format{"omf32", "0", "0"}}) {
    for (const char* line : bad) {
      const std::string source = std::string(".target(") + f.target + ")\n.external(e = \"e\")\n.external(f = \"f\")\n" +
                                 ".section(\".text\", " + f.text + ") { t: ret }\n.section(\".data\", " + f.data +
                                 ") {\nx: dd 1\ny: dd 5\n" + line + "\n}\n";
      const Output o = Build(source);
      EXPECT_FALSE(o.ok) << f.target << ": " << line;
      EXPECT_NE(o.errors.find("(8,1): Expression is not simple or relocatable"), std::string::npos)
          << f.target << ": " << line << "\n" << o.errors;
    }
    // Differences that cancel, and a factor 1, are fine.
    const Output good = Build(std::string(".target(") + f.target + ")\n.external(e = \"e\")\n.section(\".data\", " +
                              f.data + ") {\nx: dd 1\ny: dd 5\ndd (y - x) / 2, e * 1, (y - x) << 2\n}\n");
    EXPECT_TRUE(good.ok) << f.target << good.errors;
  }
  for (const char* target : {"tri32", "tri64"}) {
    const std::string head = std::string(".target(") + target + ")\n.external(e = \"e\")\na: dd 1\nb: dd 2\n";
    for (const auto& [line, count] : {std::pair<std::string, int>{"dd b - a, $ - a", 0}, {"dd a, b + 4", 2}, {"dd e", 1},
                                    {"X = b + 4\nY = e\ndd X, Y, X - a", 2}}) {
      const Output o = Build(head + line + "\n");
      ASSERT_TRUE(o.ok) << target << ": " << line << o.errors;
      EXPECT_EQ(LE(o.bytes, 12, 4), std::uint64_t(count)) << target << ": " << line;
    }
    const Output o = Build(head + "dd a + b\n");
    EXPECT_NE(o.errors.find("(5,1): Expression is not simple or relocatable"), std::string::npos) << o.errors;
  }
  // Flat images cannot name an outside symbol.
  for (const char* target : {"bin", "com", "pe64"}) {
    const Output o = Build(std::string(".target(") + target + ")\n.external(e = \"e\")\n" +
                           (std::string(target) == "pe64" ? ".section(\".t\", 0x60000020) {\n.entrypoint\ncall e\n}\n"
                                                          : "nop\ncall e\n"));
    EXPECT_FALSE(o.ok) << target;
    EXPECT_NE(o.errors.find("External symbols need an object format"), std::string::npos) << target << o.errors;
  }
  // PE64: base relocations for the three addresses only (an odd count: the
  // block is padded to 32 bits, which llvm-readobj needs to end its walk).
  const Output pe = Build(".target(pe64) { characteristics = 0x22 }\n.section(\".text\", 0x60000020) {\n.entrypoint\na: ret\n}\n"
                          ".section(\".data\", 0xC0000040) {\nx: dq a, x + 8, $\n dd x - a, $ - x, a - $\n}\n");
  ASSERT_TRUE(pe.ok) << pe.errors;
  if (!test::HaveProgram("llvm-readobj") || !test::HaveProgram("timeout")) GTEST_SKIP() << "llvm-readobj missing";
  test::TempDir dir;
  Write(dir, "t.exe", pe.bytes);
  const auto r = RunIn({"timeout", "60", "llvm-readobj", "--coff-basereloc", "t.exe"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::size_t highlow = 0, padding = 0;
  for (std::size_t at = 0; (at = r.out.find("Type: DIR64", at)) != std::string::npos; ++at) ++highlow;
  for (std::size_t at = 0; (at = r.out.find("Type: ABSOLUTE", at)) != std::string::npos; ++at) ++padding;
  EXPECT_EQ(highlow, 3u) << r.out;
  EXPECT_EQ(padding, 1u) << r.out;
}

// A branch or call aimed at a number is relocated in ELF against the
// absolute symbol (0), as nasm does (R_386_PC32 *ABS*), so that it reaches
// the number wherever the linker places the code; COFF has no relocation
// for it and refuses it, as nasm does. A RIP-relative address of a number
// is written as the absolute address, with nasm's warning. A branch to a
// variable that holds a label stays a branch to the label.
TEST(AsmRelocations, BranchesToNumbersReachThemOnceLinked) {
  if (!test::HaveProgram("ld") || !test::HaveProgram("objdump") || !test::HaveProgram("objcopy"))
    GTEST_SKIP() << "binutils missing";
  test::TempDir dir;
  const std::string code = "_start: call 0x12345678\njmp 0x401000\njnz 0x12345678\njmp 0x10\n";
  // Values whose labels cancel are numbers, whatever holds them: a "="
  // variable (`Y = foo` / `W = Y - foo + N`) or a parse-time variable.
  const std::string cancelled =
      "Y = foo\nW = Y - foo + 0x12340000\ncall W\njmp W\njz W\n!set S = Y - foo + 0x20\ncall S\n";
  struct Case {
    const char* target;
    const char* emulation;
  };
  for (const Case c : {Case{"elf32", "elf_i386"}, Case{"elfx32", "elf32_x86_64"}, Case{"elf64", "elf_x86_64"}}) {
    const Output o = Build(std::string(".target(") + c.target + ")\n.public(_start = \"_start\")\n" +
                           ".section(\".text\", 6) {\n" + code + "foo: nop\nX = foo\ncall X\n" + cancelled + "}\n");
    ASSERT_TRUE(o.ok) << c.target << o.errors;
    EXPECT_EQ(o.warnings, "") << c.target;
    Write(dir, "ours.o", o.bytes);
    auto r = RunIn({"ld", "-m", c.emulation, "-Ttext=0x401000", "-e", "_start", "-o", "out", "ours.o"}, dir);
    if (r.exitCode != 0 && r.err.find("unrecognised emulation") != std::string::npos) continue;
    ASSERT_EQ(r.exitCode, 0) << c.target << r.err;
    r = RunIn({"objdump", "-d", "out"}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* branch : {"call   12345678", "jmp    401000", "jne    12345678", "jmp    10", "call   401015",
                               "call   12340000", "jmp    12340000", "je     12340000", "call   20"})
      EXPECT_NE(r.out.find(branch), std::string::npos) << c.target << " " << branch << "\n" << r.out;
  }
  // ELF32: nasm's bytes and relocations.
  if (test::HaveProgram("nasm")) {
    const Output o = Build(".target(elf32)\n.section(\".text\", 6) {\n" + code + "}\n");
    ASSERT_TRUE(o.ok) << o.errors;
    Write(dir, "ours.o", o.bytes);
    test::WriteText(dir / "twin.asm", "bits 32\nsection .text\n" + code);
    ASSERT_EQ(RunIn({"nasm", "-f", "elf32", "-o", "twin.o", "twin.asm"}, dir).exitCode, 0);
    std::string text[2], relocations[2];
    for (int k = 0; k < 2; ++k) {
      const std::string object = k ? "twin.o" : "ours.o";
      ASSERT_EQ(RunIn({"objcopy", "-O", "binary", "-j", ".text", object, "text.bin"}, dir).exitCode, 0);
      text[k] = test::ReadText(dir / "text.bin");
      const auto r = RunIn({"objdump", "-r", object}, dir);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      std::istringstream in(r.out);
      for (std::string line; std::getline(in, line);)
        if (line.find("R_386") != std::string::npos) relocations[k] += line + "\n";
    }
    EXPECT_EQ(text[0], text[1]);
    EXPECT_EQ(relocations[0], relocations[1]);
    EXPECT_NE(relocations[0].find("R_386_PC32        *ABS*"), std::string::npos) << relocations[0];
  }
  for (const char* target : {"coff32", "coff64"}) {
    for (const char* branch : {"call 0x12345678\n", "foo: nop\nY = foo\nW = Y - foo + 0x1234\ncall W\n",
                               "foo: nop\nY = foo\nW = Y - foo + 0x1234\njz W\n"}) {
      const Output o = Build(std::string(".target(") + target + ")\n.section(\".text\", 0x60000020) {\nnop\n" +
                             branch + "}\n");
      EXPECT_FALSE(o.ok) << target;
      const int line = 4 + int(std::count(branch, branch + std::strlen(branch), '\n')) - 1;
      EXPECT_EQ(o.errors, "Error(unknown)[?](" + std::to_string(line) +
                              ",1): COFF has no relocation for a relative reference to an absolute address\r\n")
          << target << branch;
    }
  }
  for (const char* target : {"elf64", "elfx32", "coff64"}) {
    TAssembler as;
    as.ParseString(std::string(".target(") + target + ")\n.section(\".text\", 6) {\nlea rax, [rel 0x12345678]\n" +
                   "mov eax, [rel 0x10]\nfoo: lea rax, [rel foo]\nY = foo\nW = Y - foo + 0x10\n" +
                   "mov eax, [rel W]\n}\n");
    MemoryStream out;
    ASSERT_TRUE(as.Write(&out)) << target << as.ErrorText;
    EXPECT_EQ(as.Sections[0]->Content.ToString(),
              std::string("\x48\x8D\x04\x25\x78\x56\x34\x12\x8B\x04\x25\x10\0\0\0\x48\x8D\x05\xF9\xFF\xFF\xFF"
                          "\x8B\x04\x25\x10\0\0\0", 29))
        << target;
    EXPECT_EQ(as.WarningText,
              "Warning(unknown)[?](3,1): Absolute address can't be RIP-relative\r\n"
              "Warning(unknown)[?](4,1): Absolute address can't be RIP-relative\r\n"
              "Warning(unknown)[?](8,1): Absolute address can't be RIP-relative\r\n")
        << target;
  }
}

// In a COFF object a branch to a public label of its own section is resolved
// inside the section, as nasm resolves it: the short forms of jumps have no
// COFF relocation ("Unsupported relocation type for COFF" before, for jmp
// and jcc). The section's bytes equal nasm's win32 and win64 objects', with
// no relocation.
TEST(AsmRelocations, COFFBranchesToPublicLabelsOfTheirSectionStayInside) {
  if (!test::HaveProgram("nasm") || !test::HaveProgram("objcopy")) GTEST_SKIP() << "nasm or binutils missing";
  test::TempDir dir;
  const std::string code = "L: nop\njmp L\njz L\ncall L\njmp M\njnz M\ntimes 200 nop\nM: call M\n";
  for (const auto& [target, format] : {std::pair{"coff32", "win32"}, std::pair{"coff64", "win64"}}) {
    TAssembler as;
    as.ParseString(std::string(".target(") + target + ")\n.public(L = \"L\")\n.public(M = \"M\")\n" +
                   ".section(\".text\", 0x60000020) {\n" + code + "}\n");
    MemoryStream out;
    ASSERT_TRUE(as.Write(&out)) << target << as.ErrorText;
    test::WriteText(dir / "twin.asm", std::string("bits ") + (target[4] == '6' ? "64" : "32") +
                                          "\nglobal L, M\nsection .text\n" + code);
    ASSERT_EQ(RunIn({"nasm", "-f", format, "-o", "twin.o", "twin.asm"}, dir).exitCode, 0);
    ASSERT_EQ(RunIn({"objcopy", "-O", "binary", "-j", ".text", "twin.o", "text.bin"}, dir).exitCode, 0);
    EXPECT_EQ(as.Sections[0]->Content.ToString(), test::ReadText(dir / "text.bin")) << target;
    EXPECT_TRUE(as.Sections[0]->Relocations.empty()) << target;
  }
}

// A "=" variable holding an address whose labels do not cancel acts as the
// label (import, external) plus the constant it holds, as nasm's %xdefine of
// the same value does: `call X` with `X = ext` called the start of its own
// section, `dd X` got no relocation, and in a PE image `X = foo` / `call X`
// called 0 and `dd X` held the section offset. Each case, in every object
// format and PE, links (ld, lld-link for nasm's PE twin) to the bytes of its
// nasm twin, with the same base relocations; a variable holding a number
// keeps its bytes.
TEST(AsmRelocations, VariablesHoldingAddressesActAsTheirLabels) {
  if (!test::HaveProgram("nasm") || !test::HaveProgram("ld") || !test::HaveProgram("objcopy") ||
      !test::HaveProgram("objdump"))
    GTEST_SKIP() << "nasm or binutils missing";
  test::TempDir dir;
  // DA: an address-sized datum.
  struct Case {
    const char* code;
    bool external;         // names an external symbol: objects only
    bool coffTwin = true;  // nasm's win32/win64 objects have the twin's value
    const char* before = "";  // a block of the data section before the code (after an empty code block)
  };
  const Case cases[] = {
      {"X = foo\ncall X\njmp X\nDA X\npush X\nfoo: nop\n", false},
      {"foo: nop\nX = foo + 1\ncall X\njz X\nDA X\n", false},
      {"X = msg + 2\nDA X\npush X\ncall X\n", false},
      {"Y = foo\nX = Y + 4\ncall X\nDA X, X - 4\nfoo: nop\nnop\nnop\nnop\nnop\n", false},
      {"X = foo\ncall X\nX = msg\nDA X\nfoo: nop\n", false},
      // The label is placed after the assignment: the jump below it is short.
      {"times 74 nop\nX = L3 + 17\ntimes 59 nop\njnz X\njmp X\nL3: nop\njz X\ncall X\ntimes 42 nop\n", false},
      {"N = 0x10\nDA N\npush N\nN = foo - bar\npush N\nbar: nop\nfoo: nop\n", false},
      {"X = ext\ncall X\nDA X\nX = ext + 8\nDA X\njmp X\n", true},
      // In memory operands (RB, RA: the address-sized rbx / ebx, rax / eax),
      // the displacement takes the label's width and relocation.
      {"foo: nop\nX = foo\nmov eax, [RB + X]\nmov eax, [X + RB*4 + 8]\nlea RA, [RB + X + 2]\nmov ecx, [X]\n", false},
      {"X = foo\nmov eax, [RB + X]\nfoo: nop\nY = X - 1\nmov dword [RB + Y], 7\n", false},
      {"X = msg + 1\nmov eax, [RB + X]\nmov eax, [RB + X - 1]\nmov byte [RB*2 + X], 5\nlea RA, [X]\n", false},
      {"X = ext + 4\nmov eax, [RB + X]\nlea RA, [X + RB*8]\npush X\n", true},
      // Holding a place: `$` and `$$` of the assignment, as a label there.
      {"nop\nX = $\nDA X\nmov eax, X\nmov eax, [RB + X]\njmp X\ncall X\njz X\npush X\n", false},
      {"X = $ + 3\nnop\nnop\nnop\nnop\ncall X\nDA X\nmov eax, [RB + X + 1]\n", false},
      {"nop\nX = $$ + 2\nDA X\nmov eax, [RB + X]\ncall X\n", false},
      {"nop\nX = $\njz X\ntimes 20 nop\nX = $\nnop\njmp X\nDA X\n", false},
      {"X = $\ntimes 140 nop\njmp X\njnz X\n", false},
      // A constant naming such a variable, used above its definition.
      {"DA C\nmov eax, [RB + C]\ncall C\npush C\nfoo: nop\nX = foo\nC equ X + 1\nDA C\nX = msg\nDA C\n", false},
      // (nasm's COFF objects leave an equ of an external further down undefined.)
      {"jmp E\nDA E\nmov eax, [RB + E]\nX = ext + 8\nE equ X + 1\n", true, false},
      {"DA P\ncall P\nmov eax, [RB + P]\nnop\nX = $\nP equ X + 2\nnop\nnop\n", false},
      // Jumps to such constants are sized as jumps to what they stand for.
      {"foo: nop\nX = foo\nC equ X + 1\nP equ $ + 1\nnop\nX = $\nQ equ X + 2\njmp C\njz Q\njmp Q\n", false},
      {"nop\nX = $\ntimes 140 nop\njmp C\njz C\nnop\nC equ X + 1\nX = $\njmp D\nD equ X\n", false},
      // A place of another section.
      {"DA W\nmov eax, [RB + W]\nlea RA, [W + 3]\npush W\nmov eax, W - 1\nDA Q\n", false, true,
       "db 1, 2\nW = $ + 1\ndb 3\nQ equ W + 4\n"},
  };
  // nasm's twin: each assignment an %xdefine of its value, where `$` is a
  // label at the assignment's place.
  const auto twin = [](const std::string& code, const std::string& prefix = "") {
    std::istringstream in(code);
    std::string out;
    int places = 0;
    for (std::string line; std::getline(in, line);) {
      const std::size_t eq = line.find(" = ");
      if (eq == std::string::npos) {
        out += line + "\n";
        continue;
      }
      std::string value = line.substr(eq + 3);
      const std::string place = "..@place" + prefix + std::to_string(places);
      bool named = false;
      for (std::size_t at = 0; (at = value.find('$', at)) != std::string::npos;) {
        if (at + 1 < value.size() && value[at + 1] == '$') {
          at += 2;
          continue;
        }
        value.replace(at, 1, place);
        at += place.size();
        named = true;
      }
      if (named) out += place + ":\n", ++places;
      out += "%xdefine " + line.substr(0, eq) + " (" + value + ")\n";
    }
    return out;
  };
  const auto withRegisters = [](std::string code, int bits) {
    for (std::size_t at; (at = code.find("RB")) != std::string::npos;) code.replace(at, 2, bits == 64 ? "rbx" : "ebx");
    for (std::size_t at; (at = code.find("RA")) != std::string::npos;) code.replace(at, 2, bits == 64 ? "rax" : "eax");
    return code;
  };
  const auto withData = [](std::string code, bool wide) {
    for (std::size_t at; (at = code.find("DA ")) != std::string::npos;) code.replace(at, 2, wide ? "dq" : "dd");
    return code;
  };
  struct Format {
    const char* target;
    const char* nasmFormat;
    const char* emulation;  // nil: a PE image, nasm's twin linked by lld-link
    int bits;
  };
  const Format formats[] = {{"elf64", "elf64", "elf_x86_64", 64}, {"elfx32", "elfx32", "elf32_x86_64", 64},
                            {"elf32", "elf32", "elf_i386", 32},   {"coff64", "win64", "i386pep", 64},
                            {"coff32", "win32", "i386pe", 32},    {"pe64", "win64", nullptr, 64},
                            {"pe32", "win32", nullptr, 32}};
  const std::string data = "nop\nmsg: db \"hello\"\n";
  for (const Format& f : formats) {
    const bool elf = f.target[0] == 'e', pe = !f.emulation;
    if (pe && (!test::HaveProgram("lld-link") || !test::HaveProgram("llvm-readobj"))) continue;
    const bool wide = f.bits == 64 && std::string(f.target) != "elfx32";
    for (const Case& c : cases) {
      if ((pe && c.external) || (!elf && !c.coffTwin)) continue;
      const std::string code = "_start: nop\n" + withRegisters(withData(c.code, wide), f.bits) + "ret\n";
      const std::string head = pe ? std::string(".target(") + f.target + ") { characteristics = 0x22 }\n"
                                  : std::string(".target(") + f.target + ")\n.external(ext = \"ext\")\n";
      const std::string textSection = std::string(".section(\".text\", ") + (elf ? "6" : "0x60000020") + ") {\n";
      const std::string dataSection = std::string(".section(\".data\", ") + (elf ? "3" : "0xC0000040") + ") {\n";
      const std::string before = *c.before ? textSection + "}\n" + dataSection + c.before + "}\n" : "";
      const Output o = Build(head + before + textSection + (pe ? ".entrypoint\n" : "") + code + "}\n" + dataSection +
                             data + "}\n");
      ASSERT_TRUE(o.ok) << f.target << "\n" << c.code << o.errors;
      EXPECT_EQ(o.warnings, "") << f.target << "\n" << c.code;
      Write(dir, pe ? "ours.exe" : "ours.o", o.bytes);
      const std::string twinBefore = *c.before ? "section .data\n" + twin(c.before, "b") + "section .text\n" : "";
      test::WriteText(dir / "twin.asm", "bits " + std::to_string(f.bits) + "\nglobal _start\nextern ext\nsection .text\n" +
                                            twinBefore + twin(code) + "section .data\n" + data);
      ASSERT_EQ(RunIn({"nasm", "-f", f.nasmFormat, "-o", "twin.o", "twin.asm"}, dir).exitCode, 0) << f.target << c.code;
      std::string linked[2], relocations[2];
      bool linkable = true;
      for (int k = 0; k < 2 && linkable; ++k) {
        std::string image = k ? "twin.exe" : "ours.exe";
        if (pe && k) {
          const auto r = RunIn({"lld-link", "/out:twin.exe", f.bits == 64 ? "/entry:_start" : "/entry:start",
                                "/safeseh:no", "/subsystem:console", "/base:0x400000", "/largeaddressaware:no",
                                f.bits == 64 ? "/machine:x64" : "/machine:x86", "twin.o"},
                               dir);
          ASSERT_EQ(r.exitCode, 0) << f.target << r.out << r.err;
        } else if (!pe) {
          std::vector<std::string> ld = {"ld", "-m", f.emulation};
          if (elf) ld.insert(ld.end(), {"-Ttext=0x401000", "-Tdata=0x402000"});
          else ld.push_back("--image-base=0x400000");
          ld.insert(ld.end(), {"--defsym", "ext=0x403000", "-e", "0x401000", "-o", "out", k ? "twin.o" : "ours.o"});
          const auto r = RunIn(ld, dir);
          if (r.exitCode != 0 && r.err.find("unrecognised emulation") != std::string::npos) linkable = false;
          if (!linkable) break;
          ASSERT_EQ(r.exitCode, 0) << f.target << (k ? " twin: " : " ours: ") << r.err << c.code;
          image = "out";
        }
        const auto r = RunIn({"objcopy", "-O", "binary", "-j", ".text", "-j", ".data", image, "image.bin"}, dir);
        ASSERT_EQ(r.exitCode, 0) << f.target << r.err;
        linked[k] = test::ReadText(dir / "image.bin");
        if (pe) {
          const auto b = RunIn({"llvm-readobj", "--coff-basereloc", image}, dir);
          ASSERT_EQ(b.exitCode, 0) << b.err;
          std::istringstream lines(b.out);
          std::string type;
          for (std::string line; std::getline(lines, line);) {
            if (line.find("Type:") != std::string::npos) type = line.substr(line.find(':') + 2);
            if (line.find("Address:") != std::string::npos && type != "ABSOLUTE")
              relocations[k] += type + " " + line.substr(line.find(':') + 2) + "\n";
          }
        }
      }
      if (!linkable) break;
      // The first bytes that differ, in hex.
      std::size_t at = 0;
      while (at < linked[0].size() && at < linked[1].size() && linked[0][at] == linked[1][at]) ++at;
      const auto hex = [&](const std::string& b) {
        std::string h;
        for (std::size_t i = at; i < b.size() && i < at + 16; ++i) h += "0123456789abcdef"[(b[i] >> 4) & 15], h += "0123456789abcdef"[b[i] & 15];
        return h;
      };
      EXPECT_TRUE(linked[0] == linked[1]) << f.target << " at " << at << ": " << hex(linked[0]) << " / nasm "
                                          << hex(linked[1]) << "\n" << c.code;
      EXPECT_EQ(relocations[0], relocations[1]) << f.target << "\n" << c.code;
    }
  }
  // A flat image knows its addresses while the passes run; the forms are
  // still the label's (nasm's bin twin, at an origin).
  for (const int bits : {32, 64}) {
    for (const Case& c : cases) {
      if (c.external || *c.before) continue;
      const std::string code = "_start: nop\n" + withRegisters(withData(c.code, bits == 64), bits) + "ret\n" + data;
      const Output o = Build(".target(bin)\n.bits(" + std::to_string(bits) + ")\n.org(0x401000)\n" + code);
      ASSERT_TRUE(o.ok) << bits << "\n" << c.code << o.errors;
      EXPECT_EQ(o.warnings, "") << bits << "\n" << c.code;
      test::WriteText(dir / "twin.asm", "bits " + std::to_string(bits) + "\norg 0x401000\n" + twin(code));
      const auto r = RunIn({"nasm", "-f", "bin", "-o", "twin.bin", "twin.asm"}, dir);
      ASSERT_EQ(r.exitCode, 0) << r.err << c.code;
      EXPECT_TRUE(o.bytes == test::ReadText(dir / "twin.bin")) << bits << "\n" << c.code;
    }
  }
}

// The same programs with the variable's value spelled out (a label at a
// place) give the same bytes in every output format, TRI and flat images
// included: the file holds no trace of the variable.
TEST(AsmRelocations, VariablesHoldingAddressesAsSpelledOut) {
  struct Pair {
    const char* variable;
    const char* spelled;
  };
  const Pair pairs[] = {
      {"foo: nop\nX = foo\nmov eax, [RB + X]\nlea RA, [X + RB*4 + 8]\nDA X\ncall X\njmp X\npush X\nmov ecx, X\n",
       "foo: nop\nmov eax, [RB + foo]\nlea RA, [foo + RB*4 + 8]\nDA foo\ncall foo\njmp foo\npush foo\nmov ecx, foo\n"},
      {"nop\nX = $ + 1\nnop\nDA X\nmov eax, [RB + X]\njz X\ncall X\npush X\n",
       "nop\nL: nop\nDA L + 1\nmov eax, [RB + L + 1]\njz L + 1\ncall L + 1\npush L + 1\n"},
      {"DA C\nmov eax, [RB + C]\ncall C\nfoo: nop\nX = foo\nC equ X + 1\njmp C\nX = 0\nDA C\n",
       "DA foo + 1\nmov eax, [RB + foo + 1]\ncall foo + 1\nfoo: nop\njmp foo + 1\nDA foo + 1\n"},
  };
  struct Format {
    const char* target;
    int bits;
    const char* section;  // nil: no sections
  };
  const Format formats[] = {{"bin", 32, nullptr},   {"bin", 64, nullptr},    {"tri32", 32, nullptr},
                            {"tri64", 64, nullptr}, {"pe32", 32, "0x60000020"}, {"pe64", 64, "0x60000020"},
                            {"elf32", 32, "6"},      {"elfx32", 64, "6"},       {"elf64", 64, "6"},
                            {"coff32", 32, "0x60000020"}, {"coff64", 64, "0x60000020"}};
  for (const Format& f : formats) {
    const bool wide = f.bits == 64 && std::string(f.target) != "elfx32";
    for (const Pair& p : pairs) {
      std::string bytes[2];
      for (int k = 0; k < 2; ++k) {
        std::string code = k ? p.spelled : p.variable;
        for (const auto& [from, to] : {std::pair{"DA", wide ? "dq" : "dd"},
                                       std::pair{"RB", f.bits == 64 ? "rbx" : "ebx"},
                                       std::pair{"RA", f.bits == 64 ? "rax" : "eax"}})
          for (std::size_t at; (at = code.find(from)) != std::string::npos;) code.replace(at, 2, to);
        std::string source = std::string(".target(") + f.target + ")\n.bits(" + std::to_string(f.bits) + ")\n";
        if (f.section)
          source += std::string(".section(\".text\", ") + f.section + ") {\n" +
                    (f.target[0] == 'p' ? ".entrypoint\n" : "") + code + "}\n";
        else
          source += code;
        const Output o = Build(source);
        ASSERT_TRUE(o.ok) << f.target << "\n" << source << o.errors;
        EXPECT_EQ(o.warnings, "") << f.target << "\n" << source;
        bytes[k] = o.bytes;
        // A COFF header carries the clock (TimeDateStamp); two builds may
        // straddle a second.
        if (std::string(f.target).rfind("coff", 0) == 0 && bytes[k].size() >= 8) bytes[k].replace(4, 4, 4, '\0');
      }
      EXPECT_TRUE(bytes[0] == bytes[1]) << f.target << " " << f.bits << "\n" << p.variable;
    }
  }
}

// Reserved space costs nothing whatever its size: a 1 GiB .bss is a small
// object whose section header gives the size (SHT_NOBITS in ELF, no raw
// data in COFF), and trailing reservations in initialised sections are
// written as zeros.
TEST(AsmRelocations, BigReservationsStoreNothing) {
  const Output elf = Build(".target(elf64)\n.section(\".bss\", 3) {\nbig: resb 0x40000000\n}\n"
                           ".section(\".data\", 3) { dd 1\nresb 12\n}\n");
  ASSERT_TRUE(elf.ok) << elf.errors;
  EXPECT_LT(elf.bytes.size(), 4096u);
  const std::size_t shoff = std::size_t(LE(elf.bytes, 40, 8));
  EXPECT_EQ(LE(elf.bytes, shoff + 64 + 4, 4), 8u);             // .bss: SHT_NOBITS
  EXPECT_EQ(LE(elf.bytes, shoff + 64 + 32, 8), 0x40000000u);   // its sh_size
  EXPECT_EQ(LE(elf.bytes, shoff + 128 + 4, 4), 1u);            // .data: SHT_PROGBITS
  EXPECT_EQ(LE(elf.bytes, shoff + 128 + 32, 8), 16u);
  if (test::HaveProgram("readelf")) {
    test::TempDir dir;
    const auto r = RunIn({"readelf", "-SW", Write(dir, "b.o", elf.bytes)}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(".bss              NOBITS          0000000000000000 000200 40000000"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(".note.GNU-stack   PROGBITS"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  const Output coff = Build(".target(coff64)\n.section(\".bss\", 0xC0000080) {\nresb 0x40000000\n}\n");
  ASSERT_TRUE(coff.ok) << coff.errors;
  EXPECT_LT(coff.bytes.size(), 4096u);
  EXPECT_EQ(LE(coff.bytes, 20 + 16, 4), 0x40000000u);  // SizeOfRawData
  EXPECT_EQ(LE(coff.bytes, 20 + 20, 4), 0u);           // PointerToRawData
}

// ---------------------------------------------------------------------------
// RUNTIME
// ---------------------------------------------------------------------------

std::string MappingOf(const void* address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  while (std::getline(maps, line)) {
    unsigned long long lo = 0, hi = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi) return perms;
  }
  return "";
}

TEST(AsmRuntime, ImportsBindThroughTheLoaderAndTheImageIsNeverWritableAndExecutable) {
  // An import the code uses must be there before it runs: a function or a
  // library the system cannot provide is an error naming it, at its import
  // statement. One nothing references gets its slot and no complaint.
  const std::string imports = ".target(runtime)\n.library(\"libc.so.6\") {\n strlen = \"strlen\"\n missing = \"no_such_function_x\"\n}\n";
  const std::string code = " lea rdi, [rel text]\n sub rsp, 8\n call [rel strlen]\n add rsp, 8\n ret\ntext: db \"hello, world\", 0\n";
  for (const auto& [source, error] : std::vector<std::pair<std::string, std::string>>{
           {imports + " add rax, [rel missing]\n" + code,
            "Error(unknown)[?](4,2): Function not found: no_such_function_x in libc.so.6\r\n"},
           {".target(runtime)\n.library(\"libno_such_library_x.so.7\") { f = \"f\" }\n call [rel f]\n ret\n",
            "Error(unknown)[?](2,41): Library cannot be loaded: libno_such_library_x.so.7 ("}}) {
    TAssembler refused;
    refused.ParseString(source);
    EXPECT_FALSE(refused.Assemble());
    EXPECT_EQ(refused.ErrorText.substr(0, error.size()), error);
  }
  // A size field at the head of the image, its constant defined after the text.
  TAssembler sized;
  sized.ParseString(".target(runtime)\n mov eax, [rel hdr]\n ret\nhdr: dd len\nmsg: db \"hello\"\nlen equ $ - msg\n");
  ASSERT_TRUE(sized.Assemble()) << sized.ErrorText;
  ASSERT_TRUE(sized.MakeRuntimeImageExecutable());
  EXPECT_EQ(reinterpret_cast<std::int64_t (*)()>(sized.RuntimeEntryPoint)(), 5);
  TAssembler as;
  as.ParseString(imports + code);
  ASSERT_TRUE(as.Assemble()) << as.ErrorText;
  ASSERT_NE(as.RuntimeEntryPoint, nullptr);
  EXPECT_EQ(as.RuntimeEntryPoint, static_cast<std::uint8_t*>(as.RuntimeImage) + 16);  // after two slots
  EXPECT_EQ(MappingOf(as.RuntimeImage), "rw-p");
  ASSERT_TRUE(as.MakeRuntimeImageExecutable());
  EXPECT_EQ(MappingOf(as.RuntimeImage), "r-xp");
  const auto entry = reinterpret_cast<std::int64_t (*)()>(as.RuntimeEntryPoint);
  EXPECT_EQ(entry(), 12);
  // A second assembly reuses the block: writable again while it is filled.
  ASSERT_TRUE(as.Assemble()) << as.ErrorText;
  EXPECT_EQ(MappingOf(as.RuntimeImage), "rw-p");
  ASSERT_TRUE(as.MakeRuntimeImageExecutable());
  EXPECT_EQ(reinterpret_cast<std::int64_t (*)()>(as.RuntimeEntryPoint)(), 12);
}

// ---------------------------------------------------------------------------
// COFF
// ---------------------------------------------------------------------------

TEST(AsmCOFF, HeaderSymbolsAndRelocationOverflow) {
  // COFF32 gains "@feat.00"; a ten-character section name is cut; the first
  // long name sits at string table offset 4.
  const Output o = Build(".target(coff32)\n.public(thirteenchars = \"thirteenchars\")\n"
                         ".section(\".textlong1\", 0x60000020, 128) { thirteenchars: dd thirteenchars }\n");
  ASSERT_TRUE(o.ok) << o.errors;
  EXPECT_EQ(LE(o.bytes, 0, 2), 0x14Cu);
  EXPECT_EQ(o.bytes.substr(20, 8), ".textlon");
  EXPECT_EQ(LE(o.bytes, 20 + 36, 4), 0x60000020u);  // alignment 128 adds no code
  const std::uint64_t symbols = LE(o.bytes, 8, 4), count = LE(o.bytes, 12, 4);
  EXPECT_EQ(count, 2u + 3 + 2);  // .file+aux, section+aux, .absolut, 2 user symbols
  const std::size_t strings = std::size_t(symbols + 18 * count);
  EXPECT_EQ(LE(o.bytes, strings, 4), 18u);
  EXPECT_EQ(o.bytes.substr(strings + 4, 14), std::string("thirteenchars\0", 14));
  bool feature = false;
  for (std::size_t i = 0; i < count; ++i)
    if (o.bytes.substr(std::size_t(symbols + 18 * i), 8) == "@feat.00") feature = true;
  EXPECT_TRUE(feature);

  const Output empty = Build(".target(coff32)\n");
  EXPECT_FALSE(empty.ok);
  EXPECT_NE(empty.errors.find("No sections"), std::string::npos) << empty.errors;
  const Output dos = Build(".target(coffdos)\n.section(\".text\", 0x60000020) { ret }\n");
  ASSERT_TRUE(dos.ok) << dos.errors;
  EXPECT_EQ(dos.bytes.find("@feat.00"), std::string::npos);
  const Output byte = Build(".target(coff64)\n.external(e = \"e\")\n.section(\".d\", 0xC0000040) { db e }\n");
  EXPECT_FALSE(byte.ok);
  EXPECT_NE(byte.errors.find("Unsupported relocation type for COFF"), std::string::npos) << byte.errors;

  // 70,000 relocations: count 65535, the overflow flag and an extra first
  // record; objdump reads every relocation.
  std::string big = ".target(coff64)\n.external(e = \"e\")\n.section(\".data\", 0xC0000040) {\n";
  big += "!repeat (70000) { dq e }\n}\n";
  const Output b = Build(big);
  ASSERT_TRUE(b.ok) << b.errors;
  EXPECT_EQ(LE(b.bytes, 20 + 32, 2), 65535u);
  EXPECT_EQ(LE(b.bytes, 20 + 36, 4) & 0x1000000u, 0x1000000u);
  if (test::HaveProgram("objdump")) {
    test::TempDir dir;
    const auto r = RunIn({"objdump", "-r", Write(dir, "big.obj", b.bytes)}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::size_t lines = 0;
    for (std::size_t at = r.out.find("IMAGE_REL_AMD64_ADDR64"); at != std::string::npos;
         at = r.out.find("IMAGE_REL_AMD64_ADDR64", at + 1))
      ++lines;
    EXPECT_EQ(lines, 70000u);
  }
}

// Our COFF objects link with nasm-made ones under ld (i386pe, i386pep) and
// lld-link; calls and data addresses resolve as in the all-nasm link.
TEST(AsmCOFF, LinkedWithNasmObjects) {
  if (!test::HaveProgram("nasm") || !test::HaveProgram("ld") || !test::HaveProgram("objdump"))
    GTEST_SKIP() << "nasm or binutils missing";
  test::TempDir dir;
  struct Case {
    const char* target;
    const char* nasmFormat;
    const char* emulation;
    const char* bits;
    const char* prefix;  // 32-bit Windows names carry an underscore
  };
  for (const Case c : {Case{"coff64", "win64", "i386pep", "64", ""}, Case{"coff32", "win32", "i386pe", "32", "_"}}) {
    const std::string p = c.prefix;
    const Output o = Build(std::string(".target(") + c.target + ")\n.external(nf = \"" + p + "nf\")\n.public(start = \"" +
                           p + "start\")\n.section(\".text\", 0x60000020, 16) {\nstart: call nf\n mov eax, [tab + 4]\n ret\n}\n"
                           ".section(\".data\", 0xC0000040, 4) { tab: dd start, tab + 8 }\n");
    ASSERT_TRUE(o.ok) << o.errors;
    Write(dir, "ours.obj", o.bytes);
    const std::string twin = std::string("bits ") + c.bits + "\nglobal " + p + "start\nextern " + p +
                             "nf\nsection .text align=16\n" + p + "start: call " + p + "nf\n mov eax, [tab + 4]\n ret\n" +
                             "section .data align=4\ntab: dd " + p + "start, tab + 8\n";
    test::WriteText(dir / "twin.asm", twin);
    test::WriteText(dir / "nf.asm", std::string("bits ") + c.bits + "\nglobal " + p + "nf\nsection .text\n" + p + "nf: ret\n");
    ASSERT_EQ(RunIn({"nasm", "-f", c.nasmFormat, "-o", "twin.obj", "twin.asm"}, dir).exitCode, 0);
    ASSERT_EQ(RunIn({"nasm", "-f", c.nasmFormat, "-o", "nf.obj", "nf.asm"}, dir).exitCode, 0);
    std::string dumps[2];
    for (int k = 0; k < 2; ++k) {
      const std::string obj = k ? "twin.obj" : "ours.obj";
      auto r = RunIn({"ld", "-m", c.emulation, "--image-base=0x400000", "-e", p + "start", "-o", "x.exe", obj, "nf.obj"}, dir);
      ASSERT_EQ(r.exitCode, 0) << c.target << r.err;
      r = RunIn({"objdump", "-d", "-s", "-j", ".text", "-j", ".data", "x.exe"}, dir);
      ASSERT_EQ(r.exitCode, 0);
      dumps[k] = r.out.substr(r.out.find("Contents"));
    }
    // The text sections agree up to the tail padding, data exactly.
    const auto code = [](const std::string& d) {
      std::string lines;
      std::istringstream in(d.substr(d.find("Disassembly")));
      for (std::string line; std::getline(in, line) && line.find("ret") == std::string::npos;)
        if (line.find('\t') != std::string::npos) lines += line + "\n";
      return lines;
    };
    EXPECT_EQ(code(dumps[0]), code(dumps[1])) << c.target;
    EXPECT_EQ(dumps[0].substr(dumps[0].find("section .data"), 60), dumps[1].substr(dumps[1].find("section .data"), 60));
    if (test::HaveProgram("lld-link")) {
      const auto r = RunIn({"lld-link", "/out:l.exe", "/entry:start", "/safeseh:no", "/subsystem:console", "/base:0x400000",
                          "/largeaddressaware:no",
                          std::string("/machine:") + (c.bits == std::string("64") ? "x64" : "x86"), "ours.obj", "nf.obj"},
                         dir);
      EXPECT_EQ(r.exitCode, 0) << c.target << r.out << r.err;
    }
  }
}

// ---------------------------------------------------------------------------
// PE
// ---------------------------------------------------------------------------

TEST(AsmPE, HeadersImportsExportsAndRelocations) {
  const Output o = Build(
      ".target(pe32) { characteristics = 0x102 }\n.library(\"kernel32.dll\") {\n ExitProcess = \"ExitProcess\"\n"
      " GetTickCount = \"GetTickCount\"\n unused = \"Unused\"\n}\n.library(\"user32.dll\") {\n MessageBoxA = \"MessageBoxA\"\n}\n"
      ".export(start = \"zstart\")\n.export(helper = \"ahelper\")\n"
      ".section(\".text\", 0x60000020) {\n.entrypoint\nstart: call [GetTickCount]\n push 0\n call [ExitProcess]\n"
      "helper: mov eax, [tab]\n ret\n}\n"
      ".section(\".averylongname\", 0xC0000040) { tab: dd start, helper }\n"
      ".section(\".bss\", 0xC0000080) { resb 100 }\n");
  ASSERT_TRUE(o.ok) << o.errors;
  EXPECT_EQ(LE(o.bytes, 0x3C, 4), 0x80u);
  EXPECT_EQ(o.bytes.substr(0x4E, 39), "This program cannot be run in DOS mode.");
  if (!test::HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "python3 missing";
  test::TempDir dir;
  Write(dir, "t.exe", o.bytes);
  const char* script = R"(
import pefile, sys
p = pefile.PE('t.exe')
w = [x for x in p.get_warnings() if 'makes up' not in x]
print('warnings', w)
print('entry', hex(p.OPTIONAL_HEADER.AddressOfEntryPoint), hex(p.OPTIONAL_HEADER.SizeOfImage), hex(p.OPTIONAL_HEADER.SizeOfHeaders))
for s in p.sections: print('section', s.Name.rstrip(b'\0').decode(), hex(s.VirtualAddress), s.SizeOfRawData, hex(s.PointerToRawData))
for e in p.DIRECTORY_ENTRY_IMPORT: print('import', e.dll.decode(), [i.name.decode() for i in e.imports])
print('exports', [(s.name.decode(), s.ordinal, hex(s.address)) for s in p.DIRECTORY_ENTRY_EXPORT.symbols])
for b in p.DIRECTORY_ENTRY_BASERELOC:
  if b.entries: print('reloc', hex(b.struct.VirtualAddress), [(hex(e.rva), e.type) for e in b.entries])
)";
  test::WriteText(dir / "check.py", script);
  const auto r = RunIn({"/usr/bin/python3", "check.py"}, dir);
  if (r.err.find("No module named 'pefile'") != std::string::npos) GTEST_SKIP() << "python3-pefile missing";
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const char* expected[] = {
      "warnings []",
      "entry 0x1000 0x7000 0x400",
      "section .text 0x1000 512 0x400",
      "section .averylo 0x2000 512 0x600",
      "section .bss 0x3000 0 0x0",
      "section .idata 0x4000 512 0x800",
      "section .edata 0x5000 512 0xa00",
      "section .reloc 0x6000 512 0xc00",
      "import kernel32.dll ['ExitProcess', 'GetTickCount']",
      "import user32.dll",
      "exports [('ahelper', 2, '0x100e'), ('zstart', 1, '0x1000')]",
      // A block takes every entry up to 4095 above its first one.
      "reloc 0x1002 [('0x1002', 3), ('0x100a', 3), ('0x100f', 3), ('0x2000', 3)]",
      // Blocks end on a 32-bit boundary: an odd count takes a type 0 entry.
      "reloc 0x2004 [('0x2004', 3), ('0x2004', 0)]",
  };
  for (const char* line : expected) {
    if (std::string(line) == "import user32.dll") EXPECT_EQ(r.out.find(line), std::string::npos) << r.out;
    else EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

TEST(AsmPE, BaseRelocationBlocksAndErrors) {
  // 32-bit fix-ups at relative addresses 0x1000, 0x1800 and 0x2100.
  const Output o = Build(".target(pe32) { characteristics = 0x102 }\n.section(\".text\", 0x60000020) {\n.entrypoint\n"
                         "a: dd a\ntimes 0x7FC db 0\ndd a\ntimes 0x8FC db 0\ndd a\n}\n");
  ASSERT_TRUE(o.ok) << o.errors;
  // .reloc follows .text (0x1000 + 0x1104 rounded up: 0x3000), raw data after
  // the .text raw data.
  const std::size_t relocRaw = 0x200 + 0x1200;
  const std::string expected("\x00\x10\x00\x00\x0C\x00\x00\x00\x00\x30\x00\x38"
                             "\x00\x21\x00\x00\x0C\x00\x00\x00\x00\x30\x00\x00"
                             "\0\0\0\0\0\0\0\0",
                             32);
  EXPECT_EQ(o.bytes.substr(relocRaw, 32), expected);
  struct Case {
    const char* source;
    const char* error;
  };
  for (const Case c : {Case{".target(pe32)\n", "Invalid entry point"},
                       Case{".target(pe32)\n.section(\".t\", 0) { ret }\n", "Invalid entry point"},
                       Case{".target(pe64)\n.section(\".t\", 0) {\n.entrypoint\n jmp short far\n}\n"
                            ".section(\".u\", 0) { times 300 nop\n far: ret }\n",
                            ""},
                       Case{".target(pe32)\n.export(x = \"x\")\n.external(x = \"x\")\n.section(\".t\", 0) {\n.entrypoint\nret }\n",
                            "Exported symbol is not in a section"}}) {
    const Output r = Build(c.source);
    EXPECT_FALSE(r.ok) << c.source;
    EXPECT_NE(r.errors.find(c.error), std::string::npos) << c.source << r.errors;
    if (std::string(c.error) == "Invalid dword value range") {
      EXPECT_FALSE(r.bytes.empty()) << "an image with fix-up errors is still written";
    }
  }
}

// In a PE image `$` and `$$` are addresses, as its labels are: a jump to `$`
// jumps to itself, `dd $` holds its own address with a base relocation, a
// place written by a constant defined further down too; a distance from a
// label stays a number without one.
TEST(AsmPE, PlacesAreAddresses) {
  const Output o = Build(".target(pe32) { characteristics = 0x102 }\n.section(\".text\", 0x60000020) {\n.entrypoint\n"
                         "l: jmp near $\ndd $$, $, X, l, $ - l\nX equ $\nret\n}\n");
  ASSERT_TRUE(o.ok) << o.errors;
  // .text at 0x401000 (raw data at 0x200), .reloc after it (raw at 0x400).
  const std::string text("\xE9\xFB\xFF\xFF\xFF\x00\x10\x40\x00\x09\x10\x40\x00\x19\x10\x40\x00\x00\x10\x40\x00"
                         "\x15\x00\x00\x00\xC3",
                         26);
  EXPECT_EQ(o.bytes.substr(0x200, text.size()), text);
  // One block from the first address field (0x1005): the four addresses.
  const std::string relocations("\x05\x10\x00\x00\x10\x00\x00\x00\x00\x30\x04\x30\x08\x30\x0C\x30", 16);
  EXPECT_EQ(o.bytes.substr(0x400, relocations.size()), relocations);
}

// An instruction naming `$`, `$$` or a constant that stands for an address
// (also one defined further down) takes the form a label takes, with its base
// relocation: the section address is added when the image is laid out, after
// the passes chose the forms. A difference stays a number, sized by value.
// nasm's objects linked by lld-link give the same code and base relocations.
TEST(AsmPE, PlacesAndLaterConstantsTakeTheFormsOfLabels) {
  if (!test::HaveProgram("nasm") || !test::HaveProgram("lld-link") || !test::HaveProgram("objdump") ||
      !test::HaveProgram("llvm-readobj"))
    GTEST_SKIP() << "nasm, lld-link or binutils missing";
  test::TempDir dir;
  for (const int bits : {32, 64}) {
    const std::string b = bits == 64 ? "rbx" : "ebx";
    std::string code = "_start: push $\ncmp eax, $$\nmov eax, [" + b + " + $]\nmov eax, [" + b + " + X]\npush X\n" +
                       "add eax, $ - _start\nL3: nop\nL0: nop\nmov eax, [" + b + " + L0 - L3]\npush L0 - L3\n";
    if (bits == 64) code += "mov rax, $\nmov rcx, X\nmov rdx, $$\n";
    code += "ret\n";
    const std::string data = "msg: db \"hello\"\nX equ msg + 1\n";
    const Output o = Build(std::string(".target(pe") + (bits == 64 ? "64" : "32") +
                           ") { characteristics = 0x22 }\n.section(\".text\", 0x60000020) {\n.entrypoint\n" + code +
                           "}\n.section(\".data\", 0xC0000040) {\n" + data + "}\n");
    ASSERT_TRUE(o.ok) << bits << o.errors;
    EXPECT_EQ(o.warnings, "") << bits;
    Write(dir, "ours.exe", o.bytes);
    test::WriteText(dir / "twin.asm", "bits " + std::to_string(bits) + "\nglobal _start\nsection .text\n" + code +
                                          "section .data\n" + data);
    ASSERT_EQ(RunIn({"nasm", "-f", bits == 64 ? "win64" : "win32", "-o", "twin.obj", "twin.asm"}, dir).exitCode, 0);
    auto r = RunIn({"lld-link", "/out:twin.exe", bits == 64 ? "/entry:_start" : "/entry:start", "/safeseh:no",
                    "/subsystem:console", "/base:0x400000", "/largeaddressaware:no",
                    bits == 64 ? "/machine:x64" : "/machine:x86", "twin.obj"},
                   dir);
    ASSERT_EQ(r.exitCode, 0) << bits << r.out << r.err;
    std::string code2[2], relocations[2];
    for (int k = 0; k < 2; ++k) {
      const std::string exe = k ? "twin.exe" : "ours.exe";
      r = RunIn({"objdump", "-d", "-j", ".text", exe}, dir);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      std::istringstream in(r.out.substr(r.out.find("Disassembly")));
      for (std::string line; std::getline(in, line) && line.find("ret") == std::string::npos;)
        if (line.find('\t') != std::string::npos) code2[k] += line + "\n";
      r = RunIn({"llvm-readobj", "--coff-basereloc", exe}, dir);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      // The entries; a type 0 entry only pads a block.
      std::istringstream lines(r.out);
      std::string type;
      for (std::string line; std::getline(lines, line);) {
        if (line.find("Type:") != std::string::npos) type = line.substr(line.find(':') + 2);
        if (line.find("Address:") != std::string::npos && type != "ABSOLUTE")
          relocations[k] += type + " " + line.substr(line.find(':') + 2) + "\n";
      }
    }
    EXPECT_EQ(code2[0], code2[1]) << bits;
    EXPECT_NE(code2[0].find("push   $0x401000"), std::string::npos) << code2[0];
    EXPECT_EQ(relocations[0], relocations[1]) << bits;
    if (bits == 64) {
      EXPECT_NE(relocations[0].find("DIR64"), std::string::npos) << relocations[0];
    }
  }
}

// Import tables: first import of a name wins, unused imports and libraries
// leave nothing, slots are 8 bytes only in PE64, the first hint shares the
// address table's end, and ImportByOrdinal takes ordinals from the library.
TEST(AsmImports, TablesAndOrdinals) {
  const std::string source =
      ".library(\"a.dll\") {\n f1 = \"F1\"\n f2 = \"F2\"\n unused = \"U\"\n}\n.library(\"b.dll\") {\n dup = \"F1\"\n"
      " nothing = \"N\"\n}\n.section(\".text\", 0x60000020) {\n.entrypoint\n call [f1]\n call [f2]\n}\n";
  struct Case {
    const char* target;
    int slot;
  };
  for (const Case c : {Case{"pe32", 4}, Case{"pe64", 8}, Case{"coff64", 4}}) {
    TAssembler as;
    as.ParseString(std::string(".target(") + c.target + ")\n" + source);
    MemoryStream out;
    ASSERT_TRUE(as.Write(&out)) << c.target << as.ErrorText;
    ASSERT_EQ(as.Imports.size(), 4u) << "the second F1 is dropped";
    TAssemblerSection* idata = nullptr;
    for (auto& s : as.Sections)
      if (s->Name == ".idata") idata = s.get();
    ASSERT_NE(idata, nullptr) << c.target;
    const std::string b = idata->Content.ToString();
    // One descriptor and the closing zero one; then "a.dll", the lookup
    // table (2 slots + 0), the address table (2 slots + 0), the hint/name
    // entries, the first one sharing the last two zero bytes.
    const std::size_t name = 40, lookup = name + 6, address = lookup + 3 * std::size_t(c.slot),
                      hints = address + 3 * std::size_t(c.slot);
    EXPECT_EQ(b.substr(name, 6), std::string("a.dll\0", 6)) << c.target;
    EXPECT_EQ(b.substr(hints, 3), "F1\0"s) << c.target;
    EXPECT_EQ(b.substr(hints + 3, 5), "\0\0F2\0"s) << c.target;
    EXPECT_EQ(b.size(), hints + 8) << c.target;
    EXPECT_EQ(as.Imports[0].SlotAddress, std::int64_t(address));
    EXPECT_EQ(as.Imports[0].EntryValue, std::int64_t(hints - 2));
  }
  // A source that writes an ".idata" section itself keeps it; the tables
  // come first in every pass.
  {
    TAssembler own;
    own.ParseString(".target(pe32)\n.library(\"k.dll\") {\n f = \"F\"\n}\n.section(\".text\", 0x60000020) {\n"
                    ".entrypoint\n call [f]\n}\n.section(\".idata\", 0x40000040) { db \"mine\" }\n");
    MemoryStream out;
    ASSERT_TRUE(own.Write(&out)) << own.ErrorText;
    ASSERT_EQ(own.Sections.size(), 2u);
    const std::string b = own.Sections[1]->Content.ToString();
    EXPECT_EQ(b.size(), 68u);
    EXPECT_EQ(b.substr(64), "mine");
    EXPECT_EQ(own.DirectoryEntries[1].Size, 64);
  }
  // No used import: no ".idata".
  const Output none = Build(".target(pe32)\n.library(\"a.dll\") {\n f = \"F\"\n}\n"
                            ".section(\".text\", 0x60000020) {\n.entrypoint\nret }\n");
  ASSERT_TRUE(none.ok) << none.errors;
  EXPECT_EQ(none.bytes.find(".idata"), std::string::npos);

  if (!test::HaveProgram("llvm-mc") || !test::HaveProgram("lld-link")) GTEST_SKIP() << "llvm tools missing";
  test::TempDir dir;
  test::WriteText(dir / "f.s", ".text\n.globl _f\n_f:\n ret\n.globl _g\n_g:\n ret\n");
  ASSERT_EQ(RunIn({"llvm-mc", "-filetype=obj", "-triple=i686-pc-windows-msvc", "-o", "f.obj", "f.s"}, dir).exitCode, 0);
  const auto r = RunIn({"lld-link", "/dll", "/noentry", "/safeseh:no", "/machine:x86", "/out:lib.dll", "/export:f,@7",
                        "/export:g,@9", "f.obj"},
                       dir);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  TAssembler as;
  as.ImportByOrdinal = 1;
  as.ParseString(".target(pe32)\n.library(\"" + (dir / "lib.dll").string() + "\") {\n f = \"f\"\n h = \"h\"\n}\n"
                 ".section(\".text\", 0x60000020) {\n.entrypoint\n call [f]\n call [h]\n}\n");
  MemoryStream out;
  ASSERT_TRUE(as.Write(&out)) << as.ErrorText;
  EXPECT_EQ(as.Imports[0].EntryValue, 0x80000007);
  EXPECT_LT(as.Imports[1].EntryValue, 0x1000) << "a name the library lacks stays a name";
}

// Export tables list every export with its function; names are sorted and a
// repeated symbol or name keeps the first export.
TEST(AsmExports, SortedNamesAndDuplicates) {
  TAssembler as;
  as.ParseString(".target(pe32) { characteristics = 0x2103 }\n.export(b = \"beta\")\n.export(a = \"alpha\")\n"
                 ".export(b = \"again\")\n.export(c = \"alpha\")\n"
                 ".section(\".text\", 0x60000020) {\n.entrypoint\na: nop\nb: nop\nc: ret\n}\n");
  MemoryStream out;
  ASSERT_TRUE(as.Write(&out)) << as.ErrorText;
  ASSERT_EQ(as.Exports.size(), 2u);
  TDLLLoader loader;
  out.Seek(0, SeekOrigin::Begin);
  ASSERT_TRUE(loader.LoadFromStream(&out));
  ASSERT_EQ(loader.ExportTable.size(), 2u);
  EXPECT_EQ(loader.ExportTable[0].Name, "alpha");
  EXPECT_EQ(loader.ExportTable[0].Ordinal, 2);
  EXPECT_EQ(loader.RelativeAddressOf(loader.ExportTable[0].Address), 0x1000);
  EXPECT_EQ(loader.ExportTable[1].Name, "beta");
  EXPECT_EQ(loader.ExportTable[1].Ordinal, 1);
  EXPECT_EQ(loader.RelativeAddressOf(loader.ExportTable[1].Address), 0x1001);
}

// ---------------------------------------------------------------------------
// COM, MZ, OMF, TRI
// ---------------------------------------------------------------------------

TEST(AsmDOS, COMEqualsNasmAndMZHeaderFields) {
  const std::string body = "start: mov dx, msg\n mov ah, 9\n int 0x21\n jmp start\nmsg: db \"hi$\"\n dw msg, start\n";
  const Output com = Build(".target(com)\n" + body);
  ASSERT_TRUE(com.ok) << com.errors;
  if (test::HaveProgram("nasm")) {
    test::TempDir dir;
    test::WriteText(dir / "t.asm", "bits 16\norg 100h\n" + body);
    ASSERT_EQ(RunIn({"nasm", "-f", "bin", "-o", "t.com", "t.asm"}, dir).exitCode, 0);
    EXPECT_EQ(com.bytes, test::ReadText(dir / "t.com"));
  }
  const Output tooBig = Build(".target(com)\ntimes 65281 db 0\n");
  EXPECT_FALSE(tooBig.ok);
  EXPECT_NE(tooBig.errors.find("Image too large for COM"), std::string::npos);

  // Empty source: a 32-byte file.
  const Output empty = Build(".target(mzexe)\n");
  ASSERT_TRUE(empty.ok) << empty.errors;
  ASSERT_EQ(empty.bytes.size(), 32u);
  EXPECT_EQ(LE(empty.bytes, 2, 2), 32u);
  EXPECT_EQ(LE(empty.bytes, 4, 2), 1u);
  EXPECT_EQ(LE(empty.bytes, 8, 2), 2u);
  EXPECT_EQ(LE(empty.bytes, 14, 2), 3u);
  // Entry at 0x20, 100 bytes reserved, a SEG16 fix-up at 0x1234.
  const Output mz = Build(".target(mzexe)\n.segment(s1) {\ntimes 0x20 db 0\n.entrypoint\ntimes 0x1234 - 0x20 db 0\n"
                          "dw seg16 s1\n.end\nresb 100\n}\n");
  ASSERT_TRUE(mz.ok) << mz.errors;
  EXPECT_EQ(LE(mz.bytes, 6, 2), 1u);       // relocations
  EXPECT_EQ(LE(mz.bytes, 10, 2), 7u);      // minimum extra paragraphs
  EXPECT_EQ(LE(mz.bytes, 20, 2), 0x120u);  // IP
  EXPECT_EQ(LE(mz.bytes, 22, 2), 0xFFF0u); // CS
  EXPECT_EQ(LE(mz.bytes, 24, 2), 28u);
  EXPECT_EQ(LE(mz.bytes, 28, 2), 0x4u);
  EXPECT_EQ(LE(mz.bytes, 30, 2), 0x123u);
  TAssembler extended;
  extended.MZExtendedHeader = true;
  extended.ParseString(".target(mzexe)\n.segment(s1) { dw seg16 s1, seg16 s1, seg16 s1 }\n");
  MemoryStream out;
  ASSERT_TRUE(extended.Write(&out)) << extended.ErrorText;
  EXPECT_EQ(LE(out.ToString(), 8, 2), 5u);
  EXPECT_EQ(LE(out.ToString(), 24, 2), 64u);
  // An entry point beyond what the 16-bit IP field holds.
  const Output huge = Build(".target(mzexe)\nresb 0x10000\n.entrypoint\nret\n");
  EXPECT_FALSE(huge.ok);
  EXPECT_NE(huge.errors.find("Image too large for MZ"), std::string::npos) << huge.errors;
}

TEST(AsmOMF, DefinitionRecords) {
  const Output plain = Build(".target(omf32)\n");
  ASSERT_TRUE(plain.ok) << plain.errors;
  // Module header (empty name), then the translator comment.
  EXPECT_EQ(plain.bytes, std::string("\x80\x02\x00\x00\x7E"
                                     "\x88\x08\x00\x00\x00ORVEL\x00",
                                     16)
                             .substr(0, 10) +
                             plain.bytes.substr(10));
  const std::string comment = plain.bytes.substr(5);
  std::uint8_t sum = 0;
  for (char ch : comment) sum = std::uint8_t(sum + (unsigned char)ch);
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(comment.substr(0, 10), std::string("\x88\x08\x00\x00\x00ORVEL", 10));
  const Output o = Build(".target(omf16)\n.library(\"k.dll\") {\n f = \"Func\"\n}\n.export(g = \"Gexp\")\n"
                         ".section(\".t\", 0) { g: ret }\n");
  ASSERT_TRUE(o.ok) << o.errors;
  EXPECT_NE(o.bytes.find(std::string("\x00\xA0\x01\x00\x04" "Func\x05k.dll\x01" "F", 16)), std::string::npos);
  EXPECT_NE(o.bytes.find(std::string("\x00\xA0\x02\x00\x04" "Gexp\x01G", 11)), std::string::npos);
  // The same definitions from nasm -f obj: equal from the comment class on
  // (nasm sets the no-purge and no-list bits in the comment type byte).
  if (test::HaveProgram("nasm")) {
    test::TempDir dir;
    test::WriteText(dir / "t.asm", "import Func k.dll F\nexport G Gexp\nsection _TEXT\nG: ret\nglobal G\n");
    ASSERT_EQ(RunIn({"nasm", "-f", "obj", "-o", "t.obj", "t.asm"}, dir).exitCode, 0);
    const std::string theirs = test::ReadText(dir / "t.obj");
    const auto definitions = [](const std::string& b) {
      std::string d;
      for (std::size_t at = 0; at + 3 <= b.size();) {
        const std::size_t length = std::size_t(LE(b, at + 1, 2));
        if ((unsigned char)b[at] == 0x88 && length >= 3 && (unsigned char)b[at + 4] == 0xA0)
          d += b.substr(at + 4, length - 2) + "|";
        at += 3 + length;
      }
      return d;
    };
    EXPECT_EQ(definitions(o.bytes), definitions(theirs));
    EXPECT_EQ(definitions(o.bytes).size(), 28u);  // both records were found
  }
  // A 300-character module name is cut to 255.
  TAssembler as;
  as.SourceFileName = std::string(300, 'm');
  as.ParseString(".target(omf16)\n");
  MemoryStream out;
  ASSERT_TRUE(as.Write(&out));
  EXPECT_EQ(LE(out.ToString(), 1, 2), 257u);
  EXPECT_EQ((unsigned char)out.ToString()[3], 255);
}

TEST(AsmTRI, ImageFixUpsAndSymbols) {
  const Output empty = Build(".target(tri32)\n");
  ASSERT_TRUE(empty.ok);
  ASSERT_EQ(empty.bytes.size(), 28u);
  EXPECT_EQ(LE(empty.bytes, 20, 4), 28u);
  EXPECT_EQ(LE(empty.bytes, 24, 4), 28u);
  const Output o = Build(".target(tri32)\n.external(e = \"ext\")\n.public(a = \"pa\")\n"
                         "a: dd a\n call e\n call a\n dq a\n.end\n resb 8\n");
  ASSERT_TRUE(o.ok) << o.errors;
  EXPECT_EQ(LE(o.bytes, 4, 4), 22u);  // stored: 4 + 5 + 5 + 8
  EXPECT_EQ(LE(o.bytes, 8, 4), 30u);  // with the reserved space
  EXPECT_EQ(LE(o.bytes, 12, 4), 2u);  // dd a and call e; not call a, not dq a
  EXPECT_EQ(LE(o.bytes, 16, 4), 1u);
  const std::size_t fix = std::size_t(LE(o.bytes, 20, 4));
  EXPECT_EQ(o.bytes.substr(fix, 7), std::string("\x01\x20\x00\x00\x00\x00\x00", 7));
  EXPECT_EQ(o.bytes.substr(fix + 7, 15), std::string("\x02\x20\x01\x05\x00\x00\x00\x04\x00\x00\x00" "ext", 14) + '\0');
  const std::size_t symbols = std::size_t(LE(o.bytes, 24, 4));
  EXPECT_EQ(o.bytes.substr(symbols), std::string("\x03\x00\x00\x00pa\x00\x00\x00\x00\x00", 11));
}

// Writing the same tree into another target gives what a fresh assembler
// writes.
TEST(AsmOutput, SecondWriteEqualsFreshAssembler) {
  const std::string source = ".external(e = \"e\")\n.public(f = \"f\")\n"
                             ".section(\".text\", 0x60000020) {\nf: call e\n lea rax, [rel d]\n ret\n}\n"
                             ".section(\".data\", 0xC0000040) { d: dq f + 8 }\n";
  TAssembler as;
  as.ParseString(".target(coff64)\n" + source);
  MemoryStream first, second;
  ASSERT_TRUE(as.Write(&first)) << as.ErrorText;
  as.Target = 10;
  ASSERT_TRUE(as.Write(&second)) << as.ErrorText;
  const Output fresh = Build(".target(elf64)\n" + source);
  ASSERT_TRUE(fresh.ok) << fresh.errors;
  EXPECT_EQ(second.ToString(), fresh.bytes);
}

// ---------------------------------------------------------------------------
// Names never defined
// ---------------------------------------------------------------------------

// The statements of both tests: memory operands with a displacement beside
// registers (an address form leaves a zero displacement out) and shift and
// rotate counts (the form by 1 has no field for the count), each naming M.
const std::vector<std::string> kNamed64 = {
    "mov eax, [rbx + M]", "mov eax, [rbx + rcx*4 + M]", "mov eax, [M + rbx]", "mov eax, [rbx - M]",
    "mov eax, [rbx + M*2]", "mov eax, [ebx + M]", "mov [rbx + M], eax", "lea rax, [rbx + M]",
    "jmp qword [rbx + M]", "call qword [rbx + M]", "push qword [rbx + M]", "movzx eax, byte [rbx + M]",
    "cmp byte [rbx + M], 1", "imul eax, [rbx + M], 5", "vmovdqu32 zmm0, [rbx + M]", "shl eax, M", "rol eax, M",
    "sar ecx, M", "rcl byte [rbx], M"};
const std::vector<std::string> kNamed32 = {"mov eax, [ebx + M]", "lea eax, [M + ebx + esi*8]", "push dword [ebx - M]",
                                           "mov ax, [bx + si + M]", "shl eax, M", "rcr word [ebx], M"};
// Values whose terms in M cancel or are multiplied by 0, which folding
// takes out while the statement is parsed, before any pass reads M:
// immediates, data, counts and displacements, in 64- and 32-bit code.
const std::vector<std::string> kFolded64 = {
    "mov eax, M - M", "dd M - M", "dd 1, M - M, 2", "mov eax, [rbx + M - M]", "mov eax, [M - M + rbx]",
    "mov eax, M*0", "mov eax, 0*M", "mov eax, [rbx + M*0]", "mov eax, M & 0", "mov eax, (M - M) * 4",
    "times M - M nop", "mov eax, M*2 - M*2", "mov eax, M + M - M*2", "lea rax, [rbx + rcx*4 + M - M + 8]",
    "push qword [rbx + M*0]", "shl eax, M - M + 1", "mov eax, (M - M) ? 1 : 2", "mov eax, 1 && M*0",
    "mov eax, 1 ? M*0 : 2"};
const std::vector<std::string> kFolded32 = {"mov eax, M - M", "dd M*0", "mov eax, [ebx + M - M]",
                                            "mov ax, [bx + si + M*0]", "times M & 0 nop"};
// Values that fold M away once `$` or `$$` is known, which in a flat image
// is where the value is written (both are 0 at its first byte). Images and
// objects with sections refuse them too (a place of a section times a
// number is no relocatable value).
const std::vector<std::string> kWithPlaces = {"mov eax, M * $", "mov eax, M & 0 - $", "mov eax, M * $$",
                                              "push M & -$", "shl eax, M & -$", "dd M * $$", "dd $ * M"};

// A name that is never defined is an error wherever its value is written,
// as it is for an immediate (nasm: "symbol `M' not defined"), in flat
// images and objects alike: no output, and the message at its line. Section
// flags and alignment are written too; a condition keeps the warning.
TEST(AsmOutput, NamesNeverDefinedAreErrorsWhereverTheirValueIsWritten) {
  struct Frame {
    const char* head;
    const char* tail;
    int line;  // of the statement
    const std::vector<std::string>* statements;
  };
  const Frame frames[] = {
      {".target(bin)\n.bits(64)\n", "\n", 3, &kNamed64},
      {".target(pe64)\n.section(\".text\", 0x60000020) {\n.entrypoint\n", "\nret\n}\n", 4, &kNamed64},
      {".target(elf64)\n.section(\".text\", 6) {\n", "\n}\n", 3, &kNamed64},
      {".target(bin)\n.bits(32)\n", "\n", 3, &kNamed32},
      {".target(pe32)\n.section(\".text\", 0x60000020) {\n.entrypoint\n", "\nret\n}\n", 4, &kNamed32},
      {".target(elf32)\n.section(\".text\", 6) {\n", "\n}\n", 3, &kNamed32},
  };
  for (const Frame& f : frames) {
    // An immediate shows the message every other statement must give.
    std::vector<std::string> statements = *f.statements;
    const std::vector<std::string>& folded = f.statements == &kNamed64 ? kFolded64 : kFolded32;
    statements.insert(statements.end(), folded.begin(), folded.end());
    // In a flat image, where the statements with places stand at 0.
    if (std::string(f.head).find("(bin)") != std::string::npos)
      statements.insert(statements.end(), kWithPlaces.begin(), kWithPlaces.end());
    statements.push_back("mov eax, M");
    for (const std::string& s : statements) {
      const std::string source = f.head + s + f.tail;
      const Output r = Build(source);
      EXPECT_FALSE(r.ok) << source;
      EXPECT_EQ(r.errors, "Error(unknown)[?](" + std::to_string(f.line) + ",1): Symbol not found\r\n") << source;
      EXPECT_TRUE(r.bytes.empty()) << source;
    }
  }
  for (const char* target : {"pe32", "elf32", "coff64", "runtime"}) {
    for (const std::string& s : kWithPlaces) {
      const std::string source = std::string(target) == "runtime"
                                     ? ".target(runtime)\n.bits(32)\n" + s + "\nret\n"
                                     : std::string(".target(") + target + ")\n.section(\".text\", 0x60000020) {\n" + s +
                                           "\n}\n";
      const Output r = Build(source);
      EXPECT_FALSE(r.ok) << target << " " << s;
    }
  }
  for (const char* source : {".target(elf64)\n.section(\".text\", M) { db 1 }\n",
                             ".target(elf64)\n.section(\".text\", 6, M) { db 1 }\n",
                             ".target(pe32)\n.section(\".text\", M) {\n.entrypoint\nret\n}\n",
                             ".target(elf64)\n.section(\".text\", M - M) { db 1 }\n",
                             ".target(elf64)\n.section(\".text\", 6, M*0 + 16) { db 1 }\n"}) {
    const Output r = Build(source);
    EXPECT_FALSE(r.ok) << source;
    EXPECT_EQ(r.errors, "Error(unknown)[?](2,1): Symbol not found\r\n") << source;
  }
  for (const char* condition : {"M", "M - M", "M*0"}) {
    const Output r = Build(".target(bin)\n.if (" + std::string(condition) + ") { db 1 } else { db 2 }\n");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(r.bytes, "\x02");
    EXPECT_EQ(r.warnings, "Warning(unknown)[?](2,1): Symbol not found\r\n") << condition;
  }
}

// Folding a value while it is parsed reports what evaluating it as written
// reports: an error where the value is written or assigned while parsing,
// the dialect's warning in a condition (decided while parsing or in the
// passes), and nothing for the parts evaluation passes over (a branch of
// `?:`, the right of `&&`) and for statements the walk never reaches; also
// where the fold was in a constant's definition and the name is the
// argument of a reference to it.
TEST(AsmOutput, FoldingANameAwayReportsWhatEvaluatingItReports) {
  struct Pair {
    const char* folded;
    const char* written;
  };
  const Pair pairs[] = {
      {"dd M - M", "dd M"},
      {"dd (M - M) ? 1 : 2", "dd M ? 1 : 2"},
      {"dd 1 && M*0", "dd 1 && M"},
      {"dd 0 && M*0", "dd 0 && M"},
      {"dd 0 || M - M", "dd 0 || M"},
      {"dd 1 ? M - M : 2", "dd 1 ? M : 2"},
      {"dd 0 ? M - M : 2", "dd 0 ? M : 2"},
      {"dd (__DEFINED__(M) ? M : 0) * 0", "dd __DEFINED__(M) ? M : 0"},
      {"dd __DEFINED__(M) ? M - M : 0", "dd __DEFINED__(M) ? M : 0"},
      {"N equ M - M", "N equ M"},
      {".if (M - M) { db 1 } else { db 2 }", ".if (M) { db 1 } else { db 2 }"},
      {".if (1) { db 1 } else if (M*0) { db 2 }", ".if (1) { db 1 } else if (M) { db 2 }"},
      {".if (0) { db 1 } else if (M*0) { db 2 } else { db 3 }", ".if (0) { db 1 } else if (M) { db 2 } else { db 3 }"},
      {".if (0) {\n.if (M*0) { db 1 }\n}", ".if (0) {\n.if (M) { db 1 }\n}"},
      {".repeat (M*0) { db 1 }", ".repeat (M) { db 1 }"},
      {".while (M*0) { db 1 }", ".while (M) { db 1 }"},
      {"!if (M - M) { db 1 }", "!if (M) { db 1 }"},
      {"!set X = M*0\ndd X", "!set X = M\ndd X"},
      {"!repeat (M*0) { db 1 }", "!repeat (M) { db 1 }"},
      {"!if (0) { db 1 } else if (M*0) { db 2 }", "!if (0) { db 1 } else if (M) { db 2 }"},
      {"!if (1) { db 1 } else if (M*0) { db 2 }", "!if (1) { db 1 } else if (M) { db 2 }"},
      {"X = M*0\ndd X", "X = M\ndd X"},
      {"times 0 dd M*0", "times 0 dd M"},
      {"times 2 dd M*0", "times 2 dd M"},
      // A constant's placeholder folded out of its definition reads its
      // argument all the same.
      {"F equ __PARAMETER__(0) * 0\ndd F(M)", "F equ __PARAMETER__(0) * 1\ndd F(M)"},
      {"F equ __PARAMETER__(0) - __PARAMETER__(0) + __PARAMETER__(1)\nmov eax, [rbx + F(M, 8)]",
       "F equ __PARAMETER__(0) * 1 + __PARAMETER__(1)\nmov eax, [rbx + F(M, 8)]"},
      {"F equ 1 ? 5 : __PARAMETER__(0)\ndd F(M)", "F equ 5\ndd F(M)"},
      {"F equ __PARAMETER__(0) * 0\ndd __DEFINED__(M) ? F(M) : 1", "dd __DEFINED__(M) ? M : 1"},
  };
  for (const Pair& p : pairs) {
    const Output folded = Build(".target(bin)\n.bits(64)\n" + std::string(p.folded) + "\n");
    const Output written = Build(".target(bin)\n.bits(64)\n" + std::string(p.written) + "\n");
    EXPECT_EQ(folded.ok, written.ok) << p.folded;
    EXPECT_EQ(folded.errors, written.errors) << p.folded;
    EXPECT_EQ(folded.warnings, written.warnings) << p.folded;
  }
  // A statement run while parsing sees only what is defined above it: an
  // assignment of M is refused, a decided condition warns.
  const Output assigned = Build(".target(bin)\n!set X = M*0\ndd X\n");
  EXPECT_FALSE(assigned.ok);
  EXPECT_EQ(assigned.errors, "Error(unknown)[?](2,1): Symbol not found\r\n");
  const Output decided = Build(".target(bin)\n!if (M - M) { db 1 } else { db 2 }\n");
  EXPECT_TRUE(decided.ok) << decided.errors;
  EXPECT_EQ(decided.bytes, "\x02");
  EXPECT_EQ(decided.warnings, "Warning(unknown)[?](2,1): Symbol not found\r\n");
}

// The statements run while parsing (!set, !repeat, !while, !if, !error,
// !warning) see the names defined above them: one not known yet, never
// defined (a misspelling) or defined further down, is an error at the
// statement's line, with no output, in every target, `--run` included (as
// nasm refuses it: "not defined before use"); a condition decided while
// parsing warns as `.if` does. __DEFINED__ and the names defined above work.
TEST(AsmOutput, StatementsRunWhileParsingSeeOnlyTheNamesAbove) {
  struct Refused {
    const char* body;
    int line;  // of the statement in the body
  };
  const Refused refused[] = {
      {"!set X = COUNTT * 4\nmov eax, X\n", 1},
      {"!set X = M + 1\nshl eax, X\nM equ 2\n", 1},
      {"!set X = M\nmov eax, X + 7\nret\nM equ 2\n", 1},
      {"!set X = L\ndd X\nL: db 1\n", 1},
      {"!set X = __DEFINED__(M) ? 1 : M\n", 1},
      {"!repeat (N) { nop }\n", 1},
      {"!repeat (N*0 + 2) { nop }\n", 1},
      {"!while (N) { nop }\n", 1},
      {"!while (N - N) { nop }\n", 1},
      {"nop\n!repeat (2) {\n!set X = Y\n}\nY equ 1\n", 3},
      {"!warning M\n", 1},
  };
  struct Frame {
    const char* head;
    const char* tail;
    int line;  // of the body's first line
  };
  for (const Frame f : {Frame{".target(bin)\n.bits(32)\n", "", 3}, Frame{".target(runtime)\n.bits(64)\n", "", 3},
                        Frame{".target(elf32)\n.section(\".text\", 6) {\n", "}\n", 3}}) {
    for (const Refused& c : refused) {
      const std::string source = f.head + std::string(c.body) + f.tail;
      const Output r = Build(source);
      EXPECT_FALSE(r.ok) << source;
      const std::string place = "Error(unknown)[?](" + std::to_string(f.line + c.line - 1) + ",";
      EXPECT_EQ(r.errors.rfind(place, 0), 0u) << source << r.errors;
      EXPECT_EQ(r.errors.find("): Symbol not found\r\n"), r.errors.size() - 21) << source << r.errors;
      EXPECT_TRUE(r.bytes.empty()) << source;
    }
  }
  // In an object's section too (the count of a shift read as 0 before).
  const Output shift = Build(".target(elf32)\n.section(\".text\", 6) {\n!set S = SHIFT\nshl eax, S\n}\n");
  EXPECT_FALSE(shift.ok);
  EXPECT_EQ(shift.errors, "Error(unknown)[?](3,1): Symbol not found\r\n");
  EXPECT_TRUE(shift.bytes.empty());
  // A condition warns and takes its else branch, as `.if (M)` does.
  for (const char* condition : {"M", "M - M", "M + 0"}) {
    const Output r = Build(".target(bin)\n!if (" + std::string(condition) + ") { db 1 } else { db 2 }\nM equ 1\n");
    EXPECT_TRUE(r.ok) << r.errors;
    EXPECT_EQ(r.bytes, "\x02") << condition;
    EXPECT_NE(r.warnings.find("[?](2,"), std::string::npos) << condition << r.warnings;
    EXPECT_NE(r.warnings.find("): Symbol not found\r\n"), std::string::npos) << condition << r.warnings;
  }
  // Names defined above, __DEFINED__ and the parts evaluation passes over
  // stay silent; a dead ELSE IF is never evaluated.
  const Output good = Build(".target(bin)\nM equ 3\nV = 2\n!set X = M + V\n!set Y = __DEFINED__(Q) ? Q : 5\n"
                            "!set Z = 0 && Q\n!if (__DEFINED__(Q) && Q) { db 9 }\n"
                            "!if (1) { db X } else if (Q) { db 9 }\n!repeat (__DEFINED__(Q) ? Q : 2) { db Y }\n"
                            "!set n = 0\n!while (n < M) { db Z\n!set n = n + 1 }\n");
  ASSERT_TRUE(good.ok) << good.errors;
  EXPECT_EQ(good.bytes, std::string("\x05\x05\x05\0\0\0", 6));
  EXPECT_EQ(good.warnings, "");
}

// Labels above, their differences, `$` and `$$` are read from the layout of
// the code above by the statements run while parsing, as nasm's %assign,
// %if and %rep read them (they read 0 before): in a flat image and in an
// object's section, where the section continues after another one, beside
// backward jumps and in the rounds of a parse-time loop. The bytes are
// nasm's for the twin source.
TEST(AsmOutput, StatementsRunWhileParsingReadTheLayoutAbove) {
  if (!test::HaveProgram("nasm")) GTEST_SKIP() << "nasm missing";
  test::TempDir dir;
  struct Case {
    const char* ours;
    const char* nasm;
  };
  const Case cases[] = {
      {"A1: nop\nnop\nA2: nop\n!set X = A2 - A1\nmov ecx, X\n",
       "A1: nop\nnop\nA2: nop\n%assign X A2 - A1\nmov ecx, X\n"},
      {"times 5 nop\n!set X = $ - $$\nmov ecx, X\n", "times 5 nop\n%assign X $ - $$\nmov ecx, X\n"},
      {"A1: nop\nnop\nA2: nop\nM equ A2 - A1\n!if (M == 2) { db 0x11 } else { db 0x22 }\n!repeat (M) { db 0x33 }\n",
       "A1: nop\nnop\nA2: nop\nM equ A2 - A1\n%if M == 2\ndb 0x11\n%else\ndb 0x22\n%endif\n%rep M\ndb 0x33\n%endrep\n"},
      {"nop\nnop\nnop\n!set N = 4 - ($ - $$)\n!repeat (N) { db 0 }\ndb 0xFF\n",
       "nop\nnop\nnop\n%assign N 4 - ($ - $$)\n%rep N\ndb 0\n%endrep\ndb 0xFF\n"},
      {"A1: jmp A1\njz A1\nA2: mov eax, [ebx + 4]\n!set X = $ - A1\npush X\n",
       "A1: jmp A1\njz A1\nA2: mov eax, [ebx + 4]\n%assign X $ - A1\npush X\n"},
      {"!repeat (3) {\n!set X = $ - $$\n!if (X == 2) { db 0xAA } else { nop }\n}\n",
       "%rep 3\n%assign X $ - $$\n%if X == 2\ndb 0xAA\n%else\nnop\n%endif\n%endrep\n"},
      {"A: nop\nV = $ - A\n!set W = V * 3\ndb W\n", "A: nop\n%assign W ($ - A) * 3\ndb W\n"},
      {"!while ($ - $$ < 5) { nop }\ndb 0xFF\n", "times 5 nop\ndb 0xFF\n"},
      // Forms that a name further down cannot change.
      {"call fwd\nmov eax, fwd\n!set X = $ - $$\ndb X\nfwd: ret\n",
       "call fwd\nmov eax, fwd\n%assign X $ - $$\ndb X\nfwd: ret\n"},
      // Blocks the passes decide from the layout, above forms all known.
      {"mov eax, [ebx + 5]\n.if ($ - $$ == 3) { times 8 nop }\n!set X = $ - $$\nmov ecx, X\n",
       "mov eax, [ebx + 5]\n%if $ - $$ == 3\ntimes 8 nop\n%endif\n%assign X $ - $$\nmov ecx, X\n"},
      {"A: jz A\ntimes 6 - ($ - $$) nop\n!set X = $ - $$\ndb X\n",
       "A: jz A\ntimes 6 - ($ - $$) nop\n%assign X $ - $$\ndb X\n"},
  };
  for (const Case& c : cases) {
    test::WriteText(dir / "t.asm", std::string("bits 32\n") + c.nasm);
    const auto nasm =
        test::RunProgram({"nasm", "-f", "bin", "-o", (dir / "t.bin").string(), (dir / "t.asm").string()});
    ASSERT_EQ(nasm.exitCode, 0) << c.nasm << nasm.err;
    const std::string expected = test::ReadText(dir / "t.bin");
    const Output flat = Build(std::string(".target(bin)\n.bits(32)\n") + c.ours);
    ASSERT_TRUE(flat.ok) << c.ours << flat.errors;
    EXPECT_EQ(flat.bytes, expected) << c.ours;
    EXPECT_EQ(flat.warnings, "") << c.ours;
    // In an ELF section that continues after a block of another section.
    TAssembler as;
    as.ParseString(std::string(".target(elf32)\n.section(\".text\", 6) { }\n.section(\".data\", 3) { db 1 }\n"
                               ".section(\".text\", 6) {\n") + c.ours + "}\n");
    MemoryStream out;
    ASSERT_TRUE(as.Write(&out)) << c.ours << as.ErrorText;
    EXPECT_EQ(as.Sections[0]->Content.ToString(), expected) << c.ours;
  }
  // A section's labels count from its first block.
  const Output split = Build(".target(elf32)\n.section(\".text\", 6) {\nA1: nop\n}\n.section(\".data\", 3) { db 1 }\n"
                             ".section(\".text\", 6) {\nnop\nA2: nop\n!set X = A2 - A1\n!set Y = $ - $$\ndb X, Y\n}\n");
  ASSERT_TRUE(split.ok) << split.errors;
  EXPECT_NE(split.bytes.find(std::string("\x90\x90\x90\x02\x03", 5)), std::string::npos);

  // Where the value is an address, or the layout at the statement is not
  // known yet, the statement is an error naming itself and the reason.
  struct Refused {
    const char* source;
    const char* error;
  };
  const std::string address = ": an address, known only once the output is laid out or linked\r\n";
  const Refused refused[] = {
      {"L: nop\n!set X = L\n", "(4,1): Non-constant value given to !set"},
      {"nop\n!set X = $\n", "(4,1): Non-constant value given to !set"},
      {"L: nop\n!if (L) { nop }\n", "(4,1): Non-constant value given to !if"},
      {"L: nop\n!repeat (L + 1) { nop }\n", "(4,1): Non-constant value given to !repeat"},
      {"L: nop\n!warning L\n", "(4,1): Non-constant value given to !warning"},
      {"L: nop\nV = L\n!set X = V\n", "(5,1): Non-constant value given to !set"},
      // Whatever the sizes above: a jump to a label further down leaves them open.
      {"jmp fwd\nL: nop\n!set X = L + 1\nfwd: ret\n", "(5,1): Non-constant value given to !set"},
  };
  for (const Refused& c : refused) {
    const Output r = Build(std::string(".target(bin)\n.bits(32)\n") + c.source);
    EXPECT_FALSE(r.ok) << c.source;
    EXPECT_EQ(r.errors, "Error(unknown)[?]" + std::string(c.error) + address) << c.source;
    EXPECT_TRUE(r.bytes.empty()) << c.source;
  }
  const Refused unknown[] = {
      {".target(bin)\n.bits(32)\nA1: jmp fwd\nA2:\n!set X = A2 - A1\ntimes 200 nop\nfwd:\n",
       "(5,1): Value given to !set not known while parsing: the code above depends on fwd, not defined yet\r\n"},
      {".target(bin)\n.bits(32)\nA1: push C\n!if ($ - A1 == 2) { nop }\nC equ 1\n",
       "(4,1): Value given to !if not known while parsing: the code above depends on C, not defined yet\r\n"},
      {".target(bin)\n.bits(32)\nmov eax, [ebx + D]\n!repeat ($ - $$) { nop }\nD equ 1\n",
       "(4,1): Value given to !repeat not known while parsing: the code above depends on D, not defined yet\r\n"},
      {".target(bin)\n.bits(32)\ndd S\n!set X = $ - $$\nS equ \"long text\"\n",
       "(4,1): Value given to !set not known while parsing: the code above depends on S, not defined yet\r\n"},
      {".target(bin)\n.bits(32)\n.repeat (2) { nop\n!set X = $ - $$\n}\n",
       "(4,1): Value given to !set not known while parsing: it lies in a block the passes repeat or decide\r\n"},
      {".target(elf32)\n.section(\".text\", 6) {\nA: nop\n}\n.section(\".data\", 3) {\nB: db 1\n!set X = B - A\n}\n",
       "(7,1): Non-constant value given to !set: an address, known only once the output is laid out or linked\r\n"},
      // A block decided by the layout among forms a later name chooses: the
      // smallest and largest forms agree (X would be 8), the output's forms
      // (a byte displacement, the .if taken) give 16.
      {".target(bin)\n.bits(32)\nmov eax, [ebx + D]\n.if ($ - $$ == 3) { times 8 nop }\n.align(8)\n"
       "!set X = $ - $$\nmov ecx, X\nD equ 5\n",
       "(6,1): Value given to !set not known while parsing: the .if at line 4 above is decided by the layout, and "
       "the code above depends on D, not defined yet\r\n"},
      {".target(bin)\n.bits(32)\njz A\njz B\n.if ($ - $$ == 4) { times 8 nop }\n.align(8)\n!set X = $ - $$\n"
       "times 200 nop\nA: nop\nB: nop\n",
       "(7,1): Value given to !set not known while parsing: the .if at line 5 above is decided by the layout, and "
       "the code above depends on A, not defined yet\r\n"},
      {".target(bin)\n.bits(32)\nmov eax, [ebx + D]\ntimes 8 - ($ - $$) nop\n!if ($ - $$ == 8) { nop }\nD equ 5\n",
       "(5,1): Value given to !if not known while parsing: the TIMES at line 4 above is decided by the layout, and "
       "the code above depends on D, not defined yet\r\n"},
      {".target(bin)\n.bits(32)\nmov eax, [ebx + D]\n.while ($ - $$ < 6) { nop }\n!repeat ($ - $$) { nop }\n"
       "D equ 5\n",
       "(5,1): Value given to !repeat not known while parsing: the .while at line 4 above is decided by the layout, "
       "and the code above depends on D, not defined yet\r\n"},
  };
  for (const Refused& c : unknown) {
    const Output r = Build(c.source);
    EXPECT_FALSE(r.ok) << c.source;
    EXPECT_EQ(r.errors, "Error(unknown)[?]" + std::string(c.error)) << c.source;
  }
  // Each such statement lays out everything above it again: the items laid
  // out over the assembly are bounded.
  TAssembler bounded;
  bounded.Limits.MaxParseTimeLayoutItems = 2000;
  bounded.ParseString(".target(bin)\nnop\n!while ($ - $$ < 1000) { nop }\n");
  EXPECT_TRUE(bounded.ErrorOccurred);
  EXPECT_EQ(bounded.ErrorText,
            "Error(unknown)[?](3,1): Parse-time layout limit reached: more than 2000 items laid out again for "
            "statements run while parsing (TIMES and .while need no such layout)\r\n");
}

// Defined further down, the same statements take the forms nasm gives them:
// a displacement of 0 is left out, a count of 1 takes the form by 1. So
// they do defined above, and the folded ones whatever M is.
TEST(AsmOutput, NamesDefinedFurtherDownAssembleAsNasm) {
  if (!test::HaveProgram("nasm")) GTEST_SKIP() << "nasm missing";
  test::TempDir dir;
  for (const int bits : {32, 64}) {
    std::vector<std::string> statements = bits == 64 ? kNamed64 : kNamed32;
    const std::vector<std::string>& folded = bits == 64 ? kFolded64 : kFolded32;
    statements.insert(statements.end(), folded.begin(), folded.end());
    // Counts above 255 are out of a shift's range.
    for (const char* value : {"0", "1", "3", "0x40", "-0x80", "0xFF"}) {
      for (const bool below : {true, false}) {
        const std::string definition = std::string("M equ ") + value + "\n";
        std::string body = below ? "" : definition;
        // nasm takes a TIMES count from names defined above only.
        for (const std::string& s : statements)
          if (!below || s.rfind("times", 0) != 0) body += s + "\n";
        if (below) body += definition;
        test::WriteText(dir / "t.asm", "bits " + std::to_string(bits) + "\n" + body);
        const auto nasm = test::RunProgram({"nasm", "-f", "bin", "-w-all", "-o", (dir / "t.bin").string(),
                                            (dir / "t.asm").string()});
        ASSERT_EQ(nasm.exitCode, 0) << nasm.err;
        const Output r = Build(".target(bin)\n.bits(" + std::to_string(bits) + ")\n" + body);
        ASSERT_TRUE(r.ok) << r.errors;
        EXPECT_EQ(r.warnings, "") << bits << " " << value << " " << below;
        EXPECT_EQ(r.bytes, test::ReadText(dir / "t.bin")) << bits << " " << value << " " << below;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// PE library reader
// ---------------------------------------------------------------------------

// DLLs made by llvm-mc and lld-link give the names, ordinals and forwarders
// that llvm-readobj lists.
TEST(AsmDLLLoader, ReadsLldDllsLikeLlvmReadobj) {
  for (const char* p : {"llvm-mc", "lld-link", "llvm-readobj"})
    if (!test::HaveProgram(p)) GTEST_SKIP() << p << " missing";
  test::TempDir dir;
  struct Case {
    const char* triple;
    const char* machine;
  };
  for (const Case c : {Case{"i686-pc-windows-msvc", "x86"}, Case{"x86_64-pc-windows-msvc", "x64"}}) {
    test::WriteText(dir / "f.s", ".text\n.globl f\nf:\n ret\n.globl g\ng:\n ret\n.globl _f\n_f:\n ret\n.globl _g\n_g:\n ret\n");
    auto r = RunIn({"llvm-mc", "-filetype=obj", std::string("-triple=") + c.triple, "-o", "f.obj", "f.s"}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunIn({"lld-link", "/dll", "/noentry", std::string("/machine:") + c.machine, "/out:t.dll", "/export:f,@7",
             "/export:g", "/export:fw=kernel32.ExitProcess", "/safeseh:no", "f.obj"},
            dir);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = RunIn({"llvm-readobj", "--coff-exports", "t.dll"}, dir);
    ASSERT_EQ(r.exitCode, 0);
    TDLLLoader loader;
    ASSERT_TRUE(loader.Load((dir / "t.dll").string())) << c.machine;
    EXPECT_EQ(loader.Is64, std::string(c.machine) == "x64");
    ASSERT_EQ(loader.ExportTable.size(), 3u);
    for (const auto& e : loader.ExportTable) {
      EXPECT_NE(r.out.find("Ordinal: " + std::to_string(e.Ordinal) + "\n  Name: " + e.Name), std::string::npos)
          << e.Name << r.out;
      if (e.Name == "fw") {
        EXPECT_EQ(e.Address, nullptr);
        EXPECT_EQ(e.Forwarder, "kernel32.ExitProcess");
      } else {
        char rva[32];
        std::snprintf(rva, sizeof rva, "RVA: 0x%llX", (long long)loader.RelativeAddressOf(e.Address));
        EXPECT_NE(r.out.find(rva), std::string::npos) << e.Name << r.out;
      }
    }
    void* address = nullptr;
    std::int32_t ordinal = 0;
    loader.FindExport("f", address, ordinal);
    EXPECT_EQ(ordinal, 7);
    loader.FindExport("nothere", address, ordinal);
    EXPECT_EQ(ordinal, -1);
    EXPECT_EQ(address, nullptr);
    ASSERT_EQ(loader.ExternalLibraries.size(), 1u);
    EXPECT_EQ(loader.ExternalLibraries[0].Name, "kernel32");
  }
}

// Hostile headers: counts, sizes and addresses beyond the file or image are
// refused, never followed.
TEST(AsmDLLLoader, RefusesBrokenFiles) {
  TAssembler as;
  as.ParseString(".target(pe32) { characteristics = 0x2102 }\n.export(f = \"f\")\n.section(\".text\", 0x60000020) {\n"
                 ".entrypoint\nf: mov eax, [f]\n ret }\n");
  MemoryStream out;
  ASSERT_TRUE(as.Write(&out)) << as.ErrorText;
  const std::string good = out.ToString();
  {
    TDLLLoader loader;
    MemoryStream s(good.data(), good.size());
    ASSERT_TRUE(loader.LoadFromStream(&s));
    void* address = nullptr;
    std::int32_t ordinal = 0;
    loader.FindExport("f", address, ordinal);
    EXPECT_EQ(ordinal, 1);
    EXPECT_EQ(loader.RelativeAddressOf(address), 0x1000);
    EXPECT_NE(loader.EntryPoint, nullptr);
  }
  const std::size_t oh = 0x80 + 24;
  const auto patched = [&](std::size_t at, std::uint32_t value) {
    std::string b = good;
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = char(value >> (8 * i));
    return b;
  };
  const std::string cases[] = {
      good.substr(0, 100),                   // cut in the headers
      patched(0x3C, 0x7FFFFFF0),             // e_lfanew beyond the file
      patched(oh + 56, 0x7FFFFFFF),          // size of image above 1 GiB
      patched(oh + 96, 0x7FFFFFF0),          // export directory beyond the image
      patched(oh + 96 + 4, 0x7FFFFFF0),      // export directory size beyond the image
      patched(oh + 224 + 12, 0x7FFFF000),    // section address beyond the image
      patched(oh + 224 + 20, 0x7FFFF000),    // raw data beyond the file
      std::string(),
  };
  for (const std::string& c : cases) {
    TDLLLoader loader;
    MemoryStream s(c.data(), c.size());
    EXPECT_FALSE(loader.LoadFromStream(&s));
    EXPECT_EQ(loader.Image, nullptr);
  }
}

// The command line: an object written for a target named there, code run
// in-process, a library's exports.
TEST(AsmOutputTool, TargetRunAndPEExports) {
  const std::string tool = (test::BinDir() / "glimmerdock-tool").string();
  test::TempDir dir;
  test::WriteText(dir / "f.asm", ".section(\".text\", 6) {\nf: mov rax, [rel f]\n ret\n}\n");
  auto r = RunIn({tool, "asm", "--target", "elf64", "-o", "f.o", "f.asm"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string elf = test::ReadText(dir / "f.o");
  ASSERT_GE(elf.size(), 64u);
  EXPECT_EQ(elf[4], 2) << "64-bit layout";
  EXPECT_EQ(LE(elf, 18, 2), 62u);
  test::WriteText(dir / "r.asm", ".target(runtime)\n.library(\"libc.so.6\") {\n strlen = \"strlen\"\n}\n"
                                 " lea rdi, [rel t]\n sub rsp, 8\n call [rel strlen]\n add rsp, 8\n imul rax, rax, -3\n ret\n"
                                 "t: db \"abcd\", 0\n");
  r = RunIn({tool, "asm", "--run", "r.asm"}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "-12\n");
  // `$` is an address of the image, as a label is: the full 64 bits.
  test::WriteText(dir / "here.asm", ".bits(64)\nstart: mov rax, $\n lea rcx, [rel start]\n sub rax, rcx\n ret\n");
  r = RunIn({tool, "asm", "--run", "here.asm"}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
  EXPECT_EQ(r.err, "");
  // Nothing to call: refused rather than run off the image.
  // So is an entry in reserved space (zeros in the image, no code) and one
  // beyond the image's end.
  test::WriteText(dir / "empty.asm", "");
  test::WriteText(dir / "label.asm", "// nothing but a label\nstart:\n");
  test::WriteText(dir / "reserved.asm", ".bits(64)\nresb 16\n");
  test::WriteText(dir / "reserved-after.asm", ".bits(64)\nret\n.entrypoint\nresb 16\n");
  test::WriteText(dir / "reserved-between.asm", ".bits(64)\njmp x\n.entrypoint\nresb 4\nresw 2\nx: ret\n");
  test::WriteText(dir / "beyond.asm", ".bits(64)\nret\n.entrypoint\n");
  // Padding slides into what follows it: nothing but the end of the image,
  // or reserved space, is no code either.
  test::WriteText(dir / "padding-end.asm", ".bits(64)\nmov eax, 1\nret\n.entrypoint\n.align(16)\n");
  test::WriteText(dir / "padding-reserved.asm", ".bits(64)\nnop\n.entrypoint\n.align(8)\nresb 4\n.align(16)\n");
  for (const char* file : {"empty.asm", "label.asm", "reserved.asm", "reserved-after.asm", "reserved-between.asm",
                           "beyond.asm", "padding-end.asm", "padding-reserved.asm"}) {
    r = RunIn({tool, "asm", "--run", file}, dir);
    EXPECT_EQ(r.exitCode, 1) << file;
    EXPECT_EQ(r.err, "Error: No code to run\n") << file;
  }
  // Reserved space before the entry, or after it, is no obstacle.
  test::WriteText(dir / "after-reserved.asm", ".bits(64)\nresq 2\n.entrypoint\nmov eax, 5\nret\nresb 8\n");
  r = RunIn({tool, "asm", "--run", "after-reserved.asm"}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "5\n");
  // Nor is padding that code follows.
  test::WriteText(dir / "padding-code.asm", ".bits(64)\nnop\n.entrypoint\n.align(16)\nmov eax, 6\nret\n");
  r = RunIn({tool, "asm", "--run", "padding-code.asm"}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "6\n");
  // An import the system cannot provide is named before anything runs.
  test::WriteText(dir / "import.asm", ".target(runtime)\n.library(\"libc.so.6\") {\n f = \"nosuchfunction\"\n}\n"
                                      " call [rel f]\n ret\n");
  r = RunIn({tool, "asm", "--run", "import.asm"}, dir);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error(file)[import.asm](3,2): Function not found: nosuchfunction in libc.so.6\r\n");
  // Files that cannot be read or written are named, a long name cut.
  r = RunIn({tool, "asm", "missing.asm"}, dir);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("missing.asm: no such file"), std::string::npos) << r.err;
  const std::string longPath = "/nonexistent/" + std::string(120000, 'y');
  test::WriteText(dir / "one.asm", "db 1\n");
  r = RunIn({tool, "asm", "one.asm", "-o", longPath}, dir);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_LT(r.err.size(), 1000u);
  EXPECT_NE(r.err.find("'/nonexistent/" + std::string(27, 'y') + "'... (120013 characters)"), std::string::npos)
      << r.err.substr(0, 200);
  // Texts quoted on standard output are cut as well.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"asm-float", "32", std::string(120000, '7') + "x"},
                                               std::vector<std::string>{"asm-forms", std::string(120000, 'q')}}) {
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), args.begin(), args.end());
    r = RunIn(argv, dir);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_LT(r.out.size() + r.err.size(), 1000u) << args[0];
    EXPECT_NE(r.out.find("... (12000"), std::string::npos) << args[0] << ": " << r.out.substr(0, 200);
  }
  // A long option value is shown as its start and its length.
  const std::string longName(120000, 'x');
  r = RunIn({tool, "asm", "--target", longName, "f.asm"}, dir);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_LT(r.err.size(), 1000u);
  EXPECT_NE(r.err.find("unknown target: '" + longName.substr(0, 40) + "'... (120000 characters)"), std::string::npos)
      << r.err.substr(0, 200);
  test::WriteText(dir / "d.asm", ".target(pe64) { characteristics = 0x2022 }\n.export(g = \"gee\")\n.export(f = \"eff\")\n"
                                 ".section(\".text\", 0x60000020) {\n.entrypoint\nf: nop\ng: ret\n}\n");
  r = RunIn({tool, "asm", "-o", "d.dll", "d.asm"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = RunIn({tool, "pe-exports", "d.dll"}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "eff 2 0x1000\ngee 1 0x1001\n");
}

}  // namespace
}  // namespace gd::orvel
