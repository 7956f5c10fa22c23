/*
 * Runs ZIPDecodeEntry over good, cut, malformed and bit-flipped entries and checks the outcome,
 * the output and its length. The good entries come from a Python encoder: LegacyFixtures runs it
 * on first use, cuts the packed bytes out of each archive and keeps them in memory for the other
 * tests. Decode is the common path into the decoder and checks the CRC even when decoding fails.
 * The malformed streams are built bit by bit, lowest bit first, so that each one breaks a chosen
 * rule of its format.
 */
#include "base/ZIPStreamDecoders.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/ArchiveZIP.h"
#include "base/CRC32.h"
#include "base/Stream.h"
#include "tests/base/CompressionTestData.h"

namespace {

using namespace gd::test;

struct Fixture {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  Bytes packed;
  Bytes plain;
};

// The Reduce and Implode archives of tests/data/zip/legacy_encoders.py (an
// encoder written from the application note), made once per run.
const std::vector<Fixture>& LegacyFixtures() {
  // The lambda runs on the first call only. Everything is copied into memory because the temporary
  // directory goes when it returns. A failure is reported with EXPECT, since ASSERT cannot be used
  // in a function that returns a value.
  static const std::vector<Fixture> fixtures = [] {
    std::vector<Fixture> out;
    TempDir dir;
    const RunResult r = RunProgram({kPython, (DataDir() / "zip" / "legacy_encoders.py").string(), dir.Path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream names(ReadText(dir / "manifest.txt"));
    std::string name;
    while (names >> name) {
      const Bytes zip = ReadFileBytes(dir / (name + ".zip"));
      Fixture f;
      f.name = name;
      f.flags = static_cast<std::uint16_t>(zip[6] | (zip[7] << 8));
      f.method = static_cast<std::uint16_t>(zip[8] | (zip[9] << 8));
      // The top byte is widened before the shift, as shifting it by 24 in an int could reach the
      // sign bit.
      const std::size_t size = zip[18] | (zip[19] << 8) | (zip[20] << 16) | (std::size_t{zip[21]} << 24);
      // The data follows the 30 fixed header bytes and the name: a 5-byte name puts it at 35. The
      // extra field's length is not read, so the fixtures must have no extra field.
      const std::size_t start = 30 + (zip[26] | (zip[27] << 8));
      f.packed.assign(zip.begin() + static_cast<std::ptrdiff_t>(start),
                      zip.begin() + static_cast<std::ptrdiff_t>(start + size));
      f.plain = ReadFileBytes(dir / (name + ".plain"));
      out.push_back(std::move(f));
    }
    return out;
  }();
  return fixtures;
}

gd::ZIPDecodeOutcome Decode(const Bytes& packed, std::uint16_t method, std::uint16_t flags, std::int64_t size,
                            Bytes& out, std::size_t packedSize = SIZE_MAX) {
  // The source holds all the packed bytes even when packedSize is smaller, so a cut entry fails
  // only if the decoder keeps to the size it is given. The default, SIZE_MAX, is brought down to
  // the real size before the signed cast.
  gd::MemoryStream source(packed);
  gd::MemoryStream dest;
  std::uint32_t crc = gd::CRC32Init();
  const auto r = gd::ZIPDecodeEntry(source, dest, flags, method,
                                    static_cast<std::int64_t>(std::min(packedSize, packed.size())), size, crc);
  out = dest.Bytes();
  EXPECT_EQ(gd::CRC32Final(crc), gd::CRC32(out.data(), out.size()));  // every byte written went into the CRC
  return r;
}

TEST(BaseZIPStreamDecoders, ReduceAndImplodeFixturesDecode) {
  const auto& fixtures = LegacyFixtures();
  // Without this count an empty list would let the loop pass with nothing tested.
  ASSERT_EQ(fixtures.size(), 19u);
  for (const Fixture& f : fixtures) {
    Bytes out;
    const auto r = Decode(f.packed, f.method, f.flags, static_cast<std::int64_t>(f.plain.size()), out);
    EXPECT_EQ(r.result, gd::kZIPDecodeOk) << f.name;
    EXPECT_EQ(out, f.plain) << f.name;
  }
}

TEST(BaseZIPStreamDecoders, ImplodeFixturesPassOutsideDecoders) {
  // The fixtures' encoder is checked against decoders we did not write.
  TempDir dir;
  // The encoder runs again because the directory used by LegacyFixtures is already gone and the
  // outside programs need real files.
  const RunResult made = RunProgram({kPython, (DataDir() / "zip" / "legacy_encoders.py").string(), dir.Path().string()});
  ASSERT_EQ(made.exitCode, 0);
  for (const Fixture& f : LegacyFixtures()) {
    if (f.method != 6) continue;
    const std::string zip = f.name + ".zip";
    const RunResult u = RunProgram({"unzip", "-tq", zip}, dir.Path());
    EXPECT_EQ(u.exitCode, 0) << f.name << u.out;
    if (HaveProgram("7z")) {
      const RunResult z = RunProgram({"7z", "t", zip}, dir.Path());
      EXPECT_EQ(z.exitCode, 0) << f.name << z.out;
    }
  }
}

TEST(BaseZIPStreamDecoders, ReferencesBeforeTheStartGiveZeros) {
  for (const Fixture& f : LegacyFixtures()) {
    if (f.name.find("zero-prefix") == std::string::npos) continue;
    Bytes out;
    ASSERT_EQ(Decode(f.packed, f.method, f.flags, static_cast<std::int64_t>(f.plain.size()), out).result,
              gd::kZIPDecodeOk);
    // Must stop the test here if it fails: the next line takes 300 bytes from the start of out.
    ASSERT_GE(out.size(), 300u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 300), Bytes(300, 0)) << f.name;
    // The encoder did reach back: the packed data is far smaller than 300 literals.
    EXPECT_LT(f.packed.size(), f.plain.size() / 3) << f.name;
  }
}

TEST(BaseZIPStreamDecoders, CompressedDataEndingEarlyFails) {
  for (const Fixture& f : LegacyFixtures()) {
    // The last cut drops a single byte, so the final byte of every fixture has to carry bits the
    // decoder needs.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, f.packed.size() / 3, f.packed.size() - 1}) {
      Bytes out;
      const auto r = Decode(f.packed, f.method, f.flags, static_cast<std::int64_t>(f.plain.size()), out, cut);
      EXPECT_NE(r.result, gd::kZIPDecodeOk) << f.name << " cut at " << cut;
      EXPECT_LE(out.size(), f.plain.size());
    }
  }
}

// Shrink codes of 9 bits (and the sizes the escapes set).
Bytes ShrinkCodes(const std::vector<std::pair<unsigned, unsigned>>& codes) {
  Bytes out;
  std::size_t bit = 0;
  for (const auto& [code, size] : codes) {
    for (unsigned i = 0; i < size; ++i, ++bit) {
      if (bit % 8 == 0) out.push_back(0);
      // Codes run on across bytes: 'a' in 9 bits fills one byte and bit 0 of the next, and the
      // following code starts at bit 1.
      out.back() |= static_cast<std::uint8_t>(((code >> i) & 1u) << (bit % 8));
    }
  }
  return out;
}

TEST(BaseZIPStreamDecoders, MalformedDataIsRefused) {
  struct Case {
    const char* name;
    std::uint16_t method;
    std::uint16_t flags;
    Bytes packed;
    std::int64_t size;
    int expected;
  };
  std::vector<std::pair<unsigned, unsigned>> tooWide = {{'a', 9}};
  // Each escape pair is written at the width in force before it takes effect. The pair at 9 bits
  // raises the width to 10, and the one at 13 asks for 14, one more than Shrink allows.
  for (unsigned s = 9; s <= 13; ++s) {
    tooWide.push_back({256, s});
    tooWide.push_back({1, s});
  }
  tooWide.push_back({'b', 14});
  // Implode trees: 64 lengths of 6 bits in one byte pair (16 + 16 + 16 + 15 codes: one short).
  const Bytes shortTree = {3, 0xF5, 0xF5, 0xF5, 0xE5};
  // The first byte is the number of pairs less one. In each pair the high half is the repeat count
  // less one and the low half the code length less one, so 0xF5 means 16 codes of 6 bits. Four of
  // them give 64 codes, exactly a full tree.
  const Bytes flatTree = {3, 0xF5, 0xF5, 0xF5, 0xF5};
  Bytes incomplete = {3, 0xF5, 0xF5, 0xF5, 0xF6};  // the last 16 codes 7 bits long
  // A good second tree follows, so the first is the only thing wrong.
  incomplete.insert(incomplete.end(), flatTree.begin(), flatTree.end());
  Bytes shortDistances = flatTree;
  shortDistances.insert(shortDistances.end(), shortTree.begin(), shortTree.end());
  const Bytes overlong = {4, 0xF5, 0xF5, 0xF5, 0xF5, 0x05};
  // Reduce: every follower set empty but that of byte 0 (read last), with 3
  // followers; then flag 0 and index 3 (2 bits) picks past the set.
  Bytes reduce;
  {
    std::size_t bit = 0;
    auto put = [&](unsigned v, unsigned n) {
      for (unsigned i = 0; i < n; ++i, ++bit) {
        if (bit % 8 == 0) reduce.push_back(0);
        reduce.back() |= static_cast<std::uint8_t>(((v >> i) & 1u) << (bit % 8));
      }
    };
    // The sets are stored from byte 255 down to byte 0, each starting with a 6-bit count.
    for (int j = 255; j > 0; --j) put(0, 6);
    put(3, 6);
    put('x', 8);
    put('y', 8);
    put('z', 8);
    put(0, 1);
    put(3, 2);
    // Spare bits keep the input from running out at the bad index, so the index itself has to be
    // refused.
    put(0, 16);
  }
  // Reduce and Implode data has no end mark, so without a size they count as unsupported, not as
  // bad data.
  const std::vector<Case> cases = {
      {"shrink escape 256, 3", 1, 0, ShrinkCodes({{'a', 9}, {256, 9}, {3, 9}, {'b', 9}}), 10, gd::kZIPDecodeBadData},
      {"shrink code size 14", 1, 0, ShrinkCodes(tooWide), 10, gd::kZIPDecodeBadData},
      {"shrink undefined code", 1, 0, ShrinkCodes({{'a', 9}, {300, 9}, {'b', 9}}), 10, gd::kZIPDecodeBadData},
      {"shrink first code above 255", 1, 0, ShrinkCodes({{257, 9}, {'b', 9}}), 10, gd::kZIPDecodeBadData},
      {"shrink output beyond the size", 1, 0, ShrinkCodes({{'a', 9}, {'b', 9}, {'c', 9}}), 2, gd::kZIPDecodeBadData},
      {"implode tree of 63 lengths", 6, 0, shortTree, 10, gd::kZIPDecodeBadData},
      {"implode incomplete tree", 6, 0, incomplete, 10, gd::kZIPDecodeBadData},
      {"implode distance tree of 63 lengths", 6, 0, shortDistances, 10, gd::kZIPDecodeBadData},
      {"implode tree of 65 lengths", 6, 0, overlong, 10, gd::kZIPDecodeBadData},
      {"reduce follower index past the set", 5, 0, reduce, 10, gd::kZIPDecodeBadData},
      {"method 7", 7, 0, {1, 2, 3}, 3, gd::kZIPDecodeUnsupported},
      {"method 9", 9, 0, {1, 2, 3}, 3, gd::kZIPDecodeUnsupported},
      {"reduce without a size", 2, 0, reduce, gd::kZIPUnknownSize, gd::kZIPDecodeUnsupported},
      {"implode without a size", 6, 0, flatTree, gd::kZIPUnknownSize, gd::kZIPDecodeUnsupported},
      {"stored, short", 0, 0, {1, 2, 3}, 2, gd::kZIPDecodeBadData},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_EQ(Decode(c.packed, c.method, c.flags, c.size, out).result, c.expected) << c.name;
  }
}

// Takes at most `room` bytes, then refuses.
class SmallStream final : public gd::Stream {
 public:
  explicit SmallStream(std::size_t room) : room_(room) {}
  std::size_t Read(void*, std::size_t) override { return 0; }
  // Reports a partial count instead of throwing, which is what the decoder has to notice.
  std::size_t Write(const void*, std::size_t n) override {
    const std::size_t k = std::min(n, room_);
    room_ -= k;
    return k;
  }
  std::int64_t Seek(std::int64_t, gd::SeekOrigin) override { return 0; }
  void SetSize(std::int64_t) override {}

 private:
  std::size_t room_;
};

TEST(BaseZIPStreamDecoders, ShortWritesAreReported) {
  for (const Fixture& f : LegacyFixtures()) {
    gd::MemoryStream source(f.packed);
    // Every fixture must unpack to more than 1000 bytes, or its writes would all fit and the
    // result would differ.
    SmallStream dest(1000);
    std::uint32_t crc = gd::CRC32Init();
    EXPECT_EQ(gd::ZIPDecodeEntry(source, dest, f.flags, f.method, static_cast<std::int64_t>(f.packed.size()),
                                 static_cast<std::int64_t>(f.plain.size()), crc)
                  .result,
              gd::kZIPDecodeShortWrite)
        << f.name;
  }
}

TEST(BaseZIPStreamDecoders, DamagedDataNeverReadsOrWritesOutOfBounds) {
  // The fixed seed makes every run damage the same bits, so a failure can be repeated.
  std::uint32_t x = 4242;
  auto next = [&x]() { return x = x * 1664525u + 1013904223u; };
  for (const Fixture& f : LegacyFixtures()) {
    for (int round = 0; round < 40; ++round) {
      Bytes s = f.packed;
      // Three flips cannot cancel out completely: if two hit the same bit, the third still changes
      // one.
      for (int k = 0; k < 3; ++k) s[next() % s.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8));
      Bytes out;
      // The result is ignored because damaged data may still decode. Only the output's size and
      // CRC must hold.
      Decode(s, f.method, f.flags, static_cast<std::int64_t>(f.plain.size()), out);
      EXPECT_LE(out.size(), f.plain.size());
    }
  }
}

}  // namespace
