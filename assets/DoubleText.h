// Number text of the glTF loader's JSON library and the OBJ loader: thin
// faces over the one number-text engine (base/NumberText.h), so their results
// are correctly rounded and independent of locale and floating-point mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gd {

// Reads the number at the start of text (blanks skipped, optional sign,
// "Infinity"/"NaN", digits of the base, optional exponent; text after the
// number is ignored). roundingMode: 0 nearest with ties to even, 1 toward
// -infinity, 2 toward +infinity, 3 toward zero (anything else: nearest).
// base: 2..36, anything else automatic (decimal, or a lowercase 0b/0o/0x
// prefix). *ok (when given) is set to whether a number was read; on failure
// the result is NaN for decimal text and 0 for other bases.
double StringToDouble(std::string_view text, int roundingMode = 0, bool* ok = nullptr, int base = -1);

// mode 0: ECMAScript Number-to-String; 1: shortest digits, exponential;
// 2: `requestedDigits` digits after the point; 3: `requestedDigits`
// significant digits, exponential; 4: the same, fixed or exponential by size;
// 5: shortest digits in radix `requestedDigits`. See gd::ConvertDoubleToString.
std::string DoubleToString(double value, int mode = 0, int requestedDigits = -1);

}  // namespace gd
