// Internal to the number-text engine: the 126-bit powers of ten shared by the
// shortest-digit generator and the decimal reader's fast path.
#pragma once

#include <cstdint>

namespace gd::numtext::detail {

struct Pow10Entry {
  std::uint64_t hi, lo;  // g = hi * 2^64 + lo, 2^125 < g <= 2^126
};

inline constexpr int kPow10Min = -343;
inline constexpr int kPow10Max = 324;

inline constexpr Pow10Entry kPow10Table[kPow10Max - kPow10Min + 1] = {
#include "base/NumberTextPow10.inc"
};

// 10^e = beta * 2^(FloorLog2Pow10(e) - 125) with 2^125 <= beta < 2^126, and
// the entry is floor(beta) + 1.
inline const Pow10Entry& Pow10(int e) { return kPow10Table[e - kPow10Min]; }

// 10^0 .. 10^19, every power of ten that fits in 64 bits.
inline constexpr std::uint64_t kPow10U64[20] = {
    1ull,                10ull,                100ull,                1000ull,
    10000ull,            100000ull,            1000000ull,            10000000ull,
    100000000ull,        1000000000ull,        10000000000ull,        100000000000ull,
    1000000000000ull,    10000000000000ull,    100000000000000ull,    1000000000000000ull,
    10000000000000000ull, 100000000000000000ull, 1000000000000000000ull,
    10000000000000000000ull};

// floor(log2(10^e)) for |e| <= 1650 (checked by the table generator).
inline int FloorLog2Pow10(int e) { return int((std::int64_t(e) * 913124641741LL) >> 38); }

}  // namespace gd::numtext::detail
