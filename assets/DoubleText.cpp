/*
 * Maps plain integer options onto the enum and base constants of the number-text engine and hands
 * the work to it.
 */
#include "assets/DoubleText.h"

#include "base/NumberConversion.h"
#include "base/NumberText.h"

namespace gd {

double StringToDouble(std::string_view text, int roundingMode, bool* ok, int base) {
  numtext::Rounding rounding = numtext::Rounding::NearestEven;
  switch (roundingMode) {
    case 1: rounding = numtext::Rounding::TowardNegative; break;
    case 2: rounding = numtext::Rounding::TowardPositive; break;
    case 3: rounding = numtext::Rounding::TowardZero; break;
    default: break;
  }
  const numtext::ParseResult r =
      numtext::ParseNumber(text, rounding, base >= 2 && base <= 36 ? base : numtext::kAutoBase);
  // The value is returned either way, so a caller that must tell a failed read from a real 0 has
  // to pass ok.
  if (ok) *ok = r.ok;
  return r.value;
}

std::string DoubleToString(double value, int mode, int requestedDigits) {
  return ConvertDoubleToString(value, mode, requestedDigits);
}

}  // namespace gd
