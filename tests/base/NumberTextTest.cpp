// The number-text engine against outside oracles: std::to_chars for shortest
// digits, node's String(x)/toFixed/toExponential/toPrecision for the
// ECMAScript layouts, python3's float() and fractions for reading, python3's
// decimal module (ROUND_HALF_UP on the exact value) for counted digits.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cfenv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "base/NumberConversion.h"
#include "base/NumberText.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd::numtext;

double FromBits(std::uint64_t b) { return std::bit_cast<double>(b); }
std::uint64_t ToBits(double d) { return std::bit_cast<std::uint64_t>(d); }

// Sixteen digits and the terminator fill the 17 bytes. The zero-padded lower-case form equals what
// Python prints for struct.pack('>d', x).hex(), so results can be compared as text, and -0 differs
// from 0.
std::string Hex(double d) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(ToBits(d)));
  return buf;
}

// Random finite positive doubles: raw bit patterns (every exponent equally
// likely), plus subnormals and powers of two.
std::vector<double> SampleDoubles(std::size_t count, std::uint64_t seed) {
  // The seed fixes the sequence, so a failure can be reproduced.
  std::mt19937_64 rng(seed);
  std::vector<double> out;
  out.reserve(count + 4200);
  // The fixed part comes first: 2098 powers of two, 999 small subnormals, the largest subnormal
  // and the largest finite double, 3099 values together. A smaller count, such as 3000, therefore
  // still returns 3099 values, and callers must go by size() instead of the count they asked for.
  for (int e = -1074; e <= 1023; ++e) out.push_back(std::ldexp(1.0, e));
  for (std::uint64_t c = 1; c < 1000; ++c) out.push_back(FromBits(c));
  out.push_back(FromBits(0x000FFFFFFFFFFFFFull));
  out.push_back(FromBits(0x7FEFFFFFFFFFFFFFull));
  while (out.size() < count) {
    std::uint64_t b = rng() & 0x7FFFFFFFFFFFFFFFull;
    // An exponent field of 0x7FF means infinity or NaN, which have no digits to compare.
    if ((b >> 52) == 0x7FF) continue;
    if (b == 0) continue;
    if (rng() % 8 == 0) b &= 0x000FFFFFFFFFFFFFull;  // subnormal
    out.push_back(FromBits(b));
  }
  return out;
}

// The input goes through a file: the oracle writes while we would still be
// writing its input through a pipe.
gd::test::RunResult Python(const std::string& script, const std::string& input) {
  gd::test::TempDir dir;
  gd::test::WriteText(dir / "input.txt", input);
  // With -c, Python puts "-c" in argv[0], so the input path arrives as argv[1]. The two lines in
  // front of the script redirect sys.stdin, which lets scripts read it as usual.
  return gd::test::RunProgram(
      {gd::test::kPython, "-c", "import sys\nsys.stdin = open(sys.argv[1])\n" + script, (dir / "input.txt").string()});
}

// A newline at the very end adds no empty entry, so the number of entries equals the number of
// records an oracle printed.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

TEST(BaseNumberText, ShortestDigitsEqualToCharsOnAMillionDoubles) {
  const auto values = SampleDoubles(1000000, 1);
  std::size_t failures = 0;
  for (double v : values) {
    char ref[64];
    // One byte of ref is held back for the terminator, which to_chars does not write and atoi
    // below needs.
    auto res = std::to_chars(ref, ref + sizeof ref - 1, v, std::chars_format::scientific);
    *res.ptr = 0;
    // Reference digits and exponent from "d.ddde+XX".
    std::string refDigits;
    const char* p = ref;
    for (; p < res.ptr && *p != 'e'; ++p)
      if (*p != '.') refDigits += *p;
    while (refDigits.size() > 1 && refDigits.back() == '0') refDigits.pop_back();
    int refExp = std::atoi(p + 1);
    char ours[32];
    int point;
    int n = ShortestDigits(v, ours, point);
    // ShortestDigits places the point before the first digit, as 0.ddd times ten to the power of
    // point, while to_chars places it after that digit. So 123.456 has reference exponent 2 and
    // point 3.
    if (std::string(ours, n) != refDigits || point != refExp + 1) {
      // Only the first nine mismatches are printed, but the count goes on, so a general failure
      // doesn't flood the log.
      if (++failures < 10) ADD_FAILURE() << Hex(v) << ": " << std::string(ours, n) << " P=" << point << " vs "
                                         << std::string(ref, res.ptr);
    }
  }
  EXPECT_EQ(failures, 0u);
}

// As the table shows, digits depends on mode: unused in modes 0 and 1, places after the point in
// mode 2, significant digits in modes 3 and 4, and the radix in mode 5. So 1.5 with three digits
// is "1.500" in mode 2 but "1.50e+0" in mode 3.
struct FormatCase {
  double value;
  int mode;
  int digits;
  const char* text;
};

// Rounding goes by the exact value of the double: 2.5 is a true tie and becomes 3, while the
// double nearest 1.005 lies below it and gives 1.00. From 1e21 on, mode 2 falls back to the
// shortest text. A mode or radix out of range gives an empty string, and negative zero loses its
// sign.
TEST(BaseNumberText, ConvertDoubleToStringEdgeCases) {
  const FormatCase cases[] = {
      {0.1, 0, 0, "0.1"},
      {1.0 / 3, 0, 0, "0.3333333333333333"},
      {123.456, 0, 0, "123.456"},
      {1e21, 0, 0, "1e+21"},
      {1e20, 0, 0, "100000000000000000000"},
      {1.5e-7, 0, 0, "1.5e-7"},
      {0.000001, 0, 0, "0.000001"},
      {5e-324, 0, 0, "5e-324"},
      {1.7976931348623157e308, 0, 0, "1.7976931348623157e+308"},
      {9007199254740992.0, 0, 0, "9007199254740992"},
      {-1.5, 0, 0, "-1.5"},
      {-0.0, 0, 0, "0"},
      {NAN, 3, 2, "NaN"},
      {INFINITY, 2, 2, "Infinity"},
      {-INFINITY, 5, 16, "-Infinity"},
      {0.5, 1, 0, "5e-1"},
      {123, 1, 0, "1.23e+2"},
      {1, 1, 0, "1e+0"},
      {1.005, 2, 2, "1.00"},
      {2.5, 2, 0, "3"},
      {0.5, 2, 0, "1"},
      {1e21, 2, 2, "1e+21"},
      {1e20, 2, 2, "100000000000000000000.00"},
      {18446744073709551616.0, 2, 0, "18446744073709551616"},
      {0.5, 2, 2, "0.50"},
      {2, 2, 2, "2.00"},
      {0.001, 2, 2, "0.00"},
      {0.005, 2, 2, "0.01"},  // the double lies above 0.005
      {1.5, 3, 0, "1.5e+0"},
      {12345, 3, 2, "1.2e+4"},
      {1.5, 3, 3, "1.50e+0"},
      {123, 4, 3, "1.23e+2"},
      {1, 4, 3, "1.00"},
      {0.000123, 4, 2, "0.00012"},
      {1e-7, 4, 1, "0.0000001"},
      {1e-8, 4, 1, "1e-8"},
      {1.25, 4, 0, "1.25"},
      {255, 5, 16, "ff"},
      {255, 5, 2, "11111111"},
      {0.5, 5, 2, "0.1"},
      {4294967296.0, 5, 16, "100000000"},
      {0.1, 5, 10, "0.1"},
      {255, 5, 1, ""},
      {255, 5, 37, ""},
      {1, 6, 0, ""},
      {1, -1, 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gd::ConvertDoubleToString(c.value, c.mode, c.digits), c.text)
        << c.value << " mode " << c.mode << " digits " << c.digits;
}

// Mode 0 and the counted layouts against node, which implements ECMA-262's
// Number.prototype methods with exact arithmetic.
TEST(BaseNumberText, EcmaScriptLayoutsEqualNode) {
  if (!gd::test::HaveProgram("node")) GTEST_SKIP() << "node is not installed";
  std::mt19937_64 rng(7);
  auto values = SampleDoubles(20000, 3);
  // Plus ordinary magnitudes where the fixed and precision layouts matter.
  for (int i = 0; i < 20000; ++i) {
    // The shift leaves 53 bits, which a double holds exactly. The scale runs from 2^-100 to 2^19,
    // so values reach almost 2^72, about 4.7e21, and cross the 1e21 border of the fixed layout.
    double v = std::ldexp(double(rng() >> 11), int(rng() % 120) - 100);
    // Gives a quarter of the values at most three decimals, so short texts occur too. Small ones
    // become zero here, and the next line may make that a negative zero.
    if (rng() % 4 == 0) v = std::round(v * 1000) / 1000;
    values.push_back(rng() % 2 ? v : -v);
  }
  std::string input;
  std::vector<std::array<int, 3>> args;
  for (double v : values) {
    int f = int(rng() % 21), p = 1 + int(rng() % 21);
    args.push_back({f, p, int(rng() % 21)});
    // The number travels as its bit pattern, so no decimal conversion on the way can hide or cause
    // a difference.
    input += Hex(v) + " " + std::to_string(f) + " " + std::to_string(p) + " " + std::to_string(args.back()[2]) + "\n";
  }
  const char* script = R"(
const lines = require('fs').readFileSync(0, 'utf8').trim().split('\n');
const buf = new DataView(new ArrayBuffer(8));
const out = [];
for (const l of lines) {
  const [h, f, p, e] = l.split(' ');
  buf.setBigUint64(0, BigInt('0x' + h));
  const x = buf.getFloat64(0);
  const fixed = Math.abs(x) < 1e21 ? x.toFixed(+f) : String(x);
  out.push([String(x), fixed, x.toPrecision(+p), x.toExponential(+e), x.toExponential()].join(' '));
}
process.stdout.write(out.join('\n') + '\n');
)";
  // The script reads its whole input before it writes anything, so it can take the text on
  // standard input without the file that Python() needs.
  auto r = gd::test::RunProgram({"node", "-e", script}, {}, input);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto lines = Lines(r.out);
  // Must be an ASSERT: the loop below indexes lines by the position of the value.
  ASSERT_EQ(lines.size(), values.size());
  std::size_t failures = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    double v = values[i];
    // Exponential counts significant digits, but toExponential counts digits after the point,
    // hence the + 1 on its argument: toExponential(2) of 1.5 is "1.50e+0", which has three.
    std::string ours = FormatNumber(v, NumberFormat::Shortest, 0) + " " +
                       FormatNumber(v, NumberFormat::Fixed, args[i][0]) + " " +
                       FormatNumber(v, NumberFormat::Precision, args[i][1]) + " " +
                       FormatNumber(v, NumberFormat::Exponential, args[i][2] + 1) + " " +
                       FormatNumber(v, NumberFormat::ShortestExponential, 0);
    if (ours != lines[i] && ++failures < 10) ADD_FAILURE() << Hex(v) << ": " << ours << " vs node " << lines[i];
  }
  EXPECT_EQ(failures, 0u);
}

// Counted digits round half-way up on the exact value; python's decimal
// module gives the same from Decimal(float), the exact value.
TEST(BaseNumberText, CountedDigitsEqualPythonDecimalHalfUp) {
  std::mt19937_64 rng(11);
  std::vector<double> values = SampleDoubles(6000, 5);
  // Exact ties: short binary fractions.
  for (int i = 0; i < 3000; ++i) values.push_back(std::ldexp(double(rng() % 100000 + 1), -int(rng() % 12)));
  std::string input;
  std::vector<std::pair<int, int>> args;
  for (double v : values) {
    // Up to 40 digits are asked for, well beyond the 17 that identify a double, so the digits must
    // come from the exact binary value.
    int p = 1 + int(rng() % 40), f = int(rng() % 30);
    args.push_back({p, f});
    input += Hex(v) + " " + std::to_string(p) + " " + std::to_string(f) + "\n";
  }
  // The point is the digit count plus the exponent: 12.5 has digits 125 and exponent -1, so its
  // point is 2. Precision 2000 is needed because quantize raises an error when its result doesn't
  // fit, and 1e308 with 29 places has 338 digits. A value that rounds to zero is printed as "-"
  // with point -f.
  const char* script = R"(
import sys, struct
from decimal import Decimal, Context, ROUND_HALF_UP, localcontext
for line in sys.stdin:
    h, p, f = line.split()
    x = struct.unpack('>d', bytes.fromhex(h))[0]
    d = Decimal(x)
    c = Context(prec=int(p), rounding=ROUND_HALF_UP, Emin=-99999, Emax=99999)
    r = c.plus(d)
    t = r.as_tuple()
    digits = ''.join(map(str, t.digits)).rstrip('0')
    point = len(t.digits) + t.exponent
    with localcontext() as ctx:
        ctx.prec = 2000
        ctx.rounding = ROUND_HALF_UP
        q = d.quantize(Decimal(1).scaleb(-int(f)))
    qt = q.as_tuple()
    qd = ''.join(map(str, qt.digits)).lstrip('0')
    qpoint = len(qd) + qt.exponent
    qd = qd.rstrip('0')
    if not qd: qpoint = -int(f)
    print(digits, point, qd or '-', qpoint)
)";
  auto r = Python(script, input);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), values.size());
  std::size_t failures = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    DigitString p = PrecisionDigits(values[i], args[i].first);
    DigitString f = FixedDigits(values[i], args[i].second);
    // Empty digits become "-" to match the script: 0.001 with two places gives "- -2" for this
    // half of the line.
    std::string ours = p.digits + " " + std::to_string(p.point) + " " + (f.digits.empty() ? "-" : f.digits) + " " +
                       std::to_string(f.point);
    if (ours != lines[i] && ++failures < 10)
      ADD_FAILURE() << Hex(values[i]) << " p=" << args[i].first << " f=" << args[i].second << ": " << ours
                    << " vs " << lines[i];
  }
  EXPECT_EQ(failures, 0u);
}

// Exponential layout against printf where no exact tie is involved (printf
// breaks ties to even, ECMAScript up).
TEST(BaseNumberText, ExponentialAgreesWithPrintfAwayFromTies) {
  auto values = SampleDoubles(20000, 9);
  for (double v : values) {
    DigitString exact = ExactDigits(v);
    // "%.16e" prints 17 significant digits, so an exact value of 18 digits ending in 5 lies
    // halfway between two such texts, and there the two rules may differ.
    if (exact.digits.size() == 18 && exact.digits.back() == '5') continue;  // a tie at 17 digits
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.16e", v);
    std::string c = buf;
    // C writes at least two exponent digits; ECMAScript writes none extra.
    auto e = c.find('e');
    std::string mant = c.substr(0, e);
    // Parsing the exponent and printing it again removes the padding: "e-07" becomes -7 and then
    // "e-7".
    int ex = std::atoi(c.c_str() + e + 1);
    std::string expect = mant + "e" + (ex < 0 ? "-" : "+") + std::to_string(std::abs(ex));
    ASSERT_EQ(FormatNumber(v, NumberFormat::Exponential, 17), expect) << Hex(v);
  }
}

TEST(BaseNumberText, RadixDigitsReadBackAndMatchKnownTexts) {
  EXPECT_EQ(FormatNumber(0.1, NumberFormat::Radix, 2), "0.0001100110011001100110011001100110011001100110011001101");
  EXPECT_EQ(FormatNumber(-255.5, NumberFormat::Radix, 16), "-ff.8");
  // The exponent mark is p here, since e is itself a digit from radix 15 on. The exponent counts
  // powers of the radix, so this is 2^100.
  EXPECT_EQ(FormatNumber(std::ldexp(1.0, 100), NumberFormat::Radix, 2), "1p+100");
  EXPECT_EQ(FormatNumber(1e300, NumberFormat::Radix, 36), gd::ConvertDoubleToString(1e300, 5, 36));
  std::mt19937_64 rng(5);
  auto values = SampleDoubles(3000, 13);
  for (double v : values) {
    int radix = 2 + int(rng() % 35);
    DigitString d = ShortestRadixDigits(v, radix);
    ASSERT_FALSE(d.digits.empty());
    ASSERT_NE(d.digits[0], '0') << Hex(v);
    // Reading the digits back in the same radix gives v again.
    std::string text = d.digits;
    bool ok;
    const std::string mark = radix == 10 ? "e" : "p";
    // The digits are read as a whole number, so the exponent must take their count off the point:
    // digits "15" with point 1 become "15e-1", which is 1.5.
    double back = gd::ConvertStringToDouble(text + mark + std::to_string(d.point - int(text.size())), 0, &ok, radix);
    // From radix 26 on, p is a digit (value 25), so the text above would be read as one long
    // number and can't be checked this way.
    if (radix <= 25) {
      ASSERT_TRUE(ok);
      ASSERT_EQ(ToBits(back), ToBits(v)) << Hex(v) << " radix " << radix << " " << text << " P=" << d.point;
    }
    // Dropping the last digit (rounded either way) must not read back.
    if (d.digits.size() > 1 && radix <= 25) {
      std::string shorter = d.digits.substr(0, d.digits.size() - 1);
      // The point counts from the front and stays the same when a digit at the end goes, so only
      // the exponent changes: "15" with point 1 becomes "1e0". If this still read back as v, the
      // digits would not have been the shortest.
      double down = gd::ConvertStringToDouble(shorter + (radix == 10 ? "e" : "p") + std::to_string(d.point - int(shorter.size())), 0,
                                              &ok, radix);
      ASSERT_NE(ToBits(down), ToBits(v)) << Hex(v) << " radix " << radix;
    }
  }
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

std::string RandomDecimalText(std::mt19937_64& rng) {
  int n = 1 + int(rng() % 60);
  std::string s;
  if (rng() % 4 == 0) s += '-';
  for (int i = 0; i < n; ++i) s += char('0' + rng() % 10);
  // At least one digit stays in front of the point and the sign is never split off: "-123" with an
  // offset of 2 becomes "-1.23". Offset 0 gives a trailing point, "-123.", which is meant to be
  // read as well.
  if (rng() % 2) s.insert(s.size() - std::size_t(rng() % n), ".");
  if (rng() % 2) {
    s += rng() % 2 ? 'e' : 'E';
    // A third of the exponents range up to 700 either way, far enough to reach overflow and
    // underflow; the others stay within 40.
    int range = rng() % 3 == 0 ? 700 : 40;
    s += std::to_string(int(rng() % (2 * range)) - range);
  }
  return s;
}

TEST(BaseNumberText, DecimalReadingEqualsPythonFloat) {
  std::mt19937_64 rng(21);
  std::vector<std::string> texts;
  for (int i = 0; i < 60000; ++i) texts.push_back(RandomDecimalText(rng));
  // Shortest texts of random doubles, and their neighbours one unit off in
  // the last digit.
  for (double v : SampleDoubles(20000, 4)) {
    char buf[40];
    char* e = FormatShortest(v, buf);
    // The text is taken by the end pointer that FormatShortest returns, so no terminator is
    // needed.
    texts.emplace_back(buf, e);
    // With 25 places the text has at most 1 + 1 + 25 + 5 = 32 characters, so buf is large enough.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 25);
    texts.emplace_back(buf, r.ptr);
  }
  // Exact midpoints between neighbouring doubles (the hard cases), written
  // in full and a unit above and below in a far digit.
  std::string midInput;
  for (int i = 0; i < 4000; ++i) {
    // The mask clears the sign and the lowest exponent bit. The exponent field is then at most
    // 0x7FE, so the pattern is never an infinity or NaN.
    std::uint64_t b = rng() & 0x7FEFFFFFFFFFFFFFull;
    if (i % 4 == 0) b = (rng() % (1ull << 54));  // subnormals and the smallest normals
    // Doubles are 1 apart from 2^52 on, so these midpoints are short texts ending in .5.
    if (i % 4 == 1) b = 0x4330000000000000ull + rng() % 1000000;  // around 2^52..2^53
    midInput += std::to_string(b) + "\n";
  }
  // For positive doubles the next pattern is the next larger value, so b and b + 1 enclose the
  // midpoint. The first text printed is the tie, which goes to the even neighbour; the second is
  // slightly larger and must go to the upper one.
  auto mids = Python(R"(
import sys, struct
from fractions import Fraction
from decimal import Decimal, getcontext
getcontext().prec = 2000
for line in sys.stdin:
    b = int(line)
    lo = Fraction(struct.unpack('<d', struct.pack('<Q', b))[0])
    hi = Fraction(struct.unpack('<d', struct.pack('<Q', b + 1))[0])
    m = (lo + hi) / 2
    d = Decimal(m.numerator) / Decimal(m.denominator)
    s = format(d, 'f')
    print(s)
    print(s + ('' if '.' in s else '.') + '000000000000000000001')
)",
                     midInput);
  ASSERT_EQ(mids.exitCode, 0) << mids.err;
  for (auto& l : Lines(mids.out)) texts.push_back(l);
  // This is 2^53 + 1, halfway between two doubles, and goes down to the even 9007199254740992. The
  // next text goes up to 9007199254740996.
  texts.push_back("9007199254740993");
  texts.push_back("9007199254740995");
  texts.push_back("1e23");
  // About half the smallest subnormal, the border between reading 0 and 5e-324. The next text
  // differs only by the 001 added to its digits.
  texts.push_back("2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772285886546332835517796989819938739800539093906315035659515570226392290858392449105184435931802849936536152500319370457678249219365623669863658480757001585769269903706311928279558551332927834338409351978015531246597263579574622766465272827220056374006485499977096599470454020828166226237857393450736339007967761930577506740176324673600968951340535537458516661134223766678604162159680461914467291840300530057530849048765391711386591646239524912623653881879636239373280423891018672348497668235089863388587925628302755995657524455507255189313690836254779186948667994968324049705821028513185451396213837722826145437693412532098591327667236328125e-324");
  texts.push_back("2.4703282292062327208828439643411068618252990130716238221279284125033775363510437593264991818081799618989828234772285886546332835517796989819938739800539093906315035659515570226392290858392449105184435931802849936536152500319370457678249219365623669863658480757001585769269903706311928279558551332927834338409351978015531246597263579574622766465272827220056374006485499977096599470454020828166226237857393450736339007967761930577506740176324673600968951340535537458516661134223766678604162159680461914467291840300530057530849048765391711386591646239524912623653881879636239373280423891018672348497668235089863388587925628302755995657524455507255189313690836254779186948667994968324049705821028513185451396213837722826145437693412532098591327667236328125001e-324");
  texts.push_back("1.7976931348623158e308");  // just below the overflow midpoint
  texts.push_back("1.797693134862315807937289714053e308");
  texts.push_back("179769313486231580793728971405301e276");  // the overflow midpoint itself: rounds up
  // The zeros and the exponent cancel out, leaving 0.1 here and 1 in the next text. A reader that
  // gave up on either part alone would return zero or infinity.
  texts.push_back("0." + std::string(5000, '0') + "1e5000");
  texts.push_back("1" + std::string(5000, '0') + "e-5000");

  std::string input;
  for (auto& t : texts) input += t + "\n";
  auto r = Python(R"(
import sys, struct
for line in sys.stdin:
    print(struct.pack('>d', float(line.strip())).hex())
)",
                  input);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), texts.size());
  std::size_t failures = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    bool ok = false;
    double ours = gd::ConvertStringToDouble(texts[i], 0, &ok);
    EXPECT_TRUE(ok);
    // Two readers are checked at once: the general one against Python, and ParseDecimal against
    // the general one, bit for bit, so the sign of zero counts too.
    if ((Hex(ours) != lines[i] || ToBits(ParseDecimal(texts[i])) != ToBits(ours)) && ++failures < 10)
      ADD_FAILURE() << texts[i].substr(0, 80) << ": " << Hex(ours) << " vs python " << lines[i];
  }
  EXPECT_EQ(failures, 0u);
}

// Directed roundings and other bases: python's fractions give the exact value,
// nextafter finds the neighbours.
TEST(BaseNumberText, RoundingModesAndBasesEqualExactFractions) {
  std::mt19937_64 rng(33);
  struct Case {
    std::string text;
    int base, mode;
  };
  std::vector<Case> cases;
  const char* alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 12000; ++i) {
    int base = i % 3 == 0 ? 10 : 2 + int(rng() % 35);
    int n = 1 + int(rng() % 40);
    std::string s;
    for (int j = 0; j < n; ++j) s += alphabet[rng() % unsigned(base)];
    if (rng() % 2) s.insert(s.size() - std::size_t(rng() % n), ".");
    // The script below uses the same limit of 25 to decide whether to look for an exponent mark,
    // so the two must change together.
    if (rng() % 2 && base < 25) {
      int range = base == 10 ? 330 : 200;
      s += base == 10 ? "e" : "p";
      s += std::to_string(int(rng() % (2 * range)) - range);
    }
    if (s.find_first_not_of("0.") == std::string::npos) s += "1";
    cases.push_back({s, base, int(rng() % 4)});
  }
  // Exact doubles and ties in decimal, which the directed modes must keep.
  cases.push_back({"0.5", 10, 1});
  cases.push_back({"0.5", 10, 2});
  cases.push_back({"1e400", 10, 1});
  cases.push_back({"1e-400", 10, 2});
  cases.push_back({"1e-400", 10, 3});
  std::string input;
  for (auto& c : cases) input += c.text + " " + std::to_string(c.base) + " " + std::to_string(c.mode) + "\n";
  // The script takes the nearest double and, when that isn't exact, finds the two doubles around
  // x. For 1e400 the conversion overflows to infinity, so below becomes the largest finite double
  // and above infinity. The inputs have no minus sign, so modes 1 and 3 share one result.
  auto r = Python(R"(
import sys, struct, math
from fractions import Fraction
MAX = float.fromhex('0x1.fffffffffffffp1023')
def value(s, base):
    mant, exp = s, 0
    mark = 'e' if base == 10 else 'p'
    if base < 25 and mark in s:
        mant, e = s.split(mark)
        exp = int(e)
    if '.' in mant:
        a, b = mant.split('.')
    else:
        a, b = mant, ''
    n = int((a + b) or '0', base)
    return Fraction(n) * Fraction(base) ** (exp - len(b))
def rnd(x, mode):
    # x >= 0; modes: 0 nearest, 1 toward zero, 2 up, 3 down
    try:
        f = float(x)
    except OverflowError:
        f = math.inf
    if mode == 0:
        return f
    if f != math.inf and Fraction(f) == x:
        return f
    below = f if f != math.inf and Fraction(f) < x else math.nextafter(f, 0)
    above = math.nextafter(below, math.inf)
    return above if mode == 2 else below
for line in sys.stdin:
    s, base, mode = line.split()
    x = value(s, int(base))
    print(struct.pack('>d', rnd(x, int(mode))).hex())
)",
                  input);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), cases.size());
  std::size_t failures = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    bool ok = false;
    double ours = gd::ConvertStringToDouble(cases[i].text, cases[i].mode, &ok, cases[i].base);
    if ((!ok || Hex(ours) != lines[i]) && ++failures < 10)
      ADD_FAILURE() << cases[i].text << " base " << cases[i].base << " mode " << cases[i].mode << ": "
                    << Hex(ours) << " vs " << lines[i];
  }
  EXPECT_EQ(failures, 0u);
}

// The default base of -1 lets a prefix such as 0x, 0b or 0o choose the base; a row with a fourth
// value sets the base itself.
struct ReadCase {
  const char* text;
  double value;
  bool ok;
  int base = -1;
};

// Reading stops at the first character that doesn't fit and succeeds with what came before: "102"
// in base 2 gives 2, and "0X1F" gives 0. The letter e is a digit where the base has it, so "1e2"
// is 256 + 224 + 2 = 482 in base 16 but 1 * 5^2 = 25 in base 5. The exponent counts powers of the
// base, so "0x1p4" is 16^4 = 65536.
TEST(BaseNumberText, ConvertStringToDoubleGrammar) {
  const ReadCase cases[] = {
      {"0.1", 0.1, true},
      {"1e23", 1e23, true},
      {"9007199254740993", 9007199254740992.0, true},
      // Exactly halfway: ties go to the even neighbour (the old reader gave
      // 9007199254740994 here only by accident of truncation).
      {"9007199254740995", 9007199254740996.0, true},
      {"1e-400", 0.0, true},
      {"1e400", INFINITY, true},
      {"-1e400", -INFINITY, true},
      {"0.000", 0.0, true},
      {"Infinity", INFINITY, true},
      {"-Infinity", -INFINITY, true},
      {"infinity", NAN, false},
      {"nan", NAN, false},
      {"1.5abc", 1.5, true},
      {"1.5e", NAN, false},
      {"1.5e+", NAN, false},
      {".", NAN, false},
      {"-", NAN, false},
      {"", NAN, false},
      {"  \t\n 12 ", 12, true},
      {"+7", 7, true},
      {".5", 0.5, true},
      {"5.", 5, true},
      {"0x1F", 31, true},
      {"0b101", 5, true},
      {"0o17", 15, true},
      {"0x1p4", 65536, true},
      {"0X1F", 0, true},
      {"0x", 0, false},
      {"102", 2, true, 2},
      {"z", 35, true, 36},
      {"Z.I", 35.5, true, 36},
      {"10", 3, true, 3},
      {"0.1", 1.0 / 3, true, 3},
      {"ff", 255, true, 16},
      {"1e2", 482, true, 16},
      {"1p2", 256, true, 16},
      {"1e2", 25, true, 5},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected flag, so a call that never sets it fails the check.
    bool ok = !c.ok;
    double v = gd::ConvertStringToDouble(c.text, 0, &ok, c.base);
    EXPECT_EQ(ok, c.ok) << c.text;
    // NaN has many bit patterns and equals nothing, so it needs its own test.
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(v)) << c.text;
    else
      EXPECT_EQ(ToBits(v), ToBits(c.value)) << c.text << " gave " << v;
  }
  bool ok;
  EXPECT_TRUE(std::signbit(gd::ConvertStringToDouble("-0", 0, &ok)));
  EXPECT_TRUE(std::isnan(gd::ConvertStringToDouble("-NaN", 0, &ok)) && ok);
  // A 60-digit text is read in full, not from its first 53 digits.
  std::string sixty = "1.00000000000000011102230246251565404236316680908203125000001";
  // The text is 1 + 2^-53, a tie between 1 and the next double, plus a final 1 that decides it
  // upward. Cut to 53 digits it would be the bare tie and read as 1.
  EXPECT_EQ(gd::ConvertStringToDouble(sixty), 1.0000000000000002);
  // The end is an offset into the whole text, counting the leading space, and here points at the
  // x.
  EXPECT_EQ(ParseNumber(" 12.5e3xyz").end, 7u);
  // Overflow toward zero stops at the largest finite double.
  EXPECT_EQ(gd::ConvertStringToDouble("1e400", 1), 1.7976931348623157e308);
  // Mode 2 rounds toward positive infinity, so a negative overflow stops at the largest finite
  // magnitude, while a tiny positive value goes up to the smallest subnormal.
  EXPECT_EQ(gd::ConvertStringToDouble("-1e400", 2), -1.7976931348623157e308);
  EXPECT_EQ(gd::ConvertStringToDouble("1e-400", 2), 5e-324);
  // Huge exponents and long digit runs stay bounded.
  EXPECT_EQ(gd::ConvertStringToDouble("1e99999999999999999999"), INFINITY);
  EXPECT_EQ(gd::ConvertStringToDouble("1e-99999999999999999999"), 0.0);
  // One hundred thousand sevens shifted by 99999 places leave a single seven before the point.
  EXPECT_EQ(gd::ConvertStringToDouble(std::string(100000, '7') + "e-99999"), 7.777777777777778);
}

// The engine neither reads the C locale nor depends on the FP rounding mode.
TEST(BaseNumberText, IndependentOfLocaleAndRoundingMode) {
  const char* locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"};
  // setlocale leaves the current locale alone when a name is unknown, so the last name that exists
  // stays in force.
  for (const char* l : locales) std::setlocale(LC_ALL, l);  // whichever exists
  const int modes[] = {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  for (int m : modes) {
    std::fesetround(m);
    EXPECT_EQ(gd::ConvertDoubleToString(0.1, 0, 0), "0.1");
    EXPECT_EQ(gd::ConvertDoubleToString(1.5, 2, 3), "1.500");
    EXPECT_EQ(ToBits(gd::ConvertStringToDouble("0.1")), ToBits(0.1));
    // This text lies just below the smallest normal double and must give the largest subnormal,
    // whichever rounding mode is set.
    EXPECT_EQ(ToBits(gd::ConvertStringToDouble("2.2250738585072011e-308")), 0x000FFFFFFFFFFFFFull);
    EXPECT_EQ(ToBits(gd::ConvertStringToDouble("123456789012345678901234567890")), ToBits(1.2345678901234568e29));
    EXPECT_EQ(gd::ConvertDoubleToString(1.0 / 3, 5, 3), "0.1");
  }
  // Both settings outlive the test, so they are put back for the tests that run after it in the
  // same process.
  std::fesetround(FE_TONEAREST);
  std::setlocale(LC_ALL, "C");
}

}  // namespace
