// The script engine's conversions between UTF-16 text and IEEE 754 doubles:
// ECMAScript ToNumber on strings, numeric literals, parseInt/parseFloat
// (text to number) and ToString, toString(radix), toLocaleString,
// toFixed/toExponential/toPrecision (number to text).
//
// A thin UTF-16 face on the system's one number-text engine
// (base/NumberText.h): this file only scans the ECMAScript grammar and lays
// out the text; every conversion is exact or correctly rounded (any number of
// digits, any radix, any exponent: exponents beyond 32 bits saturate to
// infinity or zero), independent of the floating-point environment, and
// keeps no state.
//
// Nothing raises: text that is not a number gives NaN, a mode or radix that
// does not exist gives the empty text.
//
// White space, for every operation here and for the date parsers, is the set
// IsNumberTextWhiteSpace accepts (ECMA-262 5.1 §7.2 and §7.3 plus U+180E,
// U+200B and U+FFFE).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gd::script {

bool IsNumberTextWhiteSpace(char16_t c);

enum class NumericLiteralKind { NotANumber, Empty, Number, NegativeInfinity, PositiveInfinity };

struct NumericLiteralScan {
  NumericLiteralKind kind = NumericLiteralKind::NotANumber;
  std::size_t first = 0;  // the number text: from its sign to its last digit
  std::size_t end = 0;    // one past the last character of the number text
};

// ECMA-262 5.1 §9.3.1 StringNumericLiteral with the switches of the callers:
// allowHex accepts "0x"/"0X" literals (after a sign only with
// allowSignedHex); strict lets only white space follow the literal.
NumericLiteralScan ScanStringNumericLiteral(std::u16string_view s, bool allowHex, bool strict,
                                            bool allowSignedHex);

// ToNumber passes (true, true, true, false); parseFloat and the radix-10
// case of parseInt pass (false, false, false, true).
double StringToNumber(std::u16string_view s, bool emptyIsZero, bool allowHex, bool strict, bool allowSignedHex);

// White space, a sign, "Infinity" or "NaN", or digits in the radix (2..36;
// -1 or any other value: automatic, that is decimal or a "0b", "0o", "0x" or
// "0X" prefix). Decimal text takes a fraction and an exponent. Characters
// after the number are ignored ("12abc" gives 12). success is false and the
// result NaN when no digit was read.
double ConvertStringToDouble(std::u16string_view s, int radix, bool& success);

// ConvertStringToDouble with automatic radix; NaN on failure.
double StringToNumberBase10(std::u16string_view s);
// ConvertStringToDouble in radix r; NaN on failure.
double StringToNumberBase(std::u16string_view s, int radix);

// Modes of NumberToDigits: 0 ToString, 1 toExponential(), 2 toFixed(n),
// 3 toExponential with n significant digits, 4 toPrecision(n), 5 toString(n)
// (radix text, "p+"/"p-" before a radix exponent). Zeros get the layout of
// their mode ("0.00", "0.0e+0"). A count below 1 gives the shortest digits:
// mode 3 as mode 1, mode 4 as mode 0 (toPrecision(undefined) is ToString).
std::string NumberToDigits(double x, int mode, int n);

// ECMA-262 5.1 §9.8.1.
std::u16string NumberToString(double x);
// Radix 2..36 (10 is NumberToString); other radixes give "".
std::u16string NumberToRadixString(double x, int radix);
// NumberToString with the engine locale's decimal separator.
std::u16string NumberToLocaleString(double x);

}  // namespace gd::script
