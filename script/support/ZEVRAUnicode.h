// Unicode 2.0 character properties of the script engine: general category
// and simple (one-to-one) case mappings for U+0000..U+FFFF, from the table
// that tools/gen/gen_unicode2_table.py generates (ZEVRAUnicodeTables.inc).
// Code points above U+FFFF are unassigned here (category Cn, no case).
//
// Property word: bits 0-4 category; bit 20 (kUnicodeUpperFlag) upper = c -
// delta; bit 21 (kUnicodeLowerFlag) lower = c + delta; bits 22-31 the signed
// 10-bit delta.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gd::script {

inline constexpr std::uint32_t kUnicodeUpperFlag = 0x100000;
inline constexpr std::uint32_t kUnicodeLowerFlag = 0x200000;

enum TZEVRAUnicodeCategory : int {
  ucCn = 0, ucLu, ucLl, ucLt, ucLm, ucLo, ucMn, ucMe, ucMc, ucNd, ucNl, ucNo, ucZs, ucZl, ucZp, ucCc, ucCf,
  ucCo = 18, ucCs, ucPd, ucPs, ucPe, ucPc, ucPo, ucSm, ucSc, ucSk, ucSo
};

std::uint32_t UnicodeProperties(char32_t c);
inline int UnicodeCaseDelta(std::uint32_t word) { return std::int32_t(word) >> 22; }
inline int UnicodeCharacterCategory(char32_t c) { return int(UnicodeProperties(c) & 31); }

char32_t UnicodeToLower(char32_t c);
char32_t UnicodeToUpper(char32_t c);

// Whole strings, one code point to one; lone surrogates, U+FFFE and U+FFFF
// come out as U+FFFD.
std::u16string UnicodeLowerCase(std::u16string_view s);
std::u16string UnicodeUpperCase(std::u16string_view s);

}  // namespace gd::script
