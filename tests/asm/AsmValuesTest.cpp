// 1024-bit integers against Python's big integers, float constants against
// the x87/IEEE layouts, mpmath for the 256- and 512-bit formats, and the
// value operators' mixes of integers, floats and strings.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "asm/ORVELCore.h"
#include "tests/support/TestSupport.h"

namespace gd::orvel {
namespace {

// Bytes come out as upper-case digit pairs with single spaces between them and none at the end,
// the form the expected strings and the Python scripts' output use.
std::string Hex(const std::uint8_t* b, int n) {
  std::string s;
  char buf[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", b[i]);
    s += buf;
    if (i + 1 < n) s += ' ';
  }
  return s;
}

// The buffer holds the widest format, FloatFormat512 with 64 bytes; only f.Bytes of it are
// printed, so bytes past the format's size never reach a comparison.
std::string FloatBytes(const std::string& text, const TFloatFormat& f) {
  std::uint8_t b[64];
  StringToFloat(text, b, f);
  return Hex(b, f.Bytes);
}

// Fills limbs from the lowest up until the requested width is covered; higher limbs keep their
// default value. With bits = 40, limb 0 takes 32 random bits, limb 1 is masked to 8, and the loop
// stops at bit 64.
TIntegerValue RandomValue(std::mt19937_64& rng, int bits, bool negative) {
  TIntegerValue v;
  for (int i = 0; i < 32; ++i) {
    const int lo = i * 32;
    if (lo >= bits) break;
    std::uint32_t limb = std::uint32_t(rng());
    // A full limb skips the mask, because shifting a 32-bit one by 32 is undefined. For bits = 65
    // the third limb has one bit left and the mask is 1.
    if (bits - lo < 32) limb &= (1u << (bits - lo)) - 1;
    v.Limbs[std::size_t(i)] = limb;
  }
  // The flag asks for a negation, not for a sign: at 1024 bits the random top bit may already have
  // made the value negative.
  if (negative) IntegerValueNegate(v, v);
  return v;
}

// Each case adds one line to the script's input and one entry to ours, so both lists must grow
// together. Python then recomputes every line with unbounded integers, and the results are
// compared by position.
TEST(AsmValues, IntegerOperatorsMatchPythonBigIntegers) {
  if (!test::HaveProgram(test::kPython)) GTEST_SKIP() << "python3 missing";
  // The fixed seed gives the same operands on each run, so a reported mismatch can be reproduced.
  std::mt19937_64 rng(20261214);
  // The widths fall on both sides of a 64-bit boundary, and 1023 and 1024 decide whether a random
  // bit can land in the sign position.
  const int sizes[] = {1, 40, 64, 65, 300, 700, 1023, 1024};
  const char* ops[] = {"add", "sub", "mul", "div", "and", "or", "xor", "shl", "sar", "cmp", "cmpu"};
  std::ostringstream input;
  std::vector<std::string> ours;
  for (const char* op : ops)
    for (int sa : sizes)
      for (int sb : sizes)
        for (int signs = 0; signs < 4; ++signs) {
          // Bit 0 of signs negates a and bit 1 negates b, so the four rounds cover each
          // combination.
          TIntegerValue a = RandomValue(rng, sa, signs & 1), b = RandomValue(rng, sb, signs & 2), r;
          std::string result;
          const std::string name = op;
          if (name == "shl" || name == "sar") {
            // Counts run from -20 to 1079, which takes in negative counts, zero, and counts beyond
            // the 1024-bit width.
            const std::int32_t count = std::int32_t(rng() % 1100) - 20;
            // The count replaces the random b, so the operand written for the script is the one
            // the shift used.
            IntegerValueSetInt64(b, count);
            if (name == "shl") IntegerValueShiftLeft(r, a, count);
            else IntegerValueShiftRightArithmetic(r, a, count);
          } else if (name == "div") {
            // Zero is common here, as a one-bit operand is zero half the time. Leaving before both
            // the input line and the result are stored keeps the two lists aligned.
            if (IntegerValueIsZero(b)) continue;
            IntegerValueDiv(r, a, b);
          } else if (name == "add") IntegerValueAdd(r, a, b);
          else if (name == "sub") IntegerValueSub(r, a, b);
          else if (name == "mul") IntegerValueMul(r, a, b);
          else if (name == "and") IntegerValueAnd(r, a, b);
          else if (name == "or") IntegerValueOr(r, a, b);
          else if (name == "xor") IntegerValueXor(r, a, b);
          // The comparisons leave r unused and must give exactly -1, 0 or 1, since the script
          // prints (a > b) - (a < b).
          if (name == "cmp") result = std::to_string(IntegerValueCompare(a, b));
          else if (name == "cmpu") result = std::to_string(IntegerValueCompareUnsigned(a, b));
          else result = IntegerValueToString(r);
          input << name << ' ' << IntegerValueToString(a) << ' ' << IntegerValueToString(b) << '\n';
          ours.push_back(result);
        }
  test::TempDir dir;
  // s() wraps a result to signed 1024 bits. Division works on absolute values because Python's //
  // rounds down: -7 // 2 is -4, while the expected quotient is -3. Capping shifts at 1024 still
  // moves every bit out, giving 0 for shl and 0 or -1 for sar.
  const std::string script = R"(
import sys
M = 1 << 1024
def s(x):
    x %= M
    return x - M if x >> 1023 else x
def u(x): return x % M
for line in open(sys.argv[1]):
    op, a, b = line.split(); a = int(a); b = int(b)
    if op == 'add': r = s(a + b)
    elif op == 'sub': r = s(a - b)
    elif op == 'mul': r = s(a * b)
    elif op == 'div':
        q = abs(a) // abs(b)
        r = s(-q if (a < 0) != (b < 0) else q)
    elif op == 'and': r = s(a & b)
    elif op == 'or': r = s(a | b)
    elif op == 'xor': r = s(a ^ b)
    elif op == 'shl': r = a if b < 1 else s(a << min(b, 1024))
    elif op == 'sar': r = a if b < 1 else a >> min(b, 1024)
    elif op == 'cmp': r = (a > b) - (a < b)
    elif op == 'cmpu': r = (u(a) > u(b)) - (u(a) < u(b))
    print(r)
)";
  test::WriteText(dir / "ops.txt", input.str());
  test::WriteText(dir / "oracle.py", script);
  const auto run = test::RunProgram({test::kPython, (dir / "oracle.py").string(), (dir / "ops.txt").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  std::size_t i = 0, mismatches = 0;
  std::istringstream in(input.str());
  std::string op;
  while (std::getline(lines, line)) {
    // Here op takes the whole input line, operator and operands, to label a mismatch.
    std::getline(in, op);
    // Stops before ours is read past its end should the script print more lines than there are
    // results.
    ASSERT_LT(i, ours.size());
    // Only the first four mismatches are printed in full; the counter goes on, and its total is
    // checked after the loop.
    if (line != ours[i] && ++mismatches < 5) ADD_FAILURE() << op << "\n python " << line << "\n ours   " << ours[i];
    ++i;
  }
  // A script that printed too few lines would otherwise pass on the part it did print.
  EXPECT_EQ(i, ours.size());
  EXPECT_EQ(mismatches, 0u);
}

TEST(AsmValues, IntegerEdgeCases) {
  TIntegerValue max, one, r;
  IntegerValueSetInt64(one, 1);
  // Minus one sets all 1024 bits, and the logical shift then clears just the top one.
  IntegerValueSetInt64(max, -1);
  IntegerValueShr(max, max, 1);  // 2^1023 - 1
  // Adding one to the largest value carries into the sign bit, so the sum wraps to the most
  // negative value.
  IntegerValueAdd(r, max, one);
  EXPECT_TRUE(IntegerValueIsNegative(r));
  TIntegerValue neg;
  IntegerValueNegate(neg, r);
  EXPECT_TRUE(IntegerValueEqual(neg, r));  // -2^1023 negated is itself
  EXPECT_EQ(IntegerValueToString(r).substr(0, 6), "-89884");  // exact digits of -2^1023
  // 2^1023 has 308 decimal digits, and the minus sign makes 309 characters.
  EXPECT_EQ(IntegerValueToString(r).size(), 309u);

  TIntegerValue v;
  IntegerValueSetUInt64(v, ~0ULL);
  // All 64 bits are set, so the value fits only when read as unsigned; one more needs bit 64.
  EXPECT_TRUE(IntegerValueFitsInBits(v, 64));
  IntegerValueAdd(v, v, one);
  EXPECT_FALSE(IntegerValueFitsInBits(v, 64));
  IntegerValueNegate(v, v);  // -2^64
  // For a negative value the sign takes no bit of its own: the complement of -2^64 is 2^64 - 1,
  // which has exactly 64 bits.
  EXPECT_TRUE(IntegerValueFitsInBits(v, 64));

  // Parsing stops at the first character that is no digit of the radix and keeps what it has:
  // "0b102" gives binary 10, which is 2, and "12ab" gives 12. Blanks and a sign may precede the
  // prefix. 0q is octal, so 0q17 is 8 + 7 = 15, and 0t is decimal.
  struct {
    const char* text;
    std::int64_t value;
  } parses[] = {{"  -0x1F", -31}, {"0b102", 2}, {"0", 0}, {"", 0}, {"12ab", 12}, {"0q17", 15}, {"0t99", 99}};
  for (const auto& p : parses) {
    IntegerValueParse(v, p.text, 1);
    EXPECT_EQ(IntegerValueGetInt64(v), p.value) << p.text;
  }
}

TEST(AsmValues, FloatConstantsOfEveryFormat) {
  // Bytes are listed lowest first. In the 8-bit format 1.5 has sign 0, exponent 0111 and fraction
  // 100, hence 3C. In the 16-bit format 65504 is the largest finite value; 65520 lies halfway to
  // 65536 and rounds to infinity.
  struct {
    const char* text;
    const TFloatFormat& format;
    const char* bytes;
  } cases[] = {
      {"1.5", FloatFormat64, "00 00 00 00 00 00 F8 3F"},
      {"1.5", FloatFormat8, "3C"},
      {"1.5", FloatFormat32, "00 00 C0 3F"},
      {"Inf", FloatFormat32, "00 00 80 7F"},
      {"-Inf", FloatFormat32, "00 00 80 FF"},
      {"NaN", FloatFormat32, "00 00 C0 7F"},
      {"SNaN", FloatFormat32, "01 00 80 7F"},
      {"Infinity", FloatFormat32, "00 00 80 7F"},
      {"Inf", FloatFormat80, "00 00 00 00 00 00 00 80 FF 7F"},
      {"0x1p0", FloatFormat64, "00 00 00 00 00 00 F0 3F"},
      {"$1p0", FloatFormat64, "00 00 00 00 00 00 F0 3F"},
      {"0b1", FloatFormat64, "00 00 00 00 00 00 F0 3F"},
      {"0x0.8p1", FloatFormat64, "00 00 00 00 00 00 F0 3F"},
      {"0x.8p1", FloatFormat64, "00 00 00 00 00 00 F0 3F"},
      {"0x1.8", FloatFormat64, "00 00 00 00 00 00 F8 3F"},
      {"%101", FloatFormat64, "00 00 00 00 00 00 14 40"},
      {"1e400", FloatFormat64, "00 00 00 00 00 00 F0 7F"},
      {"3e308", FloatFormat64, "00 00 00 00 00 00 F0 7F"},
      {"1.8e308", FloatFormat64, "00 00 00 00 00 00 F0 7F"},
      {"1.7976931348623157e308", FloatFormat64, "FF FF FF FF FF FF EF 7F"},
      {"1e-400", FloatFormat64, "00 00 00 00 00 00 00 00"},
      {"1e-5000", FloatFormat64, "00 00 00 00 00 00 00 00"},
      {"4.9406564584124654e-324", FloatFormat64, "01 00 00 00 00 00 00 00"},
      {"2.4703282292062328e-324", FloatFormat64, "01 00 00 00 00 00 00 00"},  // just above half: rounds up
      {"9007199254740993", FloatFormat64, "00 00 00 00 00 00 40 43"},  // halfway: to even
      {"9007199254740995", FloatFormat64, "02 00 00 00 00 00 40 43"},
      {"0p1234", FloatFormat80, "34 12 00 00 00 00 00 00 00 00"},
      {"-0p1234", FloatFormat80, "34 12 00 00 00 00 00 00 00 80"},
      {"65504", FloatFormat16, "FF 7B"},
      {"65520", FloatFormat16, "00 7C"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatBytes(c.text, c.format), c.bytes) << c.text;

  // 300 digits keep their magnitude though only 208 count.
  std::uint8_t b[8];
  // Were the 92 uncounted digits left out of the exponent as well, the ratio below would be near
  // 1e-92 instead of 1.
  StringToFloat("1" + std::string(299, '0'), b, FloatFormat64);
  double d;
  std::memcpy(&d, b, 8);
  EXPECT_NEAR(d / 1e299, 1.0, 1e-12);

  // The names of special values are case-sensitive, so "inf" fails at its first letter. Messages
  // quote the whole constant and then the offending character.
  struct {
    const char* text;
    const TFloatFormat& format;
    const char* message;
  } errors[] = {
      {"1..2", FloatFormat64, "Too many periods in floating-point constant"},
      {"1.2x", FloatFormat64, "Invalid character in floating-point constant 1.2x: 'x'"},
      {"0o18", FloatFormat64, "Invalid character in floating-point constant 0o18: '8'"},
      {"inf", FloatFormat64, "Invalid character in floating-point constant inf: 'i'"},
      {"0p1234", FloatFormat64, "Packed BCD requires an 80-bit format"},
      {"0p12a3", FloatFormat80, "Invalid character in packed BCD constant 0p12a3: 'a'"},
  };
  for (const auto& e : errors) {
    // The marker in the first byte shows whether a failing conversion touched the output before it
    // threw.
    std::uint8_t out[64] = {0xEE};
    try {
      StringToFloat(e.text, out, e.format);
      ADD_FAILURE() << e.text << " was accepted";
    } catch (const EStringToFloat& x) {
      EXPECT_EQ(std::string(x.what()), e.message);
      EXPECT_EQ(out[0], 0xEE) << "bytes written for " << e.text;
    }
  }
}

TEST(AsmValues, FloatTextReadsBackExactly) {
  std::uint8_t b[64], back[64];
  // Finite values print in binary with a leading one and a power of two: -0.375 is -1.5 * 2^-2, so
  // "-0b1.1p-2". Zero keeps its sign, and a quiet NaN comes back under the name QNaN.
  struct {
    const char* text;
    const TFloatFormat& format;
    const char* binary;
  } cases[] = {{"1.0", FloatFormat64, "0b1.0p0"},  {"-0.375", FloatFormat64, "-0b1.1p-2"},
               {"0.0", FloatFormat64, "0"},        {"-0.0", FloatFormat64, "-0"},
               {"0p1234", FloatFormat80, "0p1234"}, {"Inf", FloatFormat16, "Inf"},
               {"SNaN", FloatFormat64, "SNaN"},    {"NaN", FloatFormat128, "QNaN"}};
  for (const auto& c : cases) {
    StringToFloat(c.text, b, c.format);
    EXPECT_EQ(FloatToString(b, c.format), c.binary) << c.text;
  }
  // Every finite value of random bits reads back to the same bytes, and to
  // the same number in a wider format.
  std::mt19937_64 rng(7);
  // FloatFormat80 is not among these: random bits there may lack the explicit leading one, and
  // such encodings have no binary text that restores the same bytes.
  const TFloatFormat* formats[] = {&FloatFormat8,   &FloatFormat16,  &FloatFormat32, &FloatFormat64,
                                   &FloatFormat128, &FloatFormat256, &FloatFormat512};
  for (const TFloatFormat* f : formats)
    for (int k = 0; k < 200; ++k) {
      for (int i = 0; i < f->Bytes; ++i) b[i] = std::uint8_t(rng());
      const std::string text = FloatToString(b, *f);
      // The text of a NaN names only its kind, so random payload bits could not be restored from
      // it.
      if (text.find("NaN") != std::string::npos || text.find("Inf") != std::string::npos) continue;
      StringToFloat(text, back, *f);
      ASSERT_EQ(Hex(back, f->Bytes), Hex(b, f->Bytes)) << text;
      // For FloatFormat512 itself this would repeat the comparison just made.
      if (f != &FloatFormat512) {
        std::uint8_t wide[64], wide2[64];
        StringToFloat(text, wide, FloatFormat512);
        StringToFloat(FloatToString(wide, FloatFormat512), wide2, FloatFormat512);
        EXPECT_EQ(Hex(wide, 64), Hex(wide2, 64));
      }
    }
}

TEST(AsmValues, WideFloatsMatchMpmath) {
  if (!test::HaveProgram(test::kPython)) GTEST_SKIP() << "python3 missing";
  // 2.5e-5000 and 1e4000 lie far outside the range of a double but are normal numbers in both wide
  // formats.
  const char* texts[] = {"1.5", "0.1", "3.14159265358979323846264338327950288419716939937510582097494459",
                         "1e-300", "6.02214076e23", "2.5e-5000", "1e4000", "123456789012345678901234567890",
                         "0.3333333333333333333333333333333333333333333333333333333333333333333333"};
  // In enc, p counts fraction bits and e exponent bits. frexp gives a mantissa from 0.5 up to 1,
  // hence ex - 1: for 1.5 it returns 0.75 and 1, so E equals the bias. Scaling by 2^(p + 1) makes
  // the leading one explicit, and the final mask removes it.
  std::string script = "import mpmath\n"
                       "def enc(text, p, e, nbytes):\n"
                       "    mpmath.mp.prec = p + 1\n"
                       "    x = mpmath.mpf(text)\n"
                       "    m, ex = mpmath.frexp(x)\n"  // x = m * 2^ex, 0.5 <= m < 1
                       "    bias = (1 << (e - 1)) - 1\n"
                       "    E = ex - 1 + bias\n"
                       "    if E <= 0:\n"
                       "        f = int(mpmath.nint(mpmath.ldexp(x, p - 1 + bias - 1)))\n"
                       "        v = f\n"
                       "    else:\n"
                       "        f = int(mpmath.nint(mpmath.ldexp(m, p + 1)))\n"
                       "        if f >> (p + 1):\n"
                       "            f >>= 1; E += 1\n"
                       "        v = (E << p) | (f & ((1 << p) - 1))\n"
                       "    print(' '.join('%02X' % b for b in v.to_bytes(nbytes, 'little')))\n";
  std::string calls;
  for (const char* t : texts) {
    // The widths add up with the sign bit: 1 + 19 + 236 = 256 bits in 32 bytes, and 1 + 23 + 488 =
    // 512 bits in 64 bytes.
    calls += std::string("enc('") + t + "', 236, 19, 32)\n";
    calls += std::string("enc('") + t + "', 488, 23, 64)\n";
  }
  test::TempDir dir;
  test::WriteText(dir / "wide.py", script + calls);
  const auto run = test::RunProgram({test::kPython, (dir / "wide.py").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::istringstream lines(run.out);
  for (const char* t : texts) {
    // Lines arrive in pairs, the 256-bit one first, in the order the calls were written. Too short
    // an output leaves an empty string, which fails the comparison.
    std::string l256, l512;
    std::getline(lines, l256);
    std::getline(lines, l512);
    EXPECT_EQ(FloatBytes(t, FloatFormat256), l256) << t;
    EXPECT_EQ(FloatBytes(t, FloatFormat512), l512) << t;
  }
}

TEST(AsmValues, ValueOperatorsMixKinds) {
  TAssembler as;
  // FloatValue holds the raw bytes of the number, and FloatSize tells the operators how to read
  // them.
  auto dbl = [](double d) {
    TAssemblerValue v;
    v.ValueType = avtFloat;
    v.FloatSize = 8;
    std::memcpy(v.FloatValue.data(), &d, 8);
    return v;
  };
  auto sgl = [](float f) {
    TAssemblerValue v;
    v.ValueType = avtFloat;
    v.FloatSize = 4;
    std::memcpy(v.FloatValue.data(), &f, 4);
    return v;
  };
  TAssemblerValue r;
  // The integer is converted to the float operand's size, so a double stays 8 bytes here and a
  // single stays 4 below.
  ValueAdd(r, as, MakeIntegerValue(1), dbl(2.5), true);
  ASSERT_EQ(r.ValueType, avtFloat);
  EXPECT_EQ(r.FloatSize, 8);
  double d;
  std::memcpy(&d, r.FloatValue.data(), 8);
  EXPECT_EQ(d, 3.5);
  ValueAdd(r, as, sgl(2.5f), MakeIntegerValue(1), true);
  EXPECT_EQ(r.FloatSize, 4);
  ValueAdd(r, as, MakeStringValue("x"), MakeIntegerValue(-3), true);
  EXPECT_EQ(r.StringValue, "x-3");
  // A float joined to a string has a blank in the place of its sign. A single shows 10 significant
  // digits and a two-digit exponent, a double 17 and three.
  ValueAdd(r, as, MakeStringValue("v="), sgl(1.5f), true);
  EXPECT_EQ(r.StringValue, "v= 1.500000000E+00");
  ValueAdd(r, as, MakeStringValue("v="), dbl(1.5), true);
  EXPECT_EQ(r.StringValue, "v= 1.5000000000000000E+000");
  EXPECT_EQ(ValueCompare(as, sgl(1.5f), MakeIntegerValue(1), true), 1);
  // A NaN is neither greater nor less, and the result for that is 0, the same as for equal values.
  EXPECT_EQ(ValueCompare(as, dbl(std::nan("")), MakeIntegerValue(1), true), 0);
  // As text "10" sorts before "9", so a result of 1 shows that this pair is not compared as text.
  EXPECT_EQ(ValueCompare(as, MakeStringValue("10"), MakeIntegerValue(9), true), 1);
  // Characters pack into the integer with the first one in the highest byte.
  EXPECT_EQ(ValueToInt64(as, MakeStringValue("abc"), true), 0x616263);
  ValueNegate(r, as, dbl(1.0), true);
  std::memcpy(&d, r.FloatValue.data(), 8);
  EXPECT_EQ(d, -1.0);
  EXPECT_FALSE(as.ErrorOccurred);
  TAssemblerValue wide;
  wide.ValueType = avtFloat;
  wide.FloatSize = 32;
  // Negating a 32-byte float yields integer zero. The last argument decides whether that is also
  // reported: false leaves ErrorOccurred unset, true records the message.
  ValueNegate(r, as, wide, false);
  EXPECT_TRUE(ValueIsIntegerZero(r));
  EXPECT_FALSE(as.ErrorOccurred);
  ValueNegate(r, as, wide, true);
  EXPECT_EQ(as.ErrorText, "Error(unknown)[?](1,0): Expression syntax error\r\n");
  std::uint8_t bits[3] = {0xFF, 0xFF, 0xFF};
  // Bits count from the top of each byte: twelve of them clear byte 0 and the upper half of byte
  // 1, leaving 0F.
  ClearBits(bits, 12);
  EXPECT_EQ(Hex(bits, 3), "00 0F FF");
  EXPECT_EQ(EscapeString("\t\xC3\xA9\xF0\x9F\x98\x80\"?"), "\\t\\u00E9\\U0001F600\\\"\\?");
  // The largest 31-bit value takes the six-byte form; one more has no encoding and becomes U+FFFD.
  EXPECT_EQ(EncodeUTF8CodePoint(0x7FFFFFFF), "\xFD\xBF\xBF\xBF\xBF\xBF");
  EXPECT_EQ(EncodeUTF8CodePoint(0x80000000u), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace gd::orvel
