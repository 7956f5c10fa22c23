/*
 * Translates integer mode, rounding and base codes into calls on the number-text engine. Apart
 * from zeros, only finite values in mode 4 are laid out here, because that mode's thresholds
 * differ.
 */
#include "base/NumberConversion.h"

#include "base/NumberText.h"

namespace gd {

std::string ConvertDoubleToString(double value, int mode, int digits) {
  using numtext::NumberFormat;
  if (value == 0) return mode >= 0 && mode <= 5 && (mode != 5 || (digits >= 2 && digits <= 36)) ? "0" : "";
  // The subtraction gives NaN for infinities, so non-finite values go to the engine too; 6 is a
  // mode it answers with an empty string.
  if (mode != 4 || value != value || value - value != 0)
    return numtext::FormatNumber(value, NumberFormat(mode < 0 || mode > 5 ? 6 : mode), digits);
  // Mode 4 keeps this format's own thresholds (exponential from P < -6 or
  // P >= digits), which differ from ECMAScript's toPrecision.
  std::string out;
  if (value < 0) {
    out += '-';
    value = -value;
  }
  numtext::DigitString d = digits <= 0 ? numtext::ShortestDigits(value) : numtext::PrecisionDigits(value, digits);
  int count = digits <= 0 ? int(d.digits.size()) : digits;
  // 123 with three digits has point 3, above the limit of 2, and becomes 1.23e+2.
  numtext::LayoutPrecision(out, d, count, -6, count - 1);
  return out;
}

double ConvertStringToDouble(std::string_view text, int rounding, bool* ok, int base) {
  numtext::Rounding r = rounding >= 0 && rounding <= 3 ? numtext::Rounding(rounding) : numtext::Rounding::NearestEven;
  numtext::ParseResult p = numtext::ParseNumber(text, r, base);
  if (ok) *ok = p.ok;
  return p.value;
}

}  // namespace gd
