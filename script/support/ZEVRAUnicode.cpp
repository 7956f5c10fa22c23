/*
 * Finds a code point's property word through three tables and changes case by the signed delta in
 * it, working on UTF-32 so that a surrogate pair is handled as one code point.
 */
#include "script/support/ZEVRAUnicode.h"

#include "script/support/ZEVRAStrings.h"

namespace gd::script {

namespace {
#include "script/support/ZEVRAUnicodeTables.inc"
}  // namespace

std::uint32_t UnicodeProperties(char32_t c) {
  if (c > 0xFFFF) return 0;
  // The bits above the low six pick a 64-entry block, the low six a slot: U+0041 uses
  // kUnicodeStage1[1] and slot 1.
  return kUnicodeStage3[kUnicodeStage2[kUnicodeStage1[c >> 6] * 64u + (c & 63u)]];
}

char32_t UnicodeToLower(char32_t c) {
  const std::uint32_t w = UnicodeProperties(c);
  return (w & kUnicodeLowerFlag) ? char32_t(std::int32_t(c) + UnicodeCaseDelta(w)) : c;
}

char32_t UnicodeToUpper(char32_t c) {
  const std::uint32_t w = UnicodeProperties(c);
  return (w & kUnicodeUpperFlag) ? char32_t(std::int32_t(c) - UnicodeCaseDelta(w)) : c;
}

std::u16string UnicodeLowerCase(std::u16string_view s) {
  std::u32string cps = UTF16ToUTF32(s);
  for (char32_t& c : cps) c = UnicodeToLower(c);
  return UTF32ToUTF16(cps);
}

std::u16string UnicodeUpperCase(std::u16string_view s) {
  std::u32string cps = UTF16ToUTF32(s);
  for (char32_t& c : cps) c = UnicodeToUpper(c);
  return UTF32ToUTF16(cps);
}

}  // namespace gd::script
