/*
 * Tests finding, adding, replacing and removing sections in ELF images. The images are copies of
 * this test binary, a small C program built on the spot, headers patched or built byte by byte,
 * and stored files from the test data. Changed images are mostly written to a TempDir and then
 * examined twice, by the platform's own reader and by readelf, objdump or objcopy; some are also
 * run as programs. For a malformed image the lookup must report no section, while the writer must
 * throw EElfImage.
 */
#include <elf.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "platform/ExecutableImage.h"
#include "platform/Files.h"
#include "platform/FilesRead.h"
#include "tests/support/TestSupport.h"

namespace {

using gd::platform::FindElfSection;
using gd::test::TempDir;

// A copy of this test binary with `bytes` added as section `name`.
std::filesystem::path WithSection(const TempDir& dir, const std::string& name,
                                  const std::string& bytes) {
  // Both file names are fixed, so a second call with the same folder overwrites the first image.
  // Callers read what they need from one before asking for the next.
  const auto blob = dir / "blob";
  gd::test::WriteText(blob, bytes);
  const auto out = dir / "image";
  const auto r = gd::test::RunProgram({"objcopy", "--add-section", name + "=" + blob.string(),
                                gd::platform::ExecutablePath().string(), out.string()});
  // An ASSERT macro cannot be used here: it returns without a value, which a function returning a
  // path does not allow.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return out;
}

TEST(PlatformExecutableImage, FindsAddedSectionAndItsBytes) {
  TempDir dir;
  const auto image = WithSection(dir, ".demodat", "demo bytes");
  const auto s = FindElfSection(image, ".demodat");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->size, 10u);
  EXPECT_EQ(s->type, static_cast<std::uint32_t>(SHT_PROGBITS));
  const auto data = gd::platform::ReadWholeFile(image);
  // The offset counts from the start of the file, so it indexes the whole file's bytes directly.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + s->offset), s->size),
            "demo bytes");
}

TEST(PlatformExecutableImage, NameMustMatchExactly) {
  TempDir dir;
  // The section present is one character shorter than the first name looked up and one longer than
  // the last, so a comparison that accepts a prefix fails in one direction or the other.
  const auto image = WithSection(dir, ".demoda", "x");
  EXPECT_FALSE(FindElfSection(image, ".demodat").has_value());
  EXPECT_TRUE(FindElfSection(image, ".demoda").has_value());
  EXPECT_FALSE(FindElfSection(image, ".demod").has_value());
}

TEST(PlatformExecutableImage, OwnImageHasNoDemoSection) {
  EXPECT_FALSE(gd::platform::ReadOwnSection(".demodat").has_value());
  // Finding .text shows that the empty result above means an absent section and not a failure to
  // read the program's own file.
  EXPECT_TRUE(gd::platform::ReadOwnSection(".text").has_value());
}

// Patches the ELF header of a copy and expects "no section", never a crash.
TEST(PlatformExecutableImage, MalformedImagesHaveNoSections) {
  TempDir dir;
  const auto good = WithSection(dir, ".demodat", "abc");
  const auto original = gd::platform::ReadWholeFile(good);
  Elf64_Ehdr eh;
  // The header is copied out of the byte vector, and the patches below use its fields to aim at
  // the right places.
  std::memcpy(&eh, original.data(), sizeof eh);

  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; what they need of
    // the header comes in as the second argument.
    void (*patch)(std::vector<std::uint8_t>&, const Elf64_Ehdr&);
  };
  const Case cases[] = {
      {"truncated header", [](auto& d, const auto&) { d.resize(20); }},
      {"bad magic", [](auto& d, const auto&) { d[1] = 'X'; }},
      {"32-bit class", [](auto& d, const auto&) { d[EI_CLASS] = ELFCLASS32; }},
      {"section table past the end",
       [](auto& d, const auto&) {
         // Only 8 bytes remain after this offset, too few for even one 64-byte section header.
         const std::uint64_t off = d.size() - 8;
         std::memcpy(&d[offsetof(Elf64_Ehdr, e_shoff)], &off, 8);
       }},
      {"huge section count",
       [](auto& d, const auto&) {
         // 0xfeff is 65279, just below SHN_LORESERVE, so it is still read as a plain count. At 64
         // bytes a header, the table would take 4177856 bytes.
         const std::uint16_t n = 0xfeff;
         std::memcpy(&d[offsetof(Elf64_Ehdr, e_shnum)], &n, 2);
       }},
      {"string table index out of range",
       [](auto& d, const auto& h) {
         // Valid indices run from 0 to e_shnum - 1, so the count itself is the first one out of
         // range.
         const std::uint16_t n = h.e_shnum;
         std::memcpy(&d[offsetof(Elf64_Ehdr, e_shstrndx)], &n, 2);
       }},
      {"small entry size",
       [](auto& d, const auto&) {
         // An Elf64_Shdr takes 64 bytes, so entries of 8 bytes cannot hold one.
         const std::uint16_t n = 8;
         std::memcpy(&d[offsetof(Elf64_Ehdr, e_shentsize)], &n, 2);
       }},
      {"section data past the end",
       [](auto& d, const auto& h) {
         // The last section is ours: make its size run past the file.
         const std::uint64_t at = h.e_shoff + (h.e_shnum - 1) * std::uint64_t{h.e_shentsize};
         // 2^40 bytes is far more than the file holds, whatever offset the section has.
         const std::uint64_t size = 1ull << 40;
         std::memcpy(&d[at + offsetof(Elf64_Shdr, sh_size)], &size, 8);
       }},
      {"SHN_XINDEX with a zero section 0",
       [](auto& d, const auto&) {
         // SHN_XINDEX sends the reader to sh_link of section 0 for the real index. That field is
         // zero here, so it leads to the null section, which holds no names.
         const std::uint16_t x = SHN_XINDEX;
         std::memcpy(&d[offsetof(Elf64_Ehdr, e_shstrndx)], &x, 2);
       }},
  };
  for (const auto& c : cases) {
    // Each case patches a fresh copy, so that one fault cannot hide behind an earlier one.
    auto data = original;
    c.patch(data, eh);
    const auto path = dir / "bad";
    gd::platform::ForgetInputsRead();  // each case reads the file the last one wrote and read
    gd::platform::WriteWholeFile(path, data.data(), data.size());
    EXPECT_FALSE(FindElfSection(path, ".demodat").has_value()) << c.what;
  }
}

TEST(PlatformExecutableImage, ExtendedSectionCountAndIndex) {
  // Move the count and string-table index into section 0 (SHN_XINDEX form).
  TempDir dir;
  const auto image = WithSection(dir, ".demodat", "xyz");
  auto data = gd::platform::ReadWholeFile(image);
  Elf64_Ehdr eh;
  std::memcpy(&eh, data.data(), sizeof eh);
  Elf64_Shdr first;
  // Section 0 is the first entry of the table, so its header lies exactly at e_shoff.
  std::memcpy(&first, &data[eh.e_shoff], sizeof first);
  // In the extended form e_shnum is 0 and the count stands in sh_size of section 0, while
  // e_shstrndx is SHN_XINDEX and the index stands in sh_link. Both values must be saved here
  // before the header fields are overwritten below.
  first.sh_size = eh.e_shnum;
  first.sh_link = eh.e_shstrndx;
  std::memcpy(&data[eh.e_shoff], &first, sizeof first);
  eh.e_shnum = 0;
  eh.e_shstrndx = SHN_XINDEX;
  std::memcpy(data.data(), &eh, sizeof eh);
  const auto path = dir / "xindex";
  gd::platform::WriteWholeFile(path, data.data(), data.size());
  // The count would fit the plain form, but the reader has to go by the markers in the header and
  // not by the size of the numbers.
  const auto s = FindElfSection(path, ".demodat");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->size, 3u);
}

// ---- Writing sections --------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;
using gd::platform::SetElfSection;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Returns the bytes it wrote, so a test can build an image, store it and keep it for comparison in
// one expression. The mode is set so that the stored image can be run.
Bytes Write(const TempDir& dir, const std::string& name, const Bytes& data) {
  gd::platform::WriteWholeFile(dir / name, data.data(), data.size());
  ::chmod((dir / name).c_str(), 0755);
  return data;
}

// readelf must list the image without a warning; returns its section list.
std::string ReadElfSections(const std::filesystem::path& file) {
  const auto r = gd::test::RunProgram({"readelf", "-S", "-W", file.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // readelf can complain about a damaged table and still exit with 0, so its error output has to
  // be empty as well.
  EXPECT_EQ(r.err, "") << file;
  // objdump reads the file through the BFD library, which readelf does not use for this, so the
  // two are separate opinions on the same headers.
  const auto h = gd::test::RunProgram({"objdump", "-h", file.string()});
  EXPECT_EQ(h.exitCode, 0) << h.err;
  EXPECT_EQ(h.err, "") << file;
  return r.out;
}

// The columns after the name on section `name`'s line of readelf -S -W.
std::vector<std::string> SectionLine(const std::string& listing, const std::string& name) {
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // The number in brackets may be padded with a blank, as in "[ 1]", so the text is cut after
    // the closing bracket and not at the first space.
    const auto bracket = line.find("] ");
    if (bracket == std::string::npos) continue;
    std::istringstream words(line.substr(bracket + 2));
    std::string first;
    words >> first;
    if (first != name) continue;
    // Splitting on blanks makes an empty column vanish and moves the later ones left. A section
    // without flags gives Type, Address, Off, Size, ES, Lk, Inf and Al as fields 0 to 7; one with
    // flags has nine fields.
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    return fields;
  }
  // No such section; a caller that checks the number of fields then fails there instead of
  // indexing an empty vector.
  return {};
}

// Matches are plain substrings, so a longer name containing the text counts too, and the search
// resumes one character after each hit.
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PlatformExecutableImage, AlignUp) {
  using gd::platform::AlignUp;
  struct Case {
    std::uint64_t value, alignment, expected;
  };
  // A value that is already a multiple stays as it is, an alignment of 0 means no alignment, and
  // the alignment need not be a power of two: 10 goes up to 12 for 3.
  const Case cases[] = {{4097, 4096, 8192}, {8192, 4096, 8192}, {5, 0, 5},   {0, 4096, 0},
                        {10, 3, 12},        {12, 3, 12},        {1, 1, 1},   {4095, 4096, 4096}};
  for (const auto& c : cases) {
    EXPECT_EQ(AlignUp(c.value, c.alignment), c.expected) << c.value << " " << c.alignment;
  }
}

TEST(PlatformExecutableImage, AddedSectionIsValidAndTheProgramRuns) {
  TempDir dir;
  const Bytes original = gd::platform::ReadWholeFile(gd::platform::ExecutablePath());
  const Bytes contents = ToBytes("the demo data");
  const Bytes out = Write(dir, "added", SetElfSection(original, ".demodat", contents));

  // readelf -S -W: "[Nr] Name Type Address Off Size ES Flg Lk Inf Al"; no flags.
  const std::vector<std::string> fields = SectionLine(ReadElfSections(dir / "added"), ".demodat");
  ASSERT_EQ(fields.size(), 8u);  // eight columns: the flags column is empty
  EXPECT_EQ(fields[0], "PROGBITS");
  // Address 0 together with the empty flags column marks a section that is not loaded into memory
  // when the program runs.
  EXPECT_EQ(std::stoull(fields[1], nullptr, 16), 0u);
  const auto offset = std::stoull(fields[2], nullptr, 16);
  EXPECT_EQ(offset % 4096, 0u);
  // readelf prints the size in hexadecimal: the 13 bytes of the contents appear as d.
  EXPECT_EQ(std::stoull(fields[3], nullptr, 16), contents.size());
  EXPECT_EQ(fields[5], "0");
  EXPECT_EQ(fields[7], "4096");

  const auto s = FindElfSection(dir / "added", ".demodat");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->offset, offset);
  EXPECT_EQ(Bytes(out.begin() + s->offset, out.begin() + s->offset + s->size), contents);
  EXPECT_EQ(s->flags, 0u);
  // Every other section keeps its place and bytes.
  const auto before = gd::platform::ReadElfImage(original);
  const auto after = gd::platform::ReadElfImage(out);
  ASSERT_EQ(after.sections.size(), before.sections.size() + 1);
  // The new name table comes right before the alignment gap, which is zeros.
  std::uint64_t dataEnd = 0;
  // Finds the furthest end among the sections that start before the new one.
  for (const auto& sec : after.sections) {
    if (sec.offset < offset) dataEnd = std::max(dataEnd, sec.offset + sec.size);
  }
  // Less than one alignment step may be lost to padding. The subtraction is unsigned, so a section
  // reaching into the new one would wrap to a huge number and fail here too.
  EXPECT_LT(offset - dataEnd, 4096u);
  EXPECT_TRUE(std::all_of(out.begin() + dataEnd, out.begin() + offset, [](auto b) { return b == 0; }));
  // Starts at 1 because section 0 is the null entry. Equal indices are compared, so the old
  // sections must also keep their order, with the new one after them.
  for (std::size_t i = 1; i < before.sections.size(); ++i) {
    const auto& a = before.sections[i];
    const auto& b = after.sections[i];
    EXPECT_EQ(a.name, b.name);
    // The name table has to grow by the new name and so moves; only its own name and slot are
    // compared.
    if (a.name == ".shstrtab") continue;
    EXPECT_EQ(a.offset, b.offset) << a.name;
    EXPECT_TRUE(std::equal(original.begin() + a.offset, original.begin() + a.offset + a.size,
                           out.begin() + b.offset))
        << a.name;
  }
  // The copy of this test program still runs.
  const auto r = gd::test::RunProgram({(dir / "added").string(), "--gtest_list_tests"});
  // Listing the tests makes the copy load and start but runs none of them, so this test does not
  // call itself again.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("PlatformExecutableImage."), std::string::npos);
  // And objcopy can take it apart again.
  const auto removed = gd::test::RunProgram(
      {"objcopy", "--remove-section", ".demodat", (dir / "added").string(), (dir / "removed").string()});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_FALSE(FindElfSection(dir / "removed", ".demodat").has_value());
}

TEST(PlatformExecutableImage, SettingASectionAgainReplacesIt) {
  TempDir dir;
  const Bytes original = gd::platform::ReadWholeFile(gd::platform::ExecutablePath());
  // 5000 bytes take more than one 4096-byte step, so contents left behind would make the second
  // image longer than one built directly from the original.
  const Bytes first = SetElfSection(original, ".demodat", ToBytes(std::string(5000, 'a')));
  const Bytes second = SetElfSection(first, ".demodat", ToBytes("b"));
  // The old contents and header table at the end are dropped, not doubled.
  EXPECT_EQ(second, SetElfSection(original, ".demodat", ToBytes("b")));
  Write(dir, "second", second);
  EXPECT_EQ(Count(ReadElfSections(dir / "second"), ".demodat"), 1u);
  const auto s = FindElfSection(dir / "second", ".demodat");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->size, 1u);
  // The size of 1 and this byte show that the lookup leads to the new contents and not to the run
  // of 'a'.
  EXPECT_EQ(second[s->offset], 'b');

  // A section that objcopy placed before others is replaced in its slot; its
  // old bytes stay behind as dead data.
  const auto withObjcopy = WithSection(dir, ".demodat", "old contents");
  const Bytes replaced =
      Write(dir, "replaced", SetElfSection(gd::platform::ReadWholeFile(withObjcopy), ".demodat",
                                           ToBytes("new contents")));
  // The existing table entry must be reused: a second entry with the same name would count as 2.
  EXPECT_EQ(Count(ReadElfSections(dir / "replaced"), ".demodat"), 1u);
  const auto r = FindElfSection(dir / "replaced", ".demodat");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(std::string(replaced.begin() + r->offset, replaced.begin() + r->offset + r->size),
            "new contents");
  // The new contents are aligned like those of an added section, wherever objcopy had put the old
  // ones.
  EXPECT_EQ(r->offset % 4096, 0u);
  const auto run = gd::test::RunProgram({(dir / "replaced").string(), "--gtest_list_tests"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST(PlatformExecutableImage, DataAppendedByOtherToolsIsKept) {
  TempDir dir;
  Bytes original = gd::platform::ReadWholeFile(gd::platform::ExecutablePath());
  const std::string trailer = "appended payload";
  // The trailer lies behind everything that the ELF headers describe, so no table entry refers to
  // it.
  original.insert(original.end(), trailer.begin(), trailer.end());
  const Bytes out = Write(dir, "out", SetElfSection(original, ".demodat", ToBytes("x")));
  EXPECT_TRUE(std::search(out.begin(), out.end(), trailer.begin(), trailer.end()) != out.end());
  // Called for its checks alone: both tools must still accept the image without a warning.
  ReadElfSections(dir / "out");
}

// An ELF file with `count` sections (the null section included) whose name
// table is section `strIndex`; the others are empty PROGBITS named ".s".
Bytes SyntheticElf(std::uint64_t count, std::uint64_t strIndex) {
  // The length of 15 takes in the NUL that ends the literal. Offset 1 is ".s" and offset 4 is
  // ".shstrtab"; these are the sh_name values used below.
  const std::string names = std::string("\0.s\0.shstrtab\0", 15);
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_REL;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof eh;
  eh.e_shentsize = sizeof(Elf64_Shdr);
  // Layout: the ELF header fills bytes 0 to 63, the names bytes 64 to 78, and the section headers
  // start at 128 with 64 bytes each.
  eh.e_shoff = 128;
  Bytes out(eh.e_shoff + count * sizeof(Elf64_Shdr), 0);
  std::vector<Elf64_Shdr> sh(count);
  // Values from SHN_LORESERVE on do not go into the 16-bit header fields. Count and index are
  // judged separately, so an image can have an extended count and a plain index.
  sh[0].sh_size = count >= SHN_LORESERVE ? count : 0;
  sh[0].sh_link = strIndex >= SHN_LORESERVE ? static_cast<Elf64_Word>(strIndex) : 0;
  eh.e_shnum = count >= SHN_LORESERVE ? 0 : static_cast<Elf64_Half>(count);
  eh.e_shstrndx = strIndex >= SHN_LORESERVE ? SHN_XINDEX : static_cast<Elf64_Half>(strIndex);
  // Every section but the null one first becomes an empty ".s"; the entry at strIndex is then
  // turned into the name table. strIndex must therefore lie between 1 and count - 1, since 0 would
  // overwrite the entry that carries the extended values.
  for (std::uint64_t i = 1; i < count; ++i) {
    sh[i].sh_type = SHT_PROGBITS;
    sh[i].sh_name = 1;
    sh[i].sh_offset = 64;
    sh[i].sh_addralign = 1;
  }
  sh[strIndex].sh_type = SHT_STRTAB;
  sh[strIndex].sh_name = 4;
  sh[strIndex].sh_offset = 64;
  sh[strIndex].sh_size = names.size();
  std::memcpy(out.data(), &eh, sizeof eh);
  std::memcpy(out.data() + 64, names.data(), names.size());
  std::memcpy(out.data() + eh.e_shoff, sh.data(), count * sizeof(Elf64_Shdr));
  return out;
}

// Section counts and name-table indices from 0xff00 on live in section 0.
TEST(PlatformExecutableImage, LargeSectionCountsUseSection0) {
  TempDir dir;
  struct Case {
    std::uint64_t count, strIndex;
    const char* headerCount;  // readelf -h: "Number of section headers"
    const char* headerIndex;  // readelf -h: "Section header string table index"
  };
  // 0xfeff sections plus one make 0xff00, or 65280, the first count that no longer fits the
  // header: e_shnum becomes 0 and readelf shows the real count in parentheses. In the second case
  // 65535 is SHN_XINDEX, with the real index 0xff04, or 65284, beside it.
  const Case cases[] = {
      {0xfeff, 1, "0 (65280)", "1"},              // adding one crosses into the extended form
      {0xff05, 0xff04, "0 (65286)", "65535 (65284)"},  // both extended before and after
      {0x10, 3, "17", "3"},                        // small images keep the plain form
  };
  for (const auto& c : cases) {
    const Bytes in = SyntheticElf(c.count, c.strIndex);
    // The reader takes the input as it is.
    ASSERT_NO_THROW(gd::platform::ReadElfImage(in)) << c.count;
    gd::platform::ForgetInputsRead();  // each case reads the file the last one wrote and read
    Write(dir, "big", SetElfSection(in, ".demodat", ToBytes("payload")));
    const auto s = FindElfSection(dir / "big", ".demodat");
    ASSERT_TRUE(s.has_value()) << c.count;
    EXPECT_EQ(s->size, 7u);
    const auto h = gd::test::RunProgram({"readelf", "-h", "-W", (dir / "big").string()});
    EXPECT_EQ(h.err, "");
    // The line end is part of the searched text, so an expected 17 cannot match the start of a
    // longer number.
    EXPECT_NE(h.out.find(std::string("Number of section headers:         ") + c.headerCount + "\n"),
              std::string::npos)
        << h.out;
    EXPECT_NE(h.out.find(std::string("Section header string table index: ") + c.headerIndex + "\n"),
              std::string::npos)
        << h.out;
    const auto info = gd::platform::ReadElfImage(gd::platform::ReadWholeFile(dir / "big"));
    ASSERT_EQ(info.sections.size(), c.count + 1);
    // The new section goes to the end of the table, and the name table keeps its index, which the
    // header or section 0 refers to.
    EXPECT_EQ(info.sections.back().name, ".demodat");
    EXPECT_EQ(info.sections[c.strIndex].name, ".shstrtab");
  }
}

TEST(PlatformExecutableImage, WriterRefusesMalformedImagesAndBadNames) {
  TempDir dir;
  const Bytes original = gd::platform::ReadWholeFile(WithSection(dir, ".demodat", "abc"));
  Elf64_Ehdr eh;
  std::memcpy(&eh, original.data(), sizeof eh);
  // Applies a patch to a copy, so the original stays whole for the other cases.
  const auto patched = [&](auto patch) {
    Bytes d = original;
    patch(d);
    return d;
  };
  const auto put16 = [](Bytes& d, std::size_t at, std::uint16_t v) { std::memcpy(&d[at], &v, 2); };
  const auto put64 = [](Bytes& d, std::size_t at, std::uint64_t v) { std::memcpy(&d[at], &v, 8); };
  // File offset of the last section header. The count is taken straight from e_shnum, which holds
  // as long as the test binary has fewer than 0xff00 sections.
  const std::uint64_t lastHeader = eh.e_shoff + (eh.e_shnum - 1) * std::uint64_t{eh.e_shentsize};
  struct Case {
    const char* what;
    Bytes image;
    std::string name;
  };
  // Cases that pass the original unchanged test the name alone: .text is part of the loaded
  // program, .shstrtab holds the section names, and .strtab is what the symbol table links to. The
  // other cases damage the image, or give it two sections of one name, and ask for a name that is
  // otherwise accepted.
  const Case cases[] = {
      {"empty", {}, ".demodat"},
      {"truncated", patched([](Bytes& d) { d.resize(40); }), ".demodat"},
      {"bad magic", patched([](Bytes& d) { d[0] = 0; }), ".demodat"},
      {"big-endian", patched([](Bytes& d) { d[EI_DATA] = ELFDATA2MSB; }), ".demodat"},
      {"section table past the end",
       patched([&](Bytes& d) { put64(d, offsetof(Elf64_Ehdr, e_shoff), d.size() - 8); }), ".demodat"},
      {"section contents past the end",
       patched([&](Bytes& d) { put64(d, lastHeader + offsetof(Elf64_Shdr, sh_size), 1ull << 40); }),
       ".demodat"},
      {"name outside the name table",
       patched([&](Bytes& d) { std::memset(&d[lastHeader + offsetof(Elf64_Shdr, sh_name)], 0xff, 4); }),
       ".demodat"},
      {"program headers past the end",
       patched([&](Bytes& d) { put64(d, offsetof(Elf64_Ehdr, e_phoff), d.size()); }), ".demodat"},
      {"no name table", patched([&](Bytes& d) { put16(d, offsetof(Elf64_Ehdr, e_shstrndx), 0); }),
       ".demodat"},
      {"no section table", patched([&](Bytes& d) { put64(d, offsetof(Elf64_Ehdr, e_shoff), 0); }),
       ".demodat"},
      {"loaded section", original, ".text"},
      {"the name table", original, ".shstrtab"},
      {"linked section", original, ".strtab"},
      {"empty name", original, ""},
      {"name with NUL", original, std::string("a\0b", 3)},
      {"duplicate name",
       [&] {
         // A second section renamed in the name table to the first one's name.
         const auto twice = dir / "twice";
         gd::test::WriteText(dir / "blob2", "def");
         // The image gets .demodax beside its .demodat; the two names have the same length, so one
         // can be turned into the other in place.
         const auto r = gd::test::RunProgram({"objcopy", "--add-section", ".demodax=" + (dir / "blob2").string(),
                                              WithSection(dir, ".demodat", "abc").string(), twice.string()});
         EXPECT_EQ(r.exitCode, 0) << r.err;
         Bytes d = gd::platform::ReadWholeFile(twice);
         // The 9 bytes are the 8 characters and the closing NUL, so the match must end where the
         // name ends.
         const std::string x(".demodax\0", 9);
         // Only in the name table: this test's own data holds the text too.
         const auto names = gd::platform::ReadElfImage(d).sections.back();
         EXPECT_EQ(names.name, ".shstrtab");
         const auto first = d.begin() + static_cast<std::ptrdiff_t>(names.offset);
         const auto last = first + static_cast<std::ptrdiff_t>(names.size);
         const auto at = std::search(first, last, x.begin(), x.end());
         EXPECT_NE(at, last);
         // Index 7 is the final x, so .demodax becomes .demodat without moving any other name. The
         // check above does not leave the lambda, hence the test before writing.
         if (at != last) at[7] = 't';
         const auto info = gd::platform::ReadElfImage(d);
         // Makes sure that the image really has the name twice, so that the refusal below is for
         // the duplicate.
         EXPECT_EQ(std::count_if(info.sections.begin(), info.sections.end(),
                                 [](const auto& s) { return s.name == ".demodat"; }),
                   2);
         return d;
       }(),
       ".demodat"},
  };
  for (const auto& c : cases) {
    // The contents are the same valid byte in each case, so only the image or the name can be the
    // reason for the exception.
    EXPECT_THROW(SetElfSection(c.image, c.name, ToBytes("x")), gd::platform::EElfImage) << c.what;
  }
}

}  // namespace

namespace {

// Section names of readelf -S -W, in table order.
std::vector<std::string> SectionNames(const std::filesystem::path& file) {
  std::vector<std::string> names;
  // Going through ReadElfSections means that a warning from either tool fails the test here as
  // well.
  std::istringstream lines(ReadElfSections(file));
  for (std::string line; std::getline(lines, line);) {
    const auto open = line.find('[');
    const auto bracket = line.find("] ");
    // Skips the lines around the table and the column heading, which also begins with a bracket:
    // "[Nr] Name".
    if (open == std::string::npos || bracket == std::string::npos || line.find("Nr]") != std::string::npos) continue;
    std::istringstream words(line.substr(bracket + 2));
    std::string name;
    words >> name;
    // The null section has no name, so the first word on its line is its type; it is recorded as
    // an empty name and keeps its place in the list.
    names.push_back(name == "NULL" ? "" : name);
  }
  return names;
}

// A program built by gcc with debug information loses its .debug_* sections
// and its static symbol table; what is left has the section names GNU
// strip --strip-all leaves, the same program headers and dynamic symbols
// (readelf), and the program runs as before. With --emit-relocs the
// relocation sections name the symbol table, which then stays.
TEST(PlatformExecutableImage, UnreadSectionsAreRemovedAsStripDoes) {
  for (const char* program : {"gcc", "strip", "readelf"})
    if (!gd::test::HaveProgram(program)) GTEST_SKIP() << program << " missing";
  TempDir dir;
  gd::test::WriteText(dir / "hello.c",
                      "#include <stdio.h>\nstatic int twice(int x) { return 2 * x; }\n"
                      "int main(int argc, char** argv) { printf(\"hello %d %s\\n\", twice(argc), argv[0] ? \"ok\" : \"\"); return 3; }\n");
  for (const bool emitRelocs : {false, true}) {
    SCOPED_TRACE(emitRelocs);
    std::vector<std::string> cc{"gcc", "-g", "-O1", "-o", (dir / "hello").string(), (dir / "hello.c").string()};
    // This makes the linker keep relocation sections in the finished program, and those refer to
    // the symbol table by index.
    if (emitRelocs) cc.push_back("-Wl,--emit-relocs");
    auto r = gd::test::RunProgram(cc);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bytes original = gd::platform::ReadWholeFile(dir / "hello");
    const Bytes stripped = gd::platform::RemoveUnreadSections(original);
    Write(dir, "ours", stripped);
    ::chmod((dir / "ours").c_str(), 0755);
    EXPECT_LT(stripped.size(), original.size());

    const auto names = SectionNames(dir / "ours");
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with(".debug"); }));
    if (emitRelocs) {
      EXPECT_NE(std::find(names.begin(), names.end(), ".symtab"), names.end());
      EXPECT_NE(std::find(names.begin(), names.end(), ".strtab"), names.end());
    } else {
      r = gd::test::RunProgram({"strip", "--strip-all", "-o", (dir / "theirs").string(), (dir / "hello").string()});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      // The lists are compared in table order, so the remaining sections must also stand in the
      // same sequence as after strip.
      EXPECT_EQ(names, SectionNames(dir / "theirs"));
    }
    // The three views are the program headers, the dynamic symbols and the dynamic section. Their
    // text must be identical before and after, so the segments may not change offset, address or
    // size.
    for (const char* view : {"-lW", "--dyn-syms", "-dW"}) {
      const auto before = gd::test::RunProgram({"readelf", view, (dir / "hello").string()});
      const auto after = gd::test::RunProgram({"readelf", view, (dir / "ours").string()});
      EXPECT_EQ(after.err, "") << view;
      EXPECT_EQ(before.out, after.out) << view;
    }
    // Dumping everything makes readelf follow the links between sections, so an index left
    // pointing at a removed section can show up as a warning.
    const auto all = gd::test::RunProgram({"readelf", "-aW", (dir / "ours").string()});
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_EQ(all.err, "");
    r = gd::test::RunProgram({(dir / "ours").string(), "x"});
    // 3 is the program's own return value. It is started with one argument, so argc is 2 and
    // twice() prints 4.
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.out, "hello 4 ok\n");
    // Nothing more to remove the second time.
    EXPECT_EQ(gd::platform::RemoveUnreadSections(stripped), stripped);
  }
}

}  // namespace

namespace {

// Inputs the fuzzer (tests/platform/fuzz/run.sh 60 elf) found: each reads,
// and what the writers make of it reads back.
TEST(PlatformExecutableImage, FuzzRegressions) {
  for (const auto& entry : std::filesystem::directory_iterator(gd::test::DataDir() / "platform" / "elf")) {
    SCOPED_TRACE(entry.path().filename().string());
    const Bytes image = gd::platform::ReadWholeFile(entry.path());
    // The result is not used: an exception thrown here leaves the test body and fails the test.
    gd::platform::ReadElfImage(image);
    const Bytes stripped = gd::platform::RemoveUnreadSections(image);
    EXPECT_NO_THROW(gd::platform::ReadElfImage(stripped));
    // A second pass must find nothing left to remove and give back the same bytes, even for these
    // odd images.
    EXPECT_EQ(gd::platform::RemoveUnreadSections(stripped), stripped);
    try {
      gd::platform::ReadElfImage(SetElfSection(image, ".demodat", ToBytes("x")));
    } catch (const gd::platform::EElfImage&) {
      // refusing the image is allowed; a crash or a bad image is not
    }
  }
}

}  // namespace
