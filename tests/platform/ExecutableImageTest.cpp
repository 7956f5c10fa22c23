#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ExecutableImage.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {

using gd::platform::FindElfSection;
using gd::test::TempDir;

// A copy of this test binary with `bytes` added as section `name`.
std::filesystem::path WithSection(const TempDir& dir, const std::string& name,
                                  const std::string& bytes) {
  const auto blob = dir / "blob";
  gd::test::WriteText(blob, bytes);
  const auto out = dir / "image";
  const auto r = gd::test::RunProgram({"objcopy", "--add-section", name + "=" + blob.string(),
                                gd::platform::ExecutablePath().string(), out.string()});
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
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + s->offset), s->size),
            "demo bytes");
}

TEST(PlatformExecutableImage, NameMustMatchExactly) {
  TempDir dir;
  const auto image = WithSection(dir, ".demoda", "x");
  EXPECT_FALSE(FindElfSection(image, ".demodat").has_value());
  EXPECT_TRUE(FindElfSection(image, ".demoda").has_value());
  EXPECT_FALSE(FindElfSection(image, ".demod").has_value());
}

TEST(PlatformExecutableImage, OwnImageHasNoDemoSection) {
  EXPECT_FALSE(gd::platform::ReadOwnSection(".demodat").has_value());
  EXPECT_TRUE(gd::platform::ReadOwnSection(".text").has_value());
}

// Patches the ELF header of a copy and expects "no section", never a crash.
TEST(PlatformExecutableImage, MalformedImagesHaveNoSections) {
  TempDir dir;
  const auto good = WithSection(dir, ".demodat", "abc");
  const auto original = gd::platform::ReadWholeFile(good);
  Elf64_Ehdr eh;
  std::memcpy(&eh, original.data(), sizeof eh);

  struct Case {
    const char* what;
    void (*patch)(std::vector<std::uint8_t>&, const Elf64_Ehdr&);
  };
  const Case cases[] = {
      {"truncated header", [](auto& d, const auto&) { d.resize(20); }},
      {"bad magic", [](auto& d, const auto&) { d[1] = 'X'; }},
      {"32-bit class", [](auto& d, const auto&) { d[EI_CLASS] = ELFCLASS32; }},
      {"section table past the end",
       [](auto& d, const auto&) {
         const std::uint64_t off = d.size() - 8;
         std::memcpy(&d[offsetof(Elf64_Ehdr, e_shoff)], &off, 8);
       }},
      {"huge section count",
       [](auto& d, const auto&) {
         const std::uint16_t n = 0xfeff;
         std::memcpy(&d[offsetof(Elf64_Ehdr, e_shnum)], &n, 2);
       }},
      {"string table index out of range",
       [](auto& d, const auto& h) {
         const std::uint16_t n = h.e_shnum;
         std::memcpy(&d[offsetof(Elf64_Ehdr, e_shstrndx)], &n, 2);
       }},
      {"small entry size",
       [](auto& d, const auto&) {
         const std::uint16_t n = 8;
         std::memcpy(&d[offsetof(Elf64_Ehdr, e_shentsize)], &n, 2);
       }},
      {"section data past the end",
       [](auto& d, const auto& h) {
         // The last section is ours: make its size run past the file.
         const std::uint64_t at = h.e_shoff + (h.e_shnum - 1) * std::uint64_t{h.e_shentsize};
         const std::uint64_t size = 1ull << 40;
         std::memcpy(&d[at + offsetof(Elf64_Shdr, sh_size)], &size, 8);
       }},
      {"SHN_XINDEX with a zero section 0",
       [](auto& d, const auto&) {
         const std::uint16_t x = SHN_XINDEX;
         std::memcpy(&d[offsetof(Elf64_Ehdr, e_shstrndx)], &x, 2);
       }},
  };
  for (const auto& c : cases) {
    auto data = original;
    c.patch(data, eh);
    const auto path = dir / "bad";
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
  std::memcpy(&first, &data[eh.e_shoff], sizeof first);
  first.sh_size = eh.e_shnum;
  first.sh_link = eh.e_shstrndx;
  std::memcpy(&data[eh.e_shoff], &first, sizeof first);
  eh.e_shnum = 0;
  eh.e_shstrndx = SHN_XINDEX;
  std::memcpy(data.data(), &eh, sizeof eh);
  const auto path = dir / "xindex";
  gd::platform::WriteWholeFile(path, data.data(), data.size());
  const auto s = FindElfSection(path, ".demodat");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->size, 3u);
}

}  // namespace
