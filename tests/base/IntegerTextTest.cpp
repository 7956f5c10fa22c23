#include <gtest/gtest.h>

#include "base/IntegerText.h"

namespace gd {
namespace {

// The 64-bit rules are exercised through the glTF loader's getters
// (tests/assets/NodrelTest.cpp); here the 32-bit limits.
TEST(IntegerText, ThirtyTwoBitLimits) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  const Case cases[] = {
      {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN},
      {"$FFFFFFFF", true, -1},          {"$100000000", false, 0}, {"&37777777777", true, -1},
      {"%11111111111111111111111111111111", true, -1}, {"-0x10", true, -16}, {"1/2", false, 0},
      {" 7", true, 7}, {"7\t", false, 0},
  };
  for (const Case& c : cases) {
    std::int32_t v = 0;
    EXPECT_EQ(ParseIntegerText32(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace gd
