// The script engine's UTF-16 number face: the ECMAScript grammar switches and
// the white-space set in-process; the conversions against node (Number(),
// parseFloat, parseInt, String(x), toFixed, toExponential, toPrecision) and
// python (float(int(s, r)), radix text read back exactly with fractions).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/UTF8.h"
#include "script/support/ZEVRANumberConversion.h"
#include "tests/support/TestSupport.h"

using namespace gd::script;

namespace {

// NaN is unequal to itself, so expected values built from this constant are compared through Same
// and not with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The narrow test texts hold UTF-8, so a junk piece such as U+00A0 arrives as one UTF-16 unit, the
// same character node decodes from its standard input.
std::u16string U16(const std::string& s) {
  std::u16string out;
  gd::utf::UTF8ToUTF16(s, out, gd::utf::InvalidPolicy::Replace);
  return out;
}

// Writes the bit pattern as 16 zero-padded digits, 1.0 as 3ff0000000000000. The node scripts pad
// in the same way, so results can be compared as strings without printing or parsing a decimal
// number.
std::string Hex(double v) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, std::bit_cast<std::uint64_t>(v));
  return buf;
}

// Same value, NaN equal to NaN, zeros by sign.
bool Same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // Comparing bits tells -0.0 from 0.0, which == would treat as equal.
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A newline at the very end adds no extra entry, while empty lines inside the text are kept. The
// size checks in the tests below rely on this to pair line i with input i.
std::vector<std::string> ConversionLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Whole-text reading: an empty text is 0, "0x1F" is 31, and a leftover as in "12x" makes the
// result NaN. ParseFloat below takes the longest numeric prefix instead, so the same texts give
// NaN, 0 and 12.
double ToNumber(std::u16string_view s) { return StringToNumber(s, true, true, true, false); }
double ParseFloat(std::u16string_view s) { return StringToNumber(s, false, false, false, true); }

// Random doubles over the whole range, finite, positive and negative.
std::vector<double> SampleDoubles(std::size_t n, std::uint64_t seed) {
  // The fixed seed repeats the same sequence on each run. Drawing bit patterns spreads the samples
  // evenly over the exponents, not over the number line, so very large and very small magnitudes
  // dominate.
  std::mt19937_64 rng(seed);
  std::vector<double> v;
  while (v.size() < n) {
    const double x = std::bit_cast<double>(rng());
    // A pattern whose exponent bits are all set is an infinity or a NaN. It is dropped and drawn
    // again, hence a loop on the size and not on a counter.
    if (std::isfinite(x)) v.push_back(x);
  }
  return v;
}

}  // namespace

TEST(ZEVRANumberConversion, ToNumberAndParseFloatSwitches) {
  struct Case {
    const char16_t* text;
    double toNumber, parseFloat;
  };
  // Each text goes through both readers. For "-0x1F" the prefix reader stops at the x after "-0",
  // so its result is negative zero, while ToNumber rejects a sign before hex.
  const Case cases[] = {
      {u"", 0, kNaN},
      {u"  ", 0, kNaN},
      {u"+", kNaN, kNaN},
      {u"-", kNaN, kNaN},
      {u" 12 ", 12, 12},
      {u"12x", kNaN, 12},
      {u"0x1F", 31, 0},
      {u"0X1F", 31, 0},
      {u"-0x1F", kNaN, -0.0},
      {u"0x1Fz", kNaN, 0},
      {u"0x", kNaN, 0},
      {u"Infinity", kInf, kInf},
      {u"-Infinity", -kInf, -kInf},
      {u"Infinityx", kNaN, kInf},
      {u"NaN", kNaN, kNaN},
      {u".5", 0.5, 0.5},
      {u"5.", 5, 5},
      {u"1e", kNaN, 1},
      {u".", kNaN, kNaN},
      {u"1e+2", 100, 100},
      {u"3.14abc", kNaN, 3.14},
      {u"-0", -0.0, -0.0},
      {u"\u200B", 0, kNaN},
      {u"\uFEFF\u3000 7 \u2029", 7, 7},
      {u"\u0085 7", kNaN, kNaN},  // NEL is no white space here
      {u"\u200C7", kNaN, kNaN},
      {u"\uFF17", kNaN, kNaN},  // full-width digit
  };
  for (const Case& c : cases) {
    EXPECT_PRED2(Same, ToNumber(c.text), c.toNumber) << gd::utf::UTF16ToUTF8(c.text);
    EXPECT_PRED2(Same, ParseFloat(c.text), c.parseFloat) << gd::utf::UTF16ToUTF8(c.text);
  }
  // The signed-hex switch and the white-space set as a whole.
  EXPECT_EQ(StringToNumber(u"-0x10", false, true, true, true), -16);
  // A sample of the set; the count below closes the gaps. The five controls 09 to 0D, the four
  // units 20, A0, 1680 and 180E, the twelve from 2000 to 200B, and the seven from 2028 on make 5 +
  // 4 + 12 + 7 = 28.
  const char16_t space[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x180E, 0x2000, 0x2005, 0x200A,
                            0x200B, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF, 0xFFFE};
  for (char16_t c : space) EXPECT_TRUE(IsNumberTextWhiteSpace(c)) << int(c);
  int count = 0;
  // The counter is an int because a char16_t would wrap from 0xFFFF to 0 and the loop would not
  // end.
  for (int c = 0; c < 0x10000; ++c) count += IsNumberTextWhiteSpace(char16_t(c));
  EXPECT_EQ(count, 28);
}

// Literals, prefixes and the faults of a 53-digit buffer and a 32-bit
// exponent: every digit counts, exponents saturate.
TEST(ZEVRANumberConversion, LiteralsAreExactInEveryRadix) {
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and alone it rounds to the even
  // neighbour ending in 992. The final 1, the 67th digit, lifts the text above the tie, so the
  // result must end in 994. A reader that drops late digits would return 992.
  const std::u16string beyond53 = u"9007199254740993." + std::u16string(50, u'0') + u"1";
  struct Case {
    std::u16string text;
    int radix;  // -1: StringToNumberBase10
    double value;
  };
  // The exponents 2147483648 and 4294967296 are 2^31 and 2^32; wrapped to 32 bits the latter would
  // be 0 and give 1 instead of infinity. In the 3000-zero case the 1 stands at decimal place 3001,
  // which e3001 cancels exactly. In radix 2, 2^61 + 1 lies far below the tie at 2^61 + 256 and
  // rounds down, whereas 54 ones, 2^54 - 1, are an exact tie that goes to the even 2^54.
  const Case cases[] = {
      {u"9007199254740993", -1, 9007199254740992.0},
      {beyond53, -1, 9007199254740994.0},
      {u"1e400", -1, kInf},
      {u"1e-400", -1, 0},
      {u"1e2147483648", -1, kInf},
      {u"1e4294967296", -1, kInf},
      {u"1e-2147483649", -1, 0},
      {u"0." + std::u16string(3000, u'0') + u"1e3001", -1, 1},
      {u"-0", -1, -0.0},
      {u"0x10", -1, 16},
      {u"0X10", -1, 16},
      {u"0b101", -1, 5},
      {u"0o17", -1, 15},
      {u"12abc", -1, 12},
      {u"NaN", -1, kNaN},
      {u"ff", 16, 255},
      {u"g", 16, kNaN},
      {u"zzzzzzzzzzzz", 36, 4738381338321616896.0},  // nearest double to 36^12 - 1
      {u"1" + std::u16string(60, u'0') + u"1", 2, 2305843009213693952.0},  // below the tie: down
      {u"11111111111111111111111111111111111111111111111111111" u"1", 2, 18014398509481984.0},
      {u"  -777", 8, -511},
  };
  for (const Case& c : cases) {
    // Both readers take a numeric prefix, so "12abc" is 12, but a text without a single valid
    // digit, such as "g" in radix 16, is NaN.
    const double v = c.radix < 0 ? StringToNumberBase10(c.text) : StringToNumberBase(c.text, c.radix);
    EXPECT_PRED2(Same, v, c.value) << gd::utf::UTF16ToUTF8(c.text).substr(0, 80) << " radix " << c.radix;
  }
  // The flag starts as true so that the failing call has to clear it, and the successful call
  // further down then has to set it again.
  bool ok = true;
  EXPECT_TRUE(std::isnan(ConvertStringToDouble(u"  .e5", -1, ok)));
  EXPECT_FALSE(ok);
  EXPECT_EQ(ConvertStringToDouble(u"\u3000+0", 7, ok), 0);
  EXPECT_TRUE(ok);
}

// As the cases show, mode 0 is the plain text, 1 the shortest exponential form, 2 takes n
// decimals, 3 is exponential with n significant digits, 4 is n significant digits and 5 is radix
// n. With n = 0, modes 3 and 4 fall back to the shortest digits.
TEST(ZEVRANumberConversion, DigitsLayouts) {
  struct Case {
    double x;
    int mode, n;
    const char* text;
  };
  // The double nearest to 1.005 lies slightly below it, so two decimals give 1.00, while -1.5 is
  // an exact tie and rounds away from zero to -2. Radix texts carry just enough digits to identify
  // the double, hence 0.1 for a third in radix 3. Their exponent is written in decimal, as in
  // 1p+100. An unknown mode or a radix outside 2 to 36 gives an empty text.
  const Case cases[] = {
      {123, 0, 0, "123"},
      {1e21, 0, 0, "1e+21"},
      {1e-7, 0, 0, "1e-7"},
      {0.000001, 0, 0, "0.000001"},
      {-0.0, 0, 0, "0"},
      {1.2345678901234568e20, 0, 0, "123456789012345680000"},
      {0.5, 1, 0, "5e-1"},
      {123, 1, 0, "1.23e+2"},
      {1, 3, 3, "1.00e+0"},
      {12, 4, 2, "12"},
      {123, 4, 2, "1.2e+2"},
      {1, 4, 3, "1.00"},
      {10, 4, 3, "10.0"},
      {0.000001, 4, 2, "0.0000010"},
      {1e-7, 4, 2, "1.0e-7"},
      {1e20, 4, 0, "100000000000000000000"},  // toPrecision() is ToString
      {123.456, 3, 0, "1.23456e+2"},
      {1.005, 2, 2, "1.00"},
      {1e21, 2, 2, "1e+21"},
      {-1.5, 2, 0, "-2"},
      // Zeros keep the layout of their mode.
      {0, 3, 2, "0.0e+0"},
      {-0.0, 4, 3, "0.00"},
      {0, 2, 2, "0.00"},
      {0, 1, 0, "0e+0"},
      {255, 5, 16, "ff"},
      {-255, 5, 16, "-ff"},
      {0.5, 5, 2, "0.1"},
      {std::ldexp(1.0, 100), 5, 2, "1p+100"},
      {1e30, 5, 16, "c.9f2c9cd04675p+24"},
      {1.0 / 3, 5, 3, "0.1"},
      {kNaN, 5, 3, "NaN"},
      {-kInf, 4, 3, "-Infinity"},
      {1, 6, 0, ""},
      {1, -1, 0, ""},
      {1, 5, 37, ""},
      {1, 5, 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberToDigits(c.x, c.mode, c.n), c.text) << c.x << " mode " << c.mode;
  // The UTF-16 functions are checked on their own here: negative zero loses its sign in radix text
  // too, and a bad radix again yields an empty string.
  EXPECT_EQ(NumberToString(-1.5), u"-1.5");
  EXPECT_EQ(NumberToRadixString(-0.0, 2), u"0");
  EXPECT_EQ(NumberToRadixString(10, 10), u"10");
  EXPECT_EQ(NumberToRadixString(10, 1), u"");
}

// Random decimal texts (up to 800 digits, exact half-way cases from python,
// white space, signs, hex, junk) through ToNumber and parseFloat, and digit
// runs through parseInt, against node.
TEST(ZEVRANumberConversion, TextToNumberEqualsNode) {
  if (!gd::test::HaveProgram("node")) GTEST_SKIP() << "node is not installed";
  // Half-way points between neighbouring doubles, exactly, and just above
  // and below them.
  const char* halfway = R"(
import random, struct
from decimal import Decimal, getcontext
getcontext().prec = 2000
random.seed(5)
for _ in range(3000):
    b = random.getrandbits(63)
    x = struct.unpack('<d', struct.pack('<Q', b))[0]
    if x != x or x in (float('inf'),) or x == 0: continue
    m, e = x.as_integer_ratio()
    lo = Decimal(m) / Decimal(e)
    y = struct.unpack('<d', struct.pack('<Q', b + 1))[0]
    if y == float('inf'): continue
    m2, e2 = y.as_integer_ratio()
    mid = (lo + Decimal(m2) / Decimal(e2)) / 2
    s = format(mid, 'f')
    print(s)
    print(s + '000000000000000000001')
    print(format(mid.next_minus(), 'f') if len(s) < 1900 else s)
)";
  // The script's 2000-digit decimal precision holds such half-way points exactly, so rounding to
  // even is really put to the test. Python is required here: a failed run ends the test instead of
  // skipping it.
  auto py = gd::test::RunProgram({gd::test::kPython, "-c", halfway});
  ASSERT_EQ(py.exitCode, 0) << py.err;
  std::vector<std::string> texts = ConversionLines(py.out);
  std::mt19937_64 rng(3);
  auto digits = [&](std::size_t n) {
    std::string s;
    // A length of 0 gives an empty string, which lets the decimal case below produce ".5", "5."
    // and a lone ".".
    for (std::size_t i = 0; i < n; ++i) s += char('0' + rng() % 10);
    return s;
  };
  // The order matters: a text starts with one of the first five entries only, but may end with any
  // of the eleven. A leading x makes the text unreadable for all conversions, while a trailing
  // "e+" must be left over by a prefix reader.
  const char* junk[] = {"", " ", "\t", "\u00a0", "x", "e", "e+", ".", "abc", "\u2028", "Infinity"};
  for (int i = 0; i < 30000; ++i) {
    std::string s = junk[rng() % 5];
    if (rng() % 8 == 0) s += rng() % 2 ? "-" : "+";
    // The ranges reach past the edges of a double: 20 hex digits are 80 bits and need rounding,
    // four exponent digits overflow or underflow, and up to 329 zeros after the point go below the
    // smallest subnormal, about 5e-324.
    switch (rng() % 6) {
      case 0: s += digits(1 + rng() % 800); break;
      case 1: s += digits(rng() % 30) + "." + digits(rng() % 30); break;
      case 2: s += digits(1 + rng() % 20) + (rng() % 2 ? "e" : "E") + (rng() % 2 ? "-" : "") + digits(1 + rng() % 4); break;
      case 3: s += "0x" + std::string(1 + rng() % 20, "0123456789abcdefABCDEF"[rng() % 22]); break;
      case 4: s += "0." + std::string(rng() % 330, '0') + digits(1 + rng() % 30); break;
      default: s += junk[rng() % 11]; break;
    }
    s += junk[rng() % 11];
    texts.push_back(s);
  }
  std::string input;
  // One text a line works because none of the pieces contains a newline; U+2028 does not count,
  // since the script splits on the newline character alone. An empty text stays as an empty line.
  for (const std::string& t : texts) input += t + "\n";
  const char* script = R"(
const lines = require('fs').readFileSync(0, 'utf8').split('\n'); lines.pop();
const dv = new DataView(new ArrayBuffer(8));
const hex = x => { dv.setFloat64(0, x); return dv.getBigUint64(0).toString(16).padStart(16, '0'); };
const out = [];
for (const l of lines) {
  out.push([Number(l), parseFloat(l), parseInt(l, 10), parseInt(l, 16), parseInt(l, 2), parseInt(l, 8), parseInt(l, 32)].map(hex).join(' '));
}
process.stdout.write(out.join('\n') + '\n');
)";
  auto r = gd::test::RunProgram({"node", "-e", script}, {}, input);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = ConversionLines(r.out);
  // Without equal counts, every later comparison by index would pair a text with another text's
  // result.
  ASSERT_EQ(lines.size(), texts.size());
  // parseInt's own steps (ECMA-262 5.1 §15.1.2.2) around the conversions.
  auto parseInt = [](std::u16string_view s, int radix) {
    std::size_t i = 0;
    while (i < s.size() && IsNumberTextWhiteSpace(s[i])) ++i;
    bool negative = false;
    // The sign is remembered and applied at the end, so "-0" yields -0.0, as in node.
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    // The prefix is skipped for radix 16 only. In radix 10, "0x1F" therefore stops at the x and
    // gives 0.
    if (radix == 16 && s.size() - i >= 2 && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) i += 2;
    std::size_t end = i;
    // Testing for ASCII first keeps the argument of isalpha within its valid range and rejects
    // full-width digits.
    while (end < s.size() && s[end] < 0x80 && ((s[end] >= u'0' && s[end] <= u'9') || std::isalpha(int(s[end])))) {
      const int c = std::tolower(int(s[end]));
      // Letters follow the digits, so F becomes f and then 15, and z becomes 35. The first digit
      // not below the radix ends the run.
      const int d = c <= '9' ? c - '0' : c - 'a' + 10;
      if (d >= radix) break;
      ++end;
    }
    // Covers an empty text, a lone sign and a bare "0x" in radix 16.
    if (end == i) return kNaN;
    const std::u16string_view run = s.substr(i, end - i);
    // The run holds digits only, without point or exponent, so ParseFloat can read it as a plain
    // decimal integer.
    const double v = radix == 10 ? ParseFloat(run) : StringToNumberBase(run, radix);
    return negative ? -v : v;
  };
  std::size_t failures = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::u16string s = U16(texts[i]);
    // The order of these seven results must match the array in the node script, since whole lines
    // are compared.
    const double ours[] = {ToNumber(s),         ParseFloat(s),      parseInt(s, 10), parseInt(s, 16),
                           parseInt(s, 2),      parseInt(s, 8),     parseInt(s, 32)};
    std::string text;
    // NaN is written as one fixed pattern because its sign and payload bits carry no meaning and
    // may differ between the two sides.
    for (double v : ours) text += (text.empty() ? "" : " ") + (std::isnan(v) ? std::string("7ff8000000000000") : Hex(v));
    // The counter moves only on a mismatch. The first nine are reported in detail, and the check
    // after the loop still sees the full number.
    if (text != lines[i] && ++failures < 10)
      ADD_FAILURE() << "'" << texts[i].substr(0, 100) << "': " << text << " vs node " << lines[i];
  }
  EXPECT_EQ(failures, 0u);
}

// String(x), toFixed, toExponential and toPrecision on random bit patterns.
TEST(ZEVRANumberConversion, NumberToTextEqualsNode) {
  if (!gd::test::HaveProgram("node")) GTEST_SKIP() << "node is not installed";
  std::mt19937_64 rng(9);
  std::vector<double> values = SampleDoubles(100000, 4);
  // Random bit patterns are mostly extreme magnitudes. These are 44-bit integers scaled by 2^-60
  // to 2^19, which covers the middle range where decimal layouts and fixed decimals matter.
  for (int i = 0; i < 20000; ++i) values.push_back(std::ldexp(double(rng() >> 20), int(rng() % 80) - 60));
  // The edges of the layouts: 1e21 and 1e-7 are written with an exponent, while their neighbours
  // 999999999999999900000 and 0.000001 are written out in full.
  values.insert(values.end(), {0.0, -0.0, 5e-324, 1e21, 999999999999999900000.0, 0.000001, 1e-7});
  std::string input;
  std::vector<std::array<int, 3>> args;
  for (double v : values) {
    // Argument ranges for toFixed (0 to 20), toPrecision (1 to 21) and toExponential (0 to 20), in
    // the order in which the script reads them.
    args.push_back({int(rng() % 21), 1 + int(rng() % 21), int(rng() % 21)});
    input += Hex(v) + " " + std::to_string(args.back()[0]) + " " + std::to_string(args.back()[1]) + " " +
             std::to_string(args.back()[2]) + "\n";
  }
  const char* script = R"(
const lines = require('fs').readFileSync(0, 'utf8').trim().split('\n');
const dv = new DataView(new ArrayBuffer(8));
const out = [];
for (const l of lines) {
  const [h, f, p, e] = l.split(' ');
  dv.setBigUint64(0, BigInt('0x' + h));
  const x = dv.getFloat64(0);
  out.push([String(x), x.toFixed(+f), x.toPrecision(+p), x.toExponential(+e), x.toExponential()].join(' '));
}
process.stdout.write(out.join('\n') + '\n');
)";
  auto r = gd::test::RunProgram({"node", "-e", script}, {}, input);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = ConversionLines(r.out);
  ASSERT_EQ(lines.size(), values.size());
  std::size_t failures = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    // toExponential counts digits after the point but mode 3 counts all significant digits, hence
    // the + 1: toExponential(2) of 1 is "1.00e+0", which is mode 3 with n = 3.
    const std::string ours = gd::utf::UTF16ToUTF8(NumberToString(v)) + " " + NumberToDigits(v, 2, args[i][0]) + " " +
                             NumberToDigits(v, 4, args[i][1]) + " " + NumberToDigits(v, 3, args[i][2] + 1) + " " +
                             NumberToDigits(v, 1, 0);
    if (ours != lines[i] && ++failures < 10) ADD_FAILURE() << Hex(v) << ": " << ours << " vs node " << lines[i];
  }
  EXPECT_EQ(failures, 0u);
}

// Radix 3, 7 and 36 digit runs against python's float(int(s, r)) (correctly
// rounded); radix text of random doubles read back exactly by python.
TEST(ZEVRANumberConversion, RadixTextsEqualPython) {
  std::mt19937_64 rng(21);
  const int radixes[] = {3, 7, 36};
  std::string input;
  std::vector<std::pair<std::u16string, int>> runs;
  for (int i = 0; i < 6000; ++i) {
    const int r = radixes[i % 3];
    std::string s;
    // Every fifth run may have up to 700 digits. Even in radix 3 that is about 1109 bits, beyond
    // the 1024 a double can reach, so some runs must come out as infinity; the script prints inf
    // for them.
    const std::size_t n = 1 + rng() % (i % 5 == 0 ? 700 : 60);
    for (std::size_t k = 0; k < n; ++k) s += "0123456789abcdefghijklmnopqrstuvwxyz"[rng() % r];
    runs.push_back({U16(s), r});
    input += "i " + s + " " + std::to_string(r) + "\n";
  }
  std::vector<std::pair<double, int>> values;
  for (double v : SampleDoubles(6000, 8)) {
    const int r = 2 + int(rng() % 35);
    values.push_back({v, r});
    // The tag tells the script what to do: "i" lines are integer runs to convert, "t" lines are
    // texts written here that python reads back.
    input += "t " + gd::utf::UTF16ToUTF8(NumberToRadixString(v, r)) + " " + std::to_string(r) + "\n";
  }
  // Texts are evaluated as exact fractions and rounded once by the final float(), so a difference
  // points to the digits written here and not to python's arithmetic.
  const char* script = R"(
import re, sys
from fractions import Fraction
D = '0123456789abcdefghijklmnopqrstuvwxyz'
def value(s, r):
    if r == 10:
        return Fraction(s)
    neg = s.startswith('-'); s = s.lstrip('-')
    e = 0
    m = re.search(r'p([+-][0-9]+)$', s)  # 'p' is a digit above radix 25, never before a sign
    if m:
        s, e = s[:m.start()], int(m.group(1))
    ip, _, fp = s.partition('.')
    v = Fraction(int(ip + fp, r), r ** len(fp)) * Fraction(r) ** e
    return -v if neg else v
for line in sys.stdin:
    k, s, r = line.split()
    r = int(r)
    try:
        print(float(int(s, r)).hex() if k == 'i' else float(value(s, r)).hex())
    except OverflowError:
        print('inf')
)";
  auto py = gd::test::RunProgram({gd::test::kPython, "-c", script}, {}, input);
  ASSERT_EQ(py.exitCode, 0) << py.err;
  const auto lines = ConversionLines(py.out);
  ASSERT_EQ(lines.size(), runs.size() + values.size());
  std::size_t failures = 0;
  auto check = [&](double ours, const std::string& theirs, const std::string& what) {
    // strtod reads python's hexadecimal floats without loss, and also accepts "inf".
    const double expected = std::strtod(theirs.c_str(), nullptr);
    if (!Same(ours, expected) && ++failures < 10) ADD_FAILURE() << what << ": " << Hex(ours) << " vs python " << theirs;
  };
  for (std::size_t i = 0; i < runs.size(); ++i)
    check(StringToNumberBase(runs[i].first, runs[i].second), lines[i],
          gd::utf::UTF16ToUTF8(runs[i].first).substr(0, 60) + " radix " + std::to_string(runs[i].second));
  // Here the original double is compared with python's reading of its text, which shows that the
  // text identifies that double. These answers follow those of the runs, hence the offset.
  for (std::size_t i = 0; i < values.size(); ++i)
    check(values[i].first, lines[runs.size() + i],
          gd::utf::UTF16ToUTF8(NumberToRadixString(values[i].first, values[i].second)) + " radix " +
              std::to_string(values[i].second));
  EXPECT_EQ(failures, 0u);
}

// The command-line faces: one value a line in, one result a line out.
TEST(ZEVRANumberConversion, ToolFaces) {
  const std::string tool = (gd::test::BinDir() / "glimmerdock-tool").string();
  struct Case {
    std::vector<std::string> args;
    std::string in, out;
  };
  // The empty line read by tonumber is a value too and gives 0. For the fields case, -1 is one
  // millisecond before 1970: month 11 is December counted from 0, and the 3 after the day is the
  // weekday, Wednesday.
  const Case cases[] = {
      {{"js-number", "tonumber"}, " 0X1F \n1e\n\n", "0x403f000000000000\n0x7ff8000000000000\n0x0000000000000000\n"},
      {{"js-number", "parsefloat"}, "1e\n", "0x3ff0000000000000\n"},
      {{"js-number", "parseint", "16"}, "-0x1fz\n", "0xc03f000000000000\n"},
      {{"js-number", "tostring"}, "0x3ff8000000000000\n1e21\n", "1.5\n1e+21\n"},
      {{"js-number", "radix", "2"}, "0.5\n", "0.1\n"},
      {{"js-number", "fixed", "2"}, "1.005\n", "1.00\n"},
      {{"js-number", "exponential"}, "123\n", "1.23e+2\n"},
      {{"js-number", "exponential", "1"}, "0\n", "0.0e+0\n"},
      {{"js-number", "precision", "3"}, "0\n", "0.00\n"},
      {{"js-date", "parse"}, "2020-01-15T10:20:30Z\nWed, 15 Jan 2020 10:20:30 GMT\nnothing\n",
       "1579083630000\n1579083630000\nNaN\n"},
      {{"js-date", "fields"}, "-1\n", "1969 11 31 3 23 59 59 999\n"},
      {{"js-date", "format", "yyyy-mm-dd hh:nn:ss.zzz"}, "1579083630250\n", "2020-01-15 10:20:30.250\n"},
      {{"js-random", "--seed-ms", "0", "--raw", "2"}, "", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = gd::test::RunProgram(argv, {}, c.in);
    EXPECT_EQ(r.exitCode, 0) << c.args[0] << " " << c.args[1] << ": " << r.err;
    // An empty expected output means that only the exit code is checked, as for the raw random
    // values.
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args[1];
    }
  }
  // The zone is set through env for the child process only. The second column is the input minus
  // the offset: 1579083630000 - 3600000 = 1579080030000 in winter, and two hours less in summer.
  auto r = gd::test::RunProgram({"env", "TZ=Europe/Berlin", tool, "js-date", "offset"}, {}, "1579083630000\n1593000000000\n");
  EXPECT_EQ(r.out, "3600000 1579080030000\n7200000 1592992800000\n");
  r = gd::test::RunProgram({tool, "js-random", "--seed-ms", "5", "3"});
  // Only the number of values is checked, not the values themselves.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
  // A bad format letter has to reach the caller twice, as a non-zero exit code and as a message on
  // the error stream.
  r = gd::test::RunProgram({tool, "js-date", "format", "a"}, {}, "0\n");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("Illegal character in format string"), std::string::npos);
}
