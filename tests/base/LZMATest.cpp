/*
 * Checks LZMA compression and decompression of in-memory streams, with the xz program and Python's
 * lzma module as outside judges. A stream made by Compress starts with a 13-byte header: one
 * properties byte, four bytes of dictionary size and eight bytes of decoded size, both
 * little-endian, with the coded data from offset 13 on. Several tests patch or cut these bytes and
 * pass the result to Decompress twice, once per decoding path, so that a difference between the
 * two paths shows up as a failure.
 */
#include "base/LZMA.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/Stream.h"
#include "tests/base/CompressionTestData.h"

namespace {

using namespace gd::test;

Bytes Compress(const Bytes& data, int level) {
  gd::MemoryStream source(data);
  gd::MemoryStream dest;
  EXPECT_TRUE(gd::LZMACompressStream(source, dest, level));
  EXPECT_EQ(dest.Position(), 0);
  return dest.Bytes();
}

// Decompresses through the fast path (memory streams, no progress) or
// through liblzma (a progress method forces the general path).
bool Decompress(const Bytes& stream, Bytes& out, bool reference) {
  gd::MemoryStream source(stream);
  gd::MemoryStream dest;
  const bool ok = reference ? gd::LZMADecompressStream(source, dest, [](std::uint8_t, std::uint32_t) {})
                            : gd::LZMADecompressStream(source, dest);
  // Copied out even when decoding failed, because some tests check how much a failed decode had
  // written.
  out = dest.Bytes();
  return ok;
}

// Reads a little-endian number, lowest byte first: 00 80 00 00 gives 0x80 << 8 = 32768. There is
// no range check, so the caller must know that at + bytes lies within s.
std::uint64_t Field(const Bytes& s, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t{s[at + i]} << (8 * i);
  return v;
}

TEST(BaseLZMA, HeaderAndOutsideDecodersAtEveryLevel) {
  TempDir dir;
  const Bytes data = SampleMixed(300000);
  WriteFileBytes(dir / "plain", data);
  const std::uint32_t dictionaries[] = {32768, 2u << 20, 8u << 20, 32u << 20};
  for (int level = 0; level <= 3; ++level) {
    const Bytes s = Compress(data, level);
    ASSERT_GT(s.size(), 13u);
    // The properties byte packs the three settings as (pb * 5 + lp) * 9 + lc, here (2 * 5 + 0) * 9
    // + 3 = 93.
    EXPECT_EQ(s[0], 93);  // lc 3, lp 0, pb 2
    EXPECT_EQ(Field(s, 1, 4), dictionaries[level]);
    EXPECT_EQ(Field(s, 5, 8), data.size());
    const std::string name = "l" + std::to_string(level) + ".lzma";
    WriteFileBytes(dir / name, s);
    const RunResult xz = RunProgram({"xz", "--format=lzma", "-dc", name}, dir.Path());
    EXPECT_EQ(xz.exitCode, 0) << xz.err;
    EXPECT_TRUE(xz.out == std::string(data.begin(), data.end())) << "xz, level " << level;
    for (bool reference : {false, true}) {
      Bytes back;
      EXPECT_TRUE(Decompress(s, back, reference));
      EXPECT_EQ(back, data) << level << reference;
    }
  }
  // The script opens the files by the names written above, "plain" and l0.lzma to l3.lzma, so its
  // range(4) has to follow the level loop.
  EXPECT_EQ(RunPython(R"(
import lzma
plain = open('plain', 'rb').read()
print(all(lzma.decompress(open('l%d.lzma' % l, 'rb').read(), format=lzma.FORMAT_ALONE) == plain for l in range(4)))
)",
                      dir.Path()),
            "True\n");
}

TEST(BaseLZMA, EmptySourceRoundTrips) {
  const Bytes s = Compress({}, 0);
  EXPECT_EQ(Field(s, 5, 8), 0u);
  for (bool reference : {false, true}) {
    // Starts with one byte in it, so an empty result proves that the output was replaced and not
    // just left alone.
    Bytes back = {1};
    EXPECT_TRUE(Decompress(s, back, reference));
    EXPECT_TRUE(back.empty());
  }
}

TEST(BaseLZMA, OtherEncodersSettingsAndEndMarkers) {
  // liblzma through python: raw LZMA1 always ends with an end marker; with a
  // known size in our header, and in the .lzma form with an unknown size.
  TempDir dir;
  WriteFileBytes(dir / "plain", SampleMixed(200000));
  // The '<BIQ' pack writes 1 + 4 + 8 = 13 bytes without padding, the same header that Compress
  // produces. The printed names are the list of files to read back.
  const std::string names = RunPython(R"(
import lzma, struct
plain = open('plain', 'rb').read()
for lc, lp, pb in ((0, 0, 0), (3, 0, 2), (4, 0, 4), (1, 3, 1), (0, 4, 3), (2, 2, 0)):
    props = (pb * 5 + lp) * 9 + lc
    f = [{'id': lzma.FILTER_LZMA1, 'lc': lc, 'lp': lp, 'pb': pb, 'dict_size': 1 << 16}]
    raw = lzma.compress(plain, format=lzma.FORMAT_RAW, filters=f)
    name = 'known-%d%d%d' % (lc, lp, pb)
    open(name, 'wb').write(struct.pack('<BIQ', props, 1 << 16, len(plain)) + raw)
    print(name)
    name = 'unknown-%d%d%d' % (lc, lp, pb)
    open(name, 'wb').write(lzma.compress(plain, format=lzma.FORMAT_ALONE, filters=f))
    print(name)
)",
                                      dir.Path());
  const Bytes plain = ReadFileBytes(dir / "plain");
  std::istringstream list(names);
  std::string name;
  int count = 0;
  while (list >> name) {
    const Bytes s = ReadFileBytes(dir / name);
    for (bool reference : {false, true}) {
      Bytes back;
      EXPECT_TRUE(Decompress(s, back, reference)) << name << reference;
      EXPECT_EQ(back, plain) << name << reference;
    }
    ++count;
  }
  // Six settings with two files each. Without this check a script that printed nothing would let
  // the loop above pass without decoding anything.
  EXPECT_EQ(count, 12);
}

TEST(BaseLZMA, BadHeadersAndDamagedData) {
  const Bytes data = SampleText(100000);
  const Bytes good = Compress(data, 1);
  Bytes out;
  // The largest valid byte is (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first one to refuse.
  for (std::uint8_t props : {225, 226, 255}) {
    Bytes s = good;
    s[0] = props;
    EXPECT_FALSE(Decompress(s, out, false));
    EXPECT_FALSE(Decompress(s, out, true));
  }
  // The cuts fall before and inside the header (0, 5, 12), right after it (13), a few bytes into
  // the coded data (17), halfway, and one byte before the end.
  for (std::size_t cut : {std::size_t{0}, std::size_t{5}, std::size_t{12}, std::size_t{13}, std::size_t{17},
                          good.size() / 2, good.size() - 1}) {
    const Bytes s(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(Decompress(s, out, false)) << cut;
    EXPECT_FALSE(Decompress(s, out, true)) << cut;
  }
  // A stored size that the data cannot fill.
  Bytes longer = good;
  // 100000 is 0x186A0, so the low byte goes from 0xA0 to 0xA1 without a carry and the header
  // claims exactly one byte too many.
  longer[5] += 1;
  EXPECT_FALSE(Decompress(longer, out, false));
  EXPECT_FALSE(Decompress(longer, out, true));
}

TEST(BaseLZMA, UntrustedSizesAllocateOnlyWhatTheDataFills) {
  const Bytes good = Compress(SampleText(5000), 0);
  for (std::uint64_t claimed : {std::uint64_t{1} << 40, std::uint64_t{1} << 62, gd::kMaxDecodedSize + 1}) {
    Bytes s = good;
    for (int i = 0; i < 8; ++i) s[5 + i] = static_cast<std::uint8_t>(claimed >> (8 * i));
    Bytes out;
    EXPECT_FALSE(Decompress(s, out, false));
    EXPECT_FALSE(Decompress(s, out, true));
  }
  // A size within the limit but far beyond the data: the buffer grows with
  // the data (and the output ends when the data does).
  Bytes s = good;
  // Sets bits 24 to 31 of the size, which becomes 0x40000000 + 5000. The data still yields only
  // 5000 bytes, hence the bound of 6000 below.
  s[5 + 3] = 0x40;  // about 1 GiB
  Bytes out;
  EXPECT_FALSE(Decompress(s, out, false));
  EXPECT_LT(out.size(), 6000u);
  // An unknown size with no end marker stops at the caller's limit.
  const Bytes runs = Compress(Bytes(1 << 20, 0), 0);
  Bytes unknown = runs;
  // A size field of all ones means "unknown", so only an end marker or the limit can stop the
  // decoder. The data holds 1 MiB of zeros, far more than the 4096 allowed.
  for (int i = 0; i < 8; ++i) unknown[5 + i] = 0xFF;
  EXPECT_FALSE(gd::LZMADecodeToVector(unknown.data(), unknown.size(), out, 4096));
  EXPECT_LE(out.size(), 4096u);
}

TEST(BaseLZMA, ProgressReportsFiftiethsAndTheEnd) {
  const Bytes data = RandomBytes(1 << 20);
  gd::MemoryStream source(data);
  gd::MemoryStream dest;
  std::vector<std::pair<int, std::uint32_t>> calls;
  ASSERT_TRUE(gd::LZMACompressStream(source, dest, 0, [&](std::uint8_t a, std::uint32_t v) { calls.emplace_back(a, v); }));
  ASSERT_GE(calls.size(), 10u);
  EXPECT_EQ(calls.front(), std::make_pair(0, static_cast<std::uint32_t>(data.size())));
  EXPECT_EQ(calls.back(), std::make_pair(1, static_cast<std::uint32_t>(data.size())));
  // Starts at 2 because the first call carries the total size, not a position; comparing it with
  // the first progress value would fail.
  for (std::size_t i = 2; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].second, calls[i].second);
}

TEST(BaseLZMA, DecodeBufferOnItsOwn) {
  const Bytes data = SampleText(20000);
  const Bytes s = Compress(data, 0);
  gd::LZMAState state;
  ASSERT_TRUE(gd::LZMADecodeProperties(state, s[0]));
  // With lc 3 and lp 0 this is 1846 + 768 * 8 = 7990.
  EXPECT_EQ(gd::LZMAGetNumProbs(state), 1846u + (768u << 3));
  // The refused byte must leave state usable, since the decodes below go on with the properties
  // set two lines earlier.
  EXPECT_FALSE(gd::LZMADecodeProperties(state, 225));
  Bytes out(data.size());
  std::size_t used = 0, produced = 0;
  ASSERT_TRUE(gd::LZMADecodeBuffer(state, s.data() + 13, s.size() - 13, used, out.data(), out.size(), produced));
  EXPECT_EQ(produced, data.size());
  EXPECT_EQ(used, s.size() - 13);
  EXPECT_EQ(out, data);
  // A short output is a success with what fits; corrupt data gives zeros.
  ASSERT_TRUE(gd::LZMADecodeBuffer(state, s.data() + 13, s.size() - 13, used, out.data(), 100, produced));
  EXPECT_EQ(produced, 100u);
  Bytes bad(s.begin() + 13, s.end());
  bad[0] = 1;  // the range coder's first byte is always 0
  EXPECT_FALSE(gd::LZMADecodeBuffer(state, bad.data(), bad.size(), used, out.data(), out.size(), produced));
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(produced, 0u);
}

TEST(BaseLZMA, DamagedStreamsNeverReadOrWriteOutOfBounds) {
  const Bytes original = Compress(SampleMixed(40000), 1);
  std::uint32_t x = 777;
  // A fixed seed and wrapping 32-bit arithmetic give the same damage on each run, so a failing
  // round can be repeated.
  auto next = [&x]() { return x = x * 1664525u + 1013904223u; };
  for (int round = 0; round < 400; ++round) {
    Bytes s = original;
    const int flips = 1 + static_cast<int>(next() % 4);
    for (int k = 0; k < flips; ++k) {
      // Offsets start at 13, so the stored size stays 40000 and can serve as the upper bound for
      // the output.
      s[13 + next() % (s.size() - 13)] ^= static_cast<std::uint8_t>(1u << (next() % 8));
    }
    if (round % 4 == 0) s.resize(13 + next() % (s.size() - 13));
    if (round % 10 == 0) s[0] = static_cast<std::uint8_t>(next() % 225);  // other lc/lp/pb
    Bytes out;
    // The result is ignored because damaged data may still decode to something; only the amount of
    // output is bounded.
    Decompress(s, out, false);
    EXPECT_LE(out.size(), 40000u);
  }
}

}  // namespace
