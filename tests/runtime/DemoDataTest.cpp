#include "runtime/DemoData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using gd::test::TempDir;

Bytes Scrambled(Bytes data) {
  gd::ScrambleDemoData(data.data(), static_cast<std::int64_t>(data.size()), false);
  return data;
}

Bytes RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

std::string Hex(const Bytes& data, std::size_t from, std::size_t count) {
  std::string out;
  char buf[3];
  for (std::size_t i = from; i < from + count; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    out += buf;
  }
  return out;
}

// A ZIP archive made by python3's zipfile from a Python expression that
// writes into the open ZipFile `z`. With zip64, the end of the archive is
// rewritten into the ZIP64 form (APPNOTE 4.3.14, 4.3.15), which zipfile
// then has to read back.
Bytes PythonZip(const TempDir& dir, const std::string& body, bool zip64 = false) {
  const auto path = dir / "made.zip";
  std::string script = "import io, struct, sys, zipfile\nbuf = io.BytesIO()\n"
                       "with zipfile.ZipFile(buf, 'w') as z:\n    " + body + "\n"
                       "data = buf.getvalue()\n";
  if (zip64) {
    script +=
        "end = len(data) - 22\n"
        "sig, d0, d1, n0, n, size, off, clen = struct.unpack('<IHHHHIIH', data[end:])\n"
        "rec = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, n, n, size, off)\n"
        "loc = struct.pack('<IIQI', 0x07064b50, 0, end, 1)\n"
        "eocd = struct.pack('<IHHHHIIH', sig, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)\n"
        "data = data[:end] + rec + loc + eocd\n"
        "assert zipfile.ZipFile(io.BytesIO(data)).testzip() is None\n";
  }
  script += "open(sys.argv[1], 'wb').write(data)\n";
  const auto r = gd::test::RunProgram({gd::test::kPython, "-c", script, path.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return gd::platform::ReadWholeFile(path);
}

TEST(RuntimeDemoData, ScramblingTwiceRestoresTheInput) {
  // Sizes around the keystream word (4) and the table (1024).
  for (const std::size_t size : {0, 1, 3, 4, 5, 1023, 1024, 1025, 4096, 100003}) {
    const Bytes input = RandomBytes(size, static_cast<unsigned>(size));
    const Bytes once = Scrambled(input);
    EXPECT_EQ(Scrambled(once), input) << size;
    if (size >= 16) {
      std::size_t same = 0;
      for (std::size_t i = 0; i < size; ++i) same += once[i] == input[i];
      EXPECT_LT(same, size / 16 + 2) << size;  // a keystream, not mostly zeros
    }
  }
  // The player's direction flag changes nothing.
  Bytes a = RandomBytes(777, 7), b = a;
  gd::ScrambleDemoData(a.data(), 777, false);
  gd::ScrambleDemoData(b.data(), 777, true);
  EXPECT_EQ(a, b);
  // Sizes of 0 and below touch nothing.
  std::uint8_t byte = 0x5a;
  gd::ScrambleDemoData(&byte, 0, true);
  gd::ScrambleDemoData(&byte, -5, true);
  EXPECT_EQ(byte, 0x5a);
}

// Frozen output: every exported demo depends on these bytes. The expected
// values were computed by an independent re-implementation of the keystream
// (xorshift128, the LCG, the add-with-carry generator, the splitmix64 table).
TEST(RuntimeDemoData, FrozenKeystream) {
  const Bytes zeros(5000, 0);
  const Bytes key = Scrambled(zeros);
  EXPECT_EQ(Hex(key, 0, 32), "574071ad1b52ba6da4a173eb9cf475f0e47f3b96d3f31470498ad086cb8d259a");
  EXPECT_EQ(Hex(key, 1020, 12), "828648dd87ec641d767ccb58");  // across the table's wrap
  std::uint64_t fnv = 0xcbf29ce484222325ull;  // FNV-1a over all 5000 bytes
  for (const std::uint8_t b : key) fnv = (fnv ^ b) * 0x100000001b3ull;
  EXPECT_EQ(fnv, 0xf594551cdc456821ull);

  // The keystream does not depend on the data: scrambling XORs it in.
  const Bytes data = RandomBytes(5000, 99);
  const Bytes s = Scrambled(data);
  for (std::size_t i = 0; i < data.size(); ++i) ASSERT_EQ(s[i] ^ data[i], key[i]) << i;
}

TEST(RuntimeDemoData, BlobRoundTrip) {
  TempDir dir;
  const Bytes zip = PythonZip(dir, "z.writestr('project.xml', '{}'); z.writestr('music.dat', b'x' * 99)");
  for (const auto& [w, h] : {std::pair{1280, 720}, {0, 0}, {16384, 16384}, {16, 9}}) {
    Bytes blob = Scrambled(gd::MakeDemoBlob(w, h, zip));
    gd::ScrambleDemoData(blob.data(), static_cast<std::int64_t>(blob.size()), true);
    const gd::TDemoBlob read = gd::ReadDemoBlob(blob);
    EXPECT_EQ(read.width, w);
    EXPECT_EQ(read.height, h);
    EXPECT_EQ(Bytes(read.zip.begin(), read.zip.end()), zip);
  }
  // Little-endian header.
  const Bytes blob = gd::MakeDemoBlob(0x01020304, 0x0a0b0c0d, zip);
  EXPECT_EQ(Hex(blob, 0, 8), "040302010d0c0b0a");

  // A ZIP64 end of archive is read as well.
  const Bytes zip64 = PythonZip(dir, "z.writestr('a.bin', b'1'); z.writestr('project.xml', '{}')", true);
  EXPECT_NO_THROW(gd::ReadDemoBlob(gd::MakeDemoBlob(640, 480, zip64)));
  // And an archive comment after the end record.
  const Bytes commented = PythonZip(dir, "z.writestr('project.xml', '{}'); z.comment = b'c' * 300");
  EXPECT_NO_THROW(gd::ReadDemoBlob(gd::MakeDemoBlob(640, 480, commented)));
}

TEST(RuntimeDemoData, UnplayableBlobsSayWhy) {
  TempDir dir;
  const Bytes good = PythonZip(dir, "z.writestr('music.dat', b'm'); z.writestr('project.xml', '{}')");
  const Bytes noProject = PythonZip(dir, "z.writestr('music.dat', b'm'); z.writestr('project.xm', '')");
  const Bytes zip64 = PythonZip(dir, "z.writestr('project.xml', '{}')", true);
  const auto blob = [](std::int32_t w, std::int32_t h, const Bytes& zip) {
    return gd::MakeDemoBlob(w, h, zip);
  };
  const auto patched = [](Bytes data, std::size_t fromEnd, std::uint8_t value) {
    data[data.size() - fromEnd] = value;
    return data;
  };
  struct Case {
    const char* what;
    Bytes blob;
    const char* message;
  };
  const Case cases[] = {
      {"empty", {}, "The demo data is too short (0 bytes, at least 16 needed)"},
      {"15 bytes", Bytes(15, 0), "The demo data is too short (15 bytes, at least 16 needed)"},
      {"16 zero bytes", Bytes(16, 0), "The demo data is damaged: Invalid ZIP archive"},
      {"garbage", RandomBytes(5000, 1), "The demo data is damaged: impossible screen size"},
      {"garbage after a good header", blob(640, 480, RandomBytes(5000, 2)),
       "The demo data is damaged: Invalid ZIP archive"},
      {"still scrambled", Scrambled(blob(640, 480, good)),
       "The demo data is damaged: impossible screen size"},
      {"negative width", blob(-1, 480, good), "The demo data is damaged: impossible screen size"},
      {"height too large", blob(640, 16385, good), "The demo data is damaged: impossible screen size"},
      {"no project.xml", blob(640, 480, noProject), "The demo data holds no project.xml"},
      {"truncated archive", blob(640, 480, Bytes(good.begin() + 40, good.end())),
       "The demo data is damaged: Invalid ZIP archive"},
      // The directory offset (end record bytes 16..19) pointing into the end record.
      {"directory offset too large", blob(640, 480, patched(good, 22 - 16, 0xF0)),
       "The demo data is damaged: Invalid ZIP archive"},
      {"ZIP64 without its locator", blob(640, 480, Bytes(zip64.begin(), zip64.end() - 42)),
       "The demo data is damaged: Invalid ZIP archive"},
      {"ZIP64 locator damaged", blob(640, 480, patched(zip64, 42, 0)),
       "The demo data is damaged: Invalid ZIP archive"},
      {"ZIP64 record offset wrong", blob(640, 480, patched(zip64, 22 + 20 - 8, 0x40)),
       "The demo data is damaged: Invalid ZIP archive"},
  };
  // The archive engine reads the central directory itself: a wrong entry
  // count or disk number in the end record does not stop it from finding
  // project.xml, so such a blob still plays.
  EXPECT_NO_THROW(gd::ReadDemoBlob(blob(640, 480, patched(good, 22 - 10, 9))));
  EXPECT_NO_THROW(gd::ReadDemoBlob(blob(640, 480, patched(good, 22 - 4, 1))));
  for (const auto& c : cases) {
    try {
      gd::ReadDemoBlob(c.blob);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const gd::EDemoData& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
}

// Every blob and every cut of a good one is refused or accepted, never read
// outside its bytes (AddressSanitizer watches).
TEST(RuntimeDemoData, DamagedArchivesNeverReadOutside) {
  TempDir dir;
  const Bytes zip = PythonZip(dir, "z.writestr('project.xml', '{}'); z.writestr('b', b'2')", true);
  const Bytes full = gd::MakeDemoBlob(640, 480, zip);
  for (std::size_t cut = 0; cut <= full.size(); ++cut) {
    const std::vector<std::uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    try {
      gd::ReadDemoBlob(part);
    } catch (const gd::EDemoData&) {
    }
  }
  std::mt19937 rng(5);
  for (int round = 0; round < 2000; ++round) {
    Bytes copy = full;
    for (int k = 0; k < 3; ++k) copy[8 + rng() % (copy.size() - 8)] = static_cast<std::uint8_t>(rng());
    try {
      gd::ReadDemoBlob(copy);
    } catch (const gd::EDemoData&) {
    }
  }
}

}  // namespace
