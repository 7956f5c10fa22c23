/*
 * Tests the Shrink compressor in two ways: by the exact codes it emits and by whether decoding
 * gives the input back. Shrink packs the data, Codes splits the packed bits into codes so that a
 * test can look for escapes, and Unshrink sends the same bytes through ZIPDecodeEntry as method 1.
 * Unshrink also compares the decoder's running CRC with one taken over the finished output, so
 * each round trip tests that as well.
 */
#include "base/ZIPShrink.h"

#include <gtest/gtest.h>

#include "base/CRC32.h"
#include "base/Stream.h"
#include "base/ZIPStreamDecoders.h"
#include "tests/base/CompressionTestData.h"

namespace {

using namespace gd::test;

Bytes Shrink(const Bytes& data) {
  gd::MemoryStream source(data);
  gd::MemoryStream dest;
  EXPECT_TRUE(gd::ShrinkCompress(source, dest));
  return dest.Bytes();
}

// The codes of a Shrink stream, following the size escapes (256, 1).
std::vector<unsigned> Codes(const Bytes& s) {
  std::vector<unsigned> codes;
  std::size_t bit = 0;
  unsigned size = 9;
  bool escape = false;
  // Fewer bits than one code are padding: the last byte has at most 7 spare bits, and a code takes
  // at least 9.
  while (bit + size <= s.size() * 8) {
    unsigned v = 0;
    for (unsigned i = 0; i < size; ++i, ++bit) v |= ((s[bit / 8] >> (bit % 8)) & 1u) << i;
    codes.push_back(v);
    if (escape && v == 1) ++size;
    // The code after 256 is an operand, so a 256 in that place starts no new escape.
    escape = !escape && v == 256;
  }
  return codes;
}

Bytes Unshrink(const Bytes& packed, std::size_t size, int* result = nullptr) {
  gd::MemoryStream source(packed);
  gd::MemoryStream dest;
  std::uint32_t crc = gd::CRC32Init();
  const auto r = gd::ZIPDecodeEntry(source, dest, 0, 1, static_cast<std::int64_t>(packed.size()),
                                    static_cast<std::int64_t>(size), crc);
  if (result != nullptr) *result = r.result;
  EXPECT_EQ(gd::CRC32Final(crc), gd::CRC32(dest.Memory(), dest.Bytes().size()));
  return dest.Bytes();
}

TEST(BaseZIPShrink, OneByteIsOneNineBitCode) { EXPECT_EQ(Shrink(ToBytes("A")), (Bytes{0x41, 0x00})); }

TEST(BaseZIPShrink, SizeEscapeAfterCode511) {
  Bytes data(256);
  for (unsigned i = 0; i < 256; ++i) data[i] = static_cast<std::uint8_t>(i);
  const Bytes s = Shrink(data);
  std::vector<unsigned> expected;
  for (unsigned i = 0; i < 255; ++i) expected.push_back(i);
  expected.insert(expected.end(), {256, 1, 255});
  EXPECT_EQ(Codes(s), expected);
  // 257 codes of 9 bits and one of 10 make 2323 bits, which round up to 291 bytes.
  EXPECT_EQ(s.size(), (257 * 9 + 10 + 7) / 8u);
  EXPECT_EQ(Unshrink(s, data.size()), data);
}

TEST(BaseZIPShrink, FullTableClearsPartiallyAndRoundTrips) {
  const Bytes data = SampleMixed(400000);
  const Bytes s = Shrink(data);
  const std::vector<unsigned> codes = Codes(s);
  int clears = 0;
  for (std::size_t i = 0; i + 1 < codes.size(); ++i) {
    if (codes[i] == 256 && codes[i + 1] == 2) ++clears;
  }
  EXPECT_GE(clears, 3);
  EXPECT_EQ(Unshrink(s, data.size()), data);
}

TEST(BaseZIPShrink, RoundTripsOfAllKinds) {
  // The repeated AB and the run of zeros make the coder use table entries that the decoder is only
  // just completing.
  const std::vector<Bytes> inputs = {ToBytes("AB"), ToBytes("ABABABABABABABAB"), Bytes(1 << 20, 0), RandomBytes(100000),
                                     SampleText(300000)};
  for (const Bytes& data : inputs) {
    int result = -1;
    EXPECT_EQ(Unshrink(Shrink(data), data.size(), &result), data) << data.size();
    EXPECT_EQ(result, gd::kZIPDecodeOk);
  }
  EXPECT_TRUE(Shrink({}).empty());
}

}  // namespace
