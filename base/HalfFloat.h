// IEEE 754 binary16 ("half") <-> binary32 conversion by table lookup
// (J. van der Zijp, "Fast Half Float Conversions", 2008). The tables are
// constants computed at compile time, so they are ready before any static
// initialiser runs and need no locking.
#pragma once

#include <array>
#include <cstdint>

namespace gd {

struct THalfFloatTables {
  // Float to half, indexed by the float's sign and biased exponent (bits 23..31).
  std::array<std::uint16_t, 512> Base;
  std::array<std::uint8_t, 512> Shift;
  // Half to float: Mantissa[Offset[j] + (h & 0x3FF)] + Exponent[j], j = h >> 10.
  std::array<std::uint32_t, 2048> Mantissa;
  std::array<std::uint32_t, 64> Exponent;
  std::array<std::uint32_t, 64> Offset;
};

// Fills the five tables.
constexpr THalfFloatTables BuildHalfFloatTables() {
  THalfFloatTables t{};
  for (int i = 0; i < 256; ++i) {
    const int e = i - 127;
    std::uint16_t base = 0;
    std::uint8_t shift = 24;
    if (e < -24) {  // too small even for a subnormal half: signed zero
      base = 0x0000;
      shift = 24;
    } else if (e < -14) {  // subnormal half
      base = static_cast<std::uint16_t>(0x0400 >> (-e - 14));
      shift = static_cast<std::uint8_t>(-e - 1);
    } else if (e <= 15) {  // normal half
      base = static_cast<std::uint16_t>((e + 15) << 10);
      shift = 13;
    } else if (e < 128) {  // overflow: infinity
      base = 0x7C00;
      shift = 24;
    } else {  // infinity and NaN keep the top mantissa bits
      base = 0x7C00;
      shift = 13;
    }
    t.Base[i] = base;
    t.Base[i + 256] = static_cast<std::uint16_t>(base | 0x8000);
    t.Shift[i] = shift;
    t.Shift[i + 256] = shift;
  }

  t.Mantissa[0] = 0;
  for (std::uint32_t i = 1; i < 1024; ++i) {  // subnormal halves: normalise
    std::uint32_t m = i << 13;
    std::uint32_t x = 0;
    while ((m & 0x00800000u) == 0) {
      x -= 0x00800000u;
      m <<= 1;
    }
    m &= ~0x00800000u;
    x += 0x38800000u;
    t.Mantissa[i] = m | x;
  }
  for (std::uint32_t i = 1024; i < 2048; ++i) t.Mantissa[i] = (i << 13) + 0x37800000u;

  t.Exponent[0] = 0;
  for (std::uint32_t i = 1; i < 31; ++i) t.Exponent[i] = i << 23;
  t.Exponent[31] = 0x47800000u;
  t.Exponent[32] = 0x80000000u;
  for (std::uint32_t i = 33; i < 63; ++i) t.Exponent[i] = 0x80000000u + ((i - 32) << 23);
  t.Exponent[63] = 0xC7800000u;

  for (int i = 0; i < 64; ++i) t.Offset[i] = (i == 0 || i == 32) ? 0 : 1024;
  return t;
}

inline constexpr THalfFloatTables kHalfFloatTables = BuildHalfFloatTables();
inline constexpr const auto& HalfFloatBaseTable = kHalfFloatTables.Base;
inline constexpr const auto& HalfFloatShiftTable = kHalfFloatTables.Shift;
inline constexpr const auto& HalfFloatMantissaTable = kHalfFloatTables.Mantissa;
inline constexpr const auto& HalfFloatExponentTable = kHalfFloatTables.Exponent;
inline constexpr const auto& HalfFloatOffsetTable = kHalfFloatTables.Offset;

// Float bits to half bits. Mantissa bits below the half's precision are
// dropped (rounding toward zero); magnitudes of 65536 and above become
// infinity. A NaN stays a NaN: where the table would keep no payload bit
// (only low mantissa bits set) the quiet bit is set instead of giving infinity.
constexpr std::uint16_t FloatBitsToHalf(std::uint32_t f) {
  const std::uint32_t i = f >> 23;
  auto h = static_cast<std::uint16_t>(HalfFloatBaseTable[i] + ((f & 0x007FFFFFu) >> HalfFloatShiftTable[i]));
  if ((f & 0x7FFFFFFFu) > 0x7F800000u && (h & 0x03FFu) == 0) h = static_cast<std::uint16_t>(h | 0x0200u);
  return h;
}

// Half bits to float bits; exact for every pattern (NaN payloads are kept).
constexpr std::uint32_t HalfToFloatBits(std::uint16_t h) {
  const std::uint32_t j = h >> 10;
  return HalfFloatMantissaTable[HalfFloatOffsetTable[j] + (h & 0x3FFu)] + HalfFloatExponentTable[j];
}

std::uint16_t FloatToHalf(float value);
float HalfToFloat(std::uint16_t half);

}  // namespace gd
