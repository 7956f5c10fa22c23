#include "export/CSourceExport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<gd::TCSourceBlob> SampleBlobs() {
  std::mt19937 random(7);
  std::vector<gd::TCSourceBlob> blobs;
  int n = 0;
  for (std::size_t size : {13u, 0u, 16u, 1u, 17u, 1000u}) {
    gd::TCSourceBlob b;
    b.Name = "FBO" + std::to_string(n) + "CompressedData";
    b.FileName = "fbo" + std::to_string(n++) + "compresseddata.bin";
    for (std::size_t i = 0; i < size; ++i) b.Data.push_back(static_cast<std::uint8_t>(random()));
    blobs.push_back(b);
  }
  return blobs;
}

// readelf lists every blob twice (with and without "_") in ".data" at a
// 16-byte boundary; objcopy's ".data" holds the blobs at those places.
TEST(CSourceExport, DataObjectReadBackByBinutils) {
  for (const char* program : {"readelf", "objcopy"})
    if (!gd::test::HaveProgram(program)) GTEST_SKIP() << program << " missing";
  const auto blobs = SampleBlobs();
  for (const bool elf32 : {false, true}) {
    gd::test::TempDir dir;
    gd::WriteDataObject(dir.Path(), blobs, elf32);
    const auto header = gd::test::RunProgram({"readelf", "-hSW", (dir / "data.o").string()});
    ASSERT_EQ(header.exitCode, 0) << header.err;
    EXPECT_NE(header.out.find(elf32 ? "ELF32" : "ELF64"), std::string::npos);
    const auto symbols = gd::test::RunProgram({"readelf", "-sW", (dir / "data.o").string()});
    ASSERT_EQ(symbols.exitCode, 0) << symbols.err;
    // Name -> (value, section index) of the global symbols.
    std::map<std::string, std::pair<std::uint64_t, std::string>> globals;
    std::istringstream lines(symbols.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string num, value, size, type, bind, vis, ndx, name;
      if (words >> num >> value >> size >> type >> bind >> vis >> ndx >> name && bind == "GLOBAL")
        globals[name] = {std::stoull(value, nullptr, 16), ndx};
    }
    EXPECT_EQ(globals.size(), 2 * blobs.size());
    const auto image = (dir / "data.bin").string();
    const auto copied = gd::test::RunProgram({"objcopy", "-O", "binary", "-j", ".data", (dir / "data.o").string(), image});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    const auto data = ReadBytes(image);
    std::uint64_t expectedAt = 0;
    for (const auto& b : blobs) {
      ASSERT_TRUE(globals.count(b.Name) && globals.count("_" + b.Name)) << b.Name;
      const auto [at, section] = globals[b.Name];
      EXPECT_EQ(globals["_" + b.Name].first, at);
      EXPECT_EQ(section, "1");
      EXPECT_EQ(at, expectedAt) << b.Name;
      ASSERT_LE(at + b.Data.size(), data.size() + (b.Data.empty() ? 1 : 0));
      EXPECT_TRUE(std::equal(b.Data.begin(), b.Data.end(), data.begin() + static_cast<std::ptrdiff_t>(at)))
          << b.Name;
      expectedAt = (at + b.Data.size() + 15) / 16 * 16;
      EXPECT_EQ(ReadBytes(dir / b.FileName), b.Data);
    }
    EXPECT_NE(header.out.find(".data"), std::string::npos);
    EXPECT_NE(header.out.find(" WA "), std::string::npos) << header.out;
  }
}

// The object linked into a C program by gcc: both names reach the bytes.
TEST(CSourceExport, DataObjectLinksWithC) {
  if (!gd::test::HaveProgram("gcc")) GTEST_SKIP() << "gcc missing";
  const auto blobs = SampleBlobs();
  gd::test::TempDir dir;
  gd::WriteDataObject(dir.Path(), blobs, false);
  std::ofstream(dir / "main.c") << "#include <stdio.h>\nextern const unsigned char FBO5CompressedData[], "
                                   "_FBO4CompressedData[];\nint main(void) {\n  unsigned i, sum = 0;\n"
                                   "  for (i = 0; i < 1000; ++i) sum = sum * 31 + FBO5CompressedData[i];\n"
                                   "  printf(\"%u %u\\n\", sum, _FBO4CompressedData[16]);\n  return 0;\n}\n";
  const auto built = gd::test::RunProgram(
      {"gcc", "-o", (dir / "main").string(), (dir / "main.c").string(), (dir / "data.o").string()}, dir.Path());
  ASSERT_EQ(built.exitCode, 0) << built.err;
  const auto run = gd::test::RunProgram({(dir / "main").string()});
  unsigned sum = 0;
  for (auto b : blobs[5].Data) sum = sum * 31 + b;
  EXPECT_EQ(run.out, std::to_string(sum) + " " + std::to_string(blobs[4].Data[16]) + "\n");
}

TEST(CSourceExport, DataObjectRefusesForeignNames) {
  gd::test::TempDir dir;
  for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
           {"a\")\n.incbin(\"/etc/passwd", "a.bin"}, {"ok", "../x.bin"}, {"ok", "/tmp/x.bin"}, {"", "a.bin"}, {"9a", "a.bin"}}) {
    EXPECT_THROW(gd::WriteDataObject(dir.Path(), {{name, file, {1}}}, false), gd::ECSourceExport) << name << file;
  }
  EXPECT_FALSE(fs::exists(dir / "data.o"));
}

}  // namespace
