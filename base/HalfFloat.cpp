/*
 * Wraps the header's bit-level conversions for float values and checks edge cases at compile time.
 */
#include "base/HalfFloat.h"

#include <bit>

namespace gd {

static_assert(HalfToFloatBits(0x8000) == 0x80000000u);
static_assert(HalfToFloatBits(0x7C00) == 0x7F800000u);
// Truncates to 65504; rounding to nearest would give infinity.
static_assert(FloatBitsToHalf(0x477FF000u) == 0x7BFF);  // 65520.0

std::uint16_t FloatToHalf(float value) { return FloatBitsToHalf(std::bit_cast<std::uint32_t>(value)); }

float HalfToFloat(std::uint16_t half) { return std::bit_cast<float>(HalfToFloatBits(half)); }

}  // namespace gd
