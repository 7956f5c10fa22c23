// The project-file face of the number-text engine (base/NumberText.h):
// ConvertDoubleToString's six integer modes and ConvertStringToDouble's
// integer rounding and base arguments. Results are those of the engine:
// correctly rounded, locale- and FP-mode-independent.
#pragma once

#include <string>
#include <string_view>

namespace gd {

// mode 0: ECMAScript Number-to-String; 1: shortest digits, exponential;
// 2: `digits` fraction digits (values >= 1e21 as mode 0); 3: `digits`
// significant digits (<= 0: shortest), exponential; 4: `digits` significant
// digits (<= 0: shortest), fixed unless the point position P (0.ddd x 10^P)
// is below -6 or not below the digit count; 5: shortest digits in radix
// `digits` (2..36, 10 as mode 0; integers below 2^32 - 1 written plainly,
// others in the mode-0 layout with 'p' before the radix exponent).
// NaN, zeros and infinities give "NaN", "0", "Infinity", "-Infinity" in
// every mode; an unknown mode or radix gives "".
std::string ConvertDoubleToString(double value, int mode, int digits);

// Reads the number at the start of text (see gd::numtext::ParseNumber).
// rounding: 0 nearest-even, 1 toward zero, 2 toward +infinity, 3 toward
// -infinity, anything else nearest-even. base: 2..36, or anything else for
// automatic (decimal, or a lowercase 0b/0o/0x prefix). *ok (when given) tells
// whether a number was read; on failure the result is NaN for decimal text and
// 0 for other bases.
double ConvertStringToDouble(std::string_view text, int rounding = 0, bool* ok = nullptr, int base = -1);

}  // namespace gd
