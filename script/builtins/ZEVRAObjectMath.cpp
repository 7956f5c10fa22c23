/*
 * Builds a script object whose constructor installs numeric constants and native functions.
 * One-argument functions go through the Unary template, which deals with a missing argument and
 * the ToNumber conversion, so the functions it wraps see a plain double; the others read their
 * argument lists themselves. NaN, infinities, signed zeros and range limits are settled here
 * first, and the C library gets what remains.
 */
#include "script/builtins/ZEVRAObjectMath.h"

#include <cmath>
#include <limits>

#include "script/builtins/ZEVRABuiltins.h"

namespace gd::script {

namespace {

constexpr double kMathNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;

// One-argument functions: NaN without an argument, else f(ToNumber(x)).
template <double (*F)(double)>
void Unary(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  // The count is tested before arguments[0] is read. Since F is a template parameter, each
  // registration in the constructor gets its own native function with the common signature.
  ValueSetNumber(result, count < 1 ? kMathNaN : F(e.ToNum(*arguments[0])));
}

double Abs(double x) { return std::isnan(x) ? x : std::fabs(x); }
double Acos(double x) {
  if (std::isnan(x) || x < -1 || x > 1) return kMathNaN;
  return x == 1 ? 0.0 : std::acos(x);
}
double Asin(double x) {
  if (std::isnan(x) || x < -1 || x > 1) return kMathNaN;
  // Zero is returned as it came, so the sign of -0 survives; Atan, Sin and Tan do the same.
  return x == 0 ? x : std::asin(x);
}
double Atan(double x) {
  if (std::isnan(x) || x == 0) return x;
  if (std::isinf(x)) return x > 0 ? kPi / 2 : -kPi / 2;
  return std::atan(x);
}
double Ceil(double x) {
  if (std::isnan(x) || std::isinf(x) || x == 0) return x;
  if (x < 0 && x > -1) return -0.0;
  if (std::fabs(x) >= 4503599627370496.0) return x;
  const double t = std::trunc(x);
  // trunc cuts toward zero, so only a positive remainder needs the step up: 1.2 gives t = 1 and
  // then 2, while -1.5 gives t = -1, which already is the ceiling.
  return x - t > 0 ? t + 1 : t;
}
double Cos(double x) {
  if (std::isnan(x) || std::isinf(x)) return kMathNaN;
  return x == 0 ? 1.0 : std::cos(x);
}
double Exp(double x) {
  if (std::isnan(x)) return x;
  if (x == 0) return 1.0;
  if (std::isinf(x)) return x > 0 ? kInf : 0.0;
  return std::exp(x);
}
double Floor(double x) {
  if (std::isnan(x) || std::isinf(x) || x == 0) return x;
  if (x > 0 && x < 1) return 0.0;
  if (std::fabs(x) >= 4503599627370496.0) return x;
  const double t = std::trunc(x);
  // The mirror of Ceil: -1.5 gives t = -1 with remainder -0.5, so the result is -2.
  return x - t < 0 ? t - 1 : t;
}
double Log(double x) {
  if (std::isnan(x) || x < 0) return kMathNaN;
  if (x == 0) return -kInf;
  if (x == 1) return 0.0;
  if (std::isinf(x)) return kInf;
  return std::log(x);
}
// ECMA-262 5.1 §15.8.2.15: floor(x + 0.5); from 2^52 on every double is an
// integer and x + 0.5 would round (4503599627370497 + 0.5 gives …498).
double Round(double x) {
  if (std::isnan(x) || std::isinf(x) || x == 0) return x;
  // Ties go toward positive infinity, so -0.5 belongs here and gives -0.
  if (x < 0 && x >= -0.5) return -0.0;
  // Caught before the addition: 0.49999999999999994 + 0.5 rounds to 1, which would give 1 instead
  // of 0.
  if (x > 0 && x < 0.5) return 0.0;
  if (std::fabs(x) >= 4503599627370496.0) return x;
  const double s = x + 0.5;
  const double t = std::trunc(s);
  // Floors s: -2.7 gives s = -2.2 and t = -2, and the negative remainder takes it to -3; -2.5
  // gives s = -2 and stays there.
  return s - t < 0 ? t - 1 : t;
}
double Sin(double x) {
  if (std::isnan(x) || std::isinf(x)) return kMathNaN;
  return x == 0 ? x : std::sin(x);
}
double Sqrt(double x) {
  if (std::isnan(x) || x < 0) return kMathNaN;
  if (x == 0 || std::isinf(x)) return x;
  return std::sqrt(x);
}
double Tan(double x) {
  if (std::isnan(x) || std::isinf(x)) return kMathNaN;
  return x == 0 ? x : std::tan(x);
}

void Atan2(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  if (count < 2) {
    ValueSetNumber(result, kMathNaN);
    return;
  }
  const double y = e.ToNum(*arguments[0]);
  const double x = e.ToNum(*arguments[1]);
  double r;
  const bool yNeg = std::signbit(y), xNeg = std::signbit(x);
  // == treats -0 and +0 alike, so the sign of a zero has to come from yNeg and xNeg: with x = -5,
  // y = +0 gives pi and y = -0 gives -pi. The branches before the last take every pair with a NaN,
  // a zero or an infinity, so std::atan2 sees only finite non-zero numbers.
  if (std::isnan(x) || std::isnan(y)) r = kMathNaN;
  else if (y > 0 && x == 0) r = kPi / 2;
  else if (y == 0 && !yNeg && x > 0) r = 0.0;
  else if (y == 0 && !yNeg && x == 0 && !xNeg) r = 0.0;
  else if (y == 0 && !yNeg && x == 0 && xNeg) r = kPi;
  else if (y == 0 && !yNeg && x < 0) r = kPi;
  else if (y == 0 && yNeg && x > 0) r = -0.0;
  else if (y == 0 && yNeg && x == 0 && !xNeg) r = -0.0;
  else if (y == 0 && yNeg && x == 0 && xNeg) r = -kPi;
  else if (y == 0 && yNeg && x < 0) r = -kPi;
  else if (y < 0 && x == 0) r = -kPi / 2;
  else if (y > 0 && !std::isinf(y) && x == kInf) r = 0.0;
  else if (y > 0 && !std::isinf(y) && x == -kInf) r = kPi;
  else if (y < 0 && !std::isinf(y) && x == kInf) r = -0.0;
  else if (y < 0 && !std::isinf(y) && x == -kInf) r = -kPi;
  else if (y == kInf && !std::isinf(x)) r = kPi / 2;
  else if (y == -kInf && !std::isinf(x)) r = -kPi / 2;
  else if (y == kInf && x == kInf) r = kPi / 4;
  else if (y == kInf && x == -kInf) r = 3 * kPi / 4;
  else if (y == -kInf && x == kInf) r = -kPi / 4;
  else if (y == -kInf && x == -kInf) r = -3 * kPi / 4;
  else r = std::atan2(y, x);
  ValueSetNumber(result, r);
}

// Max and min convert from the first argument on and stop at the first NaN.
void MaxMin(TZEVRA& e, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result, bool max) {
  // The start value is the answer for an empty list: max() gives -Infinity and min() gives
  // Infinity.
  double r = max ? -kInf : kInf;
  for (std::int32_t i = 0; i < count; ++i) {
    const double v = e.ToNum(*arguments[i]);
    if (std::isnan(v)) {
      r = kMathNaN;
      break;
    }
    // The first number replaces the start value outright. After that, a tie of zeros goes by sign:
    // max(-0, 0) moves r from -0 to +0, and min(0, -0) from +0 to -0.
    if (i == 0) r = v;
    else if (max ? (v > r || (v == 0 && r == 0 && std::signbit(r) && !std::signbit(v)))
                 : (v < r || (v == 0 && r == 0 && !std::signbit(r) && std::signbit(v))))
      r = v;
  }
  ValueSetNumber(result, r);
}

void Max(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  MaxMin(e, arguments, count, result, true);
}
void Min(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  MaxMin(e, arguments, count, result, false);
}

// From 2^53 on every finite double is an even integer, so the bound excludes nothing odd. fmod
// keeps the sign of y, hence the outer fabs: -3 gives -1 and counts as odd, 2.5 gives 0.5 and does
// not.
bool IsOddInteger(double y) { return std::fabs(y) < 9007199254740992.0 && std::fabs(std::fmod(y, 2.0)) == 1.0; }

// Takes the special cases ahead of std::pow because C and ECMAScript differ: C gives 1 for pow(1,
// NaN) and pow(1, Infinity), where scripts get NaN. The order counts, as y == 0 must give 1 even
// when x is NaN.
double PowNumbers(double x, double y) {
  if (std::isnan(y)) return kMathNaN;
  if (y == 0) return 1.0;
  if (std::isnan(x)) return kMathNaN;
  const double ax = std::fabs(x);
  if (std::isinf(y)) {
    if (ax > 1) return y > 0 ? kInf : 0.0;
    if (ax == 1) return kMathNaN;
    return y > 0 ? 0.0 : kInf;
  }
  if (x == kInf) return y > 0 ? kInf : 0.0;
  if (x == -kInf) {
    // An odd exponent keeps the sign of a negative base: (-Infinity)^3 is -Infinity, (-Infinity)^2
    // is Infinity. The branch for -0 below follows the same rule.
    if (y > 0) return IsOddInteger(y) ? -kInf : kInf;
    return IsOddInteger(y) ? -0.0 : 0.0;
  }
  if (x == 0 && !std::signbit(x)) return y > 0 ? 0.0 : kInf;
  if (x == 0) {
    if (y > 0) return IsOddInteger(y) ? -0.0 : 0.0;
    return IsOddInteger(y) ? -kInf : kInf;
  }
  // A finite negative base has no real result for a fractional exponent, so (-8)^(1/3) gives NaN
  // and not -2.
  if (x < 0 && std::trunc(y) != y) return kMathNaN;
  return std::pow(x, y);
}

void Pow(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  if (count < 2) {
    ValueSetNumber(result, kMathNaN);
    return;
  }
  const double x = e.ToNum(*arguments[0]);
  const double y = e.ToNum(*arguments[1]);
  ValueSetNumber(result, PowNumbers(x, y));
}

void Random(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  ValueSetNumber(result, e.RandomGenerator->GetNumber());
}

}  // namespace

TZEVRAObjectMath::TZEVRAObjectMath(TZEVRA* instance, TZEVRAObject* prototype) : TZEVRAObject(instance, prototype, false) {
  SetClassName(kZEVRATextMath);
  SetObjectName(kZEVRATextMath);
  const std::pair<const char16_t*, double> constants[] = {
      {u"E", 2.718281828459045},      {u"LN10", 2.302585092994046}, {u"LN2", 0.6931471805599453},
      {u"LOG2E", 1.4426950408889634}, {u"LOG10E", 0.4342944819032518}, {u"PI", kPi},
      {u"SQRT1_2", 0.7071067811865476}, {u"SQRT2", 1.4142135623730951},
  };
  // The attribute value 0 sets none of the writable, enumerable and configurable flags, which
  // keeps scripts from changing the constants.
  for (const auto& [name, value] : constants) OverwriteData(name, TZEVRAValue::Number(value), 0);
  // The last argument is the function's reported length, not a limit: max and min report 2 and
  // still take longer lists.
  RegisterBuiltin(this, u"abs", Unary<Abs>, 1);
  RegisterBuiltin(this, u"acos", Unary<Acos>, 1);
  RegisterBuiltin(this, u"asin", Unary<Asin>, 1);
  RegisterBuiltin(this, u"atan", Unary<Atan>, 1);
  RegisterBuiltin(this, u"atan2", Atan2, 2);
  RegisterBuiltin(this, u"ceil", Unary<Ceil>, 1);
  RegisterBuiltin(this, u"cos", Unary<Cos>, 1);
  RegisterBuiltin(this, u"exp", Unary<Exp>, 1);
  RegisterBuiltin(this, u"floor", Unary<Floor>, 1);
  RegisterBuiltin(this, u"log", Unary<Log>, 1);
  RegisterBuiltin(this, u"max", Max, 2);
  RegisterBuiltin(this, u"min", Min, 2);
  RegisterBuiltin(this, u"pow", Pow, 2);
  RegisterBuiltin(this, u"random", Random, 0);
  RegisterBuiltin(this, u"round", Unary<Round>, 1);
  RegisterBuiltin(this, u"sin", Unary<Sin>, 1);
  RegisterBuiltin(this, u"sqrt", Unary<Sqrt>, 1);
  RegisterBuiltin(this, u"tan", Unary<Tan>, 1);
}

}  // namespace gd::script
