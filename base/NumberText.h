// The one number-text engine of the system: IEEE 754 binary64 to text and text
// to binary64, correctly rounded in every mode.
//
// Every dialect face (the JSON writer and reader, the project-file face
// ConvertDoubleToString/ConvertStringToDouble in base/NumberConversion.h, the
// script engine's Number conversions, the glTF loader, the assembler's float
// constants, the vector module) is a thin layer over the functions below.
//
// Guarantees, for every function in this header:
// - Results are exact or correctly rounded; no path depends on which
//   algorithm produced it.
// - Integer arithmetic only: results do not depend on the C locale, on the
//   caller's floating-point rounding mode or exception mask, and the
//   floating-point environment is never touched.
// - No shared state: any number of threads may convert at once.
// - Bad text never crashes and never allocates in proportion to anything but
//   the text itself; digit strings beyond what can change a result are
//   reduced to a sticky digit.
//
// Which face to use:
// | job                                   | call                                   |
// |---------------------------------------|----------------------------------------|
// | ECMAScript ToString(Number), JSON     | FormatShortest / AppendShortest        |
// | Number.prototype.toString(radix)      | FormatNumber(v, NumberFormat::Radix, r)|
// | toFixed(f)                            | FormatNumber(v, NumberFormat::Fixed, f)|
// | toExponential() / toExponential(f)    | FormatNumber(v, ShortestExponential)   |
// |                                       |  / FormatNumber(v, Exponential, f + 1) |
// | toPrecision(p)                        | FormatNumber(v, NumberFormat::Precision, p) |
// | your own layout                       | ShortestDigits / PrecisionDigits /     |
// |                                       | FixedDigits / ShortestRadixDigits,     |
// |                                       | then LayoutDigits or your own code     |
// | text to number (any base, any rounding)| ParseNumber                           |
// | a validated decimal literal (JSON)    | ParseDecimal                           |
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gd::numtext {

// ---------------------------------------------------------------------------
// Digits
// ---------------------------------------------------------------------------

// A digit string d1..dn (ASCII, digits of the radix from
// "0123456789abcdefghijklmnopqrstuvwxyz", no leading zero) and a point
// position P: the digits stand for 0.d1...dn x radix^P. No digits means zero
// (the fixed-point generator's "rounds to nothing").
struct DigitString {
  std::string digits;
  int point = 0;
};

// Largest number of digits ShortestDigits writes.
inline constexpr int kMaxShortestDigits = 17;

// Shortest decimal digits of a finite v > 0: among all digit strings that read
// back to v under round-to-nearest-even (the ends of v's rounding interval
// count when v's significand is even), the shortest; among those the nearest
// to v; a tie goes to the even last digit. Equals std::to_chars' shortest
// digits. Writes at most kMaxShortestDigits digits to out, returns their count
// and sets point (0.digits x 10^point).
int ShortestDigits(double v, char* out, int& point);
DigitString ShortestDigits(double v);

// Exactly `count` (>= 1) significant decimal digits of a finite v > 0, rounded
// half-way up (away from zero) on v's exact value, as ECMAScript's
// toPrecision/toExponential pick "the larger n". A carry out of the first
// digit gives "1" followed by zeros and raises the point by one.
DigitString PrecisionDigits(double v, int count);

// v (finite, > 0) rounded to `fractionDigits` (>= 0) digits after the decimal
// point, half-way up, as ECMAScript's toFixed. Trailing zeros are dropped;
// a value that rounds to zero gives no digits and point = -fractionDigits.
DigitString FixedDigits(double v, int fractionDigits);

// Shortest digits of a finite v > 0 in radix 2..36, by the same rules as
// ShortestDigits (free-format digit generation, Steele & White / Dragon4).
DigitString ShortestRadixDigits(double v, int radix);

// The exact decimal expansion of a finite v > 0 (at most 767 significant
// digits; trailing zeros dropped).
DigitString ExactDigits(double v);

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

enum class NumberFormat : int {
  Shortest = 0,             // ECMAScript Number::toString (ECMA-262 5.1 s. 9.8.1)
  ShortestExponential = 1,  // shortest digits, always d.ddde+x
  Fixed = 2,                // `digits` fraction digits; >= 1e21 as Shortest
  Exponential = 3,          // `digits` significant digits (<= 0: shortest), d.ddde+x
  Precision = 4,            // `digits` significant digits (<= 0: shortest), fixed or exponential
  Radix = 5,                // shortest digits in radix `digits` (2..36; 10 is Shortest)
};

// Formats v in the given format. NaN gives "NaN", either zero "0", the
// infinities "Infinity"/"-Infinity", negative values "-" and the text of the
// magnitude. An unknown format or a radix outside 2..36 gives "". A negative
// fraction-digit count in Fixed acts as 0.
std::string FormatNumber(double v, NumberFormat format, int digits);

// Largest text FormatShortest writes ("-1.2345678901234567e-308" is 24).
inline constexpr int kMaxShortestText = 26;

// ECMAScript ToString(Number) of v into out (room for kMaxShortestText
// bytes, no terminator written); returns the end. The fast path of the JSON
// writer.
char* FormatShortest(double v, char* out);
void AppendShortest(std::string& out, double v);

// Lays digits out as the mode-0 rules of ECMAScript's Number::toString do
// (n <= P <= 21: integer with zeros; 0 < P <= 21: point inside; -6 < P <= 0:
// "0.000ddd"; else d.ddd e+x), with `exponentMark` ('e', or 'p' for radix
// text) before the exponent. Appends to out.
void LayoutShortest(std::string& out, const char* digits, int count, int point, char exponentMark = 'e');

// d1[.d2...dn, zeros up to `count` digits]e(+|-)x; with count <= 1 no point.
void LayoutExponential(std::string& out, const DigitString& digits, int count);

// At least one integer digit, then exactly fractionDigits digits after the
// point (no point when fractionDigits <= 0); digits from FixedDigits.
void LayoutFixed(std::string& out, const DigitString& digits, int fractionDigits);

// `count` significant digits: exponential when point < minFixedPoint or
// point > maxFixedPoint, else fixed ("0.000ddd" for point <= 0), padded with
// zeros to `count` digits. ECMAScript's toPrecision uses (-5, count).
void LayoutPrecision(std::string& out, const DigitString& digits, int count, int minFixedPoint,
                     int maxFixedPoint);

// ---------------------------------------------------------------------------
// Text to number
// ---------------------------------------------------------------------------

// IEEE 754 rounding directions. Values match the project-file face's integer
// rounding argument (any other integer there means NearestEven).
enum class Rounding : int {
  NearestEven = 0,
  TowardZero = 1,
  TowardPositive = 2,
  TowardNegative = 3,
};

// Base argument of ParseNumber: automatic means decimal, or a lowercase
// "0b"/"0o"/"0x" prefix for base 2/8/16.
inline constexpr int kAutoBase = -1;

struct ParseResult {
  double value = 0;
  bool ok = false;     // a number was read
  std::size_t end = 0; // index just past the last character used
};

// Reads the longest number at the start of text (characters after it are left
// alone; `end` tells where it stopped):
//   bytes <= 0x20 are skipped; an optional '+' or '-' ('-' also makes zero
//   negative); "Infinity" or "NaN" spelled exactly so; then digits of the
//   base with at most one '.', and an optional exponent: 'e'/'E' (decimal
//   digits follow) or, in other bases, 'e'/'E'/'p'/'P' where that letter is
//   not a digit of the base. A non-decimal exponent counts digits of the
//   base (0x1p4 is 16^4). An exponent letter without digits fails.
// Every base (2..36, and the automatic base) is read exactly and rounded once
// in the requested direction. Overflow gives infinity, or the largest finite
// double where the direction rounds toward zero; underflow gives zero or the
// smallest subnormal likewise. On failure value is NaN (decimal) or 0 (other
// bases) and ok is false.
ParseResult ParseNumber(std::string_view text, Rounding rounding = Rounding::NearestEven,
                        int base = kAutoBase);

// Reads text that the caller has already checked to be
// -?digits[.digits][(e|E)[+-]digits] in full (a JSON number); round to
// nearest, ties to even. The JSON reader's fast entry.
double ParseDecimal(std::string_view text);

// Decimal digit value of c in the given radix, or -1.
inline int DigitValue(unsigned char c, int radix) {
  int d;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
  else return -1;
  return d < radix ? d : -1;
}

}  // namespace gd::numtext
