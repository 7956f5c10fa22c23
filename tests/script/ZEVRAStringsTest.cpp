// Text plumbing and the Unicode table of the script engine, against python's
// codecs, base64 and json modules and against UnicodeData 2.0 itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "script/support/ZEVRAStrings.h"
#include "script/support/ZEVRAUnicode.h"
#include "tests/support/TestSupport.h"

using namespace gd::script;
namespace fs = std::filesystem;

namespace {

// The shared data folder: a `shared/unicode` beside the checkout or one of
// its ancestors, else /work/shared.
fs::path SharedUnicodeDir() {
  // The path is made absolute first, because a relative one would run out of parents below the
  // real root. The root is its own parent_path, and that is what ends the loop. The check comes
  // after the lookup, so the root is searched too.
  for (fs::path d = fs::absolute(gd::test::SourceDir()); ; d = d.parent_path()) {
    if (fs::is_directory(d / "shared" / "unicode")) return d / "shared" / "unicode";
    if (d == d.parent_path()) break;
  }
  return "/work/shared/unicode";
}

// Writes two lowercase digits per byte, so 0xC3 gives "c3". This is the form of python's
// bytes.hex() and is accepted by bytes.fromhex(), so results can be compared as text or piped to a
// script. The loop variable must be unsigned: a negative char would index before the digits.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The script goes in with -c, which leaves stdin free for the data. EXPECT is used because the
// ASSERT macros need a void function, so after a failed run the output is still returned and the
// caller's own comparison follows.
std::string Python(const std::string& script, const std::string& input = {}) {
  const auto r = gd::test::RunProgram({gd::test::kPython, "-c", script}, {}, input);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// Blank lines in the middle are kept, but the newline at the end of the text adds no empty last
// entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(ZEVRAUnicode, TableMatchesUnicodeData20ForEveryCodePoint) {
  std::ifstream in(SharedUnicodeDir() / "UnicodeData-2.0.14.txt");
  ASSERT_TRUE(in) << SharedUnicodeDir();
  // A name's position is the number the engine's table uses for that category, so the order must
  // not change. The empty string keeps slot 17 occupied, which puts Co at 18.
  static const std::vector<std::string> kNames = {"Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Me", "Mc", "Nd",
                                                  "Nl", "No", "Zs", "Zl", "Zp", "Cc", "Cf", "",   "Co", "Cs",
                                                  "Pd", "Ps", "Pe", "Pc", "Po", "Sm", "Sc", "Sk", "So"};
  // Code points the data doesn't list keep these defaults: category 0, which is Cn, and themselves
  // as both case mappings.
  std::vector<int> cat(0x10000, 0);
  std::vector<char32_t> upper(0x10000), lower(0x10000);
  for (char32_t c = 0; c < 0x10000; ++c) upper[c] = lower[c] = c;
  long rangeStart = -1;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, ';');) f.push_back(field);
    // getline yields no field after a trailing semicolon, so lines can come out short. Padding to
    // 15 makes f[12] and f[13], the upper and lower mappings, safe to index.
    f.resize(15);
    const long cp = std::stol(f[0], nullptr, 16);
    const int c = int(std::find(kNames.begin(), kNames.end(), f[2]) - kNames.begin());
    // An unknown name makes find return end(), hence an index equal to the size of the list.
    ASSERT_LT(c, int(kNames.size())) << f[2];
    // Large blocks are given as a First line and a Last line. The first one just records the
    // start, and the Last line then fills the whole range with its own data.
    if (f[1].find(", First>") != std::string::npos) {
      rangeStart = cp;
      continue;
    }
    // For an ordinary line the start equals cp and the body runs once. The vectors have 0x10000
    // entries, so this relies on the data staying within U+FFFF.
    for (long x = f[1].find(", Last>") != std::string::npos ? rangeStart : cp; x <= cp; ++x) {
      cat[x] = c;
      if (!f[12].empty()) upper[x] = char32_t(std::stol(f[12], nullptr, 16));
      if (!f[13].empty()) lower[x] = char32_t(std::stol(f[13], nullptr, 16));
    }
  }
  // The one mapping of later versions the table adds: final sigma to U+03A3.
  ASSERT_EQ(upper[0x3C2], 0x3C2u);
  upper[0x3C2] = 0x3A3;
  for (char32_t c = 0; c < 0x10000; ++c) {
    ASSERT_EQ(UnicodeCharacterCategory(c), cat[c]) << std::hex << unsigned(c);
    ASSERT_EQ(UnicodeToUpper(c), upper[c]) << std::hex << unsigned(c);
    ASSERT_EQ(UnicodeToLower(c), lower[c]) << std::hex << unsigned(c);
  }
  // Examples of the data, and code points above U+FFFF: no case, Cn (their
  // low 16 bits must not be used: U+20041 is not U+0041).
  EXPECT_EQ(UnicodeCharacterCategory(0x20AC), ucCn);
  // Later Unicode data has U+00AD as Cf and U+00AB as Pi, so these two values tell the 2.0 table
  // from a newer one.
  EXPECT_EQ(UnicodeCharacterCategory(0xAD), ucPd);
  EXPECT_EQ(UnicodeCharacterCategory(0xAB), ucPs);
  EXPECT_EQ(UnicodeToLower(0x130), 0x69u);
  EXPECT_EQ(UnicodeToUpper(0x131), 0x49u);
  // U+01C5 is a titlecase letter, so it changes in both directions.
  EXPECT_EQ(UnicodeToLower(0x1C5), 0x1C6u);
  EXPECT_EQ(UnicodeToUpper(0x1C5), 0x1C4u);
  EXPECT_EQ(UnicodeToLower(0x20041), 0x20041u);
  EXPECT_EQ(UnicodeCharacterCategory(0x20041), ucCn);
  // Mappings are one to one, so U+00DF stays as it is and doesn't become "SS". U+20061 ends in
  // 0x0061, the code of 'a', and must pass through unchanged.
  EXPECT_EQ(UnicodeUpperCase(u"\u00ff\u00df\U00020061a"), u"\u0178\u00df\U00020061A");
  // Final sigma upper-cases as sigma does; capital sigma lower-cases to the
  // ordinary sigma (as node gives: 'ς'.toUpperCase() is 'Σ').
  EXPECT_EQ(UnicodeUpperCase(u"\u03c2\u03c3"), u"\u03a3\u03a3");
  EXPECT_EQ(UnicodeLowerCase(u"\u03a3"), u"\u03c3");
  // The lone surrogate and U+FFFE each come out as U+FFFD, while the letters around them are still
  // mapped.
  EXPECT_EQ(UnicodeLowerCase(u"\u0178\xd800\ufffeA"), u"\u00ff\ufffd\ufffda");
}

TEST(ZEVRAUnicode, GeneratorRejectsWideDeltaAndWrongBlockCount) {
  gd::test::TempDir dir;
  const std::string gen = (gd::test::SourceDir() / "tools" / "gen" / "gen_unicode2_table.py").string();
  // The committed table is what the generator writes.
  auto r = gd::test::RunProgram({gd::test::kPython, gen, (SharedUnicodeDir() / "UnicodeData-2.0.14.txt").string(),
                                 (dir / "t.inc").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(gd::test::ReadText(dir / "t.inc"),
            gd::test::ReadText(gd::test::SourceDir() / "script" / "support" / "ZEVRAUnicodeTables.inc"));
  // The lower mapping lies 0x461 - 0x41 = 0x420, or 1056, away, which is more than 10 bits can
  // hold.
  gd::test::WriteText(dir / "wide.txt", "0041;A;Lu;0;L;;;;;N;;;;0461;\n");
  r = gd::test::RunProgram({gd::test::kPython, gen, (dir / "wide.txt").string(), (dir / "w.inc").string()});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("10 bits"), std::string::npos) << r.err;
  // Here the distance is 0x20, which fits, so the run gets past the delta check and fails on the
  // number of blocks that a single line produces.
  gd::test::WriteText(dir / "few.txt", "0041;A;Lu;0;L;;;;;N;;;;0061;\n");
  r = gd::test::RunProgram({gd::test::kPython, gen, (dir / "few.txt").string(), (dir / "f.inc").string()});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("blocks"), std::string::npos) << r.err;
}

TEST(ZEVRAStrings, UTFConversionsAndIllFormedInput) {
  using namespace std::string_literals;
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  // The number of replacements matters as much as their presence. After ED a second byte may be at
  // most 9F, so ED A0 80 falls apart into three errors; after F4 the limit is 8F, so F4 90 80 80
  // gives four.
  const Case cases[] = {
      {"\xC3", u"\ufffd"},                          // truncated
      {"\xF0\x9F\x98\x80", u"\U0001F600"},          // astral: a surrogate pair
      {"\xC0\xAF", u"\ufffd\ufffd"},                // overlong: ill-formed, per maximal subpart
      {"\xED\xA0\x80", u"\ufffd\ufffd\ufffd"},      // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\xEF\xBF\xBE\xEF\xBF\xBF", u"\ufffd\ufffd"},    // U+FFFE, U+FFFF are not characters here
      {"a\xC3\xA9" "b", u"a\u00e9b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ZEVRAUTF8ToUTF16(c.utf8), c.utf16) << Hex(c.utf8);
  EXPECT_EQ(UTF16ToUTF8(u"\xd800"), "\xEF\xBF\xBD");
  // A pair in the wrong order, low before high, counts as two lone surrogates.
  EXPECT_EQ(UTF16ToUTF8(u"\xdc00\xd800x"), "\xEF\xBF\xBD\xEF\xBF\xBDx");
  // D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the second DE-range unit has
  // no partner left.
  EXPECT_EQ(UTF16ToUTF32(u"\xd83d\xde00\xdc00"), (std::u32string{0x1F600, 0xFFFD}));
  // U+10FFFF survives although its low 16 bits are FFFF; the noncharacter rule tested here
  // concerns U+FFFE and U+FFFF themselves.
  EXPECT_EQ(UTF32ToUTF16(std::u32string{0xD800, 0xFFFE, 0x110000, 0x10FFFF}), u"\ufffd\ufffd\ufffd\U0010FFFF");
  // Surrogates and values above U+10FFFF are never written as UTF-8.
  EXPECT_EQ(ZEVRACodePointToUTF8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(ZEVRACodePointToUTF8(0x110000), "\xEF\xBF\xBD");
  EXPECT_EQ(ZEVRACodePointToUTF8(0x10FFFF), "\xF4\x8F\xBF\xBF");
  EXPECT_TRUE(IsValidUTF8("\xC3\xA9"));
  // Empty text is reported as not valid, so a caller that accepts it has to test for it
  // separately.
  EXPECT_FALSE(IsValidUTF8(""));
  EXPECT_FALSE(IsValidUTF8("\xC3" "A"));
  EXPECT_FALSE(IsValidUTF8("\xC0\x80"));
  // Round trip of random well-formed text.
  std::mt19937 rng(1);
  for (int i = 0; i < 200; ++i) {
    std::u32string cps;
    for (int n = rng() % 20; n; --n) {
      char32_t c = rng() % 0x110000;
      // These values would come back as U+FFFD and break the exact comparison, so 'x' takes their
      // place.
      if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) c = 'x';
      cps += c;
    }
    const std::u16string s = UTF32ToUTF16(cps);
    ASSERT_EQ(ZEVRAUTF8ToUTF16(UTF16ToUTF8(s)), s);
    ASSERT_EQ(UTF16ToUTF32(s), cps);
  }
}

TEST(ZEVRAStrings, CodePagesAgainstPythonCodecs) {
  // The position in this list is the code page number passed to ConvertCodePage below, so the
  // order has to follow the cp constants.
  static const char* kCodecs[20] = {"iso8859_1", "iso8859_2", "iso8859_3", "iso8859_4", "iso8859_5",
                                    "iso8859_6", "iso8859_7", "iso8859_8", "iso8859_9", "iso8859_10",
                                    "cp1250",    "cp1251",    "cp1252",    "cp1253",    "cp1254",
                                    "cp1255",    "cp1256",    "cp1257",    "cp1258",    "koi8_r"};
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  // One line of hex is printed per codec. With errors='replace' an undefined byte decodes to
  // U+FFFD, which is also what the engine is expected to give.
  std::string script = "import sys\nb = bytes(range(256))\nfor c in sys.argv[1:]:\n"
                       "    print(b.decode(c, errors='replace').encode('utf-8').hex())\n";
  std::vector<std::string> argv = {gd::test::kPython, "-c", script};
  for (const char* c : kCodecs) argv.push_back(c);
  const auto r = gd::test::RunProgram(argv);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 20u);
  for (int page = 0; page < 20; ++page) {
    const std::string ours = ConvertCodePage(all, page, cpUTF8);
    // Decode python's hex line.
    std::string py;
    for (std::size_t i = 0; i + 1 < lines[page].size(); i += 2) py += char(std::stoi(lines[page].substr(i, 2), nullptr, 16));
    // Each byte of these pages decodes to one UTF-16 unit, so expect[b] is the character of byte
    // b.
    std::u16string expect = ZEVRAUTF8ToUTF16(py);
    // The engine's own deviations: the 1987 edition of ISO-8859-7, and 0x97
    // as U+2015 in the Windows pages.
    if (page == cpISO8859_7)
      for (int b : {0xA4, 0xA5, 0xAA}) expect[std::size_t(b)] = 0xFFFD;
    if (page >= cpWindows1250 && page <= cpWindows1258) expect[0x97] = 0x2015;
    ASSERT_EQ(ZEVRAUTF8ToUTF16(ours), expect) << kCodecs[page];
    // Back again: every defined byte encodes to itself (first match wins).
    const std::string back = ConvertCodePage(ours, cpUTF8, page);
    // Undefined bytes must also yield one byte each, or the positions compared below would shift.
    ASSERT_EQ(back.size(), 256u);
    for (int b = 0; b < 256; ++b)
      if (expect[std::size_t(b)] != 0xFFFD) {
        // The comparison is between characters, not bytes: where two bytes share a character,
        // encoding picks the first, and that byte need not be b.
        ASSERT_EQ(expect[std::size_t(std::uint8_t(back[std::size_t(b)]))], expect[std::size_t(b)]) << kCodecs[page] << " " << b;
      }
    char16_t table[128];
    GetCodePageTable(table, page);
    // The table covers the upper half, with entry 0 standing for byte 0x80.
    EXPECT_EQ(std::u16string(table, 128), expect.substr(128));
  }
  // The literal is split because "\xA3a" would be read as one longer hex escape. Byte A3 is U+0141
  // in this page, or C5 81 in UTF-8.
  EXPECT_EQ(ConvertCodePage("\xA3" "a", cpWindows1250, cpUTF8), "\xC5\x81" "a");
  EXPECT_EQ(ConvertCodePage("\xE2\x82\xAC", cpUTF8, cpISO8859_1), "\xFE");
  // A character the page lacks becomes a single FE, even when it takes two units in UTF-16.
  EXPECT_EQ(ConvertCodePage("\xF0\x9F\x98\x80", cpUTF8, cpISO8859_1), "\xFE");
  // The fixed-width forms.
  EXPECT_EQ(ConvertCodePage("\xF0\x9F\x98\x80", cpUTF8, cpUCS4), std::string("\x00\x01\xF6\x00", 4));
  EXPECT_EQ(ConvertCodePage("\xF0\x9F\x98\x80", cpUTF8, cpUTF16), std::string("\xD8\x3D\xDE\x00", 4));
  EXPECT_EQ(ConvertCodePage(std::string("\x00\x41\xD8\x00", 4), cpUTF16, cpUTF8), "A\xEF\xBF\xBD");
  EXPECT_EQ(ConvertCodePage(std::string("\x00\x11\x00\x00", 4), cpUCS4, cpUTF8), "\xEF\xBF\xBD");
}

TEST(ZEVRAStrings, UTF7ReadBackByPython) {
  std::mt19937 rng(7);
  std::string utf16Hex, ourUtf7;
  std::vector<std::u16string> texts;
  for (int i = 0; i < 300; ++i) {
    std::u16string s;
    for (int n = rng() % 12; n; --n) {
      // The four kinds are printable ASCII, the plus sign, U+0080 to U+00FF, and U+0100 to U+D7FF,
      // which stops just short of the surrogates. Plus gets its own share because it opens a
      // shifted run in UTF-7 and needs escaping.
      const int kind = rng() % 4;
      char16_t c = kind == 0 ? char16_t(0x20 + rng() % 0x5F) : kind == 1 ? u'+' : kind == 2 ? char16_t(0x80 + rng() % 0x80)
                                                                                 : char16_t(0x100 + rng() % 0xD700);
      s += c;
    }
    texts.push_back(s);
    std::string be;
    for (char16_t u : s) {
      be += char(u >> 8);
      be += char(u & 0xFF);
    }
    ourUtf7 += Hex(ConvertCodePage(be, cpUTF16, cpUTF7)) + "\n";
  }
  // Python reads our UTF-7; we read python's.
  const auto out = Lines(Python(
      "import sys\nfor line in sys.stdin.read().split():\n"
      "    t = bytes.fromhex(line).decode('utf_7')\n"
      "    print(t.encode('utf-16-be').hex(), t.encode('utf_7').hex())\n",
      ourUtf7));
  // The script's split() drops the blank lines that empty texts produce, so those are left out of
  // the count, and the loop below skips them without advancing k.
  ASSERT_EQ(out.size(), texts.size() - std::count(texts.begin(), texts.end(), u""));
  std::size_t k = 0;
  for (const auto& s : texts) {
    if (s.empty()) continue;
    std::string be;
    for (char16_t u : s) {
      be += char(u >> 8);
      be += char(u & 0xFF);
    }
    const auto sp = out[k].find(' ');
    ASSERT_EQ(out[k].substr(0, sp), Hex(be)) << k;
    std::string py;
    const std::string h = out[k].substr(sp + 1);
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) py += char(std::stoi(h.substr(i, 2), nullptr, 16));
    // Two encoders may write the same text differently in UTF-7, so the decoded text is compared
    // and not the encoded bytes.
    ASSERT_EQ(ConvertCodePage(py, cpUTF7, cpUTF16), be) << py;
    ++k;
  }
  EXPECT_EQ(ConvertCodePage("+-", cpUTF7, cpUTF8), "+");
}

TEST(ZEVRAStrings, Base64AgainstPython) {
  EXPECT_EQ(ZEVRABase64Encode("abc"), "YWJj");
  EXPECT_EQ(ZEVRABase64Encode("a"), "YQ==");
  EXPECT_EQ(ZEVRABase64Encode(""), "");
  EXPECT_EQ(ZEVRABase64Decode("YQ=="), "a");
  // A character outside the alphabet, here a space, empties the whole result and isn't skipped.
  EXPECT_EQ(ZEVRABase64Decode("YW Jj"), "");
  EXPECT_EQ(ZEVRABase64Decode("YQ==YWJj"), "aabc");  // padding ends a group, not the text
  EXPECT_EQ(ZEVRABase64Decode("YWJjY"), "abc");      // a lone sixth bit group gives nothing
  std::mt19937 rng(2);
  std::string input, ours;
  for (int i = 0; i < 200; ++i) {
    std::string b;
    for (int n = rng() % 40; n; --n) b += char(rng());
    input += Hex(b) + "\n";
    ours += ZEVRABase64Encode(b) + "\n";
    ASSERT_EQ(ZEVRABase64Decode(ZEVRABase64Encode(b)), b);
  }
  // Splitting on the newline and dropping the last piece keeps blank lines, so empty inputs still
  // get their own output line.
  const std::string py = Python(
      "import sys, base64\nfor line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    print(base64.b64encode(bytes.fromhex(line)).decode())\n",
      input);
  EXPECT_EQ(py, ours);
}

TEST(ZEVRAStrings, QuoteJSONStringReadByPythonForEveryUnit) {
  // Every code unit, lone surrogates included, quoted, as one JSON array;
  // python reads it from UTF-16 with surrogates passed through.
  std::u16string array = u"[";
  for (std::uint32_t u = 0; u < 0x10000; ++u) {
    if (u) array += u',';
    array += QuoteJSONString(std::u16string(1, char16_t(u)));
  }
  array += u']';
  std::string be;
  // High byte first, to match the utf-16-be decoding in the script. Quotes and commas separate the
  // units, so neighbouring surrogates can't join into a pair.
  for (char16_t u : array) be += char(u >> 8), be += char(u & 0xFF);
  const std::string out = Python(
      "import sys, json\na = json.loads(sys.stdin.buffer.read().decode('utf-16-be', 'surrogatepass'))\n"
      "bad = [i for i, s in enumerate(a) if len(s) != 1 or ord(s) != i]\nprint(len(a), len(bad))\n",
      be);
  EXPECT_EQ(out, "65536 0\n");
  EXPECT_EQ(QuoteJSONString(u"\n\"}~\v\x7f\u2028\\\x08"), u"\"\\n\\\"}~\\u000b\\u007f\\u2028\\\\\\b\"");
  EXPECT_EQ(QuoteJSONString(u"\xd800"), u"\"\xd800\"");
}

TEST(ZEVRAStrings, ByteOrderMarksAndHelpers) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded zero bytes, at which a plain literal would be cut off.
  EXPECT_EQ(DecodeTextWithBOM("\xFF\xFE" "A\0"s), "A");
  EXPECT_EQ(DecodeTextWithBOM("\xFE\xFF\0A"s), "A");
  // Without a mark, bytes that aren't valid UTF-8 are read as a single-byte page, where E9 is
  // U+00E9.
  EXPECT_EQ(DecodeTextWithBOM("\xE9"), "\xC3\xA9");
  // With a UTF-8 mark the rest is passed on as it stands, even though this E9 is ill-formed.
  EXPECT_EQ(DecodeTextWithBOM("\xEF\xBB\xBF" "x\xE9"), "x\xE9");
  EXPECT_EQ(DecodeTextWithBOM("\x00\x00\xFE\xFF\x00\x01\xF6\x00"s), "\xF0\x9F\x98\x80");
  // The four-byte mark begins with the UTF-16 one, FF FE, so the longer mark has to win. The group
  // 00 F6 01 gets a zero at the end and reads as 0x0001F600.
  EXPECT_EQ(DecodeTextWithBOM("\xFF\xFE\x00\x00\x00\xF6\x01"s), "\xF0\x9F\x98\x80");  // short last group padded
  EXPECT_EQ(DecodeTextWithBOM("\xFF\xFE" "A"s), "A");                                    // odd last byte padded
  EXPECT_EQ(DecodeTextWithBOM("caf\xC3\xA9"), "caf\xC3\xA9");
  // Positions count from 1 and the first match wins, which leaves 0 free to mean absent.
  EXPECT_EQ(PosChar(u'b', u"abcb"), 2u);
  EXPECT_EQ(PosChar(u'z', u"abc"), 0u);
  EXPECT_EQ(PosByte('c', "abc"), 3u);
  EXPECT_TRUE(IsHexDigit(u'f'));
  EXPECT_TRUE(IsHexDigit(u'A'));
  EXPECT_FALSE(IsHexDigit(u'g'));
  EXPECT_FALSE(IsHexDigit(0xFF10));
  EXPECT_EQ(HexDigitValue(u'B'), 11);
  // A unit that is no hex digit gives 0, the same as '0' does, so IsHexDigit is needed to tell
  // them apart.
  EXPECT_EQ(HexDigitValue(0x0130), 0);
}
