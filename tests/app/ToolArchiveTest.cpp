// The lzma, deflate, inflate and zip faces of glimmerdock-tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

using gd::test::RunProgram;
using gd::test::RunResult;

// Runs glimmerdock-tool as a child process to check its compression and archive commands on real
// bytes. Each test works in its own temporary directory, feeds data through standard input or
// files there, and compares what comes back with the original. Packed output is also read by an
// outside program (xz, Python's zlib or unzip), so a packer and unpacker that share the same
// mistake cannot pass together. Exit code 2 is expected for a refused argument and 1 for unusable
// data or a missing entry.
std::string ArchiveTool() { return std::filesystem::absolute(gd::test::BinDir() / "glimmerdock-tool").string(); }

// 7919 shares no factor with 1000, so the numbers run 0, 919, 838 and so on through all of 0 to
// 999 before repeating. The text comes to 91560 bytes, and the zeros add a long run and make
// 96560.
std::string Sample() {
  std::string s;
  for (int i = 0; i < 4000; ++i) s += "line " + std::to_string(i * 7919 % 1000) + " of the sample\n";
  s += std::string(5000, '\0');
  return s;
}

TEST(ToolArchive, LzmaRoundTripAndOutsideDecoder) {
  gd::test::TempDir dir;
  const std::string data = Sample();
  for (const char* level : {"0", "3"}) {
    const RunResult packed = RunProgram({ArchiveTool(), "lzma", "compress", "--level", level}, dir.Path(), data);
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const RunResult back = RunProgram({ArchiveTool(), "lzma", "decompress"}, dir.Path(), packed.out);
    ASSERT_EQ(back.exitCode, 0) << back.err;
    // Compared inside EXPECT_TRUE so that a mismatch does not print both large strings.
    EXPECT_TRUE(back.out == data);
    gd::test::WriteText(dir / "s.lzma", packed.out);
    const RunResult xz = RunProgram({"xz", "--format=lzma", "-dc", "s.lzma"}, dir.Path());
    EXPECT_TRUE(xz.out == data) << level;
  }
  EXPECT_EQ(RunProgram({ArchiveTool(), "lzma", "compress", "--level", "4"}, dir.Path(), data).exitCode, 2);
  EXPECT_EQ(RunProgram({ArchiveTool(), "lzma", "decompress"}, dir.Path(), "not an lzma stream").exitCode, 1);
}

TEST(ToolArchive, DeflateAndInflate) {
  gd::test::TempDir dir;
  const std::string data = Sample();
  for (const char* level : {"0", "1", "4"}) {
    const RunResult packed = RunProgram({ArchiveTool(), "deflate", "--level", level}, dir.Path(), data);
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const RunResult back = RunProgram({ArchiveTool(), "inflate"}, dir.Path(), packed.out);
    EXPECT_TRUE(back.out == data) << level;
    gd::test::WriteText(dir / "s.raw", packed.out);
    // A window size of -15 makes zlib expect a raw deflate stream, with no zlib header or
    // checksum.
    const RunResult py = RunProgram(
        {gd::test::kPython, "-c", "import sys, zlib; sys.stdout.buffer.write(zlib.decompress(open('s.raw','rb').read(), -15))"},
        dir.Path());
    EXPECT_TRUE(py.out == data) << level;
  }
  const RunResult empty = RunProgram({ArchiveTool(), "deflate"}, dir.Path(), "");
  EXPECT_EQ(RunProgram({ArchiveTool(), "inflate"}, dir.Path(), empty.out).exitCode, 0);
  // The low three bits of 0x07 are all set: a final block of type 3, which deflate reserves, so
  // decoding must fail.
  EXPECT_EQ(RunProgram({ArchiveTool(), "inflate"}, dir.Path(), "\x07").exitCode, 1);
}

TEST(ToolArchive, ZipCreateListExtractTest) {
  gd::test::TempDir dir;
  std::filesystem::create_directories(dir / "sub");
  const std::string big = Sample();
  gd::test::WriteText(dir / "a.txt", "alpha\n");
  gd::test::WriteText(dir / "sub" / "b.bin", big);
  const RunResult made = RunProgram({ArchiveTool(), "zip", "create", "out.zip", "--level", "4", "a.txt", "sub/b.bin"}, dir.Path());
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(RunProgram({"unzip", "-tq", "out.zip"}, dir.Path()).exitCode, 0);
  const RunResult list = RunProgram({ArchiveTool(), "zip", "list", "out.zip"}, dir.Path());
  // Sizes are right-aligned in 12 columns: the five digits of 96560 get seven spaces.
  EXPECT_EQ(list.out, "           6  a.txt\n" + std::string(12 - std::to_string(big.size()).size(), ' ') +
                          std::to_string(big.size()) + "  sub/b.bin\n");
  const RunResult extracted = RunProgram({ArchiveTool(), "zip", "extract", "out.zip", "sub/b.bin"}, dir.Path());
  EXPECT_TRUE(extracted.out == big);
  EXPECT_EQ(RunProgram({ArchiveTool(), "zip", "extract", "out.zip", "missing"}, dir.Path()).exitCode, 1);
  const RunResult tested = RunProgram({ArchiveTool(), "zip", "test", "out.zip"}, dir.Path());
  EXPECT_EQ(tested.exitCode, 0);
  EXPECT_EQ(tested.out, "OK     a.txt\nOK     sub/b.bin\n");
  // A damaged byte in the second entry's data: that entry fails, the first is fine.
  std::string zip = gd::test::ReadText(dir / "out.zip");
  // The first match is the name in the local header, ahead of the central directory. Adding 9
  // skips the name, and 100 more lands inside the entry's data.
  zip[zip.find("sub/b.bin") + 9 + 100] ^= 0x55;
  gd::test::WriteText(dir / "bad.zip", zip);
  const RunResult bad = RunProgram({ArchiveTool(), "zip", "test", "bad.zip"}, dir.Path());
  EXPECT_EQ(bad.exitCode, 1);
  // Only the start is compared, leaving the wording of the failure open.
  EXPECT_EQ(bad.out.rfind("OK     a.txt\nFAILED sub/b.bin: ", 0), 0u) << bad.out;
  EXPECT_EQ(RunProgram({ArchiveTool(), "zip", "list", "a.txt"}, dir.Path()).exitCode, 1);
}

}  // namespace
