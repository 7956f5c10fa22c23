/*
 * Turns script text into doubles and doubles into text, leaving the arithmetic to gd::numtext.
 * StringToNumber works in two passes: ScanStringNumericLiteral classifies the literal and marks
 * its bounds, then only the digits are narrowed and parsed. ConvertStringToDouble is a separate
 * reader that scans and parses in one go, handles radixes and their prefixes, ignores text after
 * the number and reports success apart from the value, as NaN can be a valid result. Both parse
 * without the sign and negate at the end, so "-0" gives negative zero.
 */
#include "script/support/ZEVRANumberConversion.h"

#include <cmath>
#include <limits>

#include "base/NumberText.h"
#include "script/support/ZEVRALocale.h"

namespace gd::script {

namespace {

constexpr double kConversionNaN = std::numeric_limits<double>::quiet_NaN();

bool IsDecimalDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The test below 0x80 comes before the narrowing cast, which would otherwise turn U+0130 into
// 0x30, the digit 0.
bool IsHexDigitUnit(char16_t c) { return c < 0x80 && gd::numtext::DigitValue(static_cast<unsigned char>(c), 16) >= 0; }

bool StartsWith(std::u16string_view s, std::size_t i, std::u16string_view word) {
  return s.size() - i >= word.size() && s.substr(i, word.size()) == word;
}

std::size_t SkipWhiteSpace(std::u16string_view s, std::size_t i) {
  while (i < s.size() && IsNumberTextWhiteSpace(s[i])) ++i;
  return i;
}

// The scanned number text (ASCII by construction) narrowed for the
// number-text engine; short texts stay on the stack.
class NarrowText {
 public:
  explicit NarrowText(std::u16string_view s) {
    char* out = s.size() <= sizeof small_ ? small_ : (large_.resize(s.size()), large_.data());
    for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<char>(s[i]);
    view_ = std::string_view(out, s.size());
  }
  // view_ may point into the object's own small_, so a copied view would still refer to the
  // source's buffer.
  NarrowText(const NarrowText&) = delete;
  NarrowText& operator=(const NarrowText&) = delete;
  std::string_view View() const { return view_; }

 private:
  char small_[96];
  std::string large_;
  std::string_view view_;
};

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

bool IsNumberTextWhiteSpace(char16_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x00A0) return false;
  switch (c) {
    case 0x00A0:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
    case 0xFFFE:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200B;
  }
}

NumericLiteralScan ScanStringNumericLiteral(std::u16string_view s, bool allowHex, bool strict, bool allowSignedHex) {
  NumericLiteralScan r;
  std::size_t i = SkipWhiteSpace(s, 0);
  r.first = i;
  bool signed_ = false, negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    signed_ = true;
    negative = s[i] == u'-';
    ++i;
  }
  // Reads i at the moment of the call, so callers advance it first. "12px" ends at 2: a Number
  // when strict is false, NotANumber when it is true, since only white space may follow then.
  auto finish = [&](NumericLiteralKind kind) {
    r.end = i;
    if (strict && SkipWhiteSpace(s, i) != s.size()) kind = NumericLiteralKind::NotANumber;
    r.kind = kind;
    return r;
  };
  // Must precede the tests below, which read s[i]. White space alone is Empty and left to the
  // caller to value; a lone sign is NotANumber.
  if (i == s.size()) {
    r.kind = signed_ ? NumericLiteralKind::NotANumber : NumericLiteralKind::Empty;
    return r;
  }
  if (StartsWith(s, i, u"Infinity")) {
    i += 8;
    return finish(negative ? NumericLiteralKind::NegativeInfinity : NumericLiteralKind::PositiveInfinity);
  }
  if (allowHex && s[i] == u'0' && i + 1 < s.size() && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    i += 2;
    const std::size_t digits = i;
    while (i < s.size() && IsHexDigitUnit(s[i])) ++i;
    // These early returns skip finish, so r keeps the kind and end that NumericLiteralScan starts
    // with; first is already set.
    if (i == digits || (signed_ && !allowSignedHex)) return r;
    return finish(NumericLiteralKind::Number);
  }
  // Counts digits on both sides of the point together, so "5." and ".5" pass while "." alone does
  // not.
  std::size_t digits = 0;
  while (i < s.size() && IsDecimalDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == u'.') {
    ++i;
    while (i < s.size() && IsDecimalDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return r;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    // An exponent mark belongs to the literal only with digits after it
    // (ECMA-262 5.1 §9.3.1, §15.1.2.3: parseFloat("1e") is 1).
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == u'+' || s[j] == u'-')) ++j;
    const std::size_t start = j;
    while (j < s.size() && IsDecimalDigit(s[j])) ++j;
    // For "1e+" start equals j and i stays at 1; a strict scan then refuses the leftover "e+".
    if (j > start) i = j;
  }
  return finish(NumericLiteralKind::Number);
}

double StringToNumber(std::u16string_view s, bool emptyIsZero, bool allowHex, bool strict, bool allowSignedHex) {
  const NumericLiteralScan scan = ScanStringNumericLiteral(s, allowHex, strict, allowSignedHex);
  switch (scan.kind) {
    case NumericLiteralKind::NotANumber:
      return kConversionNaN;
    case NumericLiteralKind::Empty:
      return emptyIsZero ? 0.0 : kConversionNaN;
    case NumericLiteralKind::NegativeInfinity:
      return -std::numeric_limits<double>::infinity();
    case NumericLiteralKind::PositiveInfinity:
      return std::numeric_limits<double>::infinity();
    case NumericLiteralKind::Number:
      break;
  }
  // The scan has checked the literal: only the sign and a hex prefix are
  // left for this face, the value is the number-text engine's.
  std::u16string_view literal = s.substr(scan.first, scan.end - scan.first);
  bool negative = false;
  if (literal[0] == u'+' || literal[0] == u'-') {
    negative = literal[0] == u'-';
    literal.remove_prefix(1);
  }
  int base = 10;
  // Finds a prefix only when the scan accepted one, as the literal otherwise ends after the "0".
  // "0x1F" leaves "1F" in base 16, which is 31.
  if (literal.size() > 2 && literal[0] == u'0' && (literal[1] == u'x' || literal[1] == u'X')) {
    base = 16;
    literal.remove_prefix(2);
  }
  const NarrowText text(literal);
  const double v = gd::numtext::ParseNumber(text.View(), gd::numtext::Rounding::NearestEven, base).value;
  return negative ? -v : v;
}

double ConvertStringToDouble(std::u16string_view s, int radix, bool& success) {
  success = false;
  std::size_t i = SkipWhiteSpace(s, 0);
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    negative = s[i] == u'-';
    ++i;
  }
  if (StartsWith(s, i, u"Infinity")) {
    success = true;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (StartsWith(s, i, u"NaN")) {
    success = true;
    return kConversionNaN;
  }
  // A radix from 2 to 36 is used as given and no prefix is looked for; other values become 0,
  // which lets the text decide.
  int base = radix >= 2 && radix <= 36 ? radix : 0;
  if (base == 0 && i + 1 < s.size() && s[i] == u'0') {
    // The engine takes "0X" too; the number-text engine knows lower-case
    // prefixes only, so the prefix is consumed here.
    switch (s[i + 1]) {
      case u'b': base = 2; break;
      case u'o': base = 8; break;
      case u'x':
      case u'X': base = 16; break;
      default: break;
    }
    if (base != 0) i += 2;
  }
  std::size_t start = i;
  if (base != 0) {
    while (i < s.size() && s[i] < 0x80 && gd::numtext::DigitValue(static_cast<unsigned char>(s[i]), base) >= 0) ++i;
    if (i == start) return kConversionNaN;
  } else {
    // Decimal: digits, an optional fraction, an optional exponent that must
    // have digits.
    base = 10;
    std::size_t digits = 0;
    while (i < s.size() && IsDecimalDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == u'.') {
      ++i;
      while (i < s.size() && IsDecimalDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return kConversionNaN;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
      ++i;
      if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
      const std::size_t expStart = i;
      while (i < s.size() && IsDecimalDigit(s[i])) ++i;
      // Unlike in ScanStringNumericLiteral, an exponent mark without digits fails the whole
      // conversion: "1e" is NaN here, not 1.
      if (i == expStart) return kConversionNaN;
    }
  }
  const NarrowText text(s.substr(start, i - start));
  const gd::numtext::ParseResult parsed =
      gd::numtext::ParseNumber(text.View(), gd::numtext::Rounding::NearestEven, base);
  if (!parsed.ok) return kConversionNaN;
  success = true;
  return negative ? -parsed.value : parsed.value;
}

double StringToNumberBase10(std::u16string_view s) {
  bool success = false;
  // -1 is outside 2 to 36, so prefixes count despite the name: "0x1F" gives 31 and "0b101" gives
  // 5.
  const double v = ConvertStringToDouble(s, -1, success);
  return success ? v : kConversionNaN;
}

double StringToNumberBase(std::u16string_view s, int radix) {
  // Handing 10 on as a radix would take the whole-number branch, where "1.5" stops at the point
  // and gives 1; this way fractions and exponents are read.
  if (radix == 10) return StringToNumberBase10(s);
  bool success = false;
  const double v = ConvertStringToDouble(s, radix, success);
  return success ? v : kConversionNaN;
}

std::string NumberToDigits(double x, int mode, int n) {
  // mode is cast straight to gd::numtext::NumberFormat below, so the numeric values of its
  // enumerators matter to callers: NumberToRadixString relies on 5, with n as the radix.
  if (mode < 0 || mode > 5) return std::string();
  // toPrecision without a count is ToString (ECMA-262 5.1 §15.7.4.7 step 2);
  // the engine asks for it with a count of 0.
  if (mode == 4 && n <= 0) mode = 0;
  return gd::numtext::FormatNumber(x, static_cast<gd::numtext::NumberFormat>(mode), n);
}

std::u16string NumberToString(double x) {
  char buf[gd::numtext::kMaxShortestText];
  const char* end = gd::numtext::FormatShortest(x, buf);
  return std::u16string(static_cast<const char*>(buf), end);
}

std::u16string NumberToRadixString(double x, int radix) { return Widen(NumberToDigits(x, 5, radix)); }

std::u16string NumberToLocaleString(double x) {
  std::u16string text = NumberToString(x);
  const char16_t separator = ZEVRALocaleFormatSettings().decimalSeparator;
  // Only the point changes and no thousands are grouped: 1234.5 becomes 1234,5 where the decimal
  // separator is a comma.
  for (char16_t& c : text)
    if (c == u'.') c = separator;
  return text;
}

}  // namespace gd::script
