// The preprocessor library's static tables against their source data: the
// installed Unicode Character Database (Blocks.txt, PropertyValueAliases.txt),
// the shared Unicode 2.0 character data, and the UTF-8 structure rules.
#include "shadersource/TRELMOTables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

const char* const kUCD = "/usr/share/unicode";

// "lo..hi; value" lines of a UCD file, comments dropped.
std::vector<std::pair<std::string, std::string>> UCDLines(const std::string& path) {
  // A file that cannot be opened gives an empty list and no error, so the tests below probe the
  // file first and skip.
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    line = line.substr(0, line.find('#'));
    const auto semi = line.find(';');
    // Only the first semicolon splits the line: "sc ; Latn ; Latin" becomes "sc" and "Latn ;
    // Latin", and the caller splits the rest. Blank and comment-only lines have no semicolon and
    // drop out here.
    if (semi == std::string::npos) continue;
    auto trim = [](std::string s) {
      // For an all-blank field the search gives npos and this erases everything; the next search
      // then gives npos too, and npos + 1 wraps to 0, which is valid on an empty string.
      s.erase(0, s.find_first_not_of(" \t"));
      s.erase(s.find_last_not_of(" \t\r") + 1);
      return s;
    };
    out.emplace_back(trim(line.substr(0, semi)), trim(line.substr(semi + 1)));
  }
  return out;
}

TEST(ShadersourceTRELMOTables, BlocksAreThoseOfTheCharacterDatabase) {
  const auto& blocks = gd::kUnicodeBlocks;
  ASSERT_EQ(blocks.size(), 262u);
  EXPECT_STREQ(blocks.front().Name, "Basic Latin");
  EXPECT_EQ(blocks.front().LastCodePoint, 0x7F);
  EXPECT_STREQ(blocks.back().Name, "Supplementary Private Use Area-B");
  EXPECT_EQ(blocks.back().FirstCodePoint, 0x100000);
  EXPECT_EQ(blocks.back().LastCodePoint, 0x10FFFF);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_LE(blocks[i].FirstCodePoint, blocks[i].LastCodePoint) << blocks[i].Name;
    if (i) {
      // Strictly above the previous end means ascending order without overlap; gaps between blocks
      // are allowed.
      EXPECT_GT(blocks[i].FirstCodePoint, blocks[i - 1].LastCodePoint) << blocks[i].Name;
    }
  }
  // Blocks of version 8.0 that later versions still list unchanged (every
  // one of them): name and range as in the installed Blocks.txt.
  const std::string file = std::string(kUCD) + "/Blocks.txt";
  // The skip leaves the test here, so the checks above run even without the installed database.
  if (!std::ifstream(file)) GTEST_SKIP() << "no " << file;
  std::map<std::string, std::pair<long, long>> ucd;
  for (const auto& [range, name] : UCDLines(file)) {
    const auto dots = range.find("..");
    // "0080..00FF" has its dots at 4, so the halves parse in base 16 as 128 and 255, both
    // inclusive.
    ucd[name] = {std::stol(range.substr(0, dots), nullptr, 16), std::stol(range.substr(dots + 2), nullptr, 16)};
  }
  for (const gd::TUnicodeBlock& b : blocks) {
    const auto it = ucd.find(b.Name);
    // This has to be an ASSERT: going on with the end iterator would dereference it in the next
    // lines.
    ASSERT_NE(it, ucd.end()) << b.Name;
    EXPECT_EQ(it->second.first, b.FirstCodePoint) << b.Name;
    EXPECT_EQ(it->second.second, b.LastCodePoint) << b.Name;
  }
  // A few blocks that came with 8.0, and one that came later and is absent.
  std::set<std::string> names;
  for (const gd::TUnicodeBlock& b : blocks) names.insert(b.Name);
  for (const char* added8 : {"Sutton SignWriting", "Cherokee Supplement", "Early Dynastic Cuneiform", "Ahom"})
    EXPECT_TRUE(names.count(added8)) << added8;
  EXPECT_FALSE(names.count("Adlam"));
}

TEST(ShadersourceTRELMOTables, EveryCharacterOfTheSharedDataLiesInItsBlock) {
  const auto path = gd::test::SourceDir() / ".." / "shared" / "unicode" / "UnicodeData-2.0.14.txt";
  std::ifstream f(path);
  if (!f) GTEST_SKIP() << "no " << path;
  // The set drops duplicates, so a size of 30 also proves that the names are distinct.
  std::set<std::string> categories(gd::kUnicodeCategoryNames.begin(), gd::kUnicodeCategoryNames.end());
  EXPECT_EQ(categories.size(), 30u);
  EXPECT_STREQ(gd::kUnicodeCategoryNames[0], "Cn");
  EXPECT_STREQ(gd::kUnicodeCategoryNames[29], "Pf");
  std::string line;
  int checked = 0;
  while (std::getline(f, line)) {
    std::stringstream ss(line);
    std::string code, name, category;
    std::getline(ss, code, ';');
    std::getline(ss, name, ';');
    std::getline(ss, category, ';');
    // A line such as "0041;LATIN CAPITAL LETTER A;Lu;..." gives 0x41 and "Lu"; the later fields
    // are not read. The name is read only to reach the category behind it.
    const long cp = std::stol(code, nullptr, 16);
    EXPECT_TRUE(categories.count(category)) << code << " " << category;
    bool inside = false;
    for (const gd::TUnicodeBlock& b : gd::kUnicodeBlocks) inside = inside || (cp >= b.FirstCodePoint && cp <= b.LastCodePoint);
    EXPECT_TRUE(inside) << code;
    ++checked;
  }
  // Without this floor, an empty or truncated file would pass, since the loop would have little or
  // nothing to check.
  EXPECT_GT(checked, 6000);
}

TEST(ShadersourceTRELMOTables, ScriptAndCategoryNamesAreDatabaseNames) {
  ASSERT_EQ(gd::kUnicodeScriptNames.size(), 132u);
  EXPECT_STREQ(gd::kUnicodeScriptNames[0], "Unknown");
  EXPECT_STREQ(gd::kUnicodeScriptNames[2], "Latin");
  EXPECT_STREQ(gd::kUnicodeScriptNames[41], "Inherited");
  EXPECT_STREQ(gd::kUnicodeScriptNames[131], "SignWriting");
  const std::string file = std::string(kUCD) + "/PropertyValueAliases.txt";
  if (!std::ifstream(file)) GTEST_SKIP() << "no " << file;
  std::set<std::string> sc, gc;
  for (const auto& [property, rest] : UCDLines(file)) {
    std::stringstream ss(rest);
    std::string shortName, longName;
    std::getline(ss, shortName, ';');
    std::getline(ss, longName, ';');
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(' '));
      s.erase(s.find_last_not_of(' ') + 1);
      return s;
    };
    // Scripts are compared by long name and categories by short name: "sc ; Latn ; Latin" adds
    // "Latin", while "gc ; Lu ; Uppercase_Letter" adds "Lu". Other properties are ignored.
    if (property == "sc") sc.insert(trim(longName));
    if (property == "gc") gc.insert(trim(shortName));
  }
  // The check runs one way only, because a newer installed database may list scripts that the
  // table does not have.
  for (const char* s : gd::kUnicodeScriptNames) EXPECT_TRUE(sc.count(s)) << s;
  for (const char* c : gd::kUnicodeCategoryNames) EXPECT_TRUE(gc.count(c)) << c;
}

TEST(ShadersourceTRELMOTables, TargetRecord) {
  const gd::TTargetArchitectureInfo& t = gd::kTargetArchitectureInfo;
  EXPECT_STREQ(t.Name, "x86_64");
  // Entries pair with expected[] by position, so a new field needs its place in both lists and in
  // the loop bound.
  const std::int32_t sizes[] = {t.SizeOfPointer, t.SizeOfPointerDifference, t.SizeOfSize, t.SizeOfChar,
                                t.SizeOfShort,   t.SizeOfInt,               t.SizeOfLong, t.SizeOfLongLong,
                                t.SizeOfFloat,   t.SizeOfDouble,            t.SizeOfLongDouble, t.Reserved};
  const std::int32_t expected[] = {8, 8, 8, 1, 2, 4, 8, 8, 4, 8, 8, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(sizes[i], expected[i]) << i;
}

// The UTF-8 structure: a lead byte 00-7F stands alone, C0-DF, E0-EF, F0-F7,
// F8-FB and FC-FD take 1 to 5 continuation bytes 80-BF; FE, FF and a stray
// continuation byte are refused.
bool StructurallyUTF8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain char can be signed; without the cast 0xC3 would be negative, compare below 0x80 and
    // count as a single-byte character.
    const unsigned char b = static_cast<unsigned char>(s[i++]);
    // The chain gives the number of continuation bytes, or -1 for a byte that cannot lead: 0xE2 is
    // first below 0xF0 and gives 2, while 0x80 stops at the 0xC0 test and gives -1.
    int more = b < 0x80 ? 0 : b < 0xC0 ? -1 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : b < 0xFE ? 5 : -1;
    if (more < 0) return false;
    // The bounds test comes before the read, so a cut sequence is refused without reading past the
    // end: for E2 82 the second round finds i == 2 and returns false.
    for (; more > 0; --more)
      if (i >= s.size() || (static_cast<unsigned char>(s[i++]) & 0xC0) != 0x80) return false;
  }
  return true;
}

TEST(ShadersourceTRELMOTables, UTF8Automaton) {
  EXPECT_TRUE(gd::UTF8DFAAccepts(""));
  EXPECT_TRUE(gd::UTF8DFAAccepts("abc\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  // These bytes carry the value 0x200000, above U+10FFFF, so acceptance here does not mean that
  // the text is valid Unicode.
  EXPECT_TRUE(gd::UTF8DFAAccepts("\xF8\x88\x80\x80\x80"));      // five bytes: structure only
  EXPECT_TRUE(gd::UTF8DFAAccepts("\xFC\x84\x80\x80\x80\x80"));  // six bytes
  EXPECT_FALSE(gd::UTF8DFAAccepts("\x80"));
  // Nothing in this byte is wrong in itself; it is refused because the input ends while a
  // continuation byte is still due.
  EXPECT_FALSE(gd::UTF8DFAAccepts("\xC3"));
  EXPECT_FALSE(gd::UTF8DFAAccepts("\xE2\x82"));
  EXPECT_FALSE(gd::UTF8DFAAccepts("\xFE"));
  EXPECT_FALSE(gd::UTF8DFAAccepts("\xC3\x41"));
  // No byte has class 2; the classes as the ranges give them.
  for (int b = 0; b < 256; ++b) EXPECT_NE(gd::kUTF8DFACharClasses[std::size_t(b)], 2) << b;
  // F7, FB and FD are the last lead bytes of their ranges, so a range that ends too early shows up
  // here.
  EXPECT_EQ(gd::kUTF8DFACharClasses[0xF7], 5);
  EXPECT_EQ(gd::kUTF8DFACharClasses[0xFB], 6);
  EXPECT_EQ(gd::kUTF8DFACharClasses[0xFD], 7);
  // Random strings over the interesting bytes agree with the rules above.
  const unsigned char alphabet[] = {0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xDF, 0xE0, 0xEF, 0xF0, 0xF7, 0xF8, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
  // The fixed seed gives the same strings on each run, so the n printed on failure identifies the
  // case.
  std::mt19937 random(7);
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    // Lengths run from 0 to 7, enough for a whole six-byte form and one byte after it.
    const int length = int(random() % 8);
    for (int i = 0; i < length; ++i) s += char(alphabet[random() % sizeof alphabet]);
    // Mostly continuation bytes after a lead byte, so that long forms occur.
    if (!s.empty() && random() % 2)
      for (std::size_t i = 1; i < s.size(); ++i) s[i] = char(0x80 + random() % 64);
    // The hand-written checker is the reference, so a change to the accepted forms has to be made
    // in both places.
    ASSERT_EQ(gd::UTF8DFAAccepts(s), StructurallyUTF8(s)) << n;
  }
}

}  // namespace
