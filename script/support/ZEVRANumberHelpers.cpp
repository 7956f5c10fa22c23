#include "script/support/ZEVRANumberHelpers.h"

#include <bit>
#include <cmath>
#include <limits>

namespace gd::script {

std::int64_t DoubleToInt64(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 is exact as a double; anything at or beyond it does not fit.
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

std::uint32_t DoubleToUInt32(double x) {
  // Most operands are integers in range already: truncation toward zero is
  // ToInteger, and the int64 cast is defined on this range (NaN fails it).
  if (x > -2147483649.0 && x < 4294967296.0) return static_cast<std::uint32_t>(static_cast<std::int64_t>(x));
  if (!std::isfinite(x) || x == 0) return 0;
  // fmod is exact, so this equals ECMA-262's modulo on ToInteger(x) for every
  // finite double.
  double r = std::fmod(std::trunc(x), 4294967296.0);
  if (r < 0) r += 4294967296.0;
  return static_cast<std::uint32_t>(r);
}

std::int32_t DoubleToInt32(double x) { return static_cast<std::int32_t>(DoubleToUInt32(x)); }

int IntLog2(std::uint32_t v) { return v == 0 ? 0 : std::bit_width(v) - 1; }

double FloatModulo(double a, double b) {
  const double q = a / b;
  const double f = std::floor(q);
  const double p = f * b;
  return a - p;
}

double PositiveFloatModulo(double a, double b) {
  double r = FloatModulo(a, b);
  if (r < 0) r += b;
  return r;
}

}  // namespace gd::script
