// Small numeric routines shared by the script engine's interpreter, built-in
// objects and date arithmetic: ECMAScript's integer conversions, a truncating
// 64-bit conversion, an integer base-2 logarithm and modulo with the sign of
// the divisor.
//
// All are pure functions of their arguments; none raises. Every result is
// defined for every double: NaN, the infinities and values beyond an integer
// type's range saturate or give the documented value, never undefined
// behaviour.
#pragma once

#include <cstdint>

namespace gd::script {

// x truncated toward zero; NaN gives 0, values beyond the signed 64-bit range
// (infinities included) saturate to its ends.
std::int64_t DoubleToInt64(double x);

// ECMA-262 5.1 §9.5 ToInt32 and §9.6 ToUint32 (NaN, ±0, ±Infinity give 0).
std::int32_t DoubleToInt32(double x);
std::uint32_t DoubleToUInt32(double x);

// Index of the highest set bit of v; 0 for v = 0 and v = 1.
int IntLog2(std::uint32_t v);

// a - floor(a / b) * b in double arithmetic, rounded step by step (quotient,
// floor, product, difference): the sign of b for ordinary operands, NaN when
// an operand is NaN or infinite or b is zero.
double FloatModulo(double a, double b);

// FloatModulo(a, b) plus b when that is below zero (b > 0). A negative zero
// stays negative zero, so an exact multiple never gives b itself.
double PositiveFloatModulo(double a, double b);

}  // namespace gd::script
