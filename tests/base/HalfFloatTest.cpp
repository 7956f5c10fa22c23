#include "base/HalfFloat.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using gd::FloatBitsToHalf;
using gd::HalfToFloatBits;

// numpy's float16 -> float32 for all 65536 patterns, as little-endian words.
std::vector<std::uint32_t> NumpyHalfToFloat() {
  const auto r = gd::test::RunProgram(
      {gd::test::kPython, "-c",
       "import sys, numpy as np\n"
       "h = np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16)\n"
       "sys.stdout.buffer.write(h.astype('<f4').view('<u4').tobytes())\n"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::uint32_t> words(r.out.size() / 4);
  std::memcpy(words.data(), r.out.data(), words.size() * 4);
  return words;
}

TEST(BaseHalfFloat, HalfToFloatMatchesNumpyForEveryPattern) {
  const auto expected = NumpyHalfToFloat();
  ASSERT_EQ(expected.size(), 65536u);
  for (std::uint32_t h = 0; h < 65536; ++h) {
    const std::uint32_t f = HalfToFloatBits(static_cast<std::uint16_t>(h));
    const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0;
    if (nan) {
      // numpy may quieten a signalling NaN on the way; the payload stays.
      ASSERT_EQ(f | 0x00400000u, expected[h] | 0x00400000u) << std::hex << h;
    } else {
      ASSERT_EQ(f, expected[h]) << std::hex << h;
    }
  }
}

TEST(BaseHalfFloat, EdgeCases) {
  EXPECT_EQ(HalfToFloatBits(0x8000), 0x80000000u);
  EXPECT_TRUE(std::signbit(gd::HalfToFloat(0x8001)));
  EXPECT_LT(gd::HalfToFloat(0x8001), 0.0f);
  EXPECT_EQ(HalfToFloatBits(0x7C00), 0x7F800000u);
  EXPECT_EQ(HalfToFloatBits(0xFC00), 0xFF800000u);
  EXPECT_EQ(gd::FloatToHalf(65520.0f), 0x7BFF);
  EXPECT_EQ(gd::FloatToHalf(65536.0f), 0x7C00);
  EXPECT_EQ(gd::FloatToHalf(-65536.0f), 0xFC00);
  EXPECT_EQ(gd::FloatToHalf(1e30f), 0x7C00);
  EXPECT_EQ(gd::FloatToHalf(0.0f), 0x0000);
  EXPECT_EQ(gd::FloatToHalf(-0.0f), 0x8000);
  EXPECT_EQ(gd::FloatToHalf(1e-9f), 0x0000);
  EXPECT_EQ(gd::FloatToHalf(std::ldexp(1.0f, -24)), 0x0001);  // smallest subnormal
  EXPECT_EQ(gd::FloatToHalf(std::ldexp(1.0f, -14)), 0x0400);  // smallest normal
  EXPECT_EQ(gd::FloatToHalf(std::numeric_limits<float>::infinity()), 0x7C00);
  EXPECT_EQ(gd::FloatToHalf(-std::numeric_limits<float>::infinity()), 0xFC00);
  // NaNs stay NaNs, also when only mantissa bits below the half's precision are set.
  for (std::uint32_t nan : {0x7FC00000u, 0x7F800001u, 0xFF800001u, 0x7FFFFFFFu}) {
    const std::uint16_t h = FloatBitsToHalf(nan);
    EXPECT_EQ(h & 0x7C00, 0x7C00) << std::hex << nan;
    EXPECT_NE(h & 0x03FF, 0) << std::hex << nan;
    EXPECT_EQ(h & 0x8000, (nan >> 16) & 0x8000) << std::hex << nan;
  }
}

// Float to half drops the bits below the half's precision: the result is the
// half of largest magnitude not above the float's magnitude (below 65536).
// numpy (round to nearest) is the oracle, stepped toward zero where it
// rounded up. Every half converts back to itself.
TEST(BaseHalfFloat, FloatToHalfTruncatesLikeNumpyStepsTowardZero) {
  for (std::uint32_t h = 0; h < 65536; ++h) {
    if ((h & 0x7C00) == 0x7C00 && (h & 0x3FF) != 0) continue;  // NaN
    ASSERT_EQ(FloatBitsToHalf(HalfToFloatBits(static_cast<std::uint16_t>(h))), h) << std::hex << h;
  }
  std::mt19937 rng(42);
  std::vector<float> values;
  for (int i = 0; i < 200000; ++i) {
    const std::uint32_t bits = (rng() & 0x807FFFFFu) | ((101u + rng() % 42u) << 23);  // |x| from 2^-26 to 2^15
    values.push_back(std::bit_cast<float>(bits));
  }
  for (float v : {65504.0f, 65519.99f, 6.1035156e-05f, 6.0975552e-05f, 5.9604645e-08f, 2.9802322e-08f}) {
    values.push_back(v);
    values.push_back(-v);
  }
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  gd::test::TempDir dir;
  gd::test::WriteText(dir / "in.f32", bytes);
  const auto r = gd::test::RunProgram(
      {gd::test::kPython, "-c",
       "import sys, numpy as np\n"
       "f = np.fromfile(sys.argv[1], dtype='<f4')\n"
       "h = f.astype(np.float16)\n"
       "up = np.abs(h.astype(np.float32)) > np.abs(f)\n"
       "bits = h.view(np.uint16).astype(np.int32)\n"
       "bits[up] -= 1\n"  // one step toward zero in magnitude
       "sys.stdout.buffer.write(bits.astype('<u2').tobytes())\n",
       (dir / "in.f32").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.out.size(), values.size() * 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint16_t expected;
    std::memcpy(&expected, r.out.data() + 2 * i, 2);
    ASSERT_EQ(gd::FloatToHalf(values[i]), expected) << values[i];
  }
}

}  // namespace
