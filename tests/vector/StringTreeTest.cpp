// The string trie against std::map, and the UTF routines against python's
// "surrogatepass" codec and perl's pack("U").
#include <gtest/gtest.h>

#include <map>
#include <cstring>
#include <random>

#include "tests/support/TestSupport.h"
#include "vector/StringTree.h"
#include "vector/UCS4.h"

namespace gd::vector {
namespace {

// Drives the trie and a std::map through the same seeded sequence of adds, deletes and lookups,
// then compares their listings and the two copy operations. Both sides must change together: one
// missed update would make later steps disagree, so the loop stops at the first mismatch and
// prints its step. The tests further down pin hand-picked cases: prefixes, empty and very long
// keys, then the UTF encoders and decoder. Hex turns encoder output into text, so expected bytes
// can be written as literals and compared with what Python and Perl print.
TEST(VectorStringTree, AgreesWithStdMap) {
  std::mt19937 rng(7);
  TVexaStringTreeMemory tree;
  std::map<std::string, std::uint64_t> model;
  for (int step = 0; step < 20000; ++step) {
    // Lengths run from 0 to 4 over a four-character alphabet, giving 4+16+64+256 = 340 non-empty
    // keys. With 20000 steps, duplicates, replacements and repeated deletes are therefore
    // frequent.
    std::string key(rng() % 5, 'a');
    // The NUL and the 0xFF byte are there on purpose: a key must not end at a NUL, and bytes must
    // sort as unsigned values, as std::string compares them.
    for (char& c : key) c = static_cast<char>("ab\x00\xff"[rng() % 4]);
    const std::uint64_t value = rng();
    const int op = static_cast<int>(rng() % 4);
    if (op == 0 || op == 1) {
      const bool replace = op == 0;
      // Add refuses an empty key in both modes, and refuses an existing key when replace is false;
      // replacing an existing value counts as success.
      const bool expect = !key.empty() && (replace || !model.count(key));
      ASSERT_EQ(tree.Add(key, value, replace), expect) << step;
      // A refused Add leaves the model alone, so the empty key never enters it, and Delete and
      // Find on that key are expected to return false.
      if (expect) model[key] = value;
    } else if (op == 2) {
      ASSERT_EQ(tree.Delete(key), model.erase(key) == 1) << step;
    } else {
      std::uint64_t got = 0;
      const auto it = model.find(key);
      ASSERT_EQ(tree.Find(key, got), it != model.end()) << step;
      if (it != model.end()) {
        ASSERT_EQ(got, it->second);
      }
    }
  }
  std::vector<std::pair<std::string, std::uint64_t>> listed;
  tree.Trie().ForEach([&](const std::string& k, std::uint64_t v) { listed.emplace_back(k, v); });
  const std::vector<std::pair<std::string, std::uint64_t>> expected(model.begin(), model.end());
  // Vector equality also checks order: ForEach has to visit keys as the map does, with a prefix
  // such as "a" before "ab".
  EXPECT_EQ(listed, expected);

  // CopyTo leaves exactly the source's entries; AppendTo keeps the
  // destination's own and does not overwrite equal keys.
  TVexaStringTreeMemory other;
  // The random alphabet has no 'z', so "zz" can only come from this line. It has to survive
  // AppendTo and vanish after CopyTo.
  other.Add("zz", 1, true);
  other.Add("a", 999, true);
  tree.AppendTo(&other);
  std::uint64_t v = 0;
  EXPECT_TRUE(other.Find("zz", v));
  if (model.count("a")) {
    EXPECT_TRUE(other.Find("a", v));
    EXPECT_EQ(v, 999u);
  }
  tree.CopyTo(&other);
  EXPECT_FALSE(other.Find("zz", v));
  std::size_t count = 0;
  other.Trie().ForEach([&](const std::string&, std::uint64_t) { ++count; });
  // The count also catches the planted "a" if it outlived CopyTo without being in the model.
  EXPECT_EQ(count, model.size());
}

TEST(VectorStringTree, PrefixesEmptyKeysAndHugeKeys) {
  TVexaStringTreeMemory tree;
  std::uint64_t v = 0;
  EXPECT_FALSE(tree.Add("", 1, true));
  EXPECT_FALSE(tree.Find("", v));
  EXPECT_TRUE(tree.Add("abc", 1, false));
  // "ab" lies on the path to "abc" but holds no value yet, so passing through it must not count as
  // a hit.
  EXPECT_FALSE(tree.Find("ab", v));
  EXPECT_TRUE(tree.Add("ab", 2, false));
  EXPECT_FALSE(tree.Add("ab", 3, false));
  EXPECT_TRUE(tree.Find("ab", v));
  EXPECT_EQ(v, 2u);
  EXPECT_TRUE(tree.Add("ab", 4, true));
  EXPECT_TRUE(tree.Find("ab", v));
  EXPECT_EQ(v, 4u);
  EXPECT_TRUE(tree.Delete("ab"));
  EXPECT_FALSE(tree.Find("ab", v));
  // Adding without replace succeeds again, which shows that Delete removed the entry while "abc"
  // stayed below it.
  EXPECT_TRUE(tree.Add("ab", 5, false));
  // Both "ab" and "abc" are stored here, yet the dump has one line: a key that is a prefix of a
  // longer one gets no line of its own.
  EXPECT_EQ(tree.Trie().DumpTree(), "abc\n");
  // A one-megabyte id: every walk is iterative.
  const std::string huge(1 << 20, 'q');
  EXPECT_TRUE(tree.Add(huge, 6, true));
  EXPECT_TRUE(tree.Find(huge, v));
  std::size_t longest = 0;
  tree.Trie().ForEach([&](const std::string& k, std::uint64_t) { longest = std::max(longest, k.size()); });
  EXPECT_EQ(longest, huge.size());
  // Four characters for "abc\n", then the long key and its newline: 4 + 1048576 + 1.
  EXPECT_EQ(tree.Trie().DumpTree().size(), 4 + huge.size() + 1);
  tree.Clear();
  EXPECT_FALSE(tree.Find("abc", v));
}

std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  // Iterating as unsigned char keeps bytes from 0x80 up from being sign-extended, which would
  // print E9 as FFFFFFE9 where char is signed.
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

TEST(VectorUCS4, EncodersAndDecoderEdges) {
  EXPECT_EQ(Hex(UCS4CharToUTF8(0xE9)), "C3A9");
  EXPECT_EQ(Hex(UCS4CharToUTF8(0x20AC)), "E282AC");
  EXPECT_EQ(Hex(UCS4CharToUTF8(0x1F600)), "F09F9880");
  EXPECT_EQ(Hex(UCS4CharToUTF8(0xD800)), "EDA080");
  EXPECT_EQ(Hex(UCS4CharToUTF8(-1)), "EFBFBD");
  EXPECT_EQ(Hex(UCS4CharToUTF8(0x7FFFFFFF)), "FDBFBFBFBFBF");
  EXPECT_EQ(UCS4CharToUTF8(0), std::string(1, '\0'));
  // The pair joins as 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  EXPECT_EQ(Hex(UTF16TextToUTF8(u"\xD83D\xDE00")), "F09F9880");
  EXPECT_EQ(Hex(UTF16TextToUTF8(u"\xDE00")), "EFBFBD");
  EXPECT_EQ(Hex(UTF16TextToUTF8(u"\xDE00\xD83D")), "EFBFBDEFBFBD");
  // UTF16ToUCS4 keeps the two surrogates as separate values, so they come out as two three-byte
  // forms rather than one four-byte character.
  EXPECT_EQ(Hex(UCS4ToUTF8(UTF16ToUCS4(u"\xD83D\xDE00"))), "EDA0BDEDB880");
  // Within a sequence a negative value is dropped, whereas UCS4CharToUTF8 alone turns -1 into
  // U+FFFD.
  EXPECT_EQ(Hex(UCS4ToUTF8({0x41, -5, 0xE9})), "41C3A9");

  // Positions count bytes from 1, and after is where the decoder leaves the position. C3 A9 at 1
  // gives (3 << 6) | 0x29 = 0xE9 and moves to 3. A malformed or cut-off sequence yields its first
  // byte and moves by one; a position outside the text yields 0 and does not move.
  struct Step {
    const char* text;
    std::int32_t position, value, after;
  };
  const Step steps[] = {
      {"\xC3\xA9", 1, 0xE9, 3}, {"\xC3", 1, 0xC3, 2},      {"\xC3\x41", 1, 0xC3, 2}, {"\xC3\x41", 2, 0x41, 3},
      {"\xC0\x80", 1, 0, 3},    {"\xED\xA0\x80", 1, 0xD800, 4}, {"\xFE", 1, 0xFE, 2},   {"\x80", 1, 0x80, 2},
      {"\xFD\xBF\xBF\xBF\xBF\xBF", 1, 0x7FFFFFFF, 7},   {"ab", 0, 0, 0},          {"ab", 3, 0, 3},
  };
  for (const auto& s : steps) {
    std::int32_t pos = s.position;
    const std::string text(s.text);
    EXPECT_EQ(UTF8DecodeCharAt(text, pos), s.value) << Hex(text) << " @" << s.position;
    EXPECT_EQ(pos, s.after) << Hex(text) << " @" << s.position;
  }
}

TEST(VectorUCS4, MatchesPythonAndPerlEncoders) {
  std::mt19937 rng(3);
  std::vector<std::int32_t> points;
  for (int i = 0; i < 2000; ++i) {
    const int range = static_cast<int>(rng() % 4);
    // Picking a limit first keeps short encodings common; a uniform draw below 0x110000 would land
    // in the four-byte range 16 times out of 17.
    const std::uint32_t limit[] = {0x80, 0x800, 0x10000, 0x110000};
    points.push_back(static_cast<std::int32_t>(rng() % limit[range]));
  }
  std::string list, ours;
  for (auto p : points) {
    list += std::to_string(p) + " ";
    ours += UCS4CharToUTF8(p);
  }
  // Python: surrogates kept as three-byte forms.
  auto py = test::RunProgram({test::kPython, "-c",
                              "import sys\n"
                              "cps=[int(x) for x in sys.stdin.read().split()]\n"
                              "sys.stdout.write(''.join(chr(c) for c in cps).encode('utf-8','surrogatepass').hex())\n"},
                             {}, list);
  ASSERT_EQ(py.exitCode, 0) << py.err;
  EXPECT_EQ(py.out, [&] {
    std::string h = Hex(ours);
    for (char& c : h) c = static_cast<char>(std::tolower(c));
    return h;
  }());
  // Perl's pack("U") knows the five- and six-byte forms as well.
  if (test::HaveProgram("perl")) {
    // These sit on the length boundaries: 0x1FFFFF is the last four-byte value, 0x200000 and
    // 0x3FFFFFF bound five bytes, 0x4000000 and 0x7FFFFFFF bound six.
    const std::vector<std::int32_t> wide = {0x1FFFFF, 0x200000, 0x3FFFFFF, 0x4000000, 0x7FFFFFFF, 0x12345678};
    std::string wideList, wideOurs;
    for (auto p : wide) {
      wideList += std::to_string(p) + " ";
      wideOurs += UCS4CharToUTF8(p);
    }
    auto pl = test::RunProgram(
        {"perl", "-e", "no warnings; my @c = split ' ', <STDIN>; my $s = pack('U*', @c); utf8::encode($s); print unpack('H*', $s);"},
        {}, wideList);
    ASSERT_EQ(pl.exitCode, 0) << pl.err;
    std::string h = Hex(wideOurs);
    for (char& c : h) c = static_cast<char>(std::tolower(c));
    EXPECT_EQ(pl.out, h);
  }
}

}  // namespace
}  // namespace gd::vector
