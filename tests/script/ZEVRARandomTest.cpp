// The CMWC4096 generator: its outputs against an independent transcription
// of the published algorithms in python (arbitrary-precision integers,
// masked to 32 bits), and its range.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "script/support/ZEVRARandom.h"
#include "tests/script/ZEVRADateTestClocks.h"
#include "tests/support/TestSupport.h"

using gd::script::TZEVRARandomGenerator;

// Python gets the seeds as arguments and prints one line of 9000 numbers for each, which the C++
// side reads back in the same seed order. 9000 outputs go through the 4096-entry table twice and
// 808 entries further, so values that the generator itself wrote back are used as input too.
TEST(ZEVRARandom, OutputsEqualPythonTranscription) {
  const char* script = R"(
import sys
M32 = 0xFFFFFFFF
def seed(t):
    t &= (1 << 64) - 1
    lo, hi = t & M32, t >> 32
    s = (lo + hi) & M32
    x = (~lo & M32) ^ hi
    l = ~s & M32
    def step(l, x):
        l = (l * 1664525 + 1013904223) & M32
        x ^= (x << 13) & M32; x ^= x >> 17; x ^= (x << 5) & M32
        return l, x
    m = []
    for i in range(25):
        l, x = step(l, x)
        m.append((~x & M32) ^ l)
    k, l, x = 24, s, ~((~lo & M32) ^ hi) & M32
    q = []
    for i in range(4096):
        l, x = step(l, x)
        k += 1
        if k > 24:
            for j in range(25):
                m[j] = m[(j + 7) % 25] ^ (m[j] >> 1) ^ (0x8EBFD028 if m[j] & 1 else 0)
            k = 0
        y = m[k]
        y ^= (y << 7) & 0x2B5B2500
        y ^= (y << 15) & 0xDB8B0000
        q.append(((l + x) & M32) ^ y)
    return q, (m[x & 15] ^ q[l & 4095]) & 4095
for t in map(int, sys.argv[1:]):
    q, i = seed(t)
    c = 0
    out = []
    for n in range(9000):
        i = (i + 1) & 4095
        p = 18782 * q[i] + c
        c = p >> 32
        r = ((p & M32) + c) & M32
        if r < c:
            r += 1; c += 1
        q[i] = 0xFFFFFFFE - r
        out.append(q[i])
    print(' '.join(map(str, out)))
)";
  // The seeds exercise both 32-bit halves: 0 clears them, 1608552000123 has 374 in the high half,
  // and -1 sets every bit. Python integers have no fixed width, so the script masks -1 to 64 bits
  // first.
  const std::int64_t seeds[] = {0, 1608552000123, -1, 0x7FFFFFFFFFFFFFFF};
  std::vector<std::string> argv = {gd::test::kPython, "-c", script};
  for (auto s : seeds) argv.push_back(std::to_string(s));
  auto py = gd::test::RunProgram(argv);
  ASSERT_EQ(py.exitCode, 0) << py.err;
  std::istringstream in(py.out);
  for (auto s : seeds) {
    TZEVRARandomGenerator g = TZEVRARandomGenerator::FromMilliseconds(s);
    for (int n = 0; n < 9000; ++n) {
      std::uint32_t expected = 0;
      in >> expected;
      ASSERT_EQ(g.Next(), expected) << "seed " << s << " output " << n;
    }
  }
}

TEST(ZEVRARandom, RangeAndClockSeed) {
  TZEVRARandomGenerator g = TZEVRARandomGenerator::FromMilliseconds(42);
  // Starting at the opposite ends of the range makes the first number replace both values.
  double low = 1, high = 0;
  for (int i = 0; i < 100000; ++i) {
    const double x = g.GetNumber();
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
    low = std::min(low, x), high = std::max(high, x);
  }
  // The seed is fixed, so these two bounds give the same result on every run.
  EXPECT_LT(low, 0.001);
  EXPECT_GT(high, 0.999);
  // The largest output still lies below 1.
  EXPECT_LT(4294967295.0 * 2.3283064365386963e-10, 1.0);
  // Seeded from the local time: two generators in the same millisecond agree,
  // and the zone counts.
  const gd::script::test::FixedZoneClock a(3600, 1600000000000), b(3600, 1600000000000), c(0, 1600003600000);
  // Clock c has no zone offset but runs 3600 s later: 1600000000000 + 3600 * 1000 = 1600003600000,
  // the same local time as a and b.
  TZEVRARandomGenerator ga(a), gb(b), gc(c);
  for (int i = 0; i < 10; ++i) {
    // Next() advances the generator, so one output is stored and compared with both others.
    const std::uint32_t x = ga.Next();
    EXPECT_EQ(x, gb.Next());
    EXPECT_EQ(x, gc.Next());
  }
}
