// Integer conversions and modulo of the script engine's number helpers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "script/support/ZEVRANumberHelpers.h"

using namespace gd::script;

namespace {

constexpr double kHelperNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kHelperInf = std::numeric_limits<double>::infinity();

// ToUint32 from the bits: the integer part's low 32 bits, two's complement
// for negative values.
std::uint32_t ReferenceUInt32(double x) {
  // 1075 is the exponent bias 1023 plus the 52 fraction bits, so the number equals a 53-bit
  // integer significand times two to this exponent. For 1.0 the field is 1023 and the exponent is
  // -52, which is why anything lower has no integer part.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const int exponent = int((bits >> 52) & 0x7FF) - 1075;
  // Infinities, NaN, subnormals and everything below 1 in magnitude.
  if (((bits >> 52) & 0x7FF) == 0x7FF || ((bits >> 52) & 0x7FF) == 0 || exponent < -52) return 0;
  // Normal numbers don't store their leading one bit. It is put back here as bit 52, which is
  // correct only because subnormals have already returned.
  const std::uint64_t significand = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
  std::uint32_t low;
  // From 32 up, the low 32 bits of the shifted significand are all zero. Exponents can reach 971,
  // and a shift of a 64-bit value by 64 or more is undefined, so the shift below must not see
  // them.
  if (exponent >= 32) low = 0;
  else if (exponent >= 0) low = std::uint32_t(significand << exponent);
  else low = std::uint32_t(significand >> -exponent);
  // Unsigned subtraction wraps modulo 2^32: -1.9 has low = 1 and gives 4294967295.
  return bits >> 63 ? 0u - low : low;
}

}  // namespace

TEST(ZEVRANumberHelpers, IntegerConversions) {
  struct Case {
    double x;
    std::int32_t int32;
    std::uint32_t uint32;
  };
  const Case cases[] = {
      {2147483648.0, -2147483647 - 1, 2147483648u},
      {4294967295.0, -1, 4294967295u},
      {-1, -1, 4294967295u},
      {1.9, 1, 1},
      {-1.9, -1, 4294967295u},
      {4294967296.0, 0, 0},
      {1e20, int32_t(1661992960), 1661992960u},  // 1e20 mod 2^32
      {kHelperNaN, 0, 0},
      {kHelperInf, 0, 0},
      {-kHelperInf, 0, 0},
      {-0.0, 0, 0},
      {5e-324, 0, 0},
      {-2147483649.0, 2147483647, 2147483647u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DoubleToInt32(c.x), c.int32) << c.x;
    EXPECT_EQ(DoubleToUInt32(c.x), c.uint32) << c.x;
  }
  std::mt19937_64 rng(1);
  for (int i = 0; i < 200000; ++i) {
    double x = std::bit_cast<double>(rng());
    // Random bit patterns are mostly far too large or too small to have interesting low bits. Odd
    // rounds scale a 64-bit integer by an exponent from -70 to 9, which puts many values near the
    // 32-bit and 64-bit edges.
    if (i % 2) x = std::ldexp(double(std::int64_t(rng())), int(rng() % 80) - 70);
    ASSERT_EQ(DoubleToUInt32(x), ReferenceUInt32(x)) << x;
  }
}

// Undefined in a plain cast; saturated here (the sanitizer build checks).
TEST(ZEVRANumberHelpers, Int64Saturates) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(DoubleToInt64(kHelperNaN), 0);
  EXPECT_EQ(DoubleToInt64(kHelperInf), kMax);
  EXPECT_EQ(DoubleToInt64(-kHelperInf), kMin);
  EXPECT_EQ(DoubleToInt64(1e300), kMax);
  EXPECT_EQ(DoubleToInt64(9223372036854775808.0), kMax);
  EXPECT_EQ(DoubleToInt64(-9223372036854775808.0), kMin);
  // The largest double below 2^63, which is 2^63 - 1024. It converts exactly, while the next
  // double up already saturates.
  EXPECT_EQ(DoubleToInt64(9223372036854774784.0), 9223372036854774784);
  EXPECT_EQ(DoubleToInt64(-2.9), -2);
}

TEST(ZEVRANumberHelpers, LogAndModulo) {
  // The result is rounded down: 1023 lies between 512 and 1024 and gives 9. Zero has no logarithm
  // and answers 0.
  const std::pair<std::uint32_t, int> logs[] = {{0, 0}, {1, 0}, {2, 1}, {1023, 9}, {1024, 10}, {0xFFFFFFFF, 31}};
  for (auto [v, l] : logs) EXPECT_EQ(IntLog2(v), l) << v;
  // The result takes the sign of the divisor, unlike std::fmod, which would give -1 here and 1 for
  // the next line.
  EXPECT_EQ(FloatModulo(-1, 7), 6);
  EXPECT_EQ(FloatModulo(7, -2), -1);
  EXPECT_TRUE(std::isnan(FloatModulo(5, 0)));
  EXPECT_TRUE(std::isnan(FloatModulo(kHelperInf, 3)));
  EXPECT_TRUE(std::isnan(FloatModulo(3, kHelperInf)));
  EXPECT_EQ(PositiveFloatModulo(-86400000, 86400000), 0);
  EXPECT_EQ(PositiveFloatModulo(-1, 86400000), 86400000 - 1);
  EXPECT_EQ(PositiveFloatModulo(-0.0, 86400000), 0);
}
