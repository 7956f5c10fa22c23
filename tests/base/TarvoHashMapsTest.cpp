/*
 * Checks an integer-to-string and a string-to-integer hash map, first on a few fixed keys and then
 * against std::map on 20000 insertions. The fixed keys show growth, replacement, the defaults for
 * absent keys ("" and -1) and insertion order.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "base/TarvoHashMaps.h"

namespace {

using gd::TTarvoIntegerStringPairHashMap;
using gd::TTarvoStringIntegerPairHashMap;

TEST(BaseTarvoHashMaps, GrowthDefaultsAndReplacement) {
  TTarvoIntegerStringPairHashMap m;
  EXPECT_EQ(m.LogSize(), 1);
  m.Add(-1, "minus one");
  m.Add(-2, "minus two");
  EXPECT_EQ(m.LogSize(), 1);  // two keys fit a new map
  m.Add(7, "seven");
  EXPECT_EQ(m.LogSize(), 2);  // the third grows it to eight cells
  EXPECT_EQ(m.GetValue(-1), "minus one");
  EXPECT_EQ(m.GetValue(-2), "minus two");
  EXPECT_EQ(m.GetValue(8), "");
  m.Add(7, "SEVEN");
  EXPECT_EQ(m.Count(), 3);
  EXPECT_EQ(m.GetValue(7), "SEVEN");
  m.Clear();
  EXPECT_EQ(m.Count(), 0);
  EXPECT_EQ(m.GetValue(-1), "");
  // The map had grown to 2 before Clear, so a LogSize of 1 with two keys shows that Clear also
  // gives up the grown table.
  m.Add(1, "a");
  m.Add(2, "b");
  EXPECT_EQ(m.LogSize(), 1);

  TTarvoStringIntegerPairHashMap s;
  s.Add("Key", 1);
  s.Add("key", 2);
  s.Add("", 3);
  EXPECT_EQ(s.GetValue("Key"), 1);
  EXPECT_EQ(s.GetValue("key"), 2);
  EXPECT_EQ(s.GetValue(""), 3);
  EXPECT_EQ(s.GetValue("KEY"), -1);
  EXPECT_EQ(s.EntryAt(0).Key, "Key");  // insertion order
  EXPECT_EQ(s.EntryAt(2).Key, "");
}

// Many keys of every length against std::map.
TEST(BaseTarvoHashMaps, AgreesWithStdMap) {
  std::mt19937 rng(3);
  TTarvoStringIntegerPairHashMap s;
  TTarvoIntegerStringPairHashMap m;
  std::map<std::string, int> refS;
  std::map<int, std::string> refM;
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 19 and bytes take any value, zero included. The shortest keys repeat
    // often, so replacement is covered as well.
    std::string k(rng() % 20, 'x');
    for (char& c : k) c = char(rng() % 256);
    int v = int(rng() % 1000);
    s.Add(k, v);
    refS[k] = v;
    // 20000 draws over the 5000 keys from -2500 to 2499 overwrite many entries.
    int ik = int(rng() % 5000) - 2500;
    m.Add(ik, k);
    refM[ik] = k;
  }
  EXPECT_EQ(s.Count(), int(refS.size()));
  EXPECT_EQ(m.Count(), int(refM.size()));
  for (auto& [k, v] : refS) ASSERT_EQ(s.GetValue(k), v);
  for (auto& [k, v] : refM) ASSERT_EQ(m.GetValue(k), v);
  EXPECT_LE(s.Count(), 1 << s.LogSize());  // load factor at most one half
  for (int i = 0; i < 1000; ++i) {
    std::string k = "absent" + std::to_string(i);
    if (!refS.count(k)) {
      EXPECT_EQ(s.GetValue(k), -1);
    }
  }
}

}  // namespace
