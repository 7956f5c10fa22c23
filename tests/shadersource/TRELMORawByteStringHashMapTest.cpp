/*
 * Checks a byte-string hash and the map keyed by it, whose Get yields 0 for an absent key. Fixed
 * cases cover overwriting, lookup through a parent and clearing; a seeded random run then compares
 * the contents with std::unordered_map. The last case pins the insertion at which the table grows.
 */
#include "shadersource/TRELMORawByteStringHashMap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>

namespace {

using gd::TTRELMORawByteStringHashMap;

TEST(ShadersourceTRELMORawByteStringHashMap, HashTestValues) {
  EXPECT_EQ(gd::HashRawByteString(""), 0x106D9229u);
  EXPECT_EQ(gd::HashRawByteString("abc"), 0x1BEE015Bu);
  // Every tail length takes its own path through the hash.
  for (std::size_t n = 0; n < 20; ++n) {
    const std::string key(n, 'x');
    EXPECT_NE(gd::HashRawByteString(key), 0u);
    EXPECT_NE(gd::HashRawByteString(key), gd::HashRawByteString(key + "y"));
  }
}

TEST(ShadersourceTRELMORawByteStringHashMap, AddGetOverwriteParent) {
  TTRELMORawByteStringHashMap map;
  EXPECT_EQ(map.LogSize(), 1);
  EXPECT_EQ(map.Get("missing"), 0);
  map.Add("", 5);  // the empty string is a key like any other
  EXPECT_EQ(map.Get(""), 5);
  map.Add("k", 1);
  map.SetValue("k", 2);
  EXPECT_EQ(map.Count(), 2);
  EXPECT_EQ(map.Get("k"), 2);
  // The explicit length 2 keeps the NUL byte in the key; a plain literal would end before it and
  // find "k".
  EXPECT_EQ(map.Get(std::string("k\0", 2)), 0);  // keys compare byte for byte

  TTRELMORawByteStringHashMap child;
  // A lookup that misses in the child goes on to Parent, while Add stays in the child.
  child.Parent = &map;
  child.Add("c", 9);
  EXPECT_EQ(child.Get("k"), 2);
  EXPECT_EQ(child.Get("c"), 9);
  EXPECT_EQ(map.Get("c"), 0);

  map.Clear();
  EXPECT_EQ(map.Count(), 0);
  EXPECT_EQ(map.Get("k"), 0);
}

TEST(ShadersourceTRELMORawByteStringHashMap, GrowsAndAgreesWithAStandardMap) {
  TTRELMORawByteStringHashMap map;
  std::unordered_map<std::string, std::int64_t> reference;
  std::mt19937 rng(42);
  for (int i = 0; i < 20000; ++i) {
    std::string key(rng() % 12, '\0');
    for (char& c : key) c = static_cast<char>('a' + rng() % 4);
    // Adding 1 keeps values above 0, so a lost key, which Get reports as 0, cannot match.
    const std::int64_t value = static_cast<std::int64_t>(rng()) + 1;
    map.Add(key, value);
    reference[key] = value;
    // At most half full: the table has 2 << LogSize cells.
    ASSERT_LE(static_cast<std::int64_t>(map.Count()) * 2, std::int64_t{2} << map.LogSize());
  }
  EXPECT_EQ(map.Count(), static_cast<std::int32_t>(reference.size()));
  for (const auto& [key, value] : reference) ASSERT_EQ(map.Get(key), value) << key;
}

TEST(ShadersourceTRELMORawByteStringHashMap, LogSizeFollowsCount) {
  TTRELMORawByteStringHashMap map;
  for (int n = 1; n <= 64; ++n) {
    map.Add("key" + std::to_string(n), n);
    // Grows before an insertion finds Count >= 1 << LogSize.
    int expected = 1;
    while ((1 << expected) < n) ++expected;
    // The third key finds Count 2 >= 1 << 1, so LogSize becomes 2; the fifth finds 4 and makes it
    // 3.
    EXPECT_EQ(map.LogSize(), std::max(1, expected)) << n;
  }
}

}  // namespace
